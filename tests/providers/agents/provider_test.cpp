/*
 * Checks how AgentsProvider turns cached sessions into result items: which queries list them, how
 * they are ordered and scored, and what each row shows. The provider is never started, so the
 * tests fill the cache directly and nothing replaces it meanwhile. Keyword queries and the scope
 * list whole groups with scores by state and place, while other text goes through the matcher.
 * Session times are set relative to now_ms(), because the provider compares them with the clock.
 */
#include <gtest/gtest.h>

#include "matcher/matcher.hpp"
#include "providers/agents/provider.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra::providers::agents;
using tovra::ResultItem;

namespace {

AgentSession session(std::string id, AgentSource agent, SessionState state, uint64_t at, std::string title = "t",
                     std::optional<std::string> project = std::nullopt) {
    AgentSession s;
    s.id = std::move(id);
    s.agent = agent;
    s.state = std::move(state);
    s.last_activity_ms = at;
    s.title = std::move(title);
    s.project = std::move(project);
    return s;
}

struct ProviderFixture : ::testing::Test {
    AgentsCacheHandle cache = std::make_shared<AgentsCache>();
    AgentsProvider provider{std::filesystem::path("/home/u"), cache};
    // Written without the cache's lock, which holds up only because no poll thread runs in this
    // fixture.
    void set(std::vector<AgentSession> list) { cache->sessions = std::move(list); }
    std::vector<std::pair<std::string, uint32_t>> ids(const std::vector<ResultItem>& items) {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const auto& i : items) out.emplace_back(i.id, i.score);
        return out;
    }
};

using Ids = std::vector<std::pair<std::string, uint32_t>>;

}  // namespace

TEST_F(ProviderFixture, KeywordQueries) {
    uint64_t now = now_ms();
    set({session("c1", AgentSource::Claude, SessionState::running(), now - 10),
         session("x1", AgentSource::Codex, SessionState::done(), now - 30),
         session("x2", AgentSource::Codex, SessionState::waiting("等你回答"), now - 20),
         session("x3", AgentSource::Codex, SessionState::done(), now - 30)});
    // Waiting sessions count down from 999 and running or done ones from 899, each less its place
    // in the list: x2 gets 999 - 0, x1 899 - 1 and x3 899 - 2. The query is trimmed and its case
    // ignored.
    EXPECT_EQ(ids(provider.query("  CoDex ")),
              (Ids{{"agents:codex:x2", 999}, {"agents:codex:x1", 898}, {"agents:codex:x3", 897}}));
    // The general words list the sessions of both agents; an agent's name narrows the list to its
    // own.
    EXPECT_EQ(provider.query("会话").size(), 4u);
    EXPECT_EQ(provider.query("agents").size(), 4u);
    EXPECT_EQ(ids(provider.query("claude")), (Ids{{"agents:claude:c1", 899}}));
    auto items = tovra::config::with_ui_language(1, [&] { return provider.query("codex"); });
    EXPECT_EQ(items[0].section, "Agent Sessions");
    EXPECT_EQ(items[0].action_label, "Switch to Session");
    // No app bundle installed: the bot symbol on a purple tile.
    EXPECT_EQ(items[0].icon, tovra::Icon::symbol("bot", tovra::Tint::Purple));
}

TEST_F(ProviderFixture, MatchingNeedsAStrongScore) {
    uint64_t now = now_ms();
    set({session("a", AgentSource::Claude, SessionState::waiting("等你"), now, "deploy pipeline"),
         session("b", AgentSource::Claude, SessionState::running(), now, "other", "/home/u/work/deploy-tool")});
    auto [weak_match, weak] = tovra::matcher::score("dpl", "deploy pipeline");
    ASSERT_TRUE(weak_match);
    // Guards the test itself: if the matcher came to score this pair at 700 or more, the empty
    // results below would no longer show that weak matches are dropped.
    ASSERT_LT(weak, 700u);
    EXPECT_TRUE(provider.query("dpl").empty());
    EXPECT_TRUE(provider.query_scope("dpl", "").empty());
    auto items = provider.query("deploy");
    // The second session is titled "other" and is found by its project path.
    ASSERT_EQ(items.size(), 2u);
    auto [m, s] = tovra::matcher::score("deploy", "deploy pipeline");
    ASSERT_TRUE(m);
    // A text match loses 50 from the matcher's score, and a waiting session then gains 20, so it
    // ends 30 below the plain score.
    EXPECT_EQ(items[0].score, s - 50 + 20);  // waiting adds 20
}

TEST_F(ProviderFixture, ItemRowsActionsAndDetail) {
    uint64_t now = now_ms();
    // Two minutes back leaves almost a minute of slack before the text would turn to "3 min ago",
    // so a slow run does not matter.
    AgentSession full = session("f", AgentSource::Codex, SessionState::waiting("等你：review"), now - 120'000, "T",
                                "/home/u/proj");
    full.branch = "main";
    full.detail = "please look";
    full.target = {SessionTarget::Tag::File, 0, "/l"};
    set({full, session("bare", AgentSource::Claude, SessionState::idle(), now + 60'000),
         session("h", AgentSource::Claude, SessionState::idle(), now, "t", "/home/u"),
         session("o", AgentSource::Claude, SessionState::idle(), now, "t", "/home/user2/x")});
    tovra::config::with_ui_language(1, [&] {
        auto items = provider.query("agents");
        // Looked up by id, so the checks do not depend on the order of the rows. A missing id
        // would give an empty item, which fails the comparisons.
        std::map<std::string, ResultItem> by;
        for (auto& i : items) by[i.id] = i;
        const auto& f = by["agents:codex:f"];
        EXPECT_EQ(f.subtitle, "~/proj · main · 2 min ago");
        ASSERT_EQ(f.accessories.size(), 1u);
        EXPECT_EQ(f.accessories[0].text, "Needs you");
        EXPECT_EQ(f.accessories[0].style, tovra::BadgeStyle::Warning);
        // A project adds two actions before the one that copies the id; the bare session further
        // down has that last one alone.
        ASSERT_EQ(f.actions.size(), 3u);
        EXPECT_EQ(f.actions[0].label, "Show Project in File Manager");
        EXPECT_EQ(f.actions[1].key, "⌘⇧C");
        EXPECT_EQ(f.actions[2].label, "Copy Session ID");
        ASSERT_TRUE(f.detail);
        EXPECT_EQ(f.detail->badge->first, "Waiting for review");
        EXPECT_EQ(f.detail->rows, (std::vector<std::pair<std::string, std::string>>{
                                      {"Project", "~/proj"}, {"Branch", "main"}, {"Source", "Codex CLI"},
                                      {"Last Activity", "2 min ago"}}));
        ASSERT_EQ(f.detail->blocks.size(), 2u);
        EXPECT_EQ(f.detail->blocks[1].text, "please look");
        const auto& bare = by["agents:claude:bare"];
        EXPECT_EQ(bare.subtitle, "Just now");  // a future time reads "Just now"
        ASSERT_EQ(bare.actions.size(), 1u);
        EXPECT_EQ(bare.actions[0].label, "Copy Session ID");
        // Project and branch are unknown here and leave no empty rows, so Source comes first.
        EXPECT_EQ(bare.detail->rows[0], (std::pair<std::string, std::string>{"Source", "Claude Code (Terminal)"}));
        EXPECT_TRUE(by["agents:claude:h"].subtitle.starts_with("~ · "));
        // /home/user2 begins with the same letters as the home /home/u but is another folder. The
        // home has to be matched by whole path parts, or this would be shortened wrongly.
        EXPECT_TRUE(by["agents:claude:o"].subtitle.starts_with("/home/user2/x · "));
    });
    EXPECT_EQ(display_path("/home/u/a/b", std::filesystem::path("/home/u")), "~/a/b");
    EXPECT_EQ(display_path("/home/u", std::nullopt), "/home/u");
}

TEST_F(ProviderFixture, ScopeGroupsTabsAndIdle) {
    uint64_t now = now_ms();
    std::vector<AgentSession> list;
    // Even numbers are Claude sessions, 75 of them, and each session is 1 ms older than the one
    // before. With 152 sessions in all, the list is long enough to pass the limit on the place
    // deduction.
    for (int i = 0; i < 150; ++i)
        list.push_back(session("r" + std::to_string(i), i % 2 ? AgentSource::Codex : AgentSource::Claude,
                               SessionState::running(), now - 1000 - static_cast<uint64_t>(i)));
    list.push_back(session("w", AgentSource::Claude, SessionState::waiting("等你"), now - 5000));
    list.push_back(session("u", AgentSource::Codex, SessionState::unknown(), now));
    set(list);
    auto scope = provider.scope();
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->keywords, (std::vector<std::string>{"ag ", "agent "}));
    auto items = tovra::config::with_ui_language(1, [&] { return provider.query_scope("", "All"); });
    ASSERT_EQ(items.size(), 152u);
    EXPECT_EQ(items[0].id, "agents:codex:u");
    // In the scope the newest comes first whatever its state, but an unknown state starts from
    // 699, so its score is the lowest in the list.
    EXPECT_EQ(items[0].score, 699u);
    EXPECT_EQ(items[0].section, "Other");
    EXPECT_EQ(items[1].score, 898u);
    EXPECT_EQ(items[1].section, "In Progress");
    // The deduction for the place stops at 99: items 100 and 150 both get 800. Without the limit a
    // long list would push running sessions down to the scores of unknown ones.
    EXPECT_EQ(items[100].score, 899u - 99);
    EXPECT_EQ(items[150].score, 899u - 99);
    EXPECT_EQ(items[151].id, "agents:claude:w");
    // Last by time, yet 999 - 99 = 900 still beats the best running score of 898.
    EXPECT_EQ(items[151].score, 999u - 99);
    for (const auto& i : provider.query_scope("", "Claude")) EXPECT_TRUE(i.id.starts_with("agents:claude:"));
    for (const auto& i : provider.query_scope("t", "Claude")) EXPECT_TRUE(i.id.starts_with("agents:claude:"));
    // The 75 even-numbered sessions plus "w"; "u" belongs to Codex.
    EXPECT_EQ(provider.query_scope("t", "Claude").size(), 76u);
    auto idle = tovra::config::with_ui_language(0, [&] { return provider.idle_items(); });
    // Of the 152 sessions only the waiting one appears when nothing is typed, and it is scored by
    // its place among the idle items, hence the full 999.
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].section, "等你处理");
    EXPECT_EQ(idle[0].score, 999u);
    set({});
    EXPECT_TRUE(provider.idle_items().empty());
}

TEST(AppBundle, FoundUnderHomeApplications) {
    tovra::test::TempDir home;
    std::filesystem::create_directories(home / "Applications/Claude.app");
    EXPECT_EQ(find_app_bundle("Claude.app", home.path()), tovra::Icon::file((home / "Applications/Claude.app").string()));
    // The temporary home has no such bundle, so the plain symbol stands in for the app's icon.
    EXPECT_EQ(find_app_bundle("ChatGPT.app", home.path()), tovra::Icon::symbol("bot", tovra::Tint::Purple));
}
