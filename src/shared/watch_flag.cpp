/*
 * Gives three process-wide switches their storage; constant initialisation makes them true before
 * any dynamic initialiser runs.
 */
#include "shared/watch_flag.hpp"

namespace tovra::shared::clipboard {

std::atomic<bool> WATCH_ENABLED{true};

}  // namespace tovra::shared::clipboard

namespace tovra::shared::calculator {

std::atomic<bool> RATES_REFRESH_ENABLED{true};

}  // namespace tovra::shared::calculator

namespace tovra::shared {

std::atomic<bool> LATER_SEARCHES{true};

}  // namespace tovra::shared
