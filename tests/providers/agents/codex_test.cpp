/*
 * Checks how Codex threads are found and described. A thread counts as live while another process
 * holds its lock file, so the tests start children that hold real locks. Details come from an
 * SQLite database or, failing that, from the first line of the thread's rollout file; the state
 * comes from events near that file's end. Errors are gathered beside the list, so one bad thread
 * does not hide the others.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "providers/agents/session.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra::providers::agents;
using agents_test::write;

namespace {

// Wraps a payload as one event line; the line feed is included so that calls can be joined into a
// rollout.
std::string ev(const std::string& payload) { return R"({"type":"event_msg","payload":)" + payload + "}\n"; }

// Tries a shared lock without waiting, which fails while another open file holds an exclusive one.
// A file that cannot be opened counts as not held.
bool lock_held(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!held) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

struct CodexFixture : ::testing::Test {
    // The space and the characters %, ? and # have a meaning in a URI, so every database opened
    // below this folder depends on sqlite_uri escaping them.
    tovra::test::TempDir home{"tovra codex %?#"};
    tovra::test::EnvGuard env;
    AgentsPollState state;
    ErrorList errors;

    void SetUp() override {
        env.set("HOME", home.path().c_str());
        env.set("CODEX_HOME", nullptr);
        state = *make_poll_state();
    }
    std::filesystem::path codex() const { return home / ".codex"; }
    std::filesystem::path lock(const std::string& id) const { return codex() / "thread-writer-locks" / (id + ".lock"); }
    // Waits until the lock is really taken, since the child starts on its own time and a scan
    // before that would miss the thread. The caller keeps the returned child for as long as the
    // thread should count as live.
    agents_test::Child hold(const std::string& id) {
        write(lock(id), "");
        agents_test::Child c = agents_test::lock_holder(lock(id));
        EXPECT_TRUE(agents_test::wait_for([&] { return lock_held(lock(id)); }));
        return c;
    }
    // Creates the table if needed and runs the given statements. The .codex folder must already
    // exist, because SQLite creates the file but not its folders.
    void db(const std::string& sql) {
        sqlite3* d = nullptr;
        ASSERT_EQ(sqlite3_open((codex() / "state_5.sqlite").c_str(), &d), SQLITE_OK);
        char* err = nullptr;
        std::string all =
            "CREATE TABLE IF NOT EXISTS threads(id TEXT PRIMARY KEY, rollout_path TEXT, cwd TEXT, name TEXT, title TEXT,"
            " first_user_message TEXT, git_branch TEXT, originator TEXT, source TEXT, thread_source TEXT, archived INTEGER);" + sql;
        EXPECT_EQ(sqlite3_exec(d, all.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // sqlite3_free does nothing on null, so the case without an error needs no check.
        sqlite3_free(err);
        sqlite3_close(d);
    }
    std::vector<AgentSession> scan() {
        errors.clear();
        return codex_sessions(state, errors);
    }
};

}  // namespace

TEST(CodexTail, StatesFromEvents) {
    struct Case {
        std::string events;
        SessionState state;
        std::optional<std::string> pending;
    };
    std::string started = ev(R"({"type":"task_started"})");
    std::string async = ev(R"({"type":"item_completed","item":{"type":"AgentMessage","delivery":"async","content":[{"text":"Proceed?"}]}})");
    // A question without content; it still has to count as pending, with an empty text and not as
    // absent.
    std::string empty_async = ev(R"({"type":"item_completed","item":{"type":"AgentMessage","delivery":"async"}})");
    std::string user = ev(R"({"type":"item_completed","item":{"type":"UserMessage","content":[{"text":"yes"}]}})");
    std::string done = ev(R"({"type":"task_complete","last_agent_message":"All done"})");
    std::string aborted = ev(R"({"type":"turn_aborted","reason":"user_cancel"})");
    // An open question outlasts task_complete: started, async, done gives waiting with "Proceed?".
    // A user message in between clears it and gives done. After an abort a late question changes
    // nothing.
    std::vector<Case> cases = {
        {started + async + done, SessionState::waiting("等你回答"), "Proceed?"},
        {started + async + user + done, SessionState::done(), std::nullopt},
        {started + aborted + async, SessionState::interrupted("user_cancel"), std::nullopt},
        {started + empty_async, SessionState::waiting("等你回答"), ""},
        {started, SessionState::running(), std::nullopt},
        {"{\"type\":\"other\"}\n", SessionState::unknown(), std::nullopt},
        {ev(R"({"type":"turn_aborted"})"), SessionState::interrupted(""), std::nullopt},
    };
    for (const auto& c : cases) {
        // False says the text is the whole file, so its first line is not dropped as a partial
        // one.
        auto t = scan_rollout_tail(c.events, false);
        EXPECT_EQ(t.state, c.state) << c.events;
        EXPECT_EQ(t.pending, c.pending) << c.events;
    }
    auto t = scan_rollout_tail(started + async + user + done, false);
    EXPECT_EQ(t.last_user, "yes");
    EXPECT_EQ(t.last_agent, "All done");
}

// Slashes stay as they are, while a space becomes %20, % becomes %25, ? becomes %3f and # becomes
// %23. An unescaped ? would start the query part too early.
TEST(CodexTail, SqliteUriEscapes) {
    EXPECT_EQ(sqlite_uri("/a b/%x?#/state_5.sqlite"), "file:/a%20b/%25x%3f%23/state_5.sqlite?mode=ro&immutable=1");
}

TEST_F(CodexFixture, HeldLocksListThreadsWithDatabaseMeta) {
    EXPECT_TRUE(scan().empty());  // no lock folder: nothing, no error
    EXPECT_TRUE(errors.empty());
    // Exists but nobody holds it, so it must not be listed.
    write(lock("free"), "");
    auto held = hold("t1");
    auto held2 = hold("t2");
    auto held3 = hold("sub");
    auto rollout = codex() / "sessions/2026/01/02/rollout-2026-t1.jsonl";
    write(rollout, "{\"type\":\"session_meta\"}\n" + ev(R"({"type":"task_started"})"));
    auto rollout2 = codex() / "sessions/2026/01/02/rollout-2026-t2.jsonl";
    write(rollout2, "{\"type\":\"session_meta\"}\n" + ev(R"({"type":"task_complete"})"));
    write(home / "proj/.git/HEAD", "ref: refs/heads/dev\n");
    // t1 has a blank name, so its title is used, from after the "My request:" marker and with
    // spaces collapsed. t2 has no usable text at all. The source of sub marks it as a subagent.
    // The doubled braces are fmt's way of writing single ones.
    db(fmt::format("INSERT INTO threads VALUES('t1','{}','{}','   ','x ## My request:  Fix   it ','first',"
                   "'ignored','Codex Desktop','cli',NULL,0);"
                   "INSERT INTO threads VALUES('t2','{}','/nowhere',NULL,'','','gb',NULL,'cli',NULL,0);"
                   "INSERT INTO threads VALUES('sub','{}','/x',NULL,'t','','',NULL,'{{\"subagent\":1}}',NULL,0);",
                   rollout.string(), (home / "proj").string(), rollout2.string(), rollout2.string()));
    auto list = tovra::config::with_ui_language(1, [&] { return scan(); });
    std::map<std::string, AgentSession> by_id;
    for (auto& s : list) by_id[s.id] = s;
    ASSERT_EQ(by_id.size(), 2u) << (errors.empty() ? "" : errors[0]);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(by_id["t1"].title, "Fix it");
    EXPECT_EQ(by_id["t1"].state, SessionState::running());
    EXPECT_EQ(by_id["t1"].branch, "dev");  // the folder's branch wins over the row's
    // The desktop originator gives t1 a link; t2 has no originator, and its target is its lock
    // file.
    EXPECT_EQ(by_id["t1"].target.text, "codex://threads/t1");
    EXPECT_GT(by_id["t1"].last_activity_ms, 0u);
    EXPECT_EQ(by_id["t2"].title, "(Untitled session)");
    // /nowhere has no repository to read a branch from, so the row's value is used.
    EXPECT_EQ(by_id["t2"].branch, "gb");
    EXPECT_EQ(by_id["t2"].state, SessionState::done());
    EXPECT_EQ(by_id["t2"].target, (SessionTarget{SessionTarget::Tag::File, 0, lock("t2").string()}));
    EXPECT_TRUE(state.codex_cache.contains("sub"));  // cached, not listed

    // A thread whose writer ends leaves at the next pass.
    held2.end();
    list = scan();
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(state.codex_cache.contains("t2"));
}

TEST_F(CodexFixture, RolloutFallbackAndErrors) {
    auto a = hold("r1");
    // Held, but with neither a database row nor a rollout file, so it ends as an error and not as
    // a session.
    auto b = hold("gone");
    auto c = hold("badmeta");
    // With the database unreadable, folder and branch come from this first line and the title from
    // the user's message.
    write(codex() / "sessions/2026/02/03/rollout-x-r1.jsonl",
          R"({"type":"session_meta","payload":{"cwd":"/w","git":{"branch":"b1"},"originator":"codex_cli"}})" "\n" +
              ev(R"({"type":"item_completed","item":{"type":"UserMessage","content":[{"text":"hello there"}]}})"));
    write(codex() / "sessions/2026/02/03/rollout-x-badmeta.jsonl", "{\"type\":\"other\"}\n");
    write(codex() / "state_5.sqlite", "not a database at all, just text that is long enough to fail");
    auto list = tovra::config::with_ui_language(1, [&] { return scan(); });
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "hello there");
    EXPECT_EQ(list[0].project, "/w");
    EXPECT_EQ(list[0].branch, "b1");
    // A user message alone says nothing about a turn, so the state stays unknown.
    EXPECT_EQ(list[0].state, SessionState::unknown());
    // A set, so the checks do not depend on the order in which the errors were added.
    std::set<std::string> errs(errors.begin(), errors.end());
    EXPECT_TRUE(errs.contains(fmt::format("sqlite 和 {} 里都找不到线程 gone", (codex() / "sessions").string())));
    EXPECT_TRUE(errs.contains(fmt::format("{} 首行不是 session_meta", (codex() / "sessions/2026/02/03/rollout-x-badmeta.jsonl").string())));
    EXPECT_TRUE(std::any_of(errs.begin(), errs.end(), [](const std::string& e) { return e.starts_with("读取 Codex 线程元数据失败："); }));
}

TEST_F(CodexFixture, LongRolloutOnlyTailIsRead) {
    auto a = hold("big");
    std::string body = "{\"type\":\"session_meta\"}\n" + ev(R"({"type":"task_started"})");
    // This line of 70,000 characters pushes task_started out of the part read from the end. Were
    // the whole file read, the state would be running; the thread is still listed, because its
    // first line is read separately.
    body += std::string(70'000, 'x') + "\n";
    write(codex() / "sessions/1/2/3/r-big.jsonl", body);
    auto list = scan();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, SessionState::unknown());
}
