/*
 * Defines the one process-wide atomic flag, initialised to true.
 */
#include "providers/clipboard/watch_flag.hpp"

namespace tovra::providers::clipboard {

std::atomic<bool> WATCH_ENABLED{true};

}  // namespace tovra::providers::clipboard
