#pragma once
// Whether the clipboard provider's start may begin watching the pasteboard,
// whether the calculator's start may begin refreshing exchange rates, and
// whether the process will search more than once.

#include <atomic>

namespace tovra::shared::clipboard {

// True at start; set to false (release) by command-line processes before the
// providers start, and never set back.
extern std::atomic<bool> WATCH_ENABLED;

}  // namespace tovra::shared::clipboard

namespace tovra::providers::clipboard {
using shared::clipboard::WATCH_ENABLED;
}  // namespace tovra::providers::clipboard

namespace tovra::shared::calculator {

// True at start; set to false (release) by the `query` and `run` commands
// before the providers start, and never set back: such a command ends once it
// has answered, so a refresh it began would only compete with its starts and
// be cut off at exit, and its answer must not wait for the network either.
extern std::atomic<bool> RATES_REFRESH_ENABLED;

}  // namespace tovra::shared::calculator

namespace tovra::shared {

// True at start; set to false (release) by the `query` and `run` commands
// before the providers start, and never set back: such a process searches
// once and ends, so work whose only use is a later search (a background
// search whose results the next query would read, a value read ahead so the
// first search need not wait for it) is left undone. What the one search
// returns is the same either way.
extern std::atomic<bool> LATER_SEARCHES;

inline bool later_searches() { return LATER_SEARCHES.load(std::memory_order_acquire); }

}  // namespace tovra::shared
