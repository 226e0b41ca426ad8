/*
 * Follows typed text through SystemProvider to result items and then through their handlers, down
 * to what the runner was asked to run. A command such as restart first answers with a page whose
 * button runs it, while a trailing "!" makes the item run it at once; a setting can turn the
 * asking off. Commands land in a recording runner, so the tests can tell asking apart from
 * running.
 */
#include "providers/system/provider.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shared/query_text.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace tovra::providers::system {
namespace {

class RecordingRunner final : public SystemRunner {
public:
    // Keeps the description, so runs compare as plain text such as systemctl reboot.
    Status run(const CommandAction& a) override {
        ran.push_back(describe_command(a));
        return {};
    }
    std::vector<std::string> ran;
};

// Members are initialised in the order declared, so runner must come before provider, which takes
// it. The lambda holds this, so a Fixture must not be copied or moved while its provider is in
// use.
struct Fixture {
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    // Reached through the lambda, so a test can change it between queries.
    bool confirm = true;
    SystemProvider provider{runner, [this] { return confirm; }};
    std::vector<ResultItem> q(std::string_view text) {
        return config::with_ui_language(1, [&] { return provider.query(text); });
    }
};

std::vector<std::string> ids(const std::vector<ResultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// The flag needs white space before the "!". No flag gives nullopt, while " !" gives an empty
// string: the flag was there, with nothing before it.
TEST(StripBang, TrailingSpaceBangOnly) {
    using scripts::args::strip_bang;
    EXPECT_EQ(strip_bang("restart !"), "restart");
    EXPECT_EQ(strip_bang("restart  !  "), "restart");
    EXPECT_EQ(strip_bang("restart!"), std::nullopt);
    EXPECT_EQ(strip_bang("!"), std::nullopt);
    EXPECT_EQ(strip_bang(" !"), "");  // only the end is trimmed
    EXPECT_EQ(strip_bang("a\t!"), "a");
    // Unicode White_Space: an ideographic (full-width) space, a no-break space, a trailing one after "!".
    EXPECT_EQ(strip_bang("重启\u3000!"), "重启");
    EXPECT_EQ(strip_bang("restart\u00a0!\u3000"), "restart");
    EXPECT_EQ(strip_bang("restart \u3000 !"), "restart");
    EXPECT_EQ(strip_bang("\u3000!"), "");
    EXPECT_EQ(strip_bang("restart\u00e9!"), std::nullopt);  // a letter whose last byte is not a space
    // The full-width space is E3 80 80 in UTF-8; the last byte is missing here.
    EXPECT_EQ(strip_bang("\xe3\x80!"), std::nullopt);  // a cut-off sequence is no space
}

TEST(SystemProvider, FullWidthSpaceBeforeBangConfirms) {
    Fixture f;
    auto wide = f.q("restart\u3000!");
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide[0].id, "system:restart");
    EXPECT_NE(wide[0].subtitle.find("Confirmed; press Return to run now"), std::string::npos) << wide[0].subtitle;
}

TEST(SystemProvider, EmptyAndKeywordMatching) {
    Fixture f;
    EXPECT_TRUE(f.q("").empty());
    EXPECT_TRUE(f.q("   ").empty());
    EXPECT_EQ(ids(f.q("trash")), std::vector<std::string>{"system:empty-trash"});
    EXPECT_EQ(ids(f.q("appearance")), std::vector<std::string>{"system:dark-mode"});
    // The Chinese keyword matches although the UI language is English.
    EXPECT_EQ(ids(f.q("锁屏")), std::vector<std::string>{"system:lock"});
    auto items = f.q("restart!");  // no flag: the whole text is matched and fails
    EXPECT_TRUE(items.empty());
}

TEST(SystemProvider, DangerousCommandAsksThenRunsFromThePage) {
    Fixture f;
    auto items = f.q("restart");
    ASSERT_EQ(items.size(), 1u);
    const auto& it = items[0];
    EXPECT_EQ(it.title, "Restart");
    EXPECT_EQ(it.subtitle, "Restart this computer · Asks for confirmation");
    EXPECT_EQ(it.section, "System");
    EXPECT_EQ(it.action_label, "Run");
    ASSERT_EQ(it.accessories.size(), 1u);
    EXPECT_EQ(it.accessories[0].text, "Confirm");
    EXPECT_EQ(it.accessories[0].style, BadgeStyle::Warning);
    // The first Return only leads to the page, so the handler has to ask for the launcher to stay
    // open.
    EXPECT_TRUE(it.handler.keep_open);
    EXPECT_EQ(it.icon, Icon::symbol("rotate-ccw", Tint::Orange));

    auto o = it.handler();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->kind, Outcome::Kind::Detail);
    // page refers into o, which must stay alive until the last check.
    const auto& page = *o->detail;
    EXPECT_EQ(page.heading, "Restart now?");
    ASSERT_EQ(page.blocks.size(), 2u);
    EXPECT_EQ(page.blocks[0].text, "All apps will quit; apps with unsaved documents will ask you to save them.");
    ASSERT_EQ(page.actions.size(), 2u);
    EXPECT_EQ(page.actions[0].label, "Restart");
    EXPECT_EQ(page.actions[1].label, "Cancel");
    EXPECT_EQ(page.actions[1].key, "Esc");
    EXPECT_TRUE(f.runner->ran.empty());  // asking ran nothing
    ASSERT_TRUE(page.actions[0].handler());
    EXPECT_EQ(f.runner->ran, std::vector<std::string>{"systemctl reboot"});
    EXPECT_EQ(page.actions[1].handler()->kind, Outcome::Kind::Dismiss);
}

TEST(SystemProvider, BangConfirmsInAdvance) {
    Fixture f;
    auto items = f.q("restart !");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].subtitle, "Restart this computer · Confirmed; press Return to run now");
    ASSERT_EQ(items[0].accessories.size(), 1u);
    EXPECT_EQ(items[0].accessories[0].text, "Confirmed");
    EXPECT_EQ(items[0].accessories[0].style, BadgeStyle::Info);
    // With the "!" there is no page to show, so keep_open is off and the handler itself runs the
    // command.
    EXPECT_FALSE(items[0].handler.keep_open);
    ASSERT_EQ(items[0].handler()->kind, Outcome::Kind::Done);
    EXPECT_EQ(f.runner->ran, std::vector<std::string>{"systemctl reboot"});
}

TEST(SystemProvider, PlainWhenSettingOffOrNotDangerous) {
    Fixture f;
    // The "!" is accepted for a command that needs no confirmation and leaves its row plain.
    auto lock = f.q("lock !");
    ASSERT_EQ(lock.size(), 1u);
    EXPECT_EQ(lock[0].subtitle, "Lock the screen");
    EXPECT_TRUE(lock[0].accessories.empty());
    f.confirm = false;
    for (const char* q : {"restart", "restart !"}) {
        auto items = f.q(q);
        ASSERT_EQ(items.size(), 1u) << q;
        EXPECT_EQ(items[0].subtitle, "Restart this computer") << q;
        EXPECT_TRUE(items[0].accessories.empty()) << q;
        EXPECT_FALSE(items[0].handler.keep_open) << q;
    }
}

TEST(SystemProvider, ChineseTextsAndBestKeywordScore) {
    Fixture f;
    // Calls the provider directly, because q always sets English.
    auto items = config::with_ui_language(0, [&] { return f.provider.query("关机"); });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "关机");
    EXPECT_EQ(items[0].subtitle, "关闭电脑 · 回车后需确认");
    EXPECT_EQ(items[0].section, "系统命令");
    EXPECT_EQ(items[0].accessories[0].text, "需确认");
    EXPECT_EQ(items[0].score, 1000u);  // exact keyword
    // Several rows can match one query, each once, in table order.
    auto many = f.q("s");
    EXPECT_GT(many.size(), 1u);
    auto got = ids(many);
    // A set drops repeats, so equal sizes mean that no id came twice, even if several keywords of
    // a row match.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
}

TEST(SystemProvider, ItemKeepsItsActionAfterTheSettingChanges) {
    Fixture f;
    f.confirm = false;
    // The handler is called after the setting has changed, and must still run the command
    // directly.
    auto items = f.q("sleep");
    f.confirm = true;
    ASSERT_TRUE(items.at(0).handler());
    EXPECT_EQ(f.runner->ran, std::vector<std::string>{"systemctl suspend"});
}

}  // namespace
}  // namespace tovra::providers::system
