#pragma once
// The running system's version as the updater compares it with a release's
// minimum system version. Linux has no counterpart of the macOS product
// version, so the real backend answers "unknown" (an update is then never
// blocked); the simulated backend (TOVRA_PLATFORM=sim) answers the text set
// with sim::set_system_version, or TOVRA_SIM_SYSTEM_VERSION when set.

#include <optional>
#include <string>

namespace tovra::platform {

std::optional<std::string> system_version();

namespace sim {
void set_system_version(std::optional<std::string> version);
}  // namespace sim

}  // namespace tovra::platform
