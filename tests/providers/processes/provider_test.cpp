/*
 * Runs the process provider from a query through its result rows to their handlers, mostly over a
 * fake process tree. A handler may act at once or return a detail page whose first action does the
 * stopping, and the tests then look at what TestSystem recorded. The interface language is set to
 * English because titles and errors are compared word for word. The last test leaves the fake
 * behind and ends a real child process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixture.hpp"
#include "providers/processes/provider.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

using namespace tovra;
using namespace tovra::providers::processes;
using tovra::test::FakeProc;
using tovra::test::TestSystem;
using tovra::test::listen_row;

namespace {

struct Fixture : ::testing::Test {
    FakeProc proc;
    // Members are built in the order they are declared, so proc must stay above sys, which takes
    // its path.
    std::shared_ptr<TestSystem> sys = std::make_shared<TestSystem>(proc.dir.path());
    // The tests never move this clock, so time plays no part in what a provider returns.
    util::ManualClock clock{100'000};
    test::EnvGuard env;

    void SetUp() override {
        config::set_thread_ui_language(1);
        // A dry-run setting inherited from the shell would keep signals from being recorded.
        env.set("TOVRA_DRY_RUN", nullptr);
    }
    void TearDown() override { config::set_thread_ui_language(2); }
    ProcessesProvider make() { return ProcessesProvider({sys, &clock}); }
};

// Keeps the order of the rows, so comparing ids checks the ranking too.
std::vector<std::string> ids(const std::vector<ResultItem>& items) {
    std::vector<std::string> out;
    for (auto& i : items) out.push_back(i.id);
    return out;
}

}  // namespace

TEST_F(Fixture, GlobalEntries) {
    auto p = make();
    EXPECT_EQ(ids(p.query("process")), std::vector<std::string>{"processes:open"});
    EXPECT_EQ(ids(p.query("port")), std::vector<std::string>{"processes:ports"});
    EXPECT_EQ(ids(p.query("p")), (std::vector<std::string>{"processes:open", "processes:ports"}));
    // Outside the scope, digits alone are not a port query. Inside it they are, as
    // ScopePortsAndErrors shows.
    EXPECT_TRUE(p.query("3000").empty());
    EXPECT_TRUE(p.query("   ").empty());

    auto open = p.query("process")[0];
    EXPECT_EQ(open.score, 1000u);
    EXPECT_FALSE(open.handler.keep_open);
    auto out = open.handler();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, Outcome::Kind::EnterScope);
    EXPECT_EQ(out->scope, "processes");
    auto ports = p.query("port")[0].handler();
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->kind, Outcome::Kind::EnterScopeWith);
    // The colon becomes the query inside the scope, where it lists all the ports.
    EXPECT_EQ(ports->text, ":");
}

TEST_F(Fixture, GlobalPortQueryListsListeners) {
    // The size is in kB: 2048 * 1024 kB is the 2.0 GB in the subtitle.
    proc.add(300, 1000, "/usr/bin/node", 2048 * 1024);
    proc.add_socket_fd(300, 4, 31);
    proc.tcp({listen_row("00000000", 3000, 31)});
    auto p = make();
    for (const char* q : {":3000", "port 3000"}) {
        auto items = p.query(q);
        ASSERT_EQ(items.size(), 1u) << q;
        // The id holds both the port and the pid.
        EXPECT_EQ(items[0].id, "processes:port:3000:300");
        EXPECT_EQ(items[0].title, ":3000 · node");
        EXPECT_EQ(items[0].subtitle, "pid 300 · listening on *:3000 · 2.0 GB");
        EXPECT_EQ(items[0].score, 1200u);
        EXPECT_EQ(items[0].section, "Ports");
    }
}

TEST_F(Fixture, ScopeListsBusiestFirstUpTo150) {
    // Each process has used as many ticks as its index. Pid 1159 has 159 ticks, or 1.59 s of 1000
    // s, which is 0.159% and shows as 0.2%.
    for (int i = 0; i < 160; ++i) proc.add(1000 + i, 1000, "/usr/bin/w" + std::to_string(i), 1024, i, 0);
    proc.add(2000, 0, "/usr/sbin/root-daemon");
    auto p = make();
    auto items = p.query_scope("", "");
    ASSERT_EQ(items.size(), 150u);
    EXPECT_EQ(items[0].id, "processes:1159");
    // Scores fall by one from row to row, so sorting by score keeps the busiest first.
    EXPECT_EQ(items[0].score, 10000u);
    EXPECT_EQ(items[1].score, 9999u);
    EXPECT_EQ(items[0].subtitle, "pid 1159 · 0.2% CPU · 1 MB");
    EXPECT_EQ(items[0].action_label, "Quit");
    EXPECT_EQ(items[0].icon, Icon::symbol("cpu", Tint::Graphite));
    for (auto& i : items) EXPECT_NE(i.id, "processes:2000");
}

TEST_F(Fixture, ScopeMatchingByNameAndPid) {
    // 70000 is above the highest port, so the digits are looked up as a pid. A number up to 65535
    // would be taken as a port inside the scope.
    proc.add(70000, 1000, "/usr/bin/sleep");
    proc.add(501, 1000, "/usr/lib/gedit/gedit");
    sys->apps = {{501, {"Text Editor", std::string("/usr/share/applications/org.gnome.gedit.desktop")}}};
    auto p = make();
    auto by_pid = p.query_scope("70000", "");
    ASSERT_EQ(by_pid.size(), 1u);
    EXPECT_EQ(by_pid[0].id, "processes:70000");
    EXPECT_EQ(by_pid[0].score, 10000u);
    ProcessInfo sleep{"sleep", std::nullopt, 70000, false, "sleep", 0, 0};
    EXPECT_EQ(match_process("70000", sleep), 1000u);
    EXPECT_EQ(match_process("sleep", sleep), 1000u);
    // An empty query matches with score 0, which is not the same as the empty result for no match.
    EXPECT_EQ(match_process("", sleep), 0u);
    EXPECT_FALSE(match_process("vim", sleep));

    auto ed = p.query_scope("edit", "");
    ASSERT_EQ(ed.size(), 1u);
    EXPECT_EQ(ed[0].title, "Text Editor");
    // The executable name is appended because it differs from the title.
    EXPECT_EQ(ed[0].subtitle, "pid 501 · 0.0% CPU · 1 MB · gedit");
    EXPECT_EQ(ed[0].icon, Icon::file("/usr/share/applications/org.gnome.gedit.desktop"));
}

TEST_F(Fixture, ScopePortsAndErrors) {
    auto p = make();
    // No tables at all: the error item.
    auto err = p.query_scope(":", "");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].id, "processes:error");
    EXPECT_EQ(err[0].title, "Couldn’t list processes");

    // A table with only its header means that nothing listens, which is not an error. The same
    // provider sees the new file although the clock stands still, so the earlier failure is not
    // kept.
    proc.tcp({});
    auto none = p.query_scope("3000", "");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].id, "processes:port-none");
    EXPECT_EQ(none[0].title, "Nothing is listening on port 3000");
    EXPECT_EQ(p.query_scope(":", "")[0].title, "No listening TCP ports");

    ProcessesProvider broken({std::make_shared<TestSystem>("/nonexistent/proc"), &clock});
    auto list_err = broken.query_scope("bash", "");
    ASSERT_EQ(list_err.size(), 1u);
    EXPECT_EQ(list_err[0].id, "processes:error");
    EXPECT_NE(list_err[0].subtitle.find("/nonexistent/proc"), std::string::npos);
}

TEST_F(Fixture, ListenerOutsideTheListIsASystemProcess) {
    // TestSystem runs as uid 1000, so this process is left out of the process list, but the port
    // lookup still finds it through its descriptor. The row then has no memory figure and carries
    // the System badge.
    proc.add(600, 1001, "/usr/bin/postgres");  // another user's process whose descriptors we can read
    proc.add_socket_fd(600, 7, 61);
    proc.tcp({listen_row("0100007F", 5432, 61)});
    auto p = make();
    auto items = p.query_scope(":5432", "");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].subtitle, "pid 600 · listening on 127.0.0.1:5432");
    ASSERT_EQ(items[0].accessories.size(), 1u);
    EXPECT_EQ(items[0].accessories[0].text, "System");
    EXPECT_EQ(items[0].accessories[0].style, BadgeStyle::Warning);
    // The handler opens a confirmation page, so the window has to stay. Opening the page sends no
    // signal yet.
    EXPECT_TRUE(items[0].handler.keep_open);
    auto page = items[0].handler();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->kind, Outcome::Kind::Detail);
    EXPECT_EQ(page->detail->heading, "Quit “postgres”?");
    EXPECT_TRUE(sys->signals.empty());
    // Confirming: the process belongs to another user, so nothing is sent.
    auto r = page->detail->actions[0].handler();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Not allowed to stop process 600 (postgres)");
    EXPECT_TRUE(sys->signals.empty());
}

TEST(MemoryText, Units) {
    EXPECT_EQ(memory_text(2048 * 1024), "2.0 GB");
    // About 1023.6 MB is still below 1 GB, so it stays in MB and is rounded to 1024.
    EXPECT_EQ(memory_text(static_cast<uint64_t>(1023.6 * 1024)), "1024 MB");
    EXPECT_EQ(memory_text(512 * 1024), "512 MB");
}

TEST_F(Fixture, QuitAndForceQuit) {
    proc.add(700, 1000, "/usr/bin/vim");
    proc.add(501, 1000, "/usr/bin/gedit");
    sys->apps = {{501, {"Text Editor", std::string("/apps/gedit.desktop")}}};
    auto p = make();
    // The row is copied out of a temporary list, so its handlers must work after that list is
    // gone.
    auto vim = p.query_scope("vim", "")[0];
    EXPECT_FALSE(vim.handler.keep_open);
    ASSERT_TRUE(vim.handler());
    // Vim has no entry in the application map, so quitting it sends SIGTERM. The application below
    // goes through terminate_app instead and adds no signal.
    EXPECT_EQ(sys->signals, (std::vector<std::pair<int32_t, int>>{{700, SIGTERM}}));

    auto force = vim.actions[0];
    EXPECT_EQ(force.label, "Force Quit");
    EXPECT_EQ(force.key, std::optional<std::string>("⌘↵"));
    auto page = force.handler();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->kind, Outcome::Kind::Detail);
    EXPECT_EQ(page->detail->heading, "Force quit “vim”?");
    EXPECT_EQ(page->detail->blocks[0].text, "Process 700 will stop immediately (SIGKILL). Unsaved work will be lost.");
    // Only confirming on the page sends SIGKILL.
    ASSERT_TRUE(page->detail->actions[0].handler());
    EXPECT_EQ(sys->signals.back(), (std::pair<int32_t, int>{700, SIGKILL}));
    EXPECT_EQ(vim.actions[1].label, "Copy PID");

    auto app = p.query_scope("Text", "")[0];
    ASSERT_TRUE(app.handler());
    EXPECT_EQ(sys->terminated, std::vector<int32_t>{501});
    // A refusal suggests force quitting, while an empty answer says that the application has
    // already quit.
    sys->terminate_answer = false;
    auto refused = app.handler();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "“Text Editor” didn’t accept the quit request. Try Force Quit (Ctrl+Enter).");
    sys->terminate_answer = std::nullopt;
    EXPECT_EQ(app.handler().error().to_string(), "“Text Editor” has already quit");
}

TEST_F(Fixture, KillErrors) {
    proc.add(700, 1000, "/usr/bin/vim");
    ProcessIdentity vim{"vim", std::nullopt, 700, false};
    // The fake returns this errno from send_signal, and each value has to become its own message.
    sys->signal_result = EPERM;
    EXPECT_EQ(kill_process(*sys, vim, false).error().to_string(), "Not allowed to stop process 700 (vim)");
    sys->signal_result = ESRCH;
    EXPECT_EQ(kill_process(*sys, vim, true).error().to_string(), "Process 700 (vim) is no longer running");
    sys->signal_result = EINVAL;
    auto other = kill_process(*sys, vim, true);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "Couldn’t stop process 700");
    // Pid 777 has no folder in the tree. The fake would still answer EINVAL, so this text shows
    // that the process is looked up before the signal result counts.
    ProcessIdentity gone{"ghost", std::nullopt, 777, false};
    EXPECT_EQ(kill_process(*sys, gone, false).error().to_string(), "Process 777 (ghost) is no longer running");
    size_t sent = sys->signals.size();
    // To kill(), 0 means the caller's process group and -1 every process it may signal. Neither
    // may reach send_signal, which the unchanged count confirms.
    for (int32_t bad : {0, -1}) {
        ProcessIdentity group{"group", std::nullopt, bad, false};
        EXPECT_FALSE(kill_process(*sys, group, true));
    }
    EXPECT_EQ(sys->signals.size(), sent);
    // 4242 is the pid that TestSystem reports as its own. Both ways of quitting refuse it.
    ProcessIdentity self{"tovra", std::nullopt, 4242, false};
    EXPECT_EQ(quit_process(*sys, self).error().to_string(), "Tovra can’t quit itself from here");
    EXPECT_EQ(force_quit(*sys, self).error().to_string(), "Tovra can’t quit itself from here");
}

TEST_F(Fixture, DryRunActsOnNothing) {
    env.set("TOVRA_DRY_RUN", "1");
    proc.add(700, 1000, "/usr/bin/vim");
    ProcessIdentity vim{"vim", std::nullopt, 700, false};
    // Pid 501 is not in the tree, yet the dry run succeeds, so it answers without needing the
    // process to exist.
    ProcessIdentity app{"Text Editor", std::string("/apps/gedit.desktop"), 501, false};
    auto k = force_quit(*sys, vim);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->text, "[dry-run] kill SIGKILL 700 vim");
    auto t = quit_process(*sys, app);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "[dry-run] terminate 501 Text Editor");
    EXPECT_TRUE(sys->signals.empty());
    EXPECT_TRUE(sys->terminated.empty());
}

TEST(RealProcess, SigtermStopsAChild) {
    config::set_thread_ui_language(1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the test program's
        // exit handlers.
        _exit(127);
    }
    auto sys = std::make_shared<ProcFsSystem>();
    // Wait until the child has become sleep, so that its name is listed.
    for (int i = 0; i < 200; ++i) {
        // Until execl has run, the child still carries the test program's name. The loop waits at
        // most about a second, 200 times 5 ms.
        auto row = sys->read_process(child, 0, 100);
        if (row && exe_name(row->command) == "sleep") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ProcessesProvider p({sys, nullptr});
    // Digits alone are a port inside the scope, so look the child up by name.
    auto items = p.query_scope("sleep", "");
    // Other sleep processes may be running on the machine, so the row is picked by the child's
    // pid.
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const ResultItem& i) { return i.id == "processes:" + std::to_string(child); });
    ASSERT_NE(it, items.end());
    EXPECT_EQ(it->title, "sleep");
    ASSERT_TRUE(kill_process(*sys, ProcessIdentity{"sleep", std::nullopt, child, false}, false));
    int status = 0;
    // Waiting reaps the child, and its status shows that SIGTERM ended it rather than the 30
    // seconds running out.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    config::set_thread_ui_language(2);
}
