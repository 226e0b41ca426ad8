/*
 * Defines the process-wide flag, which starts with no check requested.
 */
#include "shared/check_request.hpp"

namespace tovra::shared::updates {

std::atomic<bool> CHECK_REQUESTED{false};

}  // namespace tovra::shared::updates
