/*
 * Brings a pid to the front only if running lists it; otherwise front and log stay unchanged.
 */
#include "platform/sim/window_system.hpp"

#include <algorithm>

namespace tovra::platform::sim {

bool SimWindowSystem::activate_pid(int32_t pid) {
    if (std::find(running.begin(), running.end(), pid) == running.end()) return false;
    log.push_back("activate " + std::to_string(pid));
    front = pid;
    return true;
}

}  // namespace tovra::platform::sim
