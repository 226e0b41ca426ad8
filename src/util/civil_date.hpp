#pragma once
// Dates of the proleptic Gregorian calendar as day numbers (days since
// 1970-01-01, negative before it), on std::chrono's calendar. chrono's years
// stop at ±32767; the 400-year Gregorian cycle (146,097 days) carries any
// other year, so every function takes the whole 64-bit range of years.

#include <cstdint>

namespace tovra::util {

struct CivilDate {
    int64_t year = 1970;
    unsigned month = 1;  // 1-12
    unsigned day = 1;    // 1-31
    bool operator==(const CivilDate&) const = default;
};

// Days from 1970-01-01 to the date. A day past the month's end runs on into
// the next months (day 0 is the last of the month before); a month past 12
// runs on into the next years (month 0 is December of the year before).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

bool is_leap_year(int64_t year);
// 28-31; month 1-12.
unsigned last_day_of_month(int64_t year, unsigned month);
// True for month 1-12 and day 1 to the month's last.
bool is_valid_date(int64_t year, int64_t month, int64_t day);
// Monday 0 .. Sunday 6 of the day number.
unsigned weekday_index(int64_t days);

}  // namespace tovra::util
