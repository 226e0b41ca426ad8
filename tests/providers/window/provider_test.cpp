/*
 * Checks which window commands a search query offers, how they score and what running one returns.
 * `run` queries a fresh WindowProvider in English, and the window state comes from
 * TOVRA_WINDOW_FIXTURE, which each test sets before its first query. Permission and fixture
 * problems are looked at twice: in the listed items and in the outcome of an item's handler.
 */
#include <gtest/gtest.h>

#include <set>

#include "providers/window/provider.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace tovra::providers::window {
namespace {

// The language is set just for the query, so tests that call a handler wrap that call again.
std::vector<ResultItem> run(std::string_view q) {
    WindowProvider p;
    return config::with_ui_language(1, [&] { return p.query(q); });
}

// A set leaves order and duplicates out of the comparison.
std::set<std::string> ids(const std::vector<ResultItem>& items) {
    std::set<std::string> out;
    for (const auto& i : items) out.insert(i.id);
    return out;
}

// Has no "trusted" key, which counts as permission given.
const char* kTrusted = R"({"screens":[{"frame":[0,0,1440,900],"visible":[0,25,1440,875]}],"window":[100,100,800,600]})";

TEST(WindowProvider, ProviderKeywordOffersEveryCommandAt500) {
    test::EnvGuard env;
    env.set("TOVRA_WINDOW_FIXTURE", kTrusted);
    for (auto q : {"window", "window management", "  window  "}) {
        auto items = run(q);
        // Stops here on a wrong count, since the lines below index up to 17.
        ASSERT_EQ(items.size(), 18u) << q;
        EXPECT_EQ(items[0].id, "window:left-half");
        EXPECT_EQ(items[17].id, "window:next-display");
        for (const auto& i : items) EXPECT_EQ(i.score, 500u) << q << " " << i.id;
        EXPECT_EQ(items[0].title, "Left Half");
        EXPECT_EQ(items[0].section, "Window");
        EXPECT_EQ(items[0].action_label, "Apply");
        EXPECT_EQ(items[0].subtitle, "Arranges the window you were using");
        EXPECT_TRUE(items[0].accessories.empty());
    }
    auto zh = run("窗口");
    ASSERT_EQ(zh.size(), 18u);
    // These two match better through their own keywords, so they rise above the flat 500 that the
    // provider keyword gives.
    EXPECT_GT(zh[13].score, 500u);  // 窗口最大化
    EXPECT_GT(zh[15].score, 500u);  // 窗口居中
    EXPECT_EQ(zh[0].score, 500u);
}

TEST(WindowProvider, OwnKeywordsSelectCommands) {
    test::EnvGuard env;
    env.set("TOVRA_WINDOW_FIXTURE", kTrusted);
    // first-third has no "left" in its id; it is found through its keywords.
    EXPECT_EQ(ids(run("left")), (std::set<std::string>{"window:left-half", "window:first-third", "window:top-left",
                                                         "window:bottom-left"}));
    EXPECT_EQ(ids(run("max")), (std::set<std::string>{"window:maximize", "window:almost-maximize"}));
    // British spellings find the command whose id has the American one. `count` allows other
    // matches beside it.
    EXPECT_EQ(ids(run("maximise")).count("window:maximize"), 1u);
    EXPECT_EQ(ids(run("centre")).count("window:center"), 1u);
    EXPECT_EQ(ids(run("restore")), (std::set<std::string>{"window:restore"}));
    EXPECT_EQ(ids(run("下一个显示器")).count("window:next-display"), 1u);
    EXPECT_TRUE(run("").empty());
    EXPECT_TRUE(run("   ").empty());
}

TEST(WindowProvider, PermissionFormFollowsTheFixture) {
    test::EnvGuard env;
    // Screens may be written as bare pairs even inside the object form.
    env.set("TOVRA_WINDOW_FIXTURE",
            R"({"screens":[[[0,0,1440,900],[0,25,1440,875]]],"window":[100,100,800,600],"trusted":false})");
    auto items = run("window");
    ASSERT_EQ(items.size(), 18u);
    for (const auto& i : items) {
        ASSERT_EQ(i.accessories.size(), 1u);
        EXPECT_EQ(i.accessories[0].text, "Needs Access");
        EXPECT_EQ(i.accessories[0].style, BadgeStyle::Warning);
    }
    // Running the item leads to a page, so the launcher has to stay open for it.
    EXPECT_TRUE(items[0].handler.keep_open);
    auto out = config::with_ui_language(1, [&] { return items[0].handler(); });
    ASSERT_TRUE(out);
    ASSERT_EQ(out->kind, Outcome::Kind::Detail);
    EXPECT_EQ(out->detail->heading, "Accessibility Permission Needed");
    ASSERT_EQ(out->detail->actions.size(), 2u);
    EXPECT_EQ(out->detail->actions[1].key, "Esc");
    EXPECT_TRUE(out->detail->actions[1].handler.keep_open);
}

TEST(WindowProvider, UnreadableFixtureShowsNormalItems) {
    test::EnvGuard env;
    // Listing doesn't report the bad fixture: items appear without a badge, and the error shows
    // when one is run.
    env.set("TOVRA_WINDOW_FIXTURE", "not json");
    auto items = run("left half");
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items[0].accessories.empty());
    auto out = config::with_ui_language(1, [&] { return items[0].handler(); });
    ASSERT_FALSE(out);
    // `rfind` with position 0 tests for a prefix, leaving the JSON parser's own wording open.
    EXPECT_EQ(out.error().to_string().rfind("TOVRA_WINDOW_FIXTURE isn’t valid JSON: ", 0), 0u)
        << out.error().to_string();
}

}  // namespace
}  // namespace tovra::providers::window
