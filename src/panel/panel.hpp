#pragma once
// The panel's life on screen: where it opens, which application gets the
// focus back when it hides. No toolkit here; the Qt window applies the origin.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "platform/window_system.hpp"

namespace tovra::panel {

// The application to bring back when the panel hides (0: none).
extern std::atomic<int32_t> return_app_pid;
// Handed over by the capture result window just before it shows the panel.
extern std::atomic<int32_t> pending_return_app_pid;
// What the last hide took from return_app_pid.
extern std::atomic<int32_t> last_return_app_pid;

// Centred horizontally, top edge a quarter of the visible height below the
// top; never above the visible area; rounded half away from zero.
platform::Point place(const platform::Rect& visible_frame, double width, double height);

// The screen for the setting: the first whose frame holds the mouse
// (inclusive edges), else the primary one.
size_t choose_screen(const std::vector<platform::ScreenFrames>& screens, config::PanelScreen setting,
                     platform::Point mouse);

struct Placement {
    size_t screen = 0;
    platform::Point origin;
};
// The placement for a window of that size, or none without screens (reported).
std::optional<Placement> placement(platform::WindowSystem& ws, config::PanelScreen setting, double width,
                                   double height);

// Remembers the application in front before the panel takes the focus.
void remember_front_app(platform::WindowSystem& ws);
// After the panel was ordered out: gives the focus back to `pid`.
void after_hide(platform::WindowSystem& ws, int32_t pid);

}  // namespace tovra::panel
