/*
 * Checks how a session target (a pid, a link or a lock file) becomes a jump to the place where the
 * session runs. JumpSystem carries the process table, a window list and an activation callback, so
 * tests can swap in a made-up /proc tree and made-up windows. focus_terminal picks the command or
 * window, and open_session carries it out, or describes it when TOVRA_DRY_RUN is 1. Stub programs
 * record their arguments, which shows what really ran. Message checks sit inside with_ui_language
 * because the wording follows the language.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "providers/agents/jump.hpp"
#include "tovra_test/stubs.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra::providers::agents;
using agents_test::write;

namespace {

// A /proc tree of made-up processes.
struct FakeProc {
    tovra::test::TempDir root{"tovra-fake-proc"};
    FakeProc() { write(root / "stat", "cpu 1 2 3\nbtime 1000\n"); }
    // Writes the three things a process is judged by here: its stat line, environment and exe
    // link. A tty_nr of 0 means no controlling terminal, and an empty exe leaves the link out.
    void add(int pid, int ppid, std::string exe, uint64_t tty_nr = 0, std::vector<std::string> env = {}) {
        auto dir = root / std::to_string(pid);
        // The space inside the brackets is deliberate: a reader that splits the line at spaces
        // without first finding the closing bracket would take the parent pid and tty from the
        // wrong fields.
        write(dir / "stat", fmt::format("{} (x y) S {} {} {} {} 0 0 0 0 0 0 1 1 0 0 20 0 1 0 500\n", pid, ppid, pid, pid,
                                        tty_nr));
        std::string e;
        // As in the real environ file, a NUL ends each variable.
        for (const auto& v : env) e += v + '\0';
        write(dir / "environ", e);
        // The link may dangle, since its target is wanted as text and need not exist on this
        // machine.
        if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
    }
    // The window list is captured by copy, so the callback stays valid after this call returns.
    // Activation reports success without doing anything.
    JumpSystem system(std::vector<WindowTarget> windows = {}) {
        JumpSystem s{process::ProcessTable(root.path()), [windows] { return windows; }, [](uint64_t) { return true; }};
        return s;
    }
};

// The device number as stat gives it: major 136 above the low byte, minor 3 in it, 34819 in all.
// It must come out as pts/3.
constexpr uint64_t PTS3 = (136 << 8) | 3;

SessionTarget pid_target(int pid) { return {SessionTarget::Tag::Pid, static_cast<uint32_t>(pid), {}}; }

}  // namespace

TEST(Jump, DecisionRules) {
    FakeProc p;
    p.add(10, 1, "/Applications/iTerm.app/Contents/MacOS/iTerm2");
    p.add(11, 10, "/bin/zsh");
    p.add(12, 11, "/usr/bin/node", PTS3);                                    // iTerm2 found through the host app
    p.add(13, 11, "/usr/bin/node", PTS3, {"TERM_PROGRAM=Apple_Terminal"});   // Terminal
    p.add(20, 1, "/Applications/Code.app/Contents/MacOS/Electron");
    p.add(21, 20, "/usr/bin/node", PTS3, {"TERM_PROGRAM=vscode"});           // an editor's terminal
    p.add(30, 1, "/usr/bin/bash");
    p.add(31, 30, "/usr/bin/node", 0, {"__CFBundleIdentifier=com.example.app"});
    p.add(32, 30, "/usr/bin/node", 0, {"ARG=TERM_PROGRAM=fake"});
    auto sys = p.system();
    tovra::config::with_ui_language(1, [&] {
        // Process 12 names no terminal itself, so its ancestors are searched: 12, then zsh 11,
        // then iTerm2 10.
        auto a = focus_terminal(sys, 12);
        ASSERT_TRUE(a) << a.error().to_string();
        EXPECT_EQ(std::get<CommandSpec>(*a), osascript_command(iterm_script("pts/3")));
        // It has the same iTerm2 ancestor as 12, but its own TERM_PROGRAM wins over the ancestor.
        a = focus_terminal(sys, 13);
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<CommandSpec>(*a), osascript_command(terminal_script("pts/3")));
        EXPECT_NE(std::get<CommandSpec>(*a).args[1].find("if tty of t is \"/dev/pts/3\" then"), std::string::npos);
        // When no tab matches, the script ends in an error, so osascript fails instead of seeming
        // to have switched.
        EXPECT_TRUE(std::get<CommandSpec>(*a).args[1].ends_with("error \"No Terminal tab with tty /dev/pts/3\""));
        a = focus_terminal(sys, 21);
        ASSERT_TRUE(a);
        // The app to open is the ancestor's exe path cut after Code.app.
        EXPECT_EQ(std::get<CommandSpec>(*a), (CommandSpec{"open", {"-a", "/Applications/Code.app"}}));
        a = focus_terminal(sys, 31);
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<CommandSpec>(*a), (CommandSpec{"open", {"-b", "com.example.app"}}));
        // The text TERM_PROGRAM= stands inside the value of ARG. Variables must be matched from
        // the start of an entry, so this one counts as unset and the message says None.
        a = focus_terminal(sys, 32);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().to_string(),
                  "Locating the window of process 32: Couldn’t find the host app (tty=None, TERM_PROGRAM=None)");
        a = focus_terminal(sys, 99);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().to_string(), "Process 99 no longer exists");
    });
    // On X11 the window of the nearest ancestor that owns one.
    auto x = p.system({{0x300001, 1, "init"}, {0x500002, 30, "XTerm"}});
    // The ancestors of 32 are 30 and then 1, and both own a window. The nearer one wins although
    // it is second in the list.
    auto w = focus_terminal(x, 32);
    ASSERT_TRUE(w);
    EXPECT_EQ(std::get<WindowTarget>(*w), (WindowTarget{0x500002, 30, "XTerm"}));
}

TEST(Jump, QuotingAndScripts) {
    EXPECT_EQ(applescript_string("a\\b\"c"), "\"a\\\\b\\\"c\"");
    // A single quote cannot stand inside single quotes, so the quoted part is closed, an escaped
    // quote added and the quoting opened again. The characters in x=1,@%+ need no quotes.
    EXPECT_EQ(shell_quote({"open", {"-a", "/A b/it's", "", "x=1,@%+"}}), "open -a '/A b/it'\\''s'  x=1,@%+");
}

TEST(Jump, DryRunAndRunningCommands) {
    tovra::test::StubBin stubs;
    tovra::test::EnvGuard env;
    stubs.add("open");
    stubs.add("xdg-mime", "echo codex-desktop.desktop");
    stubs.add("xdg-open");
    stubs.add("osascript", "echo 'No Terminal tab with tty /dev/pts/3' >&2; exit 1");
    FakeProc p;
    p.add(11, 1, "/bin/zsh");
    p.add(13, 11, "/usr/bin/node", PTS3, {"TERM_PROGRAM=Apple_Terminal"});
    auto sys = p.system();
    SessionTarget link{SessionTarget::Tag::Link, 0, "codex://threads/t1"};
    tovra::config::with_ui_language(1, [&] {
        env.set("TOVRA_DRY_RUN", "1");
        auto r = open_session(sys, pid_target(13));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->text.starts_with("Would run: osascript -e 'tell application id \"com.apple.Terminal\"\n"))
            << r->text;
        // Empty arguments show that the stub was not started: the dry run stopped at the text.
        EXPECT_EQ(stubs.args("osascript"), "");
        r = open_session(sys, link);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->text, "Would run: xdg-open codex://threads/t1");
        // The question about the scheme's handler is asked even in a dry run, because the answer
        // decides whether there is a command to report.
        EXPECT_EQ(stubs.args("xdg-mime"), "query\ndefault\nx-scheme-handler/codex\n");
        // Just "1" asks for a dry run; with "true" the commands really run.
        env.set("TOVRA_DRY_RUN", "true");
        r = open_session(sys, link);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->kind, tovra::Outcome::Kind::Done);
        EXPECT_EQ(stubs.args("xdg-open"), "codex://threads/t1\n");
        EXPECT_EQ(stubs.env("xdg-open"), "LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8\n");
        EXPECT_EQ(stubs.args("open"), "");
        r = open_session(sys, pid_target(13));
        ASSERT_FALSE(r);
        // The message joins the exit status with what the program wrote to stderr, without its
        // line break.
        EXPECT_EQ(r.error().to_string(), "osascript failed (exit status: 1): No Terminal tab with tty /dev/pts/3");
    });
}

// No handler of the scheme (xdg-mime answers nothing, or is not installed):
// the link is not handed to xdg-open, whose browser would only fail on it.
TEST(Jump, DesktopLinkWithoutAHandlerCouldNotStart) {
    tovra::test::StubBin stubs;
    tovra::test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    stubs.add("xdg-mime", "exit 0");
    stubs.add("xdg-open");
    FakeProc p;
    auto sys = p.system();
    SessionTarget claude{SessionTarget::Tag::Link, 0, "claude://claude.ai/epitaxy/desk-1"};
    tovra::config::with_ui_language(1, [&] {
        auto r = open_session(sys, claude);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Couldn’t start Claude: no application is set up to open claude:// links");
        EXPECT_EQ(stubs.args("xdg-mime"), "query\ndefault\nx-scheme-handler/claude\n");
        tovra::test::TempDir empty;
        // With an empty folder as PATH, xdg-mime itself cannot be found. That has to read the same
        // as a scheme without a handler.
        env.set("PATH", empty.path().c_str());
        r = open_session(sys, SessionTarget{SessionTarget::Tag::Link, 0, "codex://threads/t1"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Couldn’t start Codex: no application is set up to open codex:// links");
    });
    tovra::config::with_ui_language(0, [&] {
        auto r = open_session(sys, claude);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "启动 Claude 失败: 没有应用能打开 claude:// 链接");
    });
    // Checked after all three attempts, so none of them reached xdg-open.
    EXPECT_EQ(stubs.args("xdg-open"), "");
}

TEST(Jump, LockFileHolderFromProc) {
    tovra::test::TempDir d;
    auto lock = d / "t.lock";
    write(lock, "");
    tovra::test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    // The default table reads the real /proc, as a real process will hold the lock. Only the
    // window is made up, and it belongs to this test process.
    JumpSystem sys{process::ProcessTable(), [] { return std::vector<WindowTarget>{{0x42, getpid(), "Term"}}; },
                   [](uint64_t) { return true; }};
    SessionTarget file{SessionTarget::Tag::File, 0, lock.string()};
    tovra::config::with_ui_language(1, [&] {
        auto r = open_session(sys, file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "No process holds " + lock.string() + "; the session may have just ended");
        auto holder = agents_test::lock_holder(lock);
        // The child takes the lock some time after it is started, so the test waits until the
        // holder shows up.
        ASSERT_TRUE(agents_test::wait_for([&] { return !sys.processes.holders(lock).empty(); }));
        r = open_session(sys, file);
        ASSERT_TRUE(r) << r.error().to_string();
        // The child's parent is this test process, which owns the made-up window.
        EXPECT_EQ(r->text, fmt::format("Would run: activate-window 0x42 (Term, pid {})", getpid()));
    });
}
