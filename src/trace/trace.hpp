#pragma once
// Timing lines on standard error for following what the program does.
//
// Tracing is on when TOVRA_TRACE is present in the environment (any value,
// the empty one included) at the first call of `log`; the clock starts at
// that first call. With tracing off a call costs one atomic read.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::trace {

// Writes "trace +<ms>ms <label>" to standard error in one write when tracing
// is on. Safe to call from any thread.
void log(std::string label);

// True when tracing is on (decides, like `log`, on the first call).
bool enabled();

// The line for `elapsed_ms` and `label`: the milliseconds right-aligned in
// six columns (wider numbers in full), then "ms ", the label and a newline.
std::string format_line(uint64_t elapsed_ms, std::string_view label);

}  // namespace tovra::trace
