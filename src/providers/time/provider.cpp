/*
 * Reads a query as a time expression and turns it into copyable rows. read_query_with trims and
 * lowercases the text, then offers it to the stages in turn: timestamp, weekday, relative shift,
 * date and time, city, keywords. The first stage that answers yields a TimeMatch, which rows_for
 * expands into rows for the provider to wrap as result items. The stages share one current instant
 * and one lazily resolved local zone, so a stage should ask for that zone only once the text has
 * passed its cheaper checks.
 */
#include "providers/time/provider.hpp"

#include <chrono>

#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "util/lang.hpp"
#include "util/now.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::time {

const std::vector<std::string_view> KEYWORDS = {
    "now", "time",  "date", "today", "timestamp", "unix", "unix time", "current time", "时间",
    "现在", "当前时间", "现在几点", "几点了", "日期", "今天", "时间戳", "时区", "timezone"};

namespace {

constexpr std::string_view WORLD_CLOCK[] = {"Asia/Shanghai", "Asia/Tokyo", "Europe/London", "America/New_York",
                                            "America/Los_Angeles"};

// The local zone, resolved on its first use: resolving it loads the zone
// database (a walk of the system's zoneinfo folder, some eight hundred
// entries), which a query that reads as no time never needs.
class LocalZone {
public:
    // The zone is already known, so get() never reaches the null resolve_ pointer.
    explicit LocalZone(const Zone& known) : zone_(known) {}
    explicit LocalZone(Zone (*resolve)()) : resolve_(resolve) {}
    // The reference points into this object and is valid only as long as the LocalZone lives.
    const Zone& get() {
        if (!zone_) zone_ = resolve_();
        return *zone_;
    }

private:
    Zone (*resolve_)() = nullptr;
    std::optional<Zone> zone_;
};

// Indexed from Monday = 0 to Sunday = 6, the numbering that the date arithmetic in stage_weekday
// counts with. The first three letters of the English name are accepted too, so "mon" works like
// "monday".
struct Weekday {
    std::string_view en;
    std::string_view zh;
};
constexpr Weekday WEEKDAYS[] = {{"monday", "一"}, {"tuesday", "二"}, {"wednesday", "三"}, {"thursday", "四"},
                                {"friday", "五"}, {"saturday", "六"}, {"sunday", "日"}};

struct UnitWords {
    // A positive value is a fixed length handled by add_seconds; 0 and -1 go through add_months,
    // since months and years vary in length.
    int64_t secs;  // 0: calendar months, -1: years
    std::vector<std::string_view> words;
};
const std::vector<UnitWords> UNIT_WORDS = {
    {1, {"s", "sec", "secs", "second", "seconds", "秒", "秒钟"}},
    {60, {"m", "min", "mins", "minute", "minutes", "分钟"}},
    {3600, {"h", "hr", "hrs", "hour", "hours", "小时", "个小时"}},
    {86400, {"d", "day", "days", "天"}},
    {604800, {"w", "wk", "week", "weeks", "周", "星期", "个星期"}},
    {0, {"mo", "month", "months", "月", "个月"}},
    {-1, {"y", "yr", "year", "years", "年"}},
};

// Tried in list order, not by position in the query, and the first one found splits it. A
// connector that contains another must come first: with "转" ahead of "转换成", the target would begin
// with "换成".
constexpr std::string_view CONNECTORS[] = {" to ", " in ", " into ", "→", "->", "转换成", "换成", "转成", "转", "等于"};
constexpr std::string_view UNIX_TARGETS[] = {"timestamp", "时间戳", "epoch", "unix"};
// Longer phrases come before the shorter ones they contain. If "time " were removed first, "time
// in tokyo" would leave "in tokyo" instead of "tokyo".
constexpr std::string_view TIME_PHRASES[] = {"what time is it in ", "time in ", "time ", " time", "现在几点",
                                             "几点了",               "几点",     "现在",  "时间",  "的"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// An empty string is not a number, so callers can convert after this check without meeting empty
// input.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Digits (optionally led by one '+') as a small number; none when empty or too long.
std::optional<int64_t> small_number(std::string_view s, bool allow_plus) {
    if (allow_plus && !s.empty() && s[0] == '+') s.remove_prefix(1);
    // Nine digits at most, so the value stays below 1000000000 and the sum cannot overflow.
    if (s.empty() || s.size() > 9 || !all_digits(s)) return std::nullopt;
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Shifts by n units, where n may be negative. An overflow or a result outside in_range gives none
// instead of a wrapped instant; the nanoseconds carry over unchanged.
std::optional<Instant> add_seconds(const Instant& at, int64_t n, int64_t unit) {
    int64_t delta, secs;
    if (__builtin_mul_overflow(n, unit, &delta) || __builtin_add_overflow(at.secs, delta, &secs)) return std::nullopt;
    if (!in_range(secs)) return std::nullopt;
    return Instant{secs, at.nanos};
}

// Moves the calendar month in the local zone and keeps the wall clock time, so 09:00 stays 09:00
// even when the zone's offset differs in the new month.
std::optional<Instant> add_months(const Instant& now, int64_t months, const Zone& local) {
    WallTime w = wall_time(now, local);
    int64_t index;  // months since year 0
    if (__builtin_mul_overflow(w.year, int64_t{12}, &index) ||
        __builtin_add_overflow(index, static_cast<int64_t>(w.month) - 1, &index) ||
        __builtin_add_overflow(index, months, &index))
        return std::nullopt;
    // Rounds down for negative indexes too, so that m0 stays within 0 to 11. Index -1 gives year
    // -((1 + 11) / 12) = -1 and m0 = -1 + 12 = 11, December of year -1.
    int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
    int64_t m0 = index - year * 12;
    if (year < -9999 || year > 9999) return std::nullopt;
    w.year = year;
    w.month = static_cast<unsigned>(m0 + 1);
    // Clamps to the end of a shorter month: one month after January 31 is February 28, or 29 in a
    // leap year.
    w.day = std::min(w.day, last_day_of_month(w.year, w.month));
    // A time in a gap or an overlap gives no answer.
    if (wall_result(w, local) != WallResult::Unique) return std::nullopt;
    return from_wall_time(w, local);
}

// The digit count alone decides the unit: 9 or 10 digits are seconds, 12 or 13 are milliseconds,
// and any other length is left to the later stages.
std::optional<TimeMatch> stage_timestamp(std::string_view t) {
    if (!all_digits(t)) return std::nullopt;
    TimeMatch m;
    m.kind = TimeMatch::Kind::Timestamp;
    if (t.size() == 9 || t.size() == 10) {
        m.instant = Instant{std::stoll(std::string(t)), 0};
    } else if (t.size() == 12 || t.size() == 13) {
        int64_t ms = std::stoll(std::string(t));
        // 1700000000123 becomes 1700000000 seconds and 123 * 1000000 = 123000000 nanoseconds. The
        // text has no sign, so the remainder cannot be negative.
        m.instant = Instant{ms / 1000, static_cast<uint32_t>(ms % 1000) * 1000000};
        // Lets rows_for offer the seconds form, since the milliseconds form is what was typed.
        m.millis = true;
    } else {
        return std::nullopt;
    }
    return m;
}

// Finds the day named after a prefix such as "next " or "周" and gives that date at the current
// local time of day. A bare "monday" has no prefix and is not taken here.
std::optional<TimeMatch> stage_weekday(std::string_view t, const Instant& now, LocalZone& lazy_local) {
    struct Prefix {
        std::string_view text;
        bool next;
    };
    static constexpr Prefix PREFIXES[] = {{"next ", true}, {"下周", true}, {"下星期", true}, {"this ", false},
                                          {"这周", false}, {"本周", false}, {"周", false},    {"星期", false}};
    const Prefix* prefix = nullptr;
    for (const auto& p : PREFIXES)
        if (starts_with(t, p.text)) {
            prefix = &p;
            break;
        }
    if (!prefix) return std::nullopt;
    std::string_view rest = util::trim(t.substr(prefix->text.size()));
    int target = -1;
    for (int i = 0; i < 7; ++i) {
        // Sunday has two Chinese forms, "日" from the table and "天", which is checked only for
        // index 6.
        if (rest == WEEKDAYS[i].en || rest == WEEKDAYS[i].en.substr(0, 3) || rest == WEEKDAYS[i].zh ||
            (i == 6 && rest == "天")) {
            target = i;
            break;
        }
    }
    if (target < 0) return std::nullopt;
    // Resolved only now, after both prefix and day name have matched, so other queries don't pay
    // for loading the zone.
    const Zone& local = lazy_local.get();
    WallTime w = wall_time(now, local);
    int64_t today = days_from_civil(w.year, w.month, w.day);
    int64_t wd = weekday_index(w.year, w.month, w.day);
    // "next" counts from the Monday of the current week plus seven days; the other prefixes give
    // the nearest such day, 0 to 6 days ahead, today included. On a Wednesday (wd 2), "next
    // friday" is -2 + 7 + 4 = 9 days ahead and "this friday" is 2. The added 7 keeps the remainder
    // from being negative.
    int64_t date = prefix->next ? today - wd + 7 + target : today + ((target - wd) % 7 + 7) % 7;
    civil_from_days(date, w.year, w.month, w.day);
    auto at = from_wall_time(w, local);
    if (!at) return std::nullopt;
    TimeMatch m;
    m.kind = TimeMatch::Kind::Shifted;
    m.instant = *at;
    return m;
}

// Takes a direction marker at either end, then digits, then a unit word, as in "in 3 days", "3天后"
// or "-2h". Text that has a marker but not this shape, such as "in tokyo", gives none and moves on
// to the next stages.
std::optional<TimeMatch> stage_relative(std::string_view t, const Instant& now, LocalZone& local) {
    bool later;
    std::string_view rest;
    if (starts_with(t, "in ")) {
        later = true, rest = t.substr(3);
    } else if (ends_with(t, " ago")) {
        // The suffixes with "以" are tested before the bare "后" and "前"; otherwise "3天以后" would
        // leave the unit "天以", which matches no word.
        later = false, rest = t.substr(0, t.size() - 4);
    } else if (ends_with(t, "以后")) {
        later = true, rest = t.substr(0, t.size() - std::string_view("以后").size());
    } else if (ends_with(t, "后")) {
        later = true, rest = t.substr(0, t.size() - std::string_view("后").size());
    } else if (ends_with(t, "以前")) {
        later = false, rest = t.substr(0, t.size() - std::string_view("以前").size());
    } else if (ends_with(t, "前")) {
        later = false, rest = t.substr(0, t.size() - std::string_view("前").size());
    } else if (starts_with(t, "+")) {
        later = true, rest = t.substr(1);
    } else if (starts_with(t, "-")) {
        later = false, rest = t.substr(1);
    } else {
        return std::nullopt;
    }
    rest = util::trim(rest);
    size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    // Both a number and a unit are required, so "+5" is no match.
    if (digits == 0 || digits == rest.size()) return std::nullopt;
    int64_t n = 0;
    for (size_t i = 0; i < digits; ++i)
        if (__builtin_mul_overflow(n, int64_t{10}, &n) || __builtin_add_overflow(n, rest[i] - '0', &n))
            return std::nullopt;
    // The sign is applied after the digits are read, and the overflow checks keep n at or below
    // the largest int64_t, so negating it cannot overflow.
    if (!later) n = -n;
    std::string_view unit = util::trim(rest.substr(digits));
    const UnitWords* found = nullptr;
    for (const auto& u : UNIT_WORDS)
        for (auto w : u.words)
            if (w == unit) found = &u;
    if (!found) return std::nullopt;
    std::optional<Instant> at;
    if (found->secs > 0) {
        // Days and weeks are fixed spans here: "in 2 weeks" adds 2 * 604800 = 1209600 seconds,
        // whatever the zone's offset does in between.
        at = add_seconds(now, n, found->secs);
    } else {
        int64_t months = n;
        // Years become months, so "2 years" is 24 months and gets the same end-of-month clamping.
        if (found->secs < 0 && __builtin_mul_overflow(n, int64_t{12}, &months)) return std::nullopt;
        at = add_months(now, months, local.get());
    }
    if (!at) return std::nullopt;
    TimeMatch m;
    m.kind = TimeMatch::Kind::Shifted;
    m.instant = *at;
    return m;
}

// Reads "[date] [time] [source zone]", optionally followed by a connector and a target, as in "3pm
// london to tokyo". The source zone defaults to the local one.
std::optional<TimeMatch> stage_date_time(std::string_view t, const Instant& now, LocalZone& lazy_local) {
    // The added spaces let connectors that carry their own spaces match at the very start or end
    // of the text.
    std::string p = " " + std::string(t) + " ";
    std::string left = std::string(t);
    TimeMatch m;
    m.kind = TimeMatch::Kind::DateTime;
    for (auto c : CONNECTORS) {
        auto at = p.find(c);
        if (at == std::string::npos) continue;
        left = std::string(util::trim(std::string_view(p).substr(0, at)));
        std::string right(util::trim(std::string_view(p).substr(at + c.size())));
        bool unix = false;
        for (auto w : UNIX_TARGETS)
            if (right == w) unix = true;
        if (unix) {
            m.target = TimeMatch::Target::Unix;
        } else {
            auto z = zone_by_name(right);
            // Once a connector is found, an unknown target rejects the whole stage; no other
            // connector is tried.
            if (!z) return std::nullopt;
            m.target = TimeMatch::Target::Zone;
            m.target_zone = *z;
        }
        break;
    }
    auto words = util::split_white_space(left);
    if (words.empty()) return std::nullopt;
    std::optional<WallTime> date;
    std::optional<TimeOfDay> tod;
    size_t zone_from = 1;
    // The separator of an ISO date and time is looked for in lower case because read_query_with
    // has already lowercased the query. Both halves must parse, or the word is tried as a plain
    // date and then as a plain time.
    auto tpos = words[0].find('t');
    if (tpos != std::string::npos && (date = parse_date(std::string_view(words[0]).substr(0, tpos))) &&
        (tod = parse_time_of_day(std::string_view(words[0]).substr(tpos + 1)))) {
        zone_from = 1;
    } else if ((date = parse_date(words[0]))) {
        tod.reset();
        // A second word that is no time of day stays at index 1 and is read as the start of the
        // source zone's name.
        if (words.size() > 1 && (tod = parse_time_of_day(words[1]))) zone_from = 2;
    } else if ((tod = parse_time_of_day(words[0]))) {
        date.reset();
    } else {
        return std::nullopt;
    }
    const Zone& local = lazy_local.get();
    Zone source = local;
    if (zone_from < words.size()) {
        std::string joined;
        // Zone names may have several words, so all the remaining ones are joined with single
        // spaces before the lookup.
        for (size_t i = zone_from; i < words.size(); ++i) joined += (joined.empty() ? "" : " ") + words[i];
        auto z = zone_by_name(joined);
        if (!z) return std::nullopt;
        source = *z;
    }
    WallTime w;
    if (!date) {
        // A time without a date counts only when there is something to convert it to, so "3pm"
        // alone gives none.
        if (m.target == TimeMatch::Target::None) return std::nullopt;
        // Takes today's date as it stands in the source zone, which can differ from the local date
        // near midnight.
        w = wall_time(now, source);
    } else {
        w = *date;
    }
    // A date without a time means midnight in the source zone.
    w.seconds_of_day = tod ? tod->seconds : 0;
    w.nanos = tod ? tod->nanos : 0;
    auto at = from_wall_time(w, source);
    if (!at) return std::nullopt;
    m.instant = *at;
    // Set for every DateTime match, because rows_for dereferences it without a check.
    m.zone = source;
    return m;
}

// Strips the time phrases and looks up what remains as a zone name. "time in tokyo" gets here
// because stage_date_time splits it at " in " but can read "time" as neither date nor time.
std::optional<TimeMatch> stage_city(std::string_view t) {
    std::string s(t);
    bool removed = false;
    for (auto phrase : TIME_PHRASES) {
        size_t at = 0;
        while ((at = s.find(phrase, at)) != std::string::npos) {
            s.replace(at, phrase.size(), " ");
            removed = true;
            // Steps past the space just inserted, so the search continues in the text after the
            // phrase.
            at += 1;
        }
    }
    std::string_view rest = util::trim(s);
    if (!removed) {
        bool ascii = true;
        for (unsigned char c : rest)
            if (c >= 0x80) ascii = false;
        // Without a time phrase, a short word is too weak a sign of a place: up to three ASCII
        // characters or a single other character is refused. "time in utc" still passes, because
        // the phrase was removed.
        if (ascii ? rest.size() <= 3 : util::char_count(rest) <= 1) return std::nullopt;
    }
    auto z = zone_by_name(rest);
    if (!z) return std::nullopt;
    TimeMatch m;
    m.kind = TimeMatch::Kind::Zone;
    m.zone = *z;
    // An explicit time phrase ranks the rows above those of a bare zone name.
    m.base = removed ? 1050 : 850;
    return m;
}

std::optional<TimeMatch> stage_keywords(std::string_view t) {
    static const matcher::Keywords prepared_keywords(KEYWORDS);
    auto best = matcher::best_score(t, prepared_keywords);
    // The matcher may accept loose matches; those scoring below 800 are dropped so that ordinary
    // queries don't bring up the clock.
    if (!best || *best < 800) return std::nullopt;
    TimeMatch m;
    m.kind = TimeMatch::Kind::Now;
    m.base = *best > 999 ? 1050 : 800;
    return m;
}

}  // namespace

// A fixed time from the environment takes precedence, given either as an instant or as a wall time
// in the local zone. A wall time that cannot be resolved falls through to the system clock.
Instant current_instant() {
    if (auto f = util::fixed_now_from_env()) {
        if (f->kind == util::FixedNow::Kind::Instant) return Instant{f->unix_seconds, f->nanos};
        WallTime w{f->year, f->month, f->day, f->hour * 3600 + f->minute * 60 + f->second, f->nanos};
        if (auto at = from_wall_time(w, local_zone())) return *at;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    int64_t secs = ns / 1000000000;
    int64_t rem = ns % 1000000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1
    // ns, secs 0 and rem -1 become secs -1 and rem 999999999, which fits the unsigned nanoseconds.
    if (rem < 0) rem += 1000000000, secs -= 1;
    return Instant{secs, static_cast<uint32_t>(rem)};
}

// Year, month, day, in that order, with the same separator twice. Mixed separators such as
// "2024-05/01" fail for each candidate and give none.
std::optional<WallTime> parse_date(std::string_view word) {
    for (char sep : {'-', '/', '.'}) {
        size_t a = word.find(sep);
        if (a == std::string_view::npos) continue;
        size_t b = word.find(sep, a + 1);
        if (b == std::string_view::npos || word.find(sep, b + 1) != std::string_view::npos) continue;
        std::string_view y = word.substr(0, a), m = word.substr(a + 1, b - a - 1), d = word.substr(b + 1);
        if (y.empty() || y.size() > 4 || !all_digits(y) || m.empty() || m.size() > 2 || !all_digits(m) ||
            d.empty() || d.size() > 2 || !all_digits(d))
            continue;
        WallTime w;
        w.year = std::stoll(std::string(y));
        w.month = static_cast<unsigned>(std::stoul(std::string(m)));
        w.day = static_cast<unsigned>(std::stoul(std::string(d)));
        // Checks the day against the actual month, so "2024-02-30" is rejected and not carried
        // into March.
        if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > last_day_of_month(w.year, w.month)) return std::nullopt;
        return w;
    }
    return std::nullopt;
}

// Tries the 24-hour form, then am/pm, then the "点" form. Seconds are accepted only in the first.
std::optional<TimeOfDay> parse_time_of_day(std::string_view word) {
    word = util::trim(word);
    // "%H:%M:%S", then "%H:%M".
    {
        size_t a = word.find(':');
        if (a != std::string_view::npos) {
            size_t b = word.find(':', a + 1);
            std::string_view h = word.substr(0, a);
            std::string_view m = b == std::string_view::npos ? word.substr(a + 1) : word.substr(a + 1, b - a - 1);
            std::string_view s = b == std::string_view::npos ? std::string_view{} : word.substr(b + 1);
            auto two = [](std::string_view x) { return !x.empty() && x.size() <= 2 && all_digits(x); };
            if (two(h) && two(m) && (b == std::string_view::npos || two(s))) {
                int64_t hh = std::stoll(std::string(h)), mm = std::stoll(std::string(m));
                int64_t ss = b == std::string_view::npos ? 0 : std::stoll(std::string(s));
                // A failed check falls through instead of returning, since "3:30pm" also has a
                // colon and must reach the am/pm branch.
                if (hh < 24 && mm < 60 && ss < 60) return TimeOfDay{hh * 3600 + mm * 60 + ss, 0};
            }
        }
    }
    if (ends_with(word, "am") || ends_with(word, "pm")) {
        bool pm = ends_with(word, "pm");
        std::string_view body = word.substr(0, word.size() - 2);
        if (body.empty()) return std::nullopt;
        std::string_view hs = body, ms;
        bool has_minutes = false;
        if (auto c = body.find(':'); c != std::string_view::npos) {
            hs = body.substr(0, c);
            ms = body.substr(c + 1);
            has_minutes = true;
        }
        auto h = small_number(hs, true);
        if (!h || *h < 1 || *h > 12) return std::nullopt;
        int64_t minutes = 0;
        if (has_minutes) {
            auto m = small_number(ms, true);
            if (!m || *m >= 60) return std::nullopt;
            minutes = *m;
        }
        // The remainder turns 12 into 0 before the afternoon is added: 12am is hour 0, 12pm is 12
        // and 3pm is 15.
        int64_t hour = *h % 12 + (pm ? 12 : 0);
        return TimeOfDay{hour * 3600 + minutes * 60, 0};
    }
    if (auto at = word.find("点"); at != std::string_view::npos) {
        auto h = small_number(word.substr(0, at), false);
        if (!h || *h > 23) return std::nullopt;
        // What follows "点" is the minutes, with or without "分": "3点30分" gives 3 * 3600 + 30 * 60 =
        // 12600 seconds, and "3点" means the full hour.
        std::string_view rest = word.substr(at + std::string_view("点").size());
        while (ends_with(rest, "分")) rest.remove_suffix(std::string_view("分").size());
        int64_t minutes = 0;
        if (!rest.empty()) {
            auto m = small_number(rest, false);
            if (!m || *m >= 60) return std::nullopt;
            minutes = *m;
        }
        return TimeOfDay{*h * 3600 + minutes * 60, 0};
    }
    return std::nullopt;
}

namespace {

// The strict forms come first and the keyword matching last, so text that reads as a definite time
// is not caught by a looser match. A stage that gives none has no effect on the next, apart from
// possibly having resolved the local zone.
std::optional<TimeMatch> read_query_with(std::string_view query, const Instant& now, LocalZone& local) {
    std::string_view trimmed = util::trim(query);
    if (trimmed.empty()) return std::nullopt;
    std::string t = util::to_lower(trimmed);
    if (auto m = stage_timestamp(t)) return m;
    if (auto m = stage_weekday(t, now, local)) return m;
    if (auto m = stage_relative(t, now, local)) return m;
    if (auto m = stage_date_time(t, now, local)) return m;
    if (auto m = stage_city(t)) return m;
    return stage_keywords(t);
}

}  // namespace

// Wraps a zone the caller already has, so no zone is resolved here.
std::optional<TimeMatch> read_query(std::string_view query, const Instant& now, const Zone& local) {
    LocalZone known(local);
    return read_query_with(query, now, known);
}

// The order of the rows matters: query() scores them downward from the first, so the direct answer
// to the question leads each list.
std::vector<TimeRow> rows_for(const TimeMatch& m, const Instant& now, const Zone& local) {
    std::vector<TimeRow> rows;
    const Instant& at = m.instant;
    switch (m.kind) {
        case TimeMatch::Kind::Now: {
            // Now and Zone matches carry no instant of their own, so their rows are built from
            // `now` and not from `at`.
            rows = standard_rows(now, local);
            for (auto name : WORLD_CLOCK) {
                // The local zone is compared by name here and left out, as the standard rows are
                // already built for it.
                if (name == local.name) continue;
                if (auto z = zone_by_iana_name(name)) rows.push_back(zone_row(now, *z));
            }
            break;
        }
        case TimeMatch::Kind::Zone:
            rows.push_back(zone_row(now, *m.zone));
            if (!(*m.zone == local)) rows.push_back(local_row(now, local));
            rows.push_back(utc_row(now));
            break;
        case TimeMatch::Kind::Timestamp:
            rows = {local_row(at, local), utc_row(at), iso_row(at, local), relative_row(at, now),
                    m.millis ? unix_row(at) : unix_ms_row(at)};
            break;
        case TimeMatch::Kind::DateTime: {
            const Zone& source = *m.zone;
            if (m.target == TimeMatch::Target::Zone) {
                rows.push_back(zone_row(at, *m.target_zone));
                // The source zone gets its own row only when it is neither the target nor the
                // local zone, both of which have one anyway.
                if (!(source == *m.target_zone) && !(source == local)) rows.push_back(zone_row(at, source));
                rows.push_back(local_row(at, local));
                rows.push_back(utc_row(at));
                rows.push_back(unix_row(at));
                rows.push_back(relative_row(at, now));
            } else if (m.target == TimeMatch::Target::Unix) {
                rows.push_back(unix_row(at));
                if (!(source == local)) rows.push_back(zone_row(at, source));
                rows.push_back(local_row(at, local));
                rows.push_back(utc_row(at));
                rows.push_back(relative_row(at, now));
            } else {
                if (!(source == local)) rows.push_back(zone_row(at, source));
                rows.push_back(local_row(at, local));
                rows.push_back(utc_row(at));
                rows.push_back(unix_row(at));
                rows.push_back(relative_row(at, now));
            }
            break;
        }
        case TimeMatch::Kind::Shifted:
            rows = {local_row(at, local), relative_row(at, now), utc_row(at),
                    iso_row(at, local),   unix_row(at),          unix_ms_row(at)};
            break;
    }
    return rows;
}

TimeProvider::TimeProvider(Clock clock) : clock_(std::move(clock)) {}

std::vector<ResultItem> TimeProvider::query(std::string_view query, std::stop_token) {
    // Read once, so that parsing the query and building the relative rows use the same moment.
    Instant now = clock_();
    LocalZone local(local_zone);
    auto match = read_query_with(query, now, local);
    if (!match) return {};
    // Reached only after a match, so a query that is no time returns before this call can load the
    // zone.
    auto rows = rows_for(*match, now, local.get());
    std::vector<ResultItem> items;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TimeRow& row = rows[i];
        ResultItem item;
        item.id = "time:" + row.key;
        item.title = row.value;
        item.subtitle = row.label;
        item.section = tr("时间", "Time");
        item.action_label = tr("复制", "Copy");
        item.handler = actions::copy_text(row.value);
        if (row.offset) item.accessories.push_back(Accessory::badge(*row.offset, BadgeStyle::Neutral));
        item.actions.emplace_back(tr("复制 ISO 8601", "Copy ISO 8601"), "⌘↵", actions::copy_text(row.iso));
        item.actions.emplace_back(tr("复制 Unix 时间戳", "Copy Unix Timestamp"), "⌘⇧C",
                                  actions::copy_text(std::to_string(row.unix)));
        item.icon = Icon::symbol("clock", Tint::Blue);
        // Each row scores one below the previous, 1050, 1049 and so on, which keeps their order in
        // the results. The comparison stops the unsigned subtraction from wrapping.
        item.score = match->base > i ? match->base - static_cast<uint32_t>(i) : 0;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tovra::providers::time
