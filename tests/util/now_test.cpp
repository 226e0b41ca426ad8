/*
 * Runs a table of texts through parse_fixed_now, which yields either an instant in Unix seconds or
 * a local time in calendar fields, or nothing for text it refuses.
 */
#include "util/now.hpp"

#include <gtest/gtest.h>

namespace u = tovra::util;

TEST(FixedNow, EveryFormOfTheVariable) {
    using K = u::FixedNow::Kind;
    // The seconds and nanoseconds are compared for instants alone. A refused text has no result,
    // so the kind in its row is not looked at.
    struct Case {
        const char* text;
        bool ok;
        K kind;
        int64_t secs;
        uint32_t nanos;
    } cases[] = {
        {"2025-01-02T10:30:00+08:00", true, K::Instant, 1735785000, 0},
        {" 2025-01-01T12:00:00+08:00\n", true, K::Instant, 1735704000, 0},
        {"2025-01-02T02:30:00Z", true, K::Instant, 1735785000, 0},
        {"2025-01-02t02:30:00.250z", true, K::Instant, 1735785000, 250000000},
        {"2025-01-02T02:30:00-05:30", true, K::Instant, 1735785000 + 19800, 0},
        {"2025-01-02T02:30Z", true, K::Instant, 1735785000, 0},
        {"0", true, K::Instant, 0, 0},
        {"-86400", true, K::Instant, -86400, 0},
        {"+1700000000", true, K::Instant, 1700000000, 0},
        {"1969-12-31T23:59:59Z", true, K::Instant, -1, 0},
        {"2024-3-5T9:07", true, K::LocalTime, 0, 0},
        {"2024-03-05T09:07:xx", true, K::LocalTime, 0, 0},
        {"2025-02-30T00:00:00Z", false, K::Instant, 0, 0},
        {"2025-01-02T10:30:00+8", false, K::Instant, 0, 0},
        {"yesterday", false, K::Instant, 0, 0},
        {"", false, K::Instant, 0, 0},
        {"99999999999999999999", false, K::Instant, 0, 0},
    };
    // An offset is subtracted to reach UTC: 10:30 at +08:00 is 02:30Z, while 02:30 at -05:30 lies
    // 19800 seconds later than 02:30Z.
    for (const auto& c : cases) {
        auto n = u::parse_fixed_now(c.text);
        ASSERT_EQ(n.has_value(), c.ok) << c.text;
        if (!n) continue;
        EXPECT_EQ(n->kind, c.kind) << c.text;
        if (c.kind == K::Instant) {
            EXPECT_EQ(n->unix_seconds, c.secs) << c.text;
            EXPECT_EQ(n->nanos, c.nanos) << c.text;
        }
    }
    // Without an offset the fields are kept as written, one-digit month, day and hour included,
    // and absent seconds become 0.
    auto local = u::parse_fixed_now("2024-3-5T9:07");
    EXPECT_EQ(local->year, 2024);
    EXPECT_EQ(local->month, 3u);
    EXPECT_EQ(local->day, 5u);
    EXPECT_EQ(local->hour, 9u);
    EXPECT_EQ(local->minute, 7u);
    EXPECT_EQ(local->second, 0u);
}
