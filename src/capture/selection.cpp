/*
 * Turns pointer input on one or more screens into a single selected rectangle and works out from
 * that state what the overlay shows. A press starts creating, moving or resizing, held motion
 * updates the rectangle, and the release, or motion without the button, settles it. The returned
 * POINTER_ code tells the caller whether a new selection was completed, the default action was
 * asked for or the capture is cancelled. The free functions keep no state: they map a rectangle to
 * image pixels, label and toolbar positions, cursors, tooltips and bottom-left screen coordinates.
 */
#include "capture/selection.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "hotkey/keycaps.hpp"
#include "util/lang.hpp"

namespace tovra::capture {

namespace {
// Reach of a handle to either side of an edge, inclusive: an edge at x = 100 is grabbed from 94 to
// 106.
constexpr double GRAB = 6;
using Kind = SelectionState::Kind;

// Rectangles that merely touch give nullopt, so a returned rectangle has a positive width and
// height.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Both range checks come before the cast, because converting an out-of-range double to uint32_t is
// undefined. The limit itself is a valid result: callers pass edge positions, and a right edge may
// equal the image width.
uint32_t clamp_px(double v, uint32_t limit) {
    const double r = round_half_away(v);
    if (!(r > 0)) return 0;  // NaN and negatives
    if (r >= static_cast<double>(limit)) return limit;
    return static_cast<uint32_t>(r);
}
}  // namespace

std::string_view action_name(CaptureAction a) {
    switch (a) {
        case CaptureAction::Save: return "Save";
        case CaptureAction::Copy: return "Copy";
        case CaptureAction::Pin: return "Pin";
        case CaptureAction::Recognize: return "Recognize";
        case CaptureAction::Close: return "Close";
    }
    return "Close";
}

CaptureAction default_action(CaptureMode m) {
    switch (m) {
        case CaptureMode::Copy: return CaptureAction::Copy;
        case CaptureMode::Save: return CaptureAction::Save;
        case CaptureMode::Ocr: return CaptureAction::Recognize;
    }
    return CaptureAction::Copy;
}

// Halves move away from zero whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::round(v); }

// The far edges are included, so a drag can reach the full width: on bounds 0 to 1920, x = 2000
// becomes 1920, not 1919.
PointF clamp_point(PointF p, const Rect& b) {
    return {std::min(std::max(p.x, b.x), b.x + b.width), std::min(std::max(p.y, b.y), b.y + b.height)};
}

// Corners win over edges. On a rectangle so small that opposite bands overlap, left wins over
// right and top over bottom: with edges at 100 and 108, x = 105 counts as left.
std::optional<SelectionHandle> handle_at(const Rect& r, PointF p) {
    const double L = r.x, R = r.x + r.width, T = r.y, B = r.y + r.height;
    const bool near_l = std::fabs(p.x - L) <= GRAB, near_r = std::fabs(p.x - R) <= GRAB;
    const bool near_t = std::fabs(p.y - T) <= GRAB, near_b = std::fabs(p.y - B) <= GRAB;
    const bool in_x = L - GRAB <= p.x && p.x <= R + GRAB, in_y = T - GRAB <= p.y && p.y <= B + GRAB;
    using H = SelectionHandle;
    if (near_l && (in_y || near_t || near_b)) return near_t ? H::TopLeft : near_b ? H::BottomLeft : H::Left;
    if (near_r && (near_t || near_b)) return near_t ? H::TopRight : H::BottomRight;
    if (near_r && in_y) return H::Right;
    if (!near_l && !near_r && in_x && near_t) return H::Top;
    if (!near_l && !near_r && in_x && near_b) return H::Bottom;
    return std::nullopt;
}

// The first match wins, so the list order decides between overlapping windows. The part outside
// the screen is cut off. Only window_rects is range-checked here; callers must already have
// checked the index against screens.
std::optional<Rect> SelectionModel::window_at(size_t screen, PointF p) const {
    if (screen >= window_rects.size()) return std::nullopt;
    for (const auto& w : window_rects[screen]) {
        // The far edges are excluded, so of two windows meeting at x = 500 only the right one
        // matches there.
        if (w.x <= p.x && p.x < w.x + w.width && w.y <= p.y && p.y < w.y + w.height)
            return intersect(w, screens[screen].bounds);
    }
    return std::nullopt;
}

int SelectionModel::press(size_t screen, PointF pos, int clicks) {
    if (busy || screen >= screens.size()) return POINTER_NOTHING;
    // Clearing the other screens keeps at most one of them in a drag or selection, which
    // clear_or_cancel and first_selection build on.
    for (size_t i = 0; i < screens.size(); ++i)
        if (i != screen) screens[i].state = SelectionState::idle();
    ScreenSelection& sel = screens[screen];
    const PointF p = clamp_point(pos, sel.bounds);
    if (sel.state.has_selection()) {
        const Rect r = sel.state.rect;
        // Handles are tested before the inside because their band reaches 6 inwards: a press 3
        // inside an edge resizes instead of moving.
        if (auto h = handle_at(r, p)) {
            SelectionState s;
            s.kind = Kind::Resizing;
            s.handle = *h;
            s.rect = r;
            s.start_rect = r;
            s.press = p;
            sel.state = s;
            return POINTER_NOTHING;
        }
        if (r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height) {
            // The first click of a pair has already gone through press and release, leaving a
            // settled selection. A double click on a window can therefore pick it with the first
            // click and ask for the default action with the second.
            if (clicks >= 2) return POINTER_DEFAULT;
            SelectionState s;
            s.kind = Kind::Moving;
            s.rect = r;
            s.start_rect = r;
            s.press = p;
            sel.state = s;
            return POINTER_NOTHING;
        }
    }
    SelectionState s;
    s.kind = Kind::Creating;
    // The window is remembered at the press, so that finish_drag can select it if the pointer
    // hardly moves.
    s.hover = window_at(screen, p);
    s.start = p;
    s.current = p;
    sel.state = s;
    return POINTER_NOTHING;
}

// With the button held, only the given screen's state is updated. Without it, a drag still open on
// any screen is ended first, so POINTER_COMPLETED can come from here as well as from release.
int SelectionModel::pointer_moved(size_t screen, PointF pos, bool left_held) {
    if (screen >= screens.size()) return POINTER_NOTHING;
    if (left_held) {
        ScreenSelection& sel = screens[screen];
        const Rect& b = sel.bounds;
        const PointF p = clamp_point(pos, b);
        SelectionState& s = sel.state;
        switch (s.kind) {
            case Kind::Idle:
            case Kind::Selected: break;
            case Kind::Creating: s.current = p; break;
            case Kind::Moving: {
                // Offsets are taken from the press point and start_rect, not from the previous
                // event, so clamping at an edge doesn't build up an error when the pointer comes
                // back.
                const double dx = p.x - s.press.x, dy = p.y - s.press.y;
                // Keeps the whole rectangle on the screen: 200 wide, started at 700 and moved by
                // 150 on a 1000-wide screen, it stops at 800, not 850. The inner max pins a
                // rectangle wider than the screen to the near edge.
                s.rect.x = std::min(std::max(s.start_rect.x + dx, b.x), std::max(b.x + b.width - s.start_rect.width, b.x));
                s.rect.y =
                    std::min(std::max(s.start_rect.y + dy, b.y), std::max(b.y + b.height - s.start_rect.height, b.y));
                s.rect.width = s.start_rect.width;
                s.rect.height = s.start_rect.height;
                break;
            }
            case Kind::Resizing: {
                using H = SelectionHandle;
                const double dx = p.x - s.press.x, dy = p.y - s.press.y;
                double left = s.start_rect.x, top = s.start_rect.y;
                double right = left + s.start_rect.width, bottom = top + s.start_rect.height;
                auto cx = [&](double v) { return std::min(std::max(v, b.x), b.x + b.width); };
                auto cy = [&](double v) { return std::min(std::max(v, b.y), b.y + b.height); };
                const H h = s.handle;
                if (h == H::TopLeft || h == H::Left || h == H::BottomLeft) left = cx(left + dx);
                if (h == H::TopRight || h == H::Right || h == H::BottomRight) right = cx(right + dx);
                if (h == H::TopLeft || h == H::Top || h == H::TopRight) top = cy(top + dy);
                if (h == H::BottomLeft || h == H::Bottom || h == H::BottomRight) bottom = cy(bottom + dy);
                // An edge may be dragged past its opposite: with edges at 100 and 200, moving the
                // left one to 250 gives x = 200, width 50. The handle stays Left, and dragging
                // back undoes the flip.
                Rect r{std::min(left, right), std::min(top, bottom), std::fabs(right - left), std::fabs(bottom - top)};
                // A collapsed rectangle keeps a size of 1 and is shifted back inside: at x = 1000
                // on a 1000-wide screen starting at 0 it moves to 999.
                if (r.width < 1) {
                    r.width = 1;
                    r.x = std::min(r.x, b.x + b.width - 1);
                }
                if (r.height < 1) {
                    r.height = 1;
                    r.y = std::min(r.y, b.y + b.height - 1);
                }
                s.rect = r;
                break;
            }
        }
        return POINTER_NOTHING;
    }
    // Motion without the button means the drag ended without a release being handled. A creation
    // ends at its last recorded point; for a move or resize, finish_drag ignores the point passed.
    for (size_t i = 0; i < screens.size(); ++i) {
        const Kind k = screens[i].state.kind;
        if (k == Kind::Creating) return finish_drag(i, screens[i].state.current);
        if (k == Kind::Moving || k == Kind::Resizing) return finish_drag(i, screens[i].state.press);
    }
    ScreenSelection& sel = screens[screen];
    if (sel.state.kind == Kind::Idle) sel.state.hover = window_at(screen, pos);
    return POINTER_NOTHING;
}

int SelectionModel::release(size_t screen, PointF pos) {
    if (screen >= screens.size()) return POINTER_NOTHING;
    return finish_drag(screen, clamp_point(pos, screens[screen].bounds));
}

// Only a newly created selection reports POINTER_COMPLETED; the end of a move or resize returns
// POINTER_NOTHING, so adjusting a selection doesn't count as making one.
int SelectionModel::finish_drag(size_t screen, PointF p) {
    SelectionState& s = screens[screen].state;
    switch (s.kind) {
        case Kind::Creating: {
            const double dx = std::fabs(s.start.x - p.x), dy = std::fabs(s.start.y - p.y);
            // The larger distance decides: 3 across and 3 down is still a click, 10 across and 2
            // down is a drag.
            if (std::max(dx, dy) >= 4) {
                s = SelectionState::selected({std::min(s.start.x, p.x), std::min(s.start.y, p.y), dx, dy});
                return POINTER_COMPLETED;
            }
            if (s.hover) {
                s = SelectionState::selected(*s.hover);
                return POINTER_COMPLETED;
            }
            s = SelectionState::idle();
            return POINTER_NOTHING;
        }
        case Kind::Moving:
        case Kind::Resizing: s = SelectionState::selected(s.rect); return POINTER_NOTHING;
        default: return POINTER_NOTHING;
    }
}

// Works one step per call: the first clears a selection or drag, the next finds every screen idle
// and cancels. A hovered window alone doesn't count as something to clear.
int SelectionModel::clear_or_cancel() {
    for (auto& sel : screens)
        if (sel.state.kind != Kind::Idle) {
            sel.state = SelectionState::idle();
            return POINTER_NOTHING;
        }
    return POINTER_CANCEL;
}

std::optional<std::pair<size_t, Rect>> SelectionModel::first_selection() const {
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].state.has_selection()) return std::pair{i, screens[i].state.rect};
    return std::nullopt;
}

// Rounds the edges, not the size, so adjoining rectangles share a pixel edge. At scale 1.5, x = 3
// and width 3 give edges 5 and 9, thus 4 pixels, where rounding the width alone would give 5.
PixelRect pixel_rect(const Rect& r, double s, uint32_t W, uint32_t H) {
    return {clamp_px(r.x * s, W), clamp_px(r.y * s, H), clamp_px((r.x + r.width) * s, W),
            clamp_px((r.y + r.height) * s, H)};
}

OverlayLook overlay_look(const SelectionState& s, CaptureMode mode, bool busy) {
    OverlayLook l;
    switch (s.kind) {
        case Kind::Idle:
            l.shown = s.hover;
            l.border = 2;
            l.hint = true;
            break;
        case Kind::Creating: {
            const double w = std::fabs(s.start.x - s.current.x), h = std::fabs(s.start.y - s.current.y);
            // A drag below 1 in either direction has no area to draw. Until it reaches 4, the
            // threshold of finish_drag, the window a release would pick stays outlined; a flat 10
            // by 0 drag shows nothing.
            if (w >= 1 && h >= 1) {
                l.shown = Rect{std::min(s.start.x, s.current.x), std::min(s.start.y, s.current.y), w, h};
                l.border = 1;
                l.size_label = true;
            } else if (std::max(w, h) < 4) {
                l.shown = s.hover;
                l.border = 2;
            }
            break;
        }
        case Kind::Selected:
            l.shown = s.rect;
            l.border = 1;
            l.size_label = true;
            l.handles = mode != CaptureMode::Ocr;
            // While busy the toolbar goes but the handles stay; text recognition shows neither.
            l.toolbar = mode != CaptureMode::Ocr && !busy;
            break;
        case Kind::Moving:
        case Kind::Resizing:
            l.shown = s.rect;
            l.border = 1;
            l.size_label = true;
            break;
    }
    return l;
}

// Reports the size in image pixels after rounding and clamping: 150 by 80 at scale 2 reads "300 ×
// 160 px" if it lies within the image.
std::optional<std::string> size_label_text(const Rect& r, double scale, uint32_t W, uint32_t H) {
    const PixelRect p = pixel_rect(r, scale, W, H);
    if (p.empty()) return std::nullopt;
    return fmt::format("{} × {} px", p.width(), p.height());
}

// Sits 24 above the selection if at least 2 remain free over the label, else inside its corner: y
// = 26 gives 2, y = 25 gives 29.
PointF size_label_origin(const Rect& r) {
    if (r.y >= 26) return {r.x, r.y - 24};
    return {r.x + 4, r.y + 4};
}

// Right-aligned with the selection but kept on the screen. It goes below if there is room, else
// above, else over the selection near its bottom edge, as with one that fills the screen.
PointF toolbar_origin(const Rect& r, double sw, double sh) {
    const double left = std::min(std::max(sw - TOOLBAR_WIDTH, 0.0), std::max(r.x + r.width - TOOLBAR_WIDTH, 0.0));
    const double bottom = r.y + r.height;
    double top;
    if (bottom + 6 + TOOLBAR_HEIGHT <= sh) top = bottom + 6;
    else if (r.y - 6 - TOOLBAR_HEIGHT >= 0) top = r.y - 6 - TOOLBAR_HEIGHT;
    else top = std::min(std::max(sh - TOOLBAR_HEIGHT, 0.0), std::max(bottom - 6 - TOOLBAR_HEIGHT, 0.0));
    return {left, top};
}

std::string hint_text(CaptureMode mode) {
    if (mode == CaptureMode::Ocr)
        return tr("框选要识别的文字 · 单击选中窗口 · Esc 退出",
                  "Select the text to recognize · Click a window to pick it · Esc to quit");
    return tr("拖动框选 · 单击选中窗口 · Esc 退出", "Drag to select · Click a window to pick it · Esc to quit");
}

CursorShape cursor_for(const SelectionState& s, PointF p) {
    if (!s.has_selection()) return CursorShape::Crosshair;
    const Rect& r = s.rect;
    using H = SelectionHandle;
    // Tests handles before the inside, in the same order as press, so the cursor matches what a
    // press there would start.
    if (auto h = handle_at(r, p)) {
        switch (*h) {
            case H::TopLeft:
            case H::BottomRight: return CursorShape::ResizeDiagonalDown;
            case H::TopRight:
            case H::BottomLeft: return CursorShape::ResizeDiagonalUp;
            case H::Left:
            case H::Right: return CursorShape::ResizeHorizontal;
            case H::Top:
            case H::Bottom: return CursorShape::ResizeVertical;
        }
    }
    if (r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height)
        return s.kind == Kind::Selected ? CursorShape::OpenHand : CursorShape::ClosedHand;
    return CursorShape::Crosshair;
}

// Key hints use the ⌘ notation and are converted by button_tooltip; an empty hint leaves the
// tooltip with the label alone.
const std::array<ActionButton, 5> OVERLAY_BUTTONS = {{
    {"download", "保存", "Save", CaptureAction::Save, "⌘S"},
    {"copy", "复制", "Copy", CaptureAction::Copy, "⌘C"},
    {"pin", "钉在屏幕上", "Pin to Screen", CaptureAction::Pin, ""},
    {"scan-text", "识别文字", "Recognize Text", CaptureAction::Recognize, ""},
    {"x", "关闭", "Close", CaptureAction::Close, "Esc"},
}};

const std::array<ActionButton, 4> PIN_BUTTONS = {{
    {"copy", "复制", "Copy", CaptureAction::Copy, "⌘C"},
    {"download", "保存", "Save", CaptureAction::Save, "⌘S"},
    {"scan-text", "识别文字", "Recognize Text", CaptureAction::Recognize, ""},
    {"x", "关闭", "Close", CaptureAction::Close, "Esc"},
}};

std::string button_tooltip(const ActionButton& b, CaptureAction def) {
    const std::string_view label = config::is_english() ? b.en : b.zh;
    // The default action shows ↵ in place of its own shortcut, so Copy as default reads "Copy
    // (↵)".
    if (b.action == def) return trf("{}（↵）", "{} (↵)", label);
    // The hint as this keyboard labels the keys: "⌘S" is Ctrl+S here.
    if (!b.key_hint.empty())
        return trf("{}（{}）", "{} ({})", label,
                   b.key_hint == "Esc" ? std::string(b.key_hint) : hotkey::linux_key_text(b.key_hint));
    return std::string(label);
}

// Converts a rectangle measured down from the screen's top left into global points measured up
// from the bottom left. On a 1920 by 1080 screen at 0, 0, a 200-high rectangle at y = 50 gets y =
// 1080 - 50 - 200 = 830.
Rect pin_frame(const Rect& f, const Rect& r) { return {f.x + r.x, f.y + f.height - r.y - r.height, r.width, r.height}; }

// The reverse of pin_frame: a 200-high frame at y = 830 on that screen comes back as y = 50.
Rect visible_relative(const Rect& f, const Rect& v) {
    return {v.x - f.x, f.y + f.height - v.y - v.height, v.width, v.height};
}

// Appends instead of replacing: "shot.PNG" stays as it is, "shot.jpg" becomes "shot.jpg.png". Only
// the file name is searched, so a dot in a folder name doesn't count.
std::string with_png_extension(const std::string& path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    // A name whose only dot is its first character has no extension.
    const bool has_ext = dot != std::string::npos && dot != 0;
    if (has_ext) {
        std::string ext = name.substr(dot + 1);
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes of a UTF-8 name can have.
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == "png") return path;
    }
    return path + ".png";
}

}  // namespace tovra::capture
