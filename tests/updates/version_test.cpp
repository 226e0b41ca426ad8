/*
 * Pins how version text is parsed, how versions are ordered, and when a release counts as an
 * update that the running system can take. The two helpers build parsed versions and release
 * records, so a test line reads as plain text in, result out. The fixture switches the thread to
 * English for each test, because error texts follow the UI language. The later tests build on the
 * earlier ones: an offered update must first be newer than the running version, and only then is
 * its minimum system compared.
 */
#include "updates/version.hpp"

#include <gtest/gtest.h>

#include "updates/feed.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace version = tovra::updates::version;
using tovra::updates::UpdateInfo;

namespace {

// A parse failure is recorded but does not stop the test: the caller goes on with a default
// Version, so look at the first failure reported.
version::Version v(std::string_view text) {
    auto r = version::parse(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
    return r ? *r : version::Version{};
}

std::shared_ptr<const UpdateInfo> info(std::string_view ver, std::optional<std::string> minimum = std::nullopt) {
    auto i = std::make_shared<UpdateInfo>();
    i->version = v(ver);
    i->minimum_macos = std::move(minimum);
    return i;
}

class VersionTest : public ::testing::Test {
protected:
    void SetUp() override { tovra::config::set_thread_ui_language(1); }
    void TearDown() override { tovra::config::set_thread_ui_language(2); }
};

}  // namespace

TEST_F(VersionTest, ParsesAndNormalises) {
    auto a = v("v1.2.3");
    EXPECT_EQ(a.major, 1u);
    EXPECT_EQ(a.minor, 2u);
    EXPECT_EQ(a.patch, 3u);
    EXPECT_EQ(a.text, "1.2.3");
    EXPECT_EQ(v("  1.2.3 \n").text, "1.2.3");
    // A leading zero is accepted in a number, where strict semantic versioning refuses it.
    EXPECT_EQ(v("01.2.3").major, 1u);
    EXPECT_EQ(v("v1.4.0-beta.2+exp").text, "1.4.0-beta.2");
    auto rc = v("1.2.3-rc.1+x");
    ASSERT_EQ(rc.pre.size(), 2u);
    EXPECT_EQ(std::get<std::string>(rc.pre[0]), "rc");
    EXPECT_EQ(std::get<uint64_t>(rc.pre[1]), 1u);
    EXPECT_EQ(v("1.2.3+build"), v("1.2.3"));
}

TEST_F(VersionTest, RejectsMalformedWithOneText) {
    // 18446744073709551616 is 2^64, one more than a uint64_t holds, so an overflowing number must
    // be refused and not wrap to 0.
    for (std::string_view bad : {"V1.2.3", "1.2", "1.2.3.4", "1.2.3-", "1.2.3-beta..1", "", "1.2.x", "1.2.3-be_ta",
                                 "18446744073709551616.0.0", "1..3", "v"}) {
        auto r = version::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), "Not a valid version: " + tovra::util::debug_quote(tovra::util::trim(bad)));
    }
    tovra::config::set_thread_ui_language(2);
    EXPECT_EQ(version::parse(" 1.2 ").error().to_string(), "不是有效的版本号：\"1.2\"");
    // The error quotes the whole version given as the second argument, not the part "x" that
    // failed to parse.
    EXPECT_EQ(version::parse_number("x", "1.x.3").error().to_string(), "不是有效的版本号：\"1.x.3\"");
}

TEST_F(VersionTest, PrecedenceOrder) {
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
    // Neighbours are enough, since the order carries over from pair to pair. Each pair is compared
    // both ways round.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(v(ordered[i + 1]), v(ordered[i]));
    }
    EXPECT_LT(v("1.0.0-2"), v("1.0.0-10"));   // numeric, not text order
    EXPECT_LT(v("1.0.0-99"), v("1.0.0-a"));   // numeric before alphanumeric
    EXPECT_LT(v("1.0.0-B"), v("1.0.0-a"));    // ASCII order
}

TEST_F(VersionTest, NewerThanCurrent) {
    // These cases hold only while the running version is at least 0.4.1 and below 0.4.2-beta.1, so
    // raising the program's version means moving them too.
    EXPECT_EQ(version::newer_than_current(info("0.4.1")), nullptr);
    EXPECT_EQ(version::newer_than_current(info("0.4.1-rc.1")), nullptr);
    EXPECT_EQ(version::newer_than_current(info("0.3.9")), nullptr);
    EXPECT_EQ(version::newer_than_current(nullptr), nullptr);
    auto beta = info("0.4.2-beta.1");
    // Compares pointers: the same object comes back, not a copy.
    EXPECT_EQ(version::newer_than_current(beta), beta);
}

TEST_F(VersionTest, DottedAtLeast) {
    struct Case {
        const char* a;
        const char* b;
        // No value means that one of the two texts is not a dotted number. Missing parts count as
        // zero, so "14.2" is at least "14.2.0", while one leading plus and outer spaces are
        // tolerated.
        std::optional<bool> want;
    } cases[] = {
        {"14.2", "14.2.0", true}, {"13.6.1", "14", false}, {"14.x", "13", std::nullopt}, {"14", "14", true},
        {"14.0.1", "14", true},   {" +14 ", "13.9", true}, {"+", "1", std::nullopt},     {"", "1", std::nullopt},
        {"1..2", "1", std::nullopt}, {"10", "9", true},    {"1", "-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(version::at_least(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST_F(VersionTest, OfferedUpdateBlockedOnlyByAKnownOlderSystem) {
    // The result is the minimum that blocks the update, and no value means nothing blocks it. An
    // unknown system or an unreadable minimum gives no value as well.
    EXPECT_EQ(tovra::updates::offered_update_on(info("0.5.0", "14.0"), "13.6"), std::optional<std::string>("14.0"));
    EXPECT_EQ(tovra::updates::offered_update_on(info("0.5.0", "14.0"), "14.1"), std::nullopt);
    EXPECT_EQ(tovra::updates::offered_update_on(info("0.5.0", "99"), std::nullopt), std::nullopt);
    EXPECT_EQ(tovra::updates::offered_update_on(info("0.5.0", "bad"), "13"), std::nullopt);
    EXPECT_EQ(tovra::updates::offered_update_on(info("0.4.1", "99"), "13"), std::nullopt);  // not newer
    EXPECT_EQ(tovra::updates::offered_update_on(info("0.5.0"), "13"), std::nullopt);
    // This process runs on the real platform, which has no system version to
    // compare: a minimum of 99 does not block.
    EXPECT_EQ(tovra::updates::macos_version(), std::nullopt);
    EXPECT_EQ(tovra::updates::offered_update(info("0.5.0", "99")), std::nullopt);
}
