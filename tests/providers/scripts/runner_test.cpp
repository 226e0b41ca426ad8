/*
 * Starts real child processes through runner::run and checks the captured text, the exit status or
 * the error message. A script that ends by itself gives a result even with a nonzero status;
 * failing to start, having no interpreter or passing the time limit gives an error. The tests also
 * cover what a child inherits, how large input and output are handled, and what happens to
 * processes a script leaves behind. Two of them read /proc and so rely on Linux.
 */
#include "providers/scripts/runner.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::scripts;
using namespace std::chrono_literals;

namespace {
// Needed where a test compares message text, which depends on the UI language.
struct English {
    English() { config::set_thread_ui_language(1); }
    ~English() { config::set_thread_ui_language(2); }
};
}  // namespace

TEST(ScriptRunner, ExecutableArgsEnvCwdAndStatus) {
    English en;
    test::TempDir dir;
    auto sub = dir / "work";
    std::filesystem::create_directories(sub);
    auto s = write_script(dir / "a.sh", "#!/bin/sh\necho \"$1|$2|$FOO|$(pwd)\"\necho err >&2\nexit 3\n");
    // FOO is given twice and the later value wins; "x y" stays one argument. Exit status 3 is
    // reported in the result and isn't an error of run.
    auto r = runner::run(s, {"x y", "z"}, sub, 5s, {{"FOO", "one"}, {"FOO", "two"}}, std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->stdout_text, "x y|z|two|" + std::filesystem::canonical(sub).string() + "\n");
    EXPECT_EQ(r->stderr_text, "err\n");
    EXPECT_TRUE(r->exited());
    EXPECT_EQ(r->exit_code(), 3);
}

TEST(ScriptRunner, ShebangOfNonExecutableFile) {
    English en;
    test::TempDir dir;
    // Words after the interpreter become separate arguments; invalid UTF-8 later on is harmless.
    auto s = write_script(dir / "b.sh", "#!/bin/sh -e\r\necho \"$0\" ok\n# \xff\xfe\n", false);
    // The file has no execute bit, so the interpreter and its words are taken from the first line,
    // with the carriage return dropped. The script path becomes $0.
    auto r = runner::run(s, {}, dir.path(), 5s, {}, std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->stdout_text, s.string() + " ok\n");

    // A bare #!, one followed by blanks and no #! at all lead to the same error, since none names
    // an interpreter.
    for (std::string head : {"#!\n", "#!   \n", "echo hi\n"}) {
        auto t = write_script(dir / "c.sh", head, false);
        auto e = runner::run(t, {}, dir.path(), 5s, {}, std::nullopt);
        ASSERT_FALSE(e) << head;
        EXPECT_EQ(e.error().message(), t.string() + " isn’t executable and has no shebang line, so there’s no "
                                                    "interpreter to run it (chmod +x it or add a #! line)");
    }
}

TEST(ScriptRunner, StartFailures) {
    English en;
    test::TempDir dir;
    auto s = write_script(dir / "a.sh", "#!/bin/sh\necho hi\n");
    // A missing working folder shows up as a failed start, naming the script and not the folder.
    auto e = runner::run(s, {}, dir / "missing", 5s, {}, std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "Couldn't start script " + s.string());
    auto m = runner::run(dir / "nope.sh", {}, dir.path(), 5s, {}, std::nullopt);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "Couldn't read " + (dir / "nope.sh").string());
}

TEST(ScriptRunner, StdinFedAndIgnored) {
    test::TempDir dir;
    auto cat = write_script(dir / "cat.sh", "#!/bin/sh\ncat\n");
    auto r = runner::run(cat, {}, dir.path(), 5s, {}, std::string("hello"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "hello");
    // A script that never reads a large input still ends normally.
    auto quiet = write_script(dir / "q.sh", "#!/bin/sh\nexit 0\n");
    // Four mebibytes exceed what a pipe holds by default, so the input can't be written in full
    // once the script is gone; the broken pipe must become neither an error of run nor a signal
    // that ends the test process.
    auto q = runner::run(quiet, {}, dir.path(), 5s, {}, std::string(4 * 1024 * 1024, 'x'));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->exit_code(), 0);
    // Without input the child reads the null device.
    auto n = runner::run(cat, {}, dir.path(), 5s, {}, std::nullopt);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->stdout_text, "");
}

TEST(ScriptRunner, OutputKeepsTheLastMebibyte) {
    English en;
    test::TempDir dir;
    const std::string notice = "[…earlier output truncated]\n";
    // Counted in bytes: the ellipsis takes three in UTF-8, so 28 characters make 30 bytes. The
    // size check below adds this number to OUTPUT_KEEP.
    ASSERT_EQ(notice.size(), 30u);
    struct Case { size_t bytes; bool cut; };
    // Two sizes lie over the limit and one is exactly 1 MiB, which must come through whole and
    // without the notice. awk would print without end; it stops once head has its bytes and closes
    // the pipe.
    for (Case c : {Case{3 * 1024 * 1024, true}, Case{1536 * 1024, true}, Case{1024 * 1024, false}}) {
        // head -c on a numbered stream makes the tail checkable.
        auto s = write_script(dir / "big.sh", "#!/bin/sh\nawk 'BEGIN{for(i=0;;i++){printf \"%09d\\n\", i}}' | head -c " +
                                                  std::to_string(c.bytes) + "\n");
        auto r = runner::run(s, {}, dir.path(), 20s, {}, std::nullopt);
        ASSERT_TRUE(r) << r.error().to_string();
        if (c.cut) {
            ASSERT_EQ(r->stdout_text.size(), notice.size() + runner::OUTPUT_KEEP) << c.bytes;
            EXPECT_TRUE(r->stdout_text.starts_with(notice));
        } else {
            ASSERT_EQ(r->stdout_text.size(), c.bytes);
        }
        // The end is the stream's end: line numbers run to the last full line.
        size_t total_lines = c.bytes / 10;
        std::string last = fmt::format("{:09d}\n", total_lines - 1);
        if (c.bytes % 10 == 0) {
            EXPECT_TRUE(r->stdout_text.ends_with(last)) << c.bytes;
        }
    }
}

TEST(ScriptRunner, TimeLimitKillsTheWholeGroup) {
    English en;
    test::TempDir dir;
    auto pidfile = dir / "bg.pid";
    // The script starts a background sleeper that keeps standard output open, then exits at once.
    auto s = write_script(dir / "hello.sh", "#!/bin/sh\nsleep 30 &\necho $! > '" + pidfile.string() + "'\nexit 0\n");
    auto start = std::chrono::steady_clock::now();
    // The script itself ends at once, but the sleeper still holds the output pipe, so the run
    // isn't over until the limit of 500 ms strikes. The sleeper must then be killed along with it.
    auto r = runner::run(s, {}, dir.path(), 500ms, {}, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Script hello.sh ran for more than 0.5 seconds and was stopped");
    int pid = 0;
    std::ifstream(pidfile) >> pid;
    ASSERT_GT(pid, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        // A killed process that no one has reaped yet counts as gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name in parentheses may itself hold a parenthesis, so the last one is
        // searched. In "4242 (sleep) Z" it is at index 11 and the state letter at 13.
        auto close = line.rfind(')');
        gone = !stat || close == std::string::npos || line.substr(close + 2, 1) == "Z";
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "background process " << pid << " survived";

    auto slow = write_script(dir / "slow.sh", "#!/bin/sh\nsleep 30\n");
    auto e = runner::run(slow, {}, dir.path(), 300ms, {}, std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "Script slow.sh ran for more than 0.3 seconds and was stopped");
}

TEST(ScriptRunner, Formatting) {
    EXPECT_EQ(runner::format_seconds(30s), "30");
    EXPECT_EQ(runner::format_seconds(1500ms), "1.5");
    EXPECT_EQ(runner::format_seconds(250ms), "0.25");
    EXPECT_EQ(runner::file_label("/a/hello.sh"), "hello.sh");
    EXPECT_EQ(runner::file_label("/a/b/"), "b");
    // A path that ends in .. has no file name to show, so the whole path is the label.
    EXPECT_EQ(runner::file_label("/a/.."), "/a/..");
}

TEST(ScriptRunner, ScriptsGetOnlyTheStandardDescriptorsAndNoBlockedSignals) {
    // A descriptor of ours without close-on-exec, and SIGUSR1 blocked in the
    // calling thread: neither reaches the script.
    English en;
    test::TempDir dir;
    int null_fd = ::open("/dev/null", O_RDONLY);
    // F_DUPFD picks the lowest free number from 200 up and leaves close-on-exec off, so a plain
    // fork and exec would hand it to the child. A number this high is unlikely to be one the shell
    // opens for itself.
    int leaked = ::fcntl(null_fd, F_DUPFD, 200);
    ::close(null_fd);
    ASSERT_GE(leaked, 200);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto s = write_script(dir / "fds.sh",
                          "#!/bin/sh\nls /proc/$$/fd | sort -n | tr '\\n' ' '\necho\ngrep '^SigBlk' /proc/self/status\n");
    // The mask is put back and the descriptor closed before the next assertion, because a failing
    // ASSERT leaves the function at once.
    auto r = runner::run(s, {}, dir.path(), 5s, {}, std::nullopt);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);
    ASSERT_TRUE(r) << r.error().to_string();
    std::string fds = r->stdout_text.substr(0, r->stdout_text.find('\n'));
    EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
    // A signal mask survives fork and exec, so with SIGUSR1, signal 10, still blocked the line
    // would show 0000000000000200.
    EXPECT_TRUE(r->stdout_text.find("SigBlk:\t0000000000000000") != std::string::npos) << r->stdout_text;
}
