/*
 * Checks the conversion between calendar dates and day numbers counted from 1970-01-01, along with
 * weekdays, month lengths and date validation. Known dates anchor the numbers, and the later tests
 * check properties instead: overflow into the next month, the 400-year cycle and unbroken runs of
 * days. Negative years and day numbers appear throughout, since rounding towards zero would go
 * wrong there.
 */
#include "util/civil_date.hpp"

#include <gtest/gtest.h>

namespace u = tovra::util;

TEST(CivilDate, DayNumbersOfKnownDates) {
    struct Case {
        int64_t year;
        unsigned month, day;
        int64_t days;
        unsigned weekday;  // Monday 0
    } cases[] = {
        {1970, 1, 1, 0, 3},           {1969, 12, 31, -1, 2},        {2000, 3, 1, 11017, 2},
        {2024, 2, 29, 19782, 3},      {2024, 3, 4, 19786, 0},       {1600, 2, 29, -135081, 1},
        {1, 1, 1, -719162, 0},        {9999, 12, 31, 2932896, 4},   {-9999, 1, 1, -4371587, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(u::civil_from_days(c.days), (u::CivilDate{c.year, c.month, c.day})) << c.days;
        // Day numbers before 1970 need a remainder that is never negative: day -1 gives (-1 + 3)
        // mod 7 = 2, a Wednesday.
        EXPECT_EQ(u::weekday_index(c.days), c.weekday) << c.days;
    }
}

TEST(CivilDate, DaysAndMonthsPastTheEndRunOn) {
    EXPECT_EQ(u::days_from_civil(2023, 2, 29), u::days_from_civil(2023, 3, 1));
    // Day 0 is the last day of the month before, just as month 0 below is December of the year
    // before.
    EXPECT_EQ(u::days_from_civil(2024, 3, 0), u::days_from_civil(2024, 2, 29));
    EXPECT_EQ(u::days_from_civil(2024, 13, 1), u::days_from_civil(2025, 1, 1));
    EXPECT_EQ(u::days_from_civil(2024, 0, 1), u::days_from_civil(2023, 12, 1));
}

TEST(CivilDate, YearsBeyondChronosRangeFollowTheFourHundredYearCycle) {
    // std::chrono::year covers -32767 to 32767, so the list has years on both sides of each limit.
    for (int64_t year : {-1000000LL, -40001LL, -32768LL, 32767LL, 32768LL, 40000LL, 5000000LL}) {
        const int64_t d = u::days_from_civil(year, 3, 1);
        // 400 years hold 97 leap days: 400 * 365 + 97 = 146097.
        EXPECT_EQ(u::days_from_civil(year + 400, 3, 1), d + 146097) << year;
        // From one 1 March to the next, the February passed belongs to the later year, so that
        // year decides between 365 and 366.
        EXPECT_EQ(u::days_from_civil(year + 1, 3, 1) - d, u::is_leap_year(year + 1) ? 366 : 365) << year;
        EXPECT_EQ(u::civil_from_days(d), (u::CivilDate{year, 3, 1})) << year;
        EXPECT_EQ(u::civil_from_days(d - 1).month, 2u) << year;
    }
    // Every day of a span around the epoch and one near chrono's limit reads back as itself, one after another.
    for (int64_t start : {-800000LL, 11900000LL}) {
        // Starts one day early so that the first day of the span has a predecessor to be compared
        // with.
        u::CivilDate prev = u::civil_from_days(start - 1);
        for (int64_t z = start; z < start + 3000; ++z) {
            const u::CivilDate c = u::civil_from_days(z);
            ASSERT_EQ(u::days_from_civil(c.year, c.month, c.day), z);
            ASSERT_TRUE(c.day == prev.day + 1 || (c.day == 1 && prev.day == u::last_day_of_month(prev.year, prev.month)));
            prev = c;
        }
    }
}

TEST(CivilDate, MonthLengthsAndValidDates) {
    struct Case {
        int64_t year;
        unsigned month;
        unsigned last;
    } cases[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2023, 4, 30},
                 {2023, 12, 31}, {-4, 2, 29}, {-100, 2, 28}, {40000, 2, 29}, {40100, 2, 28}};
    // Century years are leap only when divisible by 400, for negative years too: -4 is leap, -100
    // is not.
    for (const auto& c : cases) EXPECT_EQ(u::last_day_of_month(c.year, c.month), c.last) << c.year << "-" << c.month;
    struct Valid {
        int64_t y, m, d;
        bool ok;
    } valid[] = {{2024, 2, 29, true}, {2023, 2, 29, false}, {2023, 13, 1, false}, {2023, 0, 1, false},
                 {2023, 1, 0, false}, {2023, 1, 31, true},  {2023, 1, 32, false}, {2023, 4, 31, false},
                 {9999, 12, 31, true}, {2023, 1, 256 + 1, false}};
    // The parts are passed as 64-bit values: day 257 would become 1 if it were cut to eight bits
    // before the range check.
    for (const auto& v : valid) EXPECT_EQ(u::is_valid_date(v.y, v.m, v.d), v.ok) << v.y << "-" << v.m << "-" << v.d;
}
