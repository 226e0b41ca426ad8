#pragma once
// The request flag for a manual update check.

#include <atomic>

namespace tovra::shared::updates {

// Set to true (release) by whoever wants a manual check; the updater's watch
// task exchanges it back to false and starts the check when it was true.
extern std::atomic<bool> CHECK_REQUESTED;

}  // namespace tovra::shared::updates

namespace tovra::updates {
using shared::updates::CHECK_REQUESTED;
}  // namespace tovra::updates
