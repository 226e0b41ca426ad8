/*
 * Runs the Claude session scan against a made-up home folder and checks the sessions and error
 * texts it returns. A registry file names a process and a session; the scan adds the transcript
 * found by session id and, for desktop sessions, a record found by host id. A real child process
 * supplies a live pid, because entries whose process is gone are dropped. The poll state, with its
 * folders and caches, lives through all scans of one test. The transcript summary and the approval
 * texts are also tested directly, without files.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "providers/agents/session.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra::providers::agents;
using agents_test::write;

namespace {

// Gives a test its own home folder, a live child process to stand for the agent, and a poll state
// that looks into that home.
struct ClaudeFixture : ::testing::Test {
    tovra::test::TempDir home{"tovra-agents-home"};
    tovra::test::EnvGuard env;
    agents_test::Child agent{{"sleep", "600"}};
    AgentsPollState state;
    ErrorList errors;

    // The variables come first because make_poll_state derives its folders from them; a
    // CLAUDE_CONFIG_DIR left over from the caller would lead the scan out of the temporary home.
    void SetUp() override {
        env.set("HOME", home.path().c_str());
        env.set("CLAUDE_CONFIG_DIR", nullptr);
        env.set("CODEX_HOME", nullptr);
        state = *make_poll_state();
    }
    std::filesystem::path claude() const { return home / ".claude"; }
    void registry(const std::string& name, const std::string& body) { write(claude() / "sessions" / name, body); }
    std::string pid() const { return std::to_string(agent.pid()); }
    // Errors start afresh at each scan, but `state` is kept, so a second call works with the
    // caches the first one left.
    std::vector<AgentSession> scan() {
        errors.clear();
        return claude_sessions(state, errors);
    }
};

}  // namespace

TEST_F(ClaudeFixture, WaitingPermissionWithPendingBash) {
    write(home / "proj/.git/HEAD", "ref: refs/heads/main\n");
    registry("a.json", fmt::format(R"({{"pid":{},"sessionId":"s1","cwd":"{}","status":"waiting",)"
                                   R"("waitingFor":"permission prompt","updatedAt":5}})",
                                   pid(), (home / "proj").string()));
    std::string cmd(130, 'c');
    // The project folder's name does not match the cwd above, so the transcript has to be found by
    // the session id s1. The line that is not JSON is passed over without an error.
    write(claude() / "projects/-proj/s1.jsonl",
          "{\"type\":\"last-prompt\",\"lastPrompt\":\"  fix   the bug  \"}\n"
          "not json\n"
          "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"done so far\"},"
          "{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"Bash\",\"input\":{\"command\":\"" + cmd + "\"}}]}}\n");
    auto list = tovra::config::with_ui_language(1, [&] { return scan(); });
    ASSERT_EQ(list.size(), 1u) << (errors.empty() ? "" : errors[0]);
    const auto& s = list[0];
    // The state text stays Chinese while the detail follows the UI language, here English.
    EXPECT_EQ(s.state, SessionState::waiting("等你确认权限"));
    // The 130-character command is cut to 120 characters and an ellipsis.
    EXPECT_EQ(s.detail, "Approval needed: run " + std::string(120, 'c') + "…?");
    // Outer spaces are trimmed and inner runs become one space.
    EXPECT_EQ(s.title, "fix the bug");
    EXPECT_EQ(s.branch, "main");
    EXPECT_EQ(s.project, (home / "proj").string());
    // The entry has no host session, so the target is the process itself.
    EXPECT_EQ(s.target, (SessionTarget{SessionTarget::Tag::Pid, static_cast<uint32_t>(agent.pid()), {}}));
    EXPECT_GT(s.last_activity_ms, 5u);  // the transcript's modification time wins
    EXPECT_EQ(s.agent, AgentSource::Claude);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ClaudeFixture, StatesTitlesAndDrops) {
    // The process's real start time, in seconds; startedAt in the registry is in milliseconds,
    // hence the factor of 1000 below.
    auto start = state.processes.start_time_secs(agent.pid());
    ASSERT_TRUE(start);
    registry("busy.json", fmt::format(R"({{"pid":{},"sessionId":"b","status":"busy","name":"  My  name "}})", pid()));
    registry("idle.json", fmt::format(R"({{"pid":{},"sessionId":"i","status":"idle","startedAt":{}}})", pid(),
                                      *start * 1000));
    registry("free.json", fmt::format(R"({{"pid":{},"sessionId":"f","status":"waiting","waitingFor":"review"}})", pid()));
    registry("none.json", fmt::format(R"({{"pid":{},"sessionId":"n","status":"waiting","waitingFor":""}})", pid()));
    registry("odd.json", fmt::format(R"({{"pid":{},"sessionId":"o","status":"thinking"}})", pid()));
    registry("bg.json", fmt::format(R"({{"pid":{},"sessionId":"bg","status":"busy","kind":"bg"}})", pid()));
    // Claims a start 121 s before the process began, so the pid is taken to have passed to another
    // process and the entry is dropped.
    registry("reused.json", fmt::format(R"({{"pid":{},"sessionId":"r","startedAt":{}}})", pid(), (*start - 121) * 1000));
    registry("dead.json", R"({"pid":999999999,"sessionId":"d"})");
    // A name starting with a dot and a name without the .json ending are both ignored, whatever
    // they hold.
    registry(".json", R"({"pid":1,"sessionId":"hidden"})");
    registry("other.txt", R"({"pid":1,"sessionId":"txt"})");
    auto list = tovra::config::with_ui_language(1, [&] { return scan(); });
    std::map<std::string, AgentSession> by_id;
    for (auto& s : list) by_id[s.id] = s;
    // Ten files, five sessions: the background, reused and dead entries and the two ignored names
    // are left out, and none of them adds an error.
    ASSERT_EQ(by_id.size(), 5u);
    EXPECT_EQ(by_id["b"].state, SessionState::running());
    EXPECT_EQ(by_id["b"].title, "My name");
    EXPECT_EQ(by_id["i"].state, SessionState::idle());
    EXPECT_EQ(by_id["i"].title, "(Untitled session)");
    EXPECT_EQ(by_id["f"].state, SessionState::waiting("等你：review"));
    // An empty waitingFor leaves the bare word, without the colon that "review" gets.
    EXPECT_EQ(by_id["n"].state, SessionState::waiting("等你"));
    // A status that is not recognised still lists the session, as unknown.
    EXPECT_EQ(by_id["o"].state, SessionState::unknown());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ClaudeFixture, DesktopRecordLinkAndTitle) {
    registry("d.json", fmt::format(R"({{"pid":{},"sessionId":"s","entrypoint":"claude-desktop","hostSessionId":"h1",)"
                                   R"("name":"registry name","updatedAt":10}})", pid()));
    // Found by its file name, the hostSessionId h1, two folders down. Its title beats the
    // registry's name, its own sessionId goes into the link, and its time 99 beats updatedAt 10.
    write(home / "Library/Application Support/Claude/claude-code-sessions/x/y/h1.json",
          R"({"sessionId":"desk-1","title":"Desktop title","lastActivityAt":99})");
    registry("e.json", fmt::format(R"({{"pid":{},"sessionId":"t","entrypoint":"claude-desktop"}})", pid()));
    auto list = scan();
    std::map<std::string, AgentSession> by_id;
    for (auto& s : list) by_id[s.id] = s;
    ASSERT_EQ(by_id.size(), 2u);
    EXPECT_EQ(by_id["s"].title, "Desktop title");
    EXPECT_EQ(by_id["s"].target.tag, SessionTarget::Tag::Link);
    EXPECT_EQ(by_id["s"].target.text, "claude://claude.ai/epitaxy/desk-1");
    EXPECT_EQ(by_id["s"].last_activity_ms, 99u);
    // Neither a record nor a host id: the process is the target.
    EXPECT_EQ(by_id["t"].target.tag, SessionTarget::Tag::Pid);
}

TEST_F(ClaudeFixture, DamagedFilesSkippedWithText) {
    // Four registry files that must be refused: a fractional time, a repeated key, text after the
    // object, and no pid.
    registry("frac.json", fmt::format(R"({{"pid":{},"sessionId":"x","updatedAt":1.5}})", pid()));
    registry("dup.json", fmt::format(R"({{"pid":{},"pid":{},"sessionId":"y"}})", pid(), pid()));
    registry("trail.json", fmt::format(R"({{"pid":{},"sessionId":"z"}} x)", pid()));
    registry("missing.json", R"({"sessionId":"m"})");
    registry("good.json", fmt::format(R"({{"pid":{},"sessionId":"g","hostSessionId":"bad"}})", pid()));
    // The desktop record of the good session is broken. That costs an error but not the session.
    write(home / "Library/Application Support/Claude/claude-code-sessions/a/b/bad.json", "{broken");
    auto list = scan();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "g");
    // Four refused registry files and one broken desktop record.
    ASSERT_EQ(errors.size(), 5u);
    for (const auto& e : errors) EXPECT_TRUE(e.starts_with("解析 ")) << e;
    std::string frac = (claude() / "sessions/frac.json").string();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.starts_with("解析 " + frac + " 失败："); }));
    // A file that failed to parse leaves no cache entry behind.
    EXPECT_FALSE(state.registry_cache.contains(frac));
}

TEST_F(ClaudeFixture, TranscriptTitlesToolsAndTail) {
    auto summary = [](const std::string& text) { return summarize_transcript(text, false); };
    // A blank custom title still counts as the latest one, so the prompt does not step in and
    // there is no title.
    auto t = summary("{\"type\":\"last-prompt\",\"lastPrompt\":\"prompt\"}\n{\"type\":\"custom-title\",\"customTitle\":\"   \"}\n");
    EXPECT_EQ(t.title, std::nullopt);
    // The last custom-title line has no customTitle field, which withdraws the earlier "c" and
    // lets the prompt through.
    t = summary("{\"type\":\"last-prompt\",\"lastPrompt\":\"prompt\"}\n{\"type\":\"custom-title\",\"customTitle\":\"c\"}\n"
                "{\"type\":\"custom-title\"}");
    EXPECT_EQ(t.title, "prompt");
    // A tool result for the pending use clears it; a text in a user line is ignored.
    t = summary(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"1","name":"Read","input":{"command":" ","file_path":"/a"}}]}})"
                "\n"
                R"({"type":"user","message":{"content":[{"type":"text","text":"user text"}]}})");
    ASSERT_TRUE(t.pending);
    // The blank command is passed over in favour of file_path.
    EXPECT_EQ(t.pending->summary, "/a");
    EXPECT_EQ(t.last_text, std::nullopt);
    t = summary(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"1","name":"X"}]}})"
                "\n"
                R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"1"}]}})");
    // The result carries the id of the pending use, 1, so nothing is pending any more.
    EXPECT_FALSE(t.pending);
    // A cut tail drops its first partial line; a tail without a line feed yields nothing.
    EXPECT_EQ(summarize_transcript("{\"type\":\"last-prompt\",\"lastPrompt\":\"p\"}\n{\"type\":\"last-prompt\",\"lastPrompt\":\"q\"}", true).title, "q");
    EXPECT_EQ(summarize_transcript("{\"type\":\"last-prompt\",\"lastPrompt\":\"p\"}", true).title, std::nullopt);

    // Approval texts for AskUserQuestion and other tools, in Chinese.
    ClaudeCacheEntry e;
    // The entry is filled in by hand, but the pid must still be that of a live process for
    // registry_session to return a session.
    e.registry.pid = agent.pid();
    e.registry.session_id = "q";
    e.registry.status = "waiting";
    e.summary.pending = PendingToolUse{"1", "AskUserQuestion", "Which one?"};
    // A question is shown as it stands, without the approval wording.
    EXPECT_EQ(registry_session(e, state.processes)->detail, "Which one?");
    e.summary.pending = PendingToolUse{"1", "Edit", "/f"};
    tovra::config::with_ui_language(0, [&] {
        EXPECT_EQ(registry_session(e, state.processes)->detail, "需要你确认：是否允许 Edit /f？");
        // With no tool name a general word takes its place, and with no summary nothing follows
        // it.
        e.summary.pending = PendingToolUse{"1", "", std::nullopt};
        EXPECT_EQ(registry_session(e, state.processes)->detail, "需要你确认：是否允许 工具？");
    });
}

TEST_F(ClaudeFixture, RegistryFolderAndCacheLifecycle) {
    EXPECT_TRUE(scan().empty());  // no sessions folder: no error
    EXPECT_TRUE(errors.empty());
    registry("a.json", fmt::format(R"({{"pid":{},"sessionId":"a","status":"busy"}})", pid()));
    EXPECT_EQ(scan().size(), 1u);
    // Removing the file must drop both the session and its cache entry, or the cache would keep
    // entries for files that no longer exist.
    std::filesystem::remove(claude() / "sessions/a.json");
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(state.registry_cache.empty());
    registry("b.json", fmt::format(R"({{"pid":{},"sessionId":"b"}})", pid()));
    EXPECT_EQ(scan().size(), 1u);
    // b.json is still there and unchanged, so the process has to be checked again at each pass,
    // not just when a file is read.
    agent.end();
    EXPECT_TRUE(scan().empty());  // the process is gone
}

TEST(ClaudeDirs, ConfigDirMovesRegistryNotDesktop) {
    tovra::test::EnvGuard env;
    env.set("HOME", "/home/u");
    env.set("CLAUDE_CONFIG_DIR", "/cfg");
    env.set("CODEX_HOME", "/cx");
    auto s = make_poll_state();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->registry_dir, "/cfg/sessions");
    EXPECT_EQ(s->transcripts_dir, "/cfg/projects");
    EXPECT_EQ(s->desktop_dir, "/home/u/Library/Application Support/Claude/claude-code-sessions");
    EXPECT_EQ(s->codex_dir, "/cx");
    // HOME is required even though CLAUDE_CONFIG_DIR and CODEX_HOME are still set, since the
    // desktop folder hangs below it.
    env.set("HOME", nullptr);
    auto none = make_poll_state();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "HOME 未设置");
}
