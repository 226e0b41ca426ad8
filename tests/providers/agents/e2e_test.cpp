// The real tovra binary with Claude Code and Codex fixtures under a temporary HOME.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../../cli/run_binary.hpp"
#include "fixture.hpp"
#include "providers/agents/session.hpp"
#include "tovra_test/support.hpp"

using namespace tovra::test;
using agents_test::write;

TEST(AgentsBinary, GlobalScopeAndJumpDryRun) {
    DataDir dir;
    dir.write("config.json", R"({"general": {"language": "en"}})");
    auto home = dir.path() / "home";
    agents_test::Child agent({"sleep", "600"});
    write(home / ".claude/sessions/a.json",
          fmt::format(R"({{"pid":{},"sessionId":"s-1","status":"waiting","name":"Refactor parser","cwd":"{}","updatedAt":{}}})",
                      agent.pid(), (home / "code/parser").string(), tovra::providers::agents::now_ms()));
    // The child takes these from this process's environment.
    EnvGuard guard;
    guard.set("HOME", home.c_str());
    guard.set("DISPLAY", nullptr);
    guard.set("WAYLAND_DISPLAY", nullptr);
    std::map<std::string, std::string> env;
    auto q = run_binary(TOVRA_BINARY, {"query", "claude"}, dir, env);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_NE(q.out.find("Refactor parser\t~/code/parser · Just now\tagents:claude:s-1"), std::string::npos) << q.out;
    auto s = run_binary(TOVRA_BINARY, {"query", "ag parser"}, dir, env);
    EXPECT_NE(s.out.find("Waiting for You\tRefactor parser"), std::string::npos) << s.out;
    // The agent's parent (this test) owns no window: the jump says where it looked.
    auto r = run_binary(TOVRA_BINARY, {"run", "agents:claude:s-1", "claude"}, dir, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(fmt::format("Locating the window of process {}", agent.pid())), std::string::npos) << r.err;
}
