#pragma once
// Whether the clipboard provider's start may begin watching the pasteboard.

#include <atomic>

namespace tovra::providers::clipboard {

// True at start; set to false (release) by command-line processes before the
// providers start, and never set back.
extern std::atomic<bool> WATCH_ENABLED;

}  // namespace tovra::providers::clipboard
