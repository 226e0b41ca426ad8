// Picks the hot key service of the session.

#include <cstdlib>
#include <cstring>

#include "platform/hotkeys.hpp"
#include "platform/linux/x11_hotkeys.hpp"
#include "platform/sim/hotkeys.hpp"

namespace tovra::platform {

bool sim_selected();

namespace {
bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}
}  // namespace

Result<std::unique_ptr<Hotkeys>> create_hotkeys() {
    // Wayland gives ordinary clients no global grabs; the offscreen platform
    // has no keyboard at all. Both get the simulated service, whose
    // registrations succeed and never fire.
    bool wayland = env_is("XDG_SESSION_TYPE", "wayland") || std::getenv("WAYLAND_DISPLAY") != nullptr;
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    bool offscreen = qpa && std::strncmp(qpa, "offscreen", 9) == 0;
    if (sim_selected() || wayland || offscreen || !std::getenv("DISPLAY"))
        return std::unique_ptr<Hotkeys>(new sim::SimHotkeys());
    return linux_x11::open_hotkeys();
}

}  // namespace tovra::platform
