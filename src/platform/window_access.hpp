#pragma once
// Reading and moving other applications' windows: the application in front,
// its focused window, the window's place and size, and the screens.
//
// Coordinates are points with the origin at the bottom left of the primary
// screen. A window's position is its top-left corner (x, and the y of its top
// edge); changing its size keeps that corner where it is.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.hpp"

namespace tovra::platform {

struct FrontApplication {
    std::string name;  // empty when it has none
    int32_t pid = 0;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

enum class WindowAttribute { Position, Size };
std::string_view attribute_name(WindowAttribute a);  // "AXPosition", "AXSize"

using WindowHandle = uint64_t;
// An error code of the window system (negative), 0 for success.
using AccessCode = int32_t;
inline constexpr AccessCode ACCESS_DISABLED = -25211;     // not trusted
inline constexpr AccessCode ACCESS_NO_VALUE = -25212;     // the attribute has no value
inline constexpr AccessCode ACCESS_CANNOT_COMPLETE = -25204;

class WindowAccess {
public:
    virtual ~WindowAccess() = default;
    // Why windows cannot be arranged at all here (a bilingual text), or none.
    virtual std::optional<std::string> unavailable() = 0;
    virtual bool is_trusted() = 0;
    virtual int32_t own_pid() = 0;
    virtual std::optional<FrontApplication> frontmost_application() = 0;
    // Whether the application's windows can be reached at all.
    virtual bool open_application(int32_t pid) = 0;
    // "AXFocusedWindow" or "AXMainWindow" of the application.
    virtual std::expected<WindowHandle, AccessCode> window(int32_t pid, std::string_view attribute) = 0;
    virtual std::expected<Point, AccessCode> position(WindowHandle w) = 0;
    virtual std::expected<Size, AccessCode> size(WindowHandle w) = 0;
    virtual bool is_settable(WindowHandle w, WindowAttribute a) = 0;
    virtual AccessCode set_position(WindowHandle w, Point top_left) = 0;
    virtual AccessCode set_size(WindowHandle w, Size s) = 0;
    virtual void release(WindowHandle w) = 0;
    // Primary first.
    virtual std::vector<ScreenFrames> screens() = 0;
};

// The simulated backend with TOVRA_PLATFORM=sim, else the X11 one.
std::shared_ptr<WindowAccess> default_window_access();

namespace sim {

// One window of the simulated desktop.
struct SimWindow {
    Rect frame;  // bottom-left convention
    bool position_settable = true;
    bool size_settable = true;
    AccessCode position_result = 0;  // what setting the position answers
    AccessCode size_result = 0;
};

class SimWindowAccess final : public WindowAccess {
public:
    std::optional<std::string> unavailable() override;
    bool is_trusted() override;
    int32_t own_pid() override;
    std::optional<FrontApplication> frontmost_application() override;
    bool open_application(int32_t pid) override;
    std::expected<WindowHandle, AccessCode> window(int32_t pid, std::string_view attribute) override;
    std::expected<Point, AccessCode> position(WindowHandle w) override;
    std::expected<Size, AccessCode> size(WindowHandle w) override;
    bool is_settable(WindowHandle w, WindowAttribute a) override;
    AccessCode set_position(WindowHandle w, Point top_left) override;
    AccessCode set_size(WindowHandle w, Size s) override;
    void release(WindowHandle w) override;
    std::vector<ScreenFrames> screens() override;

    // The state, changed by tests under the lock of `with`.
    struct State {
        std::optional<std::string> unavailable;
        bool trusted = true;
        int32_t own_pid = 1;
        std::optional<FrontApplication> front;
        bool application_opens = true;
        AccessCode focused_error = 0;  // non-zero: "AXFocusedWindow" fails with it
        AccessCode main_error = 0;
        AccessCode read_error = 0;     // non-zero: reading the position fails with it
        std::optional<SimWindow> window;  // the front application's window
        std::vector<ScreenFrames> screens;
        std::vector<std::string> log;  // "size 720x875", "position 0,875", "release"
    };
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mu_);
        return f(state_);
    }

private:
    std::mutex mu_;
    State state_;
};

}  // namespace sim

}  // namespace tovra::platform
