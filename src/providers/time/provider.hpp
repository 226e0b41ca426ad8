#pragma once
// The world-time provider: current time, timestamps, weekday and relative
// expressions, dates in zones and conversions, and the time in a city.
//
//     auto time = std::make_shared<providers::time::TimeProvider>();
//
// reads TOVRA_NOW (else the system clock) at every query; tests pass their
// own clock: TimeProvider([] { return Instant{1735704000, 0}; }).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/time/zones.hpp"

namespace tovra::providers::time {

using Clock = std::function<Instant()>;

extern const std::vector<std::string_view> KEYWORDS;

// TOVRA_NOW when it holds a readable value (a local date-time is read in the
// local zone), else the system clock.
Instant current_instant();

struct TimeOfDay {
    int64_t seconds = 0;  // since midnight
    uint32_t nanos = 0;
};
std::optional<TimeOfDay> parse_time_of_day(std::string_view word);
// "%Y-%m-%d", "%Y/%m/%d" or "%Y.%m.%d", the whole word.
std::optional<WallTime> parse_date(std::string_view word);

struct TimeMatch {
    enum class Kind : uint8_t { Now, Zone, Timestamp, DateTime, Shifted };
    enum class Target : uint8_t { None, Zone, Unix };
    Kind kind = Kind::Now;
    uint32_t base = 1050;
    Instant instant;
    bool millis = false;               // Timestamp
    std::optional<time::Zone> zone;    // Zone: the zone; DateTime: the source zone
    Target target = Target::None;      // DateTime
    std::optional<time::Zone> target_zone;
};

// Reads the query (trimmed, lower-cased) against `now` and the local zone.
std::optional<TimeMatch> read_query(std::string_view query, const Instant& now, const Zone& local);
std::vector<TimeRow> rows_for(const TimeMatch& match, const Instant& now, const Zone& local);

class TimeProvider final : public Provider {
public:
    explicit TimeProvider(Clock clock = current_instant);

    std::string_view id() const override { return "time"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    Clock clock_;
};

}  // namespace tovra::providers::time
