// Picks the backend of each service for the running process.

#include <cstdlib>
#include <cstring>

#include "platform/linux/desktop.hpp"
#include "platform/linux/symbolic_hotkeys.hpp"
#include "platform/pasteboard.hpp"
#include "platform/sim/sim.hpp"
#include "platform/sim/symbolic_hotkeys.hpp"
#include "platform/workspace.hpp"

namespace tovra::platform {

// Only the exact, lower-case value "sim" selects the simulation; an unset variable or any other
// value means Linux.
bool sim_selected() {
    const char* v = std::getenv("TOVRA_PLATFORM");
    return v && std::strcmp(v, "sim") == 0;
}

// The variable is read again on each call, as in the two functions below, so a change takes effect
// at the next call, while references already handed out keep their backend.
Pasteboard& pasteboard() {
    if (sim_selected()) return sim::pasteboard();
    return linux_desktop::pasteboard();
}

Workspace& workspace() {
    if (sim_selected()) return sim::workspace();
    return linux_desktop::workspace();
}

SymbolicHotkeyReader& symbolic_hotkeys() {
    if (sim_selected()) return sim::symbolic_hotkeys();
    return linux_desktop::symbolic_hotkeys();
}

}  // namespace tovra::platform
