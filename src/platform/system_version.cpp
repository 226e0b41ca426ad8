/*
 * Answers with a version only when the sim backend is selected, preferring the value set by a test
 * over the environment variable.
 */
#include "platform/system_version.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/workspace.hpp"

namespace tovra::platform {

namespace {
std::mutex sim_mutex;
std::optional<std::string> sim_version;
// Tells "set to none" from "never set": an explicit none still overrides the environment.
bool sim_set = false;
}  // namespace

std::optional<std::string> system_version() {
    if (!sim_selected()) return std::nullopt;
    std::lock_guard lock(sim_mutex);
    if (sim_set) return sim_version;
    if (const char* v = std::getenv("TOVRA_SIM_SYSTEM_VERSION")) return std::string(v);
    return std::nullopt;
}

namespace sim {
void set_system_version(std::optional<std::string> version) {
    std::lock_guard lock(sim_mutex);
    sim_version = std::move(version);
    sim_set = true;
}
}  // namespace sim

}  // namespace tovra::platform
