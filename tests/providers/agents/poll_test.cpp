/*
 * Runs the polling that fills AgentsCache from the registry files under a temporary HOME. Two
 * tests call refresh by hand with a poll state that lives across passes, so each pass is known
 * exactly. The last starts the provider's own thread and has to wait for its effects. A real child
 * process supplies the live pid that a registry file names.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/store.hpp"
#include "fixture.hpp"
#include "providers/agents/provider.hpp"
#include "tovra_test/support.hpp"

using namespace tovra::providers::agents;
using agents_test::write;

namespace {

struct PollFixture : ::testing::Test {
    tovra::test::TempDir home{"tovra-agents-poll"};
    tovra::test::EnvGuard env;
    agents_test::Child agent{{"sleep", "600"}};
    // The two folder variables are cleared so that a developer's own settings cannot lead the poll
    // away from the temporary HOME.
    void SetUp() override {
        env.set("HOME", home.path().c_str());
        env.set("CLAUDE_CONFIG_DIR", nullptr);
        env.set("CODEX_HOME", nullptr);
    }
    // One test turns these switches off in the shared config; they go back on even when it fails
    // halfway, or later tests would find no sessions.
    void TearDown() override {
        (void)tovra::config::update([](tovra::config::Config& c) {
            c.set_extension_enabled("agents.claude", true);
            c.set_extension_enabled("agents.codex", true);
        });
    }
    void registry(const std::string& name, const std::string& body) { write(home / ".claude/sessions" / name, body); }
};

size_t count(const AgentsCache& c) {
    // The poll thread may be replacing the list at this moment, so even reading the size needs the
    // lock.
    std::shared_lock l(c.lock);
    return c.sessions.size();
}

}  // namespace

TEST_F(PollFixture, ErrorsPrintedOncePerAppearance) {
    // The state must be the same one for all passes, as it remembers which errors were already
    // printed.
    auto state = *make_poll_state();
    AgentsCache cache;
    registry("bad.json", "{");
    std::string bad = (home / ".claude/sessions/bad.json").string();
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    testing::internal::CaptureStderr();
    refresh(state, cache);
    refresh(state, cache);
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.starts_with("tovra: agents: 解析 " + bad + " 失败：")) << first;
    EXPECT_EQ(lines(first), 1);
    // Gone for a pass and back: printed again.
    std::filesystem::remove(bad);
    testing::internal::CaptureStderr();
    refresh(state, cache);
    registry("bad.json", "{");
    refresh(state, cache);
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
}

TEST_F(PollFixture, SwitchesOffEmptyTheList) {
    auto state = *make_poll_state();
    AgentsCache cache;
    registry("a.json", fmt::format(R"({{"pid":{},"sessionId":"a"}})", agent.pid()));
    refresh(state, cache);
    EXPECT_EQ(count(cache), 1u);
    ASSERT_TRUE(tovra::config::update([](tovra::config::Config& c) {
        c.set_extension_enabled("agents.claude", false);
        c.set_extension_enabled("agents.codex", false);
    }));
    refresh(state, cache);
    EXPECT_EQ(count(cache), 0u);
    EXPECT_EQ(state.registry_cache.size(), 1u);  // kept for when the switch comes back
    ASSERT_TRUE(tovra::config::update([](tovra::config::Config& c) { c.set_extension_enabled("agents.claude", true); }));
    refresh(state, cache);
    EXPECT_EQ(count(cache), 1u);
}

TEST_F(PollFixture, PollThreadSeesSessionsComeAndGo) {
    auto cache = std::make_shared<AgentsCache>();
    AgentsProvider provider(home.path(), cache);
    ASSERT_TRUE(provider.start());
    // No registry file exists yet, so this holds whether or not the thread has made its first
    // pass.
    EXPECT_EQ(count(*cache), 0u);
    registry("a.json", fmt::format(R"({{"pid":{},"sessionId":"a","status":"waiting"}})", agent.pid()));
    ASSERT_TRUE(agents_test::wait_for([&] { return count(*cache) == 1; }));
    EXPECT_EQ(provider.idle_items().size(), 1u);
    // The registry file stays behind. The session must go because its process is dead, and end()
    // also reaps the child, so no zombie keeps the pid present.
    agent.end();
    ASSERT_TRUE(agents_test::wait_for([&] { return count(*cache) == 0; }));
}
