#pragma once
// The window commands and the geometry that turns a command, the window's
// frame and the displays into the window's new frame. No platform calls here.
//
// Coordinates: points with the origin at the top-left corner of the primary
// display and y growing downwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::providers::window {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Screen {
    Rect frame;    // the whole display
    Rect visible;  // without the menu bar and the dock
    bool operator==(const Screen&) const = default;
};

struct WindowCommand {
    std::string_view id;
    std::string_view title_zh;
    std::string_view title_en;
    std::vector<std::string_view> keywords;  // tried in order
    std::string_view icon;
    uint8_t code;
};

inline constexpr uint8_t RESTORE_CODE = 16;
inline constexpr uint8_t NEXT_DISPLAY_CODE = 17;

// The eighteen commands; COMMANDS[i].code == i.
extern const std::array<WindowCommand, 18> COMMANDS;

// The nearest integer, halves away from zero.
double nearest(double v);

// The index of the window's screen in `screens` (which must not be empty).
size_t window_screen(const Rect& window, const std::vector<Screen>& screens);

Result<Rect> target_frame(uint8_t code, const Rect& current, const std::vector<Screen>& screens,
                          const std::optional<Rect>& remembered);

// "x,y wxh" with every number rounded to a whole number, e.g. "0,25 720x875".
std::string frame_text(const Rect& r);

}  // namespace tovra::providers::window
