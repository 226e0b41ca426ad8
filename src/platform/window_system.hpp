#pragma once
// Screens, the frontmost application and activation, as the panel needs them.
// Coordinates are points with the origin at the bottom left of the primary
// screen; a backend on another convention converts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct ScreenFrames {
    Rect frame;          // the whole screen
    Rect visible_frame;  // without panels and docks
};

struct Point {
    double x = 0, y = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Screen 0 is the primary screen.
    virtual std::vector<ScreenFrames> screens() = 0;
    virtual Point mouse_location() = 0;
    // The frontmost application's process id; 0 when none is known or it is this process.
    virtual int32_t frontmost_pid() = 0;
    // Brings the application with that pid to the front; false when it is gone
    // or the window system gives no way.
    virtual bool activate_pid(int32_t pid) = 0;
    // Hides the whole program so that the previous application comes forward.
    virtual void hide_app() = 0;
    // Whether this program is the active one.
    virtual bool app_active() = 0;
    // Whether another normal window of this program is visible.
    virtual bool other_window_visible() = 0;
};

}  // namespace tovra::platform
