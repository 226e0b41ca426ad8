#pragma once
// The privacy permissions the welcome window and the guide panel show, as
// one service: whether key injection works (Accessibility), whether the app
// may record the screen, and the on-screen window list with the running
// applications that the guide panel follows. Linux has no permission
// system: Accessibility is granted exactly when key injection works (the
// input layer's answer), Screen Recording on X11 and, on Wayland, when the
// desktop portal is installed; the Linux window list is not offered. The
// simulated backend (TOVRA_PLATFORM=sim) reads the fixture named by
// TOVRA_SIM_PERMISSIONS afresh on every call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform {

// One window as the window server lists it; any value may be missing.
struct WindowInfo {
    std::optional<std::string> owner_name;
    std::optional<std::string> name;
    std::optional<double> layer;
    std::optional<double> owner_pid;
    std::optional<double> alpha;  // 0 = fully transparent
    bool has_bounds = false;  // a bounds dictionary is present
    std::optional<double> x, y, width, height;
};

class Permissions {
public:
    virtual ~Permissions() = default;
    virtual bool accessibility_granted() = 0;
    // The preflight answer of screen capture (no window-list heuristic).
    virtual bool screen_capture_preflight() = 0;
    // On-screen windows front to back; none when the list cannot be read.
    virtual std::optional<std::vector<WindowInfo>> window_list() = 0;
    // The identifier of the running application with this pid.
    virtual std::optional<std::string> bundle_id_of(int32_t pid) = 0;
    // Whether an application with this identifier runs.
    virtual bool is_running(const std::string& bundle_id) = 0;
    // True for the simulated backend, which plays the system settings app.
    virtual bool simulated() const = 0;
    // The screens' visible frames (top-left coordinates), first = primary.
    struct Frame {
        double x = 0, y = 0, width = 0, height = 0;
    };
    virtual std::vector<Frame> screens() = 0;
};

Permissions& permissions();
// Replaces the process's service (tests).
void set_permissions(std::shared_ptr<Permissions> p);
std::shared_ptr<Permissions> make_sim_permissions();

}  // namespace tovra::platform
