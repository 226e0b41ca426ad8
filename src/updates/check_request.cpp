/*
 * Defines one process-wide atomic flag, false until other code sets it.
 */
#include "updates/check_request.hpp"

namespace tovra::updates {

std::atomic<bool> CHECK_REQUESTED{false};

}  // namespace tovra::updates
