/*
 * Resolves typed names and system settings to IANA time zones, converts between instants and
 * wall-clock times in them, and formats the results as rows. Names are looked up in the alias
 * table first and then in the tz database. For output, the offset found for an instant gives its
 * wall time, and the wall time gives the text, so the rows built from one instant agree with each
 * other. Exceptions from the tz database are caught here and turned into a null pointer, an empty
 * result, a zero offset or a nonexistent time.
 */
#include "providers/time/zones.hpp"

#include <cstdlib>
#include <system_error>

#include <date/tz.h>
#include <fmt/format.h>

#include "util/civil_date.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::time {

// Row order matters: zone_by_name takes the first row holding the alias, and zone_label the first
// row with the zone's name. Aliases must be lower case, because the input is lower-cased before
// the comparison. Several cities can share a row: "boston" gives America/New_York and is then
// labelled New York.
const std::vector<CityZone> CITY_ZONES = {
    {"Asia/Shanghai", "北京", "Beijing",
     {"北京", "上海", "中国", "beijing", "shanghai", "china", "bjt", "深圳", "广州", "杭州", "成都"}},
    {"Asia/Hong_Kong", "香港", "Hong Kong", {"香港", "hong kong", "hongkong", "hk", "hkt"}},
    {"Asia/Taipei", "台北", "Taipei", {"台北", "台湾", "taipei", "taiwan"}},
    {"Asia/Tokyo", "东京", "Tokyo", {"东京", "日本", "大阪", "tokyo", "japan", "osaka", "jst"}},
    {"Asia/Seoul", "首尔", "Seoul", {"首尔", "韩国", "seoul", "korea", "kst"}},
    {"Asia/Singapore", "新加坡", "Singapore", {"新加坡", "singapore", "sgt"}},
    {"Asia/Bangkok", "曼谷", "Bangkok", {"曼谷", "泰国", "bangkok", "thailand"}},
    {"Asia/Kolkata", "孟买", "Mumbai",
     {"孟买", "新德里", "印度", "mumbai", "delhi", "new delhi", "india", "ist", "kolkata"}},
    {"Asia/Dubai", "迪拜", "Dubai", {"迪拜", "dubai", "gst"}},
    {"Europe/London", "伦敦", "London", {"伦敦", "英国", "london", "uk", "bst"}},
    {"Europe/Paris", "巴黎", "Paris", {"巴黎", "法国", "paris", "france", "cet", "cest"}},
    {"Europe/Berlin", "柏林", "Berlin", {"柏林", "德国", "berlin", "germany"}},
    {"Europe/Moscow", "莫斯科", "Moscow", {"莫斯科", "俄罗斯", "moscow", "russia", "msk"}},
    {"America/New_York", "纽约", "New York",
     {"纽约", "华盛顿", "美东", "new york", "nyc", "ny", "washington", "boston", "est", "edt", "et"}},
    {"America/Chicago", "芝加哥", "Chicago", {"芝加哥", "chicago", "cdt"}},
    {"America/Denver", "丹佛", "Denver", {"丹佛", "denver", "mst", "mdt"}},
    {"America/Los_Angeles", "旧金山", "San Francisco",
     {"旧金山", "洛杉矶", "硅谷", "西雅图", "美西", "san francisco", "sf", "los angeles", "la", "seattle",
      "silicon valley", "pst", "pdt", "pt"}},
    {"America/Toronto", "多伦多", "Toronto", {"多伦多", "toronto"}},
    {"America/Vancouver", "温哥华", "Vancouver", {"温哥华", "vancouver"}},
    {"America/Sao_Paulo", "圣保罗", "São Paulo", {"圣保罗", "巴西", "sao paulo", "são paulo", "brazil"}},
    {"Australia/Sydney", "悉尼", "Sydney",
     {"悉尼", "墨尔本", "澳大利亚", "sydney", "melbourne", "australia", "aest", "aedt"}},
    {"Pacific/Auckland", "奥克兰", "Auckland", {"奥克兰", "新西兰", "auckland", "new zealand", "nzst", "nzdt"}},
    {"UTC", "UTC", "UTC", {"utc", "gmt", "z", "zulu", "世界协调时", "格林尼治"}},
};

namespace {

// Both bounds are inclusive and apply to UTC seconds, not to local time.
constexpr int64_t MIN_SECS = -377705116800LL;  // -9999-01-01T00:00:00Z
constexpr int64_t MAX_SECS = 253402300799LL;   // 9999-12-31T23:59:59Z

// Rounds toward negative infinity where C++ division truncates toward zero. Second -1 must fall on
// day -1 (1969-12-31), but -1 / 86400 alone gives day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// locate_zone throws on an unknown name or an unreadable database; callers get a null pointer
// instead. The zone belongs to the library's database and must not be deleted.
const date::time_zone* find_tz(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string two(int64_t v) { return fmt::format("{:02}", v); }

// The sign is written apart from the padding because a width of 4 would count it: -44 becomes
// "-0044", not "-044".
std::string year_text(int64_t y) { return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y); }

// Fractions of a second are dropped. With 45296 seconds of the day the time part is 12:34:56.
std::string date_time_text(const WallTime& w, char sep) {
    int64_t s = w.seconds_of_day;
    return fmt::format("{}-{}-{}{}{}:{}:{}", year_text(w.year), two(w.month), two(w.day), sep, two(s / 3600),
                       two(s / 60 % 60), two(s % 60));
}

}  // namespace

bool in_range(int64_t secs) { return secs >= MIN_SECS && secs <= MAX_SECS; }

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) { return util::days_from_civil(y, m, d); }

void civil_from_days(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
    const auto date = util::civil_from_days(z);
    year = date.year, month = date.month, day = date.day;
}

unsigned last_day_of_month(int64_t y, unsigned m) { return util::last_day_of_month(y, m); }

unsigned weekday_index(int64_t y, unsigned m, unsigned d) { return util::weekday_index(util::days_from_civil(y, m, d)); }

// If the database can't be read, tz stays null. The functions below treat a null tz as offset
// zero, so the result still behaves as UTC.
Zone utc_zone() { return Zone{"UTC", find_tz("UTC")}; }

std::optional<Zone> zone_by_iana_name(std::string_view text) {
    std::string t(util::trim(text));
    if (t.empty()) return std::nullopt;
    // Lets a name be typed with spaces: "america/new york" matches America/New_York.
    for (char& c : t)
        if (c == ' ') c = '_';
    // Without a slash only "utc" is accepted, and the database is not searched.
    if (t.find('/') == std::string::npos) {
        if (util::ascii_iequals(t, "utc")) return utc_zone();
        return std::nullopt;
    }
    try {
        // Read from the system's zoneinfo folder, the list holds every zone
        // and link name (Asia/Tokyo, US/Samoa, Zulu, UTC).
        const auto& db = date::get_tzdb();
        // The comparison ignores ASCII case, but the returned name has the database's spelling.
        // Zone equality and zone_label compare names exactly, so the typed spelling must not be
        // kept.
        for (const auto& z : db.zones)
            if (util::ascii_iequals(z.name(), t)) return Zone{std::string(z.name()), &z};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Zone> zone_by_name(std::string_view text) {
    std::string t = util::to_lower(util::trim(text));
    if (t.empty()) return std::nullopt;
    for (const auto& row : CITY_ZONES)
        for (auto alias : row.aliases)
            if (alias == t) {
                // Taken apart from the other rows so that UTC works even when the database can't
                // be loaded.
                if (row.iana == "UTC") return utc_zone();
                if (auto* tz = find_tz(row.iana)) return Zone{std::string(row.iana), tz};
                // A matched alias ends the search even when its zone can't be loaded.
                return std::nullopt;
            }
    return zone_by_iana_name(t);
}

Zone local_zone_from(const char* tz_env, const std::filesystem::path& link) {
    if (tz_env && util::is_valid_utf8(tz_env)) {
        std::string_view v(tz_env);
        while (!v.empty() && v.front() == ':') v.remove_prefix(1);
        // Once TZ is set and valid UTF-8 it decides alone: an empty or unknown value gives UTC,
        // and the link is not consulted.
        if (auto z = zone_by_iana_name(v)) return *z;
        return utc_zone();
    }
    std::error_code ec;
    // The error_code form doesn't throw. It reports an error when the path is missing or is a
    // regular file rather than a link, and both cases end in UTC.
    auto target = std::filesystem::read_symlink(link, ec);
    if (ec) return utc_zone();
    std::string s = util::lossy_utf8(target.string());
    auto at = s.find("zoneinfo/");
    if (at == std::string::npos) return utc_zone();
    // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Paris" leaves "Europe/Paris".
    if (auto z = zone_by_iana_name(std::string_view(s).substr(at + 9))) return *z;
    return utc_zone();
}

Zone local_zone() { return local_zone_from(std::getenv("TZ"), "/etc/localtime"); }

std::string zone_label(const Zone& zone) {
    for (const auto& row : CITY_ZONES) {
        // Names are compared exactly, so a zone without a row in the table, such as Europe/Rome,
        // is labelled with its plain IANA name.
        if (row.iana != zone.name) continue;
        if (row.iana == "UTC") return "UTC";
        return fmt::format("{} · {}", config::is_english() ? row.en : row.zh, row.iana);
    }
    return zone.name;
}

// The offset depends on the instant, not just the zone, because of daylight saving: New York gives
// -18000 in January and -14400 in July.
int64_t offset_seconds(const Instant& at, const Zone& zone) {
    if (!zone.tz) return 0;
    try {
        auto info = zone.tz->get_info(date::sys_seconds{std::chrono::seconds{at.secs}});
        return info.offset.count();
    } catch (const std::exception&) {
        return 0;
    }
}

std::string offset_text(const Instant& at, const Zone& zone) {
    int64_t s = offset_seconds(at, zone);
    // Hours and minutes are taken from the magnitude, so the sign appears once. 19800 gives
    // "UTC+5:30" and -18000 gives "UTC-5"; seconds beyond a whole minute are dropped.
    int64_t a = s < 0 ? -s : s;
    std::string out = fmt::format("UTC{}{}", s >= 0 ? '+' : '-', a / 3600);
    if (a % 3600 >= 60) out += fmt::format(":{:02}", (a % 3600) / 60);
    return out;
}

WallTime wall_time(const Instant& at, const Zone& zone) {
    int64_t local = at.secs + offset_seconds(at, zone);
    WallTime w;
    // Flooring keeps seconds_of_day within 0 to 86399 before 1970 too: local second -1 is day -1
    // with 86399 seconds, 23:59:59.
    int64_t days = floor_div(local, 86400);
    civil_from_days(days, w.year, w.month, w.day);
    w.seconds_of_day = local - days * 86400;
    w.nanos = at.nanos;
    return w;
}

std::optional<Instant> from_wall_time(const WallTime& w, const Zone& zone) {
    // An impossible date such as February 30 is refused here rather than rolled into the next
    // month. seconds_of_day is not checked and must already be valid.
    if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > last_day_of_month(w.year, w.month)) return std::nullopt;
    if (w.year < -9999 || w.year > 9999) return std::nullopt;
    int64_t local = days_from_civil(w.year, w.month, w.day) * 86400 + w.seconds_of_day;
    int64_t secs;
    if (!zone.tz) {
        secs = local;
    } else {
        try {
            auto info = zone.tz->get_info(date::local_seconds{std::chrono::seconds{local}});
            // Clocks that jump forward skip some local times, and no instant corresponds to those.
            if (info.result == date::local_info::nonexistent) return std::nullopt;
            // On 2024-11-03, 01:30 occurs twice in New York. The first offset, -14400, gives
            // 05:30Z; the second would give 06:30Z.
            secs = local - info.first.offset.count();  // unique, or the earlier of two
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Checked again after the offset is applied: 9999-12-31 20:00 at UTC-5 is already year 10000
    // in UTC and is refused.
    if (!in_range(secs)) return std::nullopt;
    return Instant{secs, w.nanos};
}

// Makes the same lookup as from_wall_time but doesn't validate the date or its range.
WallResult wall_result(const WallTime& w, const Zone& zone) {
    if (!zone.tz) return WallResult::Unique;
    int64_t local = days_from_civil(w.year, w.month, w.day) * 86400 + w.seconds_of_day;
    try {
        auto info = zone.tz->get_info(date::local_seconds{std::chrono::seconds{local}});
        if (info.result == date::local_info::nonexistent) return WallResult::Nonexistent;
        if (info.result == date::local_info::ambiguous) return WallResult::Ambiguous;
    } catch (const std::exception&) {
        // A failed lookup counts as nonexistent, in line with from_wall_time, which returns
        // nothing then.
        return WallResult::Nonexistent;
    }
    return WallResult::Unique;
}

// Unlike offset_text, this pads the hours and always writes the minutes: "+05:30", and "+00:00"
// for UTC.
std::pair<std::string, int64_t> iso_text(const Instant& at, const Zone& zone) {
    int64_t off = offset_seconds(at, zone);
    int64_t a = off < 0 ? -off : off;
    std::string text = fmt::format("{}{}{:02}:{:02}", date_time_text(wall_time(at, zone), 'T'), off < 0 ? '-' : '+',
                                   a / 3600, (a % 3600) / 60);
    return {text, at.secs};
}

std::string clock_text(const Instant& at, const Zone& zone) {
    // Both tables start on Monday to match weekday_index.
    static constexpr std::string_view ZH[] = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
    static constexpr std::string_view EN[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    WallTime w = wall_time(at, zone);
    unsigned wd = weekday_index(w.year, w.month, w.day);
    return fmt::format("{} {}", date_time_text(w, ' '), config::is_english() ? EN[wd] : ZH[wd]);
}

std::string relative_text(const Instant& at, const Instant& now) {
    struct Unit {
        std::string_view zh;
        int64_t secs;
        std::string_view en;
    };
    static constexpr Unit UNITS[] = {{"年", 31536000, "year"}, {"个月", 2592000, "month"}, {"周", 604800, "week"},
                                     {"天", 86400, "day"},     {"小时", 3600, "hour"},     {"分钟", 60, "minute"}};
    // Whole seconds of (at - now), truncated toward zero.
    __int128 diff_ns = (static_cast<__int128>(at.secs) - now.secs) * 1000000000 +
                       (static_cast<__int128>(at.nanos) - now.nanos);
    // Subtracting with the nanoseconds matters at the edges: from 10.5 s to 70 s is 59.5 s, which
    // truncates to 59 and reads "now", while the whole seconds alone differ by 60. The 128-bit
    // type is needed because 64-bit nanoseconds overflow after about 292 years.
    int64_t d = static_cast<int64_t>(diff_ns / 1000000000);
    int64_t a = d < 0 ? -d : d;
    if (a < 60) return tr("现在", "now");
    // Units run from largest to smallest and the first that fits is used, rounded down. A year
    // counts as 365 days and a month as 30, so 45 days ahead reads "in 1 month" and 5400 seconds
    // "in 1 hour".
    for (const auto& u : UNITS) {
        if (u.secs > a) continue;
        int64_t n = a / u.secs;
        std::string plural = n == 1 ? "" : "s";
        if (d > 0)
            return config::is_english() ? fmt::format("in {} {}{}", n, u.en, plural) : fmt::format("{} {}后", n, u.zh);
        return config::is_english() ? fmt::format("{} {}{} ago", n, u.en, plural) : fmt::format("{} {}前", n, u.zh);
    }
    return tr("现在", "now");
}

namespace {
std::string utc_iso(const Instant& at) { return iso_text(at, utc_zone()).first; }
}  // namespace

TimeRow local_row(const Instant& at, const Zone& local) {
    return TimeRow{"local", tr("本地时间 · ", "Local time · ") + zone_label(local), clock_text(at, local),
                   iso_text(at, local).first, offset_text(at, local), at.secs};
}

TimeRow utc_row(const Instant& at) {
    return TimeRow{"utc", "UTC", date_time_text(wall_time(at, utc_zone()), ' ') + " UTC", utc_iso(at), "UTC+0",
                   at.secs};
}

TimeRow iso_row(const Instant& at, const Zone& zone) {
    std::string iso = iso_text(at, zone).first;
    return TimeRow{"iso", "ISO 8601", iso, iso, std::nullopt, at.secs};
}

TimeRow unix_row(const Instant& at) {
    return TimeRow{"unix", tr("Unix 时间戳（秒）", "Unix timestamp (seconds)"), std::to_string(at.secs), utc_iso(at),
                   std::nullopt, at.secs};
}

TimeRow unix_ms_row(const Instant& at) {
    // Since secs is floored and nanos is never negative, the sum is right before 1970 too: secs -1
    // with 500000000 nanos gives -500.
    __int128 ms = static_cast<__int128>(at.secs) * 1000 + at.nanos / 1000000;
    return TimeRow{"unix-ms", tr("Unix 时间戳（毫秒）", "Unix timestamp (milliseconds)"),
                   std::to_string(static_cast<int64_t>(ms)), utc_iso(at), std::nullopt, at.secs};
}

// The ISO text uses the system's local zone, read afresh here, as no zone is passed in.
TimeRow relative_row(const Instant& at, const Instant& now) {
    return TimeRow{"relative", tr("距现在", "Relative to now"), relative_text(at, now),
                   iso_text(at, local_zone()).first, std::nullopt, at.secs};
}

TimeRow zone_row(const Instant& at, const Zone& zone) {
    // The zone name in the key keeps the rows of different zones apart.
    return TimeRow{"zone:" + zone.name, zone_label(zone), clock_text(at, zone), iso_text(at, zone).first,
                   offset_text(at, zone), at.secs};
}

std::vector<TimeRow> standard_rows(const Instant& at, const Zone& local) {
    return {local_row(at, local), utc_row(at), iso_row(at, local), unix_row(at), unix_ms_row(at)};
}

}  // namespace tovra::providers::time
