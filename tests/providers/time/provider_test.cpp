/*
 * Feeds typed queries to the time provider and checks which rows come back, with their order,
 * scores, titles and what they copy. The ask helper fixes the clock for each query, while the last
 * test takes it from the environment instead. The time zone and TOVRA_NOW are process-wide and the
 * UI language is set per thread, so a change to them affects the queries that follow it.
 */
#include "providers/time/provider.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/sim/sim.hpp"
#include "util/lang.hpp"

namespace t = tovra::providers::time;
using tovra::ResultItem;

namespace {

constexpr int64_t NOW = 1735704000;  // 2025-01-01T12:00:00+08:00, a Wednesday

// SetUp runs before each test and sets the zone again, so a test may switch TZ freely. Results are
// in English unless a test changes the thread's language.
class TimeProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        setenv("TOVRA_PLATFORM", "sim", 1);
        unsetenv("TOVRA_DRY_RUN");
        tovra::config::set_thread_ui_language(1);
    }
    void TearDown() override { tovra::config::set_thread_ui_language(2); }

    // The provider is gone when this returns, so the items and their handlers must work without
    // it; the copy test relies on that.
    std::vector<ResultItem> ask(std::string_view q, int64_t now = NOW) {
        t::TimeProvider p([now] { return t::Instant{now, 0}; });
        return p.query(q);
    }
    // Drops the five characters of "time:", so time:zone:UTC becomes zone:UTC. The order is kept,
    // because the tests compare it; an id shorter than five characters would throw.
    static std::string ids(const std::vector<ResultItem>& items) {
        std::string out;
        for (const auto& i : items) out += (out.empty() ? "" : " ") + i.id.substr(5);
        return out;
    }
    static std::string title_of(const std::vector<ResultItem>& items, std::string_view id) {
        for (const auto& i : items)
            if (i.id == id) return i.title;
        // A missing row yields this text, so the comparison fails and shows why.
        return "<none>";
    }
};

// NOW is a Wednesday, so 周三 means today, 下周三 the Wednesday a week later, and both "this monday"
// and "next monday" mean 6 January. The time of day stays at 12:00:00. Amounts need a sign or a
// word such as ago: "3 days" alone gives nothing, and so do unknown units and amounts that
// overflow.
TEST_F(TimeProviderTest, QueriesAndTheirRows) {
    // In "3pm tokyo to london" the place before "to" says where the time holds, and the one after
    // it adds a row in front: 15:00 in Tokyo is 06:00 UTC, hence 14:00 local. Without a first
    // place the time is local. Ten digits are read as seconds and thirteen as milliseconds; eleven
    // or eight digits give nothing.
    struct Case {
        const char* query;
        // The local row is left out when the asked zone is the local one, as for 北京.
        const char* rows;   // ids without "time:"; empty: no result
        // Score of the first row. Clear requests get 1050, a bare city name 850 and the partial
        // word "tod" 800.
        uint32_t base;
        const char* local;  // title of time:local, or nullptr
    } cases[] = {
        {"1700000000", "local utc iso relative unix-ms", 1050, "2023-11-15 06:13:20 Wed"},
        {"1700000000123", "local utc iso relative unix", 1050, "2023-11-15 06:13:20 Wed"},
        {"17000000001", "", 0, nullptr},
        {"12345678", "", 0, nullptr},
        {"next monday", "local relative utc iso unix unix-ms", 1050, "2025-01-06 12:00:00 Mon"},
        {"this monday", "local relative utc iso unix unix-ms", 1050, "2025-01-06 12:00:00 Mon"},
        {"周一", "local relative utc iso unix unix-ms", 1050, "2025-01-06 12:00:00 Mon"},
        {"周三", "local relative utc iso unix unix-ms", 1050, "2025-01-01 12:00:00 Wed"},
        {"下周三", "local relative utc iso unix unix-ms", 1050, "2025-01-08 12:00:00 Wed"},
        {"星期天", "local relative utc iso unix unix-ms", 1050, "2025-01-05 12:00:00 Sun"},
        {"this sun", "local relative utc iso unix unix-ms", 1050, "2025-01-05 12:00:00 Sun"},
        {"monday", "", 0, nullptr},
        {"+3 days", "local relative utc iso unix unix-ms", 1050, "2025-01-04 12:00:00 Sat"},
        {"in 3 days", "local relative utc iso unix unix-ms", 1050, "2025-01-04 12:00:00 Sat"},
        {"3 days ago", "local relative utc iso unix unix-ms", 1050, "2024-12-29 12:00:00 Sun"},
        {"3天后", "local relative utc iso unix unix-ms", 1050, "2025-01-04 12:00:00 Sat"},
        {"3天以后", "local relative utc iso unix unix-ms", 1050, "2025-01-04 12:00:00 Sat"},
        {"3天前", "local relative utc iso unix unix-ms", 1050, "2024-12-29 12:00:00 Sun"},
        {"-2 hours", "local relative utc iso unix unix-ms", 1050, "2025-01-01 10:00:00 Wed"},
        {"+1 year", "local relative utc iso unix unix-ms", 1050, "2026-01-01 12:00:00 Thu"},
        {"3 days", "", 0, nullptr},
        {"+3 fortnights", "", 0, nullptr},
        {"+99999999999999 years", "", 0, nullptr},
        {"+99999999999999999999 s", "", 0, nullptr},
        {"+9223372036854775807 weeks", "", 0, nullptr},
        {"2024-03-01", "local utc unix relative", 1050, "2024-03-01 00:00:00 Fri"},
        {"2024/03/01", "local utc unix relative", 1050, "2024-03-01 00:00:00 Fri"},
        {"2024-03-01 10:30 tokyo", "zone:Asia/Tokyo local utc unix relative", 1050, "2024-03-01 09:30:00 Fri"},
        {"2024-03-01T10:30 to london", "zone:Europe/London local utc unix relative", 1050,
         "2024-03-01 10:30:00 Fri"},
        {"10:30 to unix", "unix local utc relative", 1050, "2025-01-01 10:30:00 Wed"},
        {"10:30", "", 0, nullptr},
        {"3pm tokyo to london", "zone:Europe/London zone:Asia/Tokyo local utc unix relative", 1050,
         "2025-01-01 14:00:00 Wed"},
        {"10:30 纽约 转换成 伦敦", "zone:Europe/London zone:America/New_York local utc unix relative", 1050,
         "2024-12-31 23:30:00 Tue"},  // today in New York is still 2024-12-31
        {"10:30 纽约 换成 伦敦", "zone:Europe/London zone:America/New_York local utc unix relative", 1050,
         "2024-12-31 23:30:00 Tue"},  // today in New York is still 2024-12-31
        {"15点30分 to utc", "zone:UTC local utc unix relative", 1050, "2025-01-01 15:30:00 Wed"},
        {"2024-03-01 10:30 mars", "", 0, nullptr},
        {"what time is it in tokyo", "zone:Asia/Tokyo local utc", 1050, "2025-01-01 12:00:00 Wed"},
        {"time in tokyo", "zone:Asia/Tokyo local utc", 1050, nullptr},
        {"tokyo time", "zone:Asia/Tokyo local utc", 1050, nullptr},
        {"东京现在几点", "zone:Asia/Tokyo local utc", 1050, nullptr},
        {"东京时间", "zone:Asia/Tokyo local utc", 1050, nullptr},
        {"tokyo", "zone:Asia/Tokyo local utc", 850, nullptr},
        {"东京", "zone:Asia/Tokyo local utc", 850, nullptr},
        {"北京", "zone:Asia/Shanghai utc", 850, nullptr},
        {"ny", "", 0, nullptr},
        {"utc", "", 0, nullptr},
        {"ny time", "zone:America/New_York local utc", 1050, nullptr},
        {"utc time", "zone:UTC local utc", 1050, nullptr},
        {"now", "local utc iso unix unix-ms zone:Asia/Tokyo zone:Europe/London zone:America/New_York "
                "zone:America/Los_Angeles", 1050, "2025-01-01 12:00:00 Wed"},
        {"现在几点", "local utc iso unix unix-ms zone:Asia/Tokyo zone:Europe/London zone:America/New_York "
                     "zone:America/Los_Angeles", 1050, nullptr},
        {"tod", "local utc iso unix unix-ms zone:Asia/Tokyo zone:Europe/London zone:America/New_York "
                "zone:America/Los_Angeles", 800, nullptr},
        {"   ", "", 0, nullptr},
        {"banana", "", 0, nullptr},
    };
    for (const auto& c : cases) {
        auto items = ask(c.query);
        EXPECT_EQ(ids(items), c.rows) << c.query;
        if (items.empty()) continue;
        // Each row scores one less than the row above, so five rows that start at 1050 end at
        // 1046.
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].score, c.base - i) << c.query;
        if (c.local) {
            EXPECT_EQ(title_of(items, "time:local"), c.local) << c.query;
        }
    }
}

TEST_F(TimeProviderTest, RelativeRowAndCalendarMonths) {
    // The gap is about 413 days, and only the whole year is shown.
    EXPECT_EQ(title_of(ask("1700000000"), "time:relative"), "1 year ago");
    EXPECT_EQ(title_of(ask("周三"), "time:relative"), "now");
    // 2025-01-31 12:00 +08 plus one month is the last day of February.
    EXPECT_EQ(title_of(ask("+1 month", 1738296000), "time:local"), "2025-02-28 12:00:00 Fri");
    EXPECT_EQ(title_of(ask("-1 mo", 1738296000), "time:local"), "2024-12-31 12:00:00 Tue");
}

TEST_F(TimeProviderTest, WorldClockSkipsTheLocalZone) {
    // In the usual zone Shanghai is missing from the city rows; with Tokyo as the local zone,
    // Tokyo drops out and Shanghai appears.
    setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_EQ(ids(ask("now")),
              "local utc iso unix unix-ms zone:Asia/Shanghai zone:Europe/London zone:America/New_York "
              "zone:America/Los_Angeles");
}

TEST_F(TimeProviderTest, ItemFieldsAndCopies) {
    auto items = ask("1700000000");
    ASSERT_FALSE(items.empty());
    const ResultItem& local = items[0];
    EXPECT_EQ(local.id, "time:local");
    EXPECT_EQ(local.subtitle, "Local time · Beijing · Asia/Shanghai");
    EXPECT_EQ(local.section, "Time");
    EXPECT_EQ(local.action_label, "Copy");
    ASSERT_EQ(local.accessories.size(), 1u);
    EXPECT_EQ(local.accessories[0].text, "UTC+8");
    EXPECT_EQ(local.icon, tovra::Icon::symbol("clock", tovra::Tint::Blue));
    ASSERT_EQ(local.actions.size(), 2u);
    EXPECT_EQ(local.actions[0].label, "Copy ISO 8601");
    EXPECT_EQ(local.actions[0].key, "⌘↵");
    EXPECT_EQ(local.actions[1].label, "Copy Unix Timestamp");
    EXPECT_EQ(local.actions[1].key, "⌘⇧C");
    EXPECT_TRUE(items[2].accessories.empty());  // the ISO row has no offset

    auto& pb = tovra::platform::sim::pasteboard();
    // The pasteboard is shared, so it is cleared first; each copy below must then replace the text
    // before it.
    pb.reset();
    ASSERT_TRUE(local.handler());
    EXPECT_EQ(pb.content().text, "2023-11-15 06:13:20 Wed");
    ASSERT_TRUE(local.actions[0].handler());
    EXPECT_EQ(pb.content().text, "2023-11-15T06:13:20+08:00");
    ASSERT_TRUE(local.actions[1].handler());
    EXPECT_EQ(pb.content().text, "1700000000");

    // Titles are built during the query, so the language change needs a new query.
    tovra::config::set_thread_ui_language(0);
    auto zh = ask("1700000000");
    EXPECT_EQ(zh[0].title, "2023-11-15 06:13:20 星期三");
    EXPECT_EQ(zh[0].section, "时间");
    EXPECT_EQ(zh[3].title, "1 年前");
}

// The first three values all name NOW: with an offset, without one in the local zone, and as
// seconds since 1970.
TEST_F(TimeProviderTest, FixedClockFromTheEnvironment) {
    setenv("TOVRA_NOW", "2025-01-01T12:00:00+08:00", 1);
    EXPECT_EQ(t::current_instant(), (t::Instant{NOW, 0}));
    setenv("TOVRA_NOW", "2025-01-01T12:00", 1);  // local time, read in Asia/Shanghai
    EXPECT_EQ(t::current_instant(), (t::Instant{NOW, 0}));
    setenv("TOVRA_NOW", "1735704000", 1);
    EXPECT_EQ(t::current_instant(), (t::Instant{NOW, 0}));
    // Unreadable text falls back to the real clock, which is later than NOW.
    setenv("TOVRA_NOW", "not a time", 1);
    EXPECT_GT(t::current_instant().secs, NOW);
    unsetenv("TOVRA_NOW");

    setenv("TOVRA_NOW", "2025-01-01T12:00:00+08:00", 1);
    // Built without a clock function, the provider follows TOVRA_NOW; 周三 means today, so the title
    // repeats the fixed time.
    t::TimeProvider p;
    EXPECT_EQ(title_of(p.query("周三"), "time:local"), "2025-01-01 12:00:00 Wed");
    unsetenv("TOVRA_NOW");
}

}  // namespace
