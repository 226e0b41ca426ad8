/*
 * Turns the text of TOVRA_NOW into a fixed point in time. fixed_now_from_env reads the variable
 * and parse_fixed_now trims it, then tries a plain count of seconds before a written date and
 * time. The result is an Instant when the text settles one, or bare wall-clock fields when no zone
 * follows the time. Unset or unreadable text gives nullopt, and no state is kept between calls.
 */
#include "util/now.hpp"

#include <cstdlib>
#include <string>

#include "util/unicode.hpp"

namespace tovra::util {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits digits at i into out; false when there are none or too many.
bool read_number(std::string_view s, size_t& i, size_t max_digits, int64_t& out) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && is_digit(s[i])) {
        // Checked before another digit is added, so v cannot outgrow max_digits digits: with a
        // limit of 2, "123" fails at the 3. On failure out is untouched, though i has moved.
        if (i - start == max_digits) return false;
        v = v * 10 + (s[i] - '0');
        ++i;
    }
    if (i == start) return false;
    out = v;
    return true;
}

std::optional<FixedNow> parse_epoch(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        // The magnitude is built as a positive number and has to fit int64_t, so negating it
        // afterwards cannot overflow.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, s[i] - '0', &v)) return std::nullopt;
    }
    FixedNow n;
    n.unix_seconds = negative ? -v : v;
    return n;
}

std::optional<FixedNow> parse_date_time(std::string_view s) {
    size_t i = 0;
    int64_t y, mo, d, h, mi, sec = 0;
    if (!read_number(s, i, 4, y) || i >= s.size() || s[i++] != '-') return std::nullopt;
    if (!read_number(s, i, 2, mo) || i >= s.size() || s[i++] != '-') return std::nullopt;
    if (!read_number(s, i, 2, d) || i >= s.size()) return std::nullopt;
    if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
    ++i;
    if (!read_number(s, i, 2, h) || i >= s.size() || s[i++] != ':') return std::nullopt;
    if (!read_number(s, i, 2, mi)) return std::nullopt;
    uint32_t nanos = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        size_t before = i;
        // Three or more digits fail here too; any fraction after them is then skipped and nanos
        // stays 0.
        if (!read_number(s, i, 2, sec)) {
            // Not a number: 0 seconds; skip to the zone designator.
            sec = 0;
            i = before;
            while (i < s.size() && s[i] != 'Z' && s[i] != 'z' && s[i] != '+' && s[i] != '-') ++i;
        } else if (i < s.size() && s[i] == '.') {
            ++i;
            size_t digits = 0;
            uint32_t scale = 100000000;
            while (i < s.size() && is_digit(s[i])) {
                // The first digit is worth 100,000,000 ns and each later one a tenth of the one
                // before: ".25" gives 200,000,000 + 50,000,000. Digits past the ninth are consumed
                // but dropped.
                if (digits < 9) nanos += static_cast<uint32_t>(s[i] - '0') * scale, scale /= 10;
                ++digits;
                ++i;
            }
            if (digits == 0) return std::nullopt;
        }
    }
    if (!is_valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (sec == 60) sec = 59;  // a leap second reads as the second before it

    FixedNow n;
    n.nanos = nanos;
    if (i == s.size()) {
        n.kind = FixedNow::Kind::LocalTime;
        n.year = y;
        n.month = static_cast<unsigned>(mo);
        n.day = static_cast<unsigned>(d);
        n.hour = static_cast<unsigned>(h);
        n.minute = static_cast<unsigned>(mi);
        n.second = static_cast<unsigned>(sec);
        return n;
    }
    int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        bool neg = s[i++] == '-';
        size_t start = i;
        int64_t oh, om;
        if (!read_number(s, i, 2, oh) || i - start != 2 || i >= s.size() || s[i++] != ':') return std::nullopt;
        start = i;
        if (!read_number(s, i, 2, om) || i - start != 2 || oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // A positive offset is ahead of UTC, so it is subtracted: 1970-01-02T01:00+01:00 gives 86400 +
    // 3600 - 3600 = 86400. Before 1970 nanos still counts forward: 1969-12-31T23:59:59.5Z is -1
    // with 500,000,000.
    n.unix_seconds = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                     h * 3600 + mi * 60 + sec - offset;
    return n;
}

}  // namespace

std::optional<FixedNow> parse_fixed_now(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    // No text fits both forms: a date needs a hyphen after its year digits, which parse_epoch
    // rejects.
    if (auto n = parse_epoch(s)) return n;
    return parse_date_time(s);
}

std::optional<FixedNow> fixed_now_from_env() {
    const char* v = std::getenv("TOVRA_NOW");
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return parse_fixed_now(v);
}

}  // namespace tovra::util
