#pragma once
// Whether the clipboard provider's start may begin watching the pasteboard.

#include <atomic>

namespace tovra::shared::clipboard {

// True at start; set to false (release) by command-line processes before the
// providers start, and never set back.
extern std::atomic<bool> WATCH_ENABLED;

}  // namespace tovra::shared::clipboard

namespace tovra::providers::clipboard {
using shared::clipboard::WATCH_ENABLED;
}  // namespace tovra::providers::clipboard
