#include "util/civil_date.hpp"

#include <chrono>

namespace tovra::util {

namespace {

using namespace std::chrono;

constexpr int64_t CYCLE_YEARS = 400;
constexpr int64_t CYCLE_DAYS = 146097;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A year of the cycle 1970-2369 with the same calendar as `y`, and how many
// cycles lie between them.
std::pair<year, int64_t> in_cycle(int64_t y) {
    const int64_t cycles = floor_div(y - 1970, CYCLE_YEARS);
    return {year(static_cast<int>(y - cycles * CYCLE_YEARS)), cycles};
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Month 0 and months past 12 fold into the year.
    const int64_t m0 = static_cast<int64_t>(m) - 1;
    y += floor_div(m0, 12);
    const auto [cy, cycles] = in_cycle(y);
    const auto mo = month(static_cast<unsigned>(m0 - floor_div(m0, 12) * 12 + 1));
    // chrono counts a day past the month's end on from the first of the month.
    const sys_days first = cy / mo / std::chrono::day(1);
    return cycles * CYCLE_DAYS + first.time_since_epoch().count() + (static_cast<int64_t>(d) - 1);
}

CivilDate civil_from_days(int64_t z) {
    const int64_t cycles = floor_div(z, CYCLE_DAYS);
    const year_month_day ymd{sys_days(days(z - cycles * CYCLE_DAYS))};
    return {static_cast<int>(ymd.year()) + cycles * CYCLE_YEARS, static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day())};
}

bool is_leap_year(int64_t y) { return in_cycle(y).first.is_leap(); }

unsigned last_day_of_month(int64_t y, unsigned m) {
    return static_cast<unsigned>((in_cycle(y).first / month(m) / last).day());
}

bool is_valid_date(int64_t y, int64_t m, int64_t d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    return (in_cycle(y).first / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d))).ok();
}

unsigned weekday_index(int64_t z) {
    // Day 0 (1970-01-01) was a Thursday; chrono's ISO encoding counts Monday as 1.
    return weekday(sys_days(days(z - floor_div(z, 7) * 7))).iso_encoding() - 1;
}

}  // namespace tovra::util
