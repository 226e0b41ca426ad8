#pragma once
// Time zones and the rows of a time answer.
//
// An instant is whole Unix seconds (floored) plus a nanosecond part; a zone
// is a name of the system's IANA database (a zone or a link, as looked up)
// with the rules it resolves to. Nothing here keeps state; local_zone reads
// TZ and /etc/localtime on every call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace tovra::providers::time {

struct Instant {
    int64_t secs = 0;    // whole seconds since 1970-01-01T00:00:00Z, floored
    uint32_t nanos = 0;  // 0 <= nanos < 1e9
    bool operator==(const Instant&) const = default;
};

// Instants from year -9999 to year 9999 are representable.
bool in_range(int64_t secs);

struct Zone {
    std::string name;                    // the IANA name as the database spells it
    const date::time_zone* tz = nullptr;
    bool operator==(const Zone& o) const { return name == o.name; }
};

// A wall-clock date and time (no zone).
struct WallTime {
    int64_t year = 1970;
    unsigned month = 1, day = 1;
    int64_t seconds_of_day = 0;  // 0 .. 86399
    uint32_t nanos = 0;
};

struct CityZone {
    std::string_view iana;
    std::string_view zh;
    std::string_view en;
    std::vector<std::string_view> aliases;  // lower case, compared whole
};
extern const std::vector<CityZone> CITY_ZONES;

Zone utc_zone();
// TZ (leading colons removed) when set and valid UTF-8, else the target of
// the link /etc/localtime after "zoneinfo/"; UTC when neither names a zone.
Zone local_zone();
// The same rule with the environment value and the link given.
Zone local_zone_from(const char* tz_env, const std::filesystem::path& localtime_link);

std::optional<Zone> zone_by_iana_name(std::string_view text);
// A city alias of CITY_ZONES, else an IANA name.
std::optional<Zone> zone_by_name(std::string_view text);

std::string zone_label(const Zone& zone);
int64_t offset_seconds(const Instant& at, const Zone& zone);
std::string offset_text(const Instant& at, const Zone& zone);
// The ISO 8601 text with the zone's offset, and the instant's whole Unix seconds.
std::pair<std::string, int64_t> iso_text(const Instant& at, const Zone& zone);
std::string clock_text(const Instant& at, const Zone& zone);
// The relative text of `at` seen from `now`.
std::string relative_text(const Instant& at, const Instant& now);

// Calendar helpers.
WallTime wall_time(const Instant& at, const Zone& zone);
// The instant of a wall-clock time in the zone: none when the time does not
// exist there (or lies outside the range), the earlier one when it is ambiguous.
std::optional<Instant> from_wall_time(const WallTime& wall, const Zone& zone);
enum class WallResult : uint8_t { Unique, Nonexistent, Ambiguous };
WallResult wall_result(const WallTime& wall, const Zone& zone);
unsigned last_day_of_month(int64_t year, unsigned month);
// Monday 0 .. Sunday 6.
unsigned weekday_index(int64_t year, unsigned month, unsigned day);
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day);

struct TimeRow {
    std::string key;
    std::string label;
    std::string value;
    std::string iso;
    std::optional<std::string> offset;
    int64_t unix = 0;
};

TimeRow local_row(const Instant& at, const Zone& local);
TimeRow utc_row(const Instant& at);
TimeRow iso_row(const Instant& at, const Zone& zone);
TimeRow unix_row(const Instant& at);
TimeRow unix_ms_row(const Instant& at);
TimeRow relative_row(const Instant& at, const Instant& now);
TimeRow zone_row(const Instant& at, const Zone& zone);
std::vector<TimeRow> standard_rows(const Instant& at, const Zone& local);

}  // namespace tovra::providers::time
