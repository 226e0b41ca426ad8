/*
 * Checks zone lookup, offset and clock texts, relative wording, result rows and wall-clock
 * conversion against fixed instants, so no expected value depends on the day the tests run. Each
 * test uses one fixture that sets TZ and the thread's UI language first; tests that compare
 * Chinese texts then switch to language 0 themselves. Instants come from an RFC 3339 text or from
 * literal seconds, and zones from their IANA names. Both helpers record a failure for a bad
 * argument and carry on with a fallback value.
 */
#include "providers/time/zones.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "util/lang.hpp"
#include "util/now.hpp"

namespace t = tovra::providers::time;
namespace fs = std::filesystem;

namespace {

// EXPECT_TRUE does not stop the test, so an unknown name must still yield a usable zone; UTC is
// returned instead of dereferencing an empty result.
t::Zone zone(const char* name) {
    auto z = t::zone_by_iana_name(name);
    EXPECT_TRUE(z) << name;
    return z ? *z : t::utc_zone();
}

// Seconds of an RFC 3339 text, through the shared TOVRA_NOW parser.
t::Instant at(const char* rfc3339) {
    auto n = tovra::util::parse_fixed_now(rfc3339);
    EXPECT_TRUE(n && n->kind == tovra::util::FixedNow::Kind::Instant) << rfc3339;
    return n ? t::Instant{n->unix_seconds, n->nanos} : t::Instant{};
}

class ZonesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument overwrites an inherited TZ; without it the developer's own zone would
        // decide what local_zone() returns.
        setenv("TZ", "Asia/Shanghai", 1);
        tovra::config::set_thread_ui_language(1);
    }
    // A test may end in language 0 or 1, and the setting would otherwise stay on the thread for
    // whatever runs next.
    void TearDown() override { tovra::config::set_thread_ui_language(2); }
};

TEST_F(ZonesTest, LocalZoneFromTzAndLink) {
    auto dir = fs::temp_directory_path() / ("tovra-tz-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path link = dir / "localtime";
    // create_symlink throws if the path exists, so a link left by an aborted run is removed first;
    // removing a missing file is no error.
    fs::remove(link);
    fs::create_symlink("/usr/share/zoneinfo/Europe/Paris", link);

    // A TZ value wins over the link, with one or more leading colons dropped. An unknown or empty
    // value gives UTC and does not fall back to the link; only a null TZ reads it.
    EXPECT_EQ(t::local_zone_from(":Asia/Tokyo", link).name, "Asia/Tokyo");
    EXPECT_EQ(t::local_zone_from("::Asia/Tokyo", link).name, "Asia/Tokyo");
    EXPECT_EQ(t::local_zone_from("Nowhere/Else", link).name, "UTC");
    EXPECT_EQ(t::local_zone_from("", link).name, "UTC");
    EXPECT_EQ(t::local_zone_from(nullptr, link).name, "Europe/Paris");
    EXPECT_EQ(t::local_zone_from(nullptr, dir / "missing").name, "UTC");
    fs::remove(link);
    // The last path part alone names no zone: this target ends in Paris but holds no zoneinfo
    // path, so the result is UTC.
    fs::create_symlink("/somewhere/else/Paris", link);
    EXPECT_EQ(t::local_zone_from(nullptr, link).name, "UTC");
    fs::remove_all(dir);

    EXPECT_EQ(t::local_zone().name, "Asia/Shanghai");
}

TEST_F(ZonesTest, ZoneByName) {
    // Spaces around the text and letter case are ignored, and a space can stand for an underscore.
    // A city is found without its region only for some names: "tokyo" works, "madrid" does not,
    // and the mere beginning "new" matches nothing.
    struct Case {
        const char* text;
        const char* zone;  // nullptr: none
    } cases[] = {
        {"  Tokyo  ", "Asia/Tokyo"},        {"la", "America/Los_Angeles"},     {"gmt", "UTC"},
        {"EUROPE/MADRID", "Europe/Madrid"}, {"europe/madrid", "Europe/Madrid"}, {"america/new york", "America/New_York"},
        {"madrid", nullptr},                {"UTC", "UTC"},                    {"new", nullptr},
        {"new york", "America/New_York"},   {"新德里", "Asia/Kolkata"},         {"US/Samoa", "US/Samoa"},
        {"zulu", "UTC"},                    {"", nullptr},                     {"São Paulo", "America/Sao_Paulo"},
    };
    for (const auto& c : cases) {
        auto z = t::zone_by_name(c.text);
        if (!c.zone) {
            EXPECT_FALSE(z) << c.text;
        } else {
            // Stops the whole test at the first missing zone, because the next lines dereference
            // it.
            ASSERT_TRUE(z) << c.text;
            EXPECT_EQ(z->name, c.zone) << c.text;
            EXPECT_NE(z->tz, nullptr) << c.text;
        }
    }
}

TEST_F(ZonesTest, OffsetsLabelsAndTexts) {
    // One instant on each side of the daylight saving change: New York is at UTC-5 for the first
    // and UTC-4 for the second.
    t::Instant winter = at("2025-01-15T12:00:00Z"), summer = at("2025-07-15T12:00:00Z");
    EXPECT_EQ(t::offset_text(winter, zone("Asia/Kolkata")), "UTC+5:30");
    EXPECT_EQ(t::offset_text(winter, zone("Asia/Kathmandu")), "UTC+5:45");
    EXPECT_EQ(t::offset_text(winter, zone("America/St_Johns")), "UTC-3:30");
    EXPECT_EQ(t::offset_text(summer, zone("America/New_York")), "UTC-4");
    EXPECT_EQ(t::offset_text(winter, zone("America/New_York")), "UTC-5");
    EXPECT_EQ(t::offset_text(winter, t::utc_zone()), "UTC+0");
    EXPECT_EQ(t::offset_text(winter, zone("Asia/Shanghai")), "UTC+8");

    EXPECT_EQ(t::zone_label(t::utc_zone()), "UTC");
    EXPECT_EQ(t::zone_label(zone("America/Sao_Paulo")), "São Paulo · America/Sao_Paulo");
    EXPECT_EQ(t::zone_label(zone("Europe/Madrid")), "Europe/Madrid");
    tovra::config::set_thread_ui_language(0);
    EXPECT_EQ(t::zone_label(zone("Asia/Tokyo")), "东京 · Asia/Tokyo");

    // Adding 8 hours to 23:30 gives 07:30 on the next day, so day, month, year and weekday must
    // all roll over together. St. John's, at -3:30, stays on the 31st at 20:00.
    t::Instant nye = at("2024-12-31T23:30:00Z");
    EXPECT_EQ(t::clock_text(nye, zone("Asia/Shanghai")), "2025-01-01 07:30:00 星期三");
    tovra::config::set_thread_ui_language(1);
    EXPECT_EQ(t::clock_text(nye, zone("Asia/Shanghai")), "2025-01-01 07:30:00 Wed");
    EXPECT_EQ(t::iso_text(nye, zone("Asia/Shanghai")).first, "2025-01-01T07:30:00+08:00");
    EXPECT_EQ(t::iso_text(nye, t::utc_zone()).first, "2024-12-31T23:30:00+00:00");
    EXPECT_EQ(t::iso_text(nye, zone("America/St_Johns")).first, "2024-12-31T20:00:00-03:30");
}

TEST_F(ZonesTest, RelativeText) {
    t::Instant now{1735704000, 0};
    // The largest whole unit is used and the rest is cut off, not rounded: 86399 s is one second
    // short of a day and reads as 23 hours, and 40 days read as 1 month.
    struct Case {
        int64_t delta;
        const char* en;
        const char* zh;
    } cases[] = {
        {59, "now", "现在"},
        {-59, "now", "现在"},
        {60, "in 1 minute", "1 分钟后"},
        {-120, "2 minutes ago", "2 分钟前"},
        {86399, "in 23 hours", "23 小时后"},
        {86400 * 3, "in 3 days", "3 天后"},
        {-604800 * 2, "2 weeks ago", "2 周前"},
        {86400 * 40, "in 1 month", "1 个月后"},
        {31536000, "in 1 year", "1 年后"},
    };
    for (const auto& c : cases) {
        t::Instant other{now.secs + c.delta, 0};
        tovra::config::set_thread_ui_language(1);
        EXPECT_EQ(t::relative_text(other, now), c.en) << c.delta;
        tovra::config::set_thread_ui_language(0);
        EXPECT_EQ(t::relative_text(other, now), c.zh) << c.delta;
    }
    // Truncated toward zero: 59.9 s ahead is still now.
    EXPECT_EQ(t::relative_text(t::Instant{now.secs + 59, 900000000}, now), "现在");
}

TEST_F(ZonesTest, RowBuilders) {
    t::Instant i{1700000000, 123000000};
    auto rows = t::standard_rows(i, zone("Asia/Shanghai"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].key, "local");
    EXPECT_EQ(rows[0].label, "Local time · Beijing · Asia/Shanghai");
    EXPECT_EQ(rows[0].value, "2023-11-15 06:13:20 Wed");
    EXPECT_EQ(rows[0].offset, "UTC+8");
    EXPECT_EQ(rows[1].value, "2023-11-14 22:13:20 UTC");
    EXPECT_EQ(rows[1].iso, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(rows[1].offset, "UTC+0");
    EXPECT_EQ(rows[2].value, "2023-11-15T06:13:20+08:00");
    // This row's text already ends in +08:00, so it carries no separate offset.
    EXPECT_FALSE(rows[2].offset);
    EXPECT_EQ(rows[3].value, "1700000000");
    EXPECT_EQ(rows[4].key, "unix-ms");
    EXPECT_EQ(rows[4].value, "1700000000123");
    // Whatever a row displays, it holds the same whole seconds.
    for (const auto& r : rows) EXPECT_EQ(r.unix, 1700000000);

    auto z = t::zone_row(i, zone("Asia/Tokyo"));
    EXPECT_EQ(z.key, "zone:Asia/Tokyo");
    EXPECT_EQ(z.value, "2023-11-15 07:13:20 Wed");
    EXPECT_EQ(z.offset, "UTC+9");

    // Before the epoch the seconds are floored and the fraction stays positive.
    auto neg = t::unix_ms_row(t::Instant{-2, 500000000});
    // -2 s plus 0.5 s is -1.5 s, hence -1500 ms, while the seconds row shows the floored -2.
    EXPECT_EQ(neg.value, "-1500");
    EXPECT_EQ(t::unix_row(t::Instant{-2, 500000000}).value, "-2");
}

TEST_F(ZonesTest, WallTimeGapsAndOverlaps) {
    auto ny = zone("America/New_York");
    // 2025-03-09 02:30 does not exist in New York; 2025-11-02 01:30 happens twice.
    EXPECT_FALSE(t::from_wall_time(t::WallTime{2025, 3, 9, 2 * 3600 + 1800, 0}, ny));
    auto earlier = t::from_wall_time(t::WallTime{2025, 11, 2, 3600 + 1800, 0}, ny);
    ASSERT_TRUE(earlier);
    // Of the two 01:30s the first is chosen, which is still daylight time; the second would be at
    // UTC-5.
    EXPECT_EQ(t::offset_text(*earlier, ny), "UTC-4");
    EXPECT_EQ(t::wall_result(t::WallTime{2025, 11, 2, 3600 + 1800, 0}, ny), t::WallResult::Ambiguous);
    // 2025 is no leap year, and the date is refused rather than moved on to March 1.
    EXPECT_FALSE(t::from_wall_time(t::WallTime{2025, 2, 29, 0, 0}, ny));
}

}  // namespace
