#pragma once
// The fixed clock of test mode: the value of TOVRA_NOW.
//
// One grammar serves every reader of the variable:
//   - an optionally signed decimal integer: seconds since 1970-01-01T00:00:00Z;
//   - a date and time "Y-M-DTH:M[:S[.fraction]]" (T or t, or one space), then
//     "Z" (UTC), an offset "+HH:MM" / "-HH:MM" (that moment), or nothing
//     (a wall-clock time of the local zone, which the caller converts).
// Seconds that are not a number count as 0, as the snippet clock has it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/civil_date.hpp"

namespace tovra::util {

struct FixedNow {
    enum class Kind : uint8_t { Instant, LocalTime };
    Kind kind = Kind::Instant;
    // Instant: whole seconds since the epoch (floored) and 0 <= nanos < 1e9.
    int64_t unix_seconds = 0;
    uint32_t nanos = 0;
    // LocalTime: the wall-clock fields as written (nanos as above).
    int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Parses one value of TOVRA_NOW (surrounding white space is ignored).
std::optional<FixedNow> parse_fixed_now(std::string_view text);

// The parsed TOVRA_NOW when it is set, valid UTF-8 and readable.
std::optional<FixedNow> fixed_now_from_env();

// Days from 1970-01-01 to the proleptic Gregorian date (negative before it).
inline int64_t days_from_civil_date(int64_t y, unsigned m, unsigned d) { return days_from_civil(y, m, d); }

}  // namespace tovra::util
