#pragma once
// The selection on each screen of a capture and the geometry the overlays,
// finishing and pins compute from it. No toolkit here: the overlay windows
// feed pointer events in and draw what these functions say.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/freeze.hpp"
#include "shared/result.hpp"

namespace tovra::capture {

// What ends a capture or is applied to a pin (the names form element ids).
enum class CaptureAction : uint8_t { Save = 0, Copy = 1, Pin = 2, Recognize = 3, Close = 4 };
std::string_view action_name(CaptureAction a);  // "Save", "Copy", "Pin", "Recognize", "Close"
CaptureAction default_action(CaptureMode m);

struct PointF {
    double x = 0, y = 0;
    bool operator==(const PointF&) const = default;
};

enum class SelectionHandle : uint8_t { TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

struct SelectionState {
    enum class Kind : uint8_t { Idle, Creating, Selected, Moving, Resizing };
    Kind kind = Kind::Idle;
    std::optional<Rect> hover;  // Idle, Creating
    PointF start, current;      // Creating
    Rect rect;                  // Selected, Moving, Resizing
    Rect start_rect;            // Moving, Resizing
    PointF press;               // Moving, Resizing
    SelectionHandle handle = SelectionHandle::TopLeft;  // Resizing

    static SelectionState idle(std::optional<Rect> hover = std::nullopt) { return {Kind::Idle, hover, {}, {}, {}, {}, {}, {}}; }
    static SelectionState selected(Rect r) {
        SelectionState s;
        s.kind = Kind::Selected;
        s.rect = r;
        return s;
    }
    bool has_selection() const { return kind == Kind::Selected || kind == Kind::Moving || kind == Kind::Resizing; }
};

struct ScreenSelection {
    Rect bounds;  // (0, 0, frame width, frame height)
    SelectionState state;
};

// Pointer result codes.
inline constexpr int POINTER_NOTHING = 0, POINTER_COMPLETED = 1, POINTER_DEFAULT = 2, POINTER_CANCEL = 3;

// The selections of a session's screens with what the handlers need.
struct SelectionModel {
    std::vector<ScreenSelection> screens;
    std::vector<std::vector<Rect>> window_rects;  // per screen, front-most first
    bool busy = false;

    // Left press at p with a click count.
    int press(size_t screen, PointF p, int clicks);
    // Pointer move; `left_held` while the left button is down.
    int pointer_moved(size_t screen, PointF p, bool left_held);
    // Left release at p (anywhere).
    int release(size_t screen, PointF p);
    // Right press.
    int clear_or_cancel();
    // The first screen with a selection and its rect.
    std::optional<std::pair<size_t, Rect>> first_selection() const;

private:
    int finish_drag(size_t screen, PointF p);
    std::optional<Rect> window_at(size_t screen, PointF p) const;
};

PointF clamp_point(PointF p, const Rect& bounds);
// The handle under p for a selection rect (6-point zones), none inside or outside.
std::optional<SelectionHandle> handle_at(const Rect& r, PointF p);
// Round half away from zero.
double round_half_away(double v);

// Pixel rectangle of a rect in points on an image of W x H pixels at scale s:
// x0, y0, x1, y1 clamped into the image.
struct PixelRect {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    uint32_t width() const { return x1 - x0; }
    uint32_t height() const { return y1 - y0; }
    bool operator==(const PixelRect&) const = default;
};
PixelRect pixel_rect(const Rect& r, double scale, uint32_t W, uint32_t H);

// What an overlay shows for its screen's state.
struct OverlayLook {
    std::optional<Rect> shown;  // R
    double border = 0;
    bool size_label = false;
    bool handles = false;
    bool toolbar = false;
    bool hint = false;
};
OverlayLook overlay_look(const SelectionState& s, CaptureMode mode, bool busy);

// The size label "{} × {} px" for R, or none when it has no pixels.
std::optional<std::string> size_label_text(const Rect& r, double scale, uint32_t W, uint32_t H);
// The label box's top-left corner.
PointF size_label_origin(const Rect& r);
// The toolbar's top-left corner (176 x 40) on a screen of that size.
inline constexpr double TOOLBAR_WIDTH = 176, TOOLBAR_HEIGHT = 40;
PointF toolbar_origin(const Rect& r, double screen_width, double screen_height);
// The hint pill's text for the mode, in the UI language.
std::string hint_text(CaptureMode mode);

enum class CursorShape : uint8_t { Crosshair, ResizeDiagonalDown, ResizeDiagonalUp, ResizeHorizontal, ResizeVertical, OpenHand, ClosedHand };
CursorShape cursor_for(const SelectionState& s, PointF pointer);

// One button of an action row.
struct ActionButton {
    std::string_view icon;
    std::string_view zh, en;
    CaptureAction action;
    std::string_view key_hint;  // empty: none
};
extern const std::array<ActionButton, 5> OVERLAY_BUTTONS;
extern const std::array<ActionButton, 4> PIN_BUTTONS;
// The tooltip in the UI language: "复制（↵）" for the default action, "保存（Ctrl+S）" with the key hint in Linux key names.
std::string button_tooltip(const ActionButton& b, CaptureAction default_action);

// The pin's frame in global (bottom-left) coordinates for a selection r on a screen frame.
Rect pin_frame(const Rect& screen_frame, const Rect& r);
// The visible frame relative to the top-left corner of the screen's frame.
Rect visible_relative(const Rect& screen_frame, const Rect& visible);
// The path with ".png" appended unless its file name has that extension (any case).
std::string with_png_extension(const std::string& path);

}  // namespace tovra::capture
