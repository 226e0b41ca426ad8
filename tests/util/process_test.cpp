/*
 * Starts real child processes and checks what they receive, what comes back and how they end.
 * SpawnOptions describes the child; run gives the result in one call, while spawn and collect
 * split it so that a test can note the process id in between. A child that nobody waits for goes
 * to a background reaper, directly or through spawn_detached. The tests change process-wide state
 * such as PATH and the standard descriptors, and restore it before the first assertion that could
 * leave the test early.
 */
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tovra::util;

namespace {

// The stream closes at the end of its statement, so the script is complete and no longer open for
// writing when it is run.
fs::path make_stub(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
}

// The process id keeps test programs that run side by side apart. Within one program a tag gives
// the same path each time.
fs::path temp_dir_path(const std::string& tag) {
    return fs::temp_directory_path() / ("tovra-process-" + tag + "-" + std::to_string(::getpid()));
}

// Empties the folder first, so a second call with the same tag deletes what the first one
// collected. Use temp_dir_path to look into it again.
fs::path temp_dir(const std::string& tag) {
    fs::path d = temp_dir_path(tag);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Nine digits and a newline, 10 bytes in all, the same form that the awk script of the output
// limit test prints.
std::string fmt_line(size_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09zu\n", n);
    return buf;
}

}  // namespace

TEST(Process, FeedsInputAndCollectsOutputOfLargeStreams) {
    // 1 MiB through cat in both directions: more than any pipe buffer.
    std::string big(1 << 20, 'x');
    // Marks at uneven distances (a at 0, j at 997) make a lost or swapped piece visible, which a
    // string of equal letters would hide.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    SpawnOptions o;
    o.argv = {"cat"};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    // Input and output have to move in turns. If all input were written first, cat would block on
    // its full output pipe, stop reading, and neither side would go on.
    auto r = run(o, big);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->status.success());
    EXPECT_EQ(r->stdout_text, big);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
    SpawnOptions o;
    // printf uses its format again for each further argument, so the bars show where one argument
    // ends and the next begins.
    o.argv = {"printf", "%s|", "a b", "$(echo no)", "; rm -rf /", "*"};
    o.pipe_stdout = true;
    auto r = run(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "a b|$(echo no)|; rm -rf /|*|");
}

TEST(Process, EnvironmentOverridesAndRemovals) {
    ::setenv("TOVRA_PROCESS_TEST_DROP", "1", 1);
    SpawnOptions o;
    // `${NAME-unset}` prints the word just when the variable does not exist; an empty one would
    // print nothing. HOME is in neither list and must be inherited.
    o.argv = {"sh", "-c", "printf '%s,%s,%s' \"$LC_ALL\" \"${TOVRA_PROCESS_TEST_DROP-unset}\" \"$HOME\""};
    o.env = {{"LC_ALL", "C.UTF-8"}};
    o.env_remove = {"TOVRA_PROCESS_TEST_DROP"};
    o.pipe_stdout = true;
    auto r = run(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, std::string("C.UTF-8,unset,") + std::getenv("HOME"));
}

TEST(Process, ExitStatusAndSignalAreReported) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "exit 3"};
    auto r = run(o);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(r->status.to_string(), "exit status: 3");

    // `$$` is the shell's own process id, so it ends by signal 15 and has no exit code to report.
    o.argv = {"sh", "-c", "kill -TERM $$"};
    r = run(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status.to_string(), "signal: 15");
}

TEST(Process, MissingProgramFailsWithTheSystemError) {
    SpawnOptions o;
    o.argv = {"/nonexistent/tovra-no-such-tool"};
    auto r = run(o);
    ASSERT_FALSE(r);
    // A program that cannot be started is an error of the call, not the exit status of some child.
    // Error 2 is ENOENT.
    EXPECT_NE(r.error().to_string().find("os error 2"), std::string::npos);
}

TEST(Process, ChildThatExitsBeforeReadingGivesAWriteErrorNotSigpipe) {
    // The child closes its input at once; writing a lot must fail cleanly.
    SpawnOptions o;
    o.argv = {"sh", "-c", "exec 0<&-; exit 0"};
    o.pipe_stdin = true;
    // 4 MiB does not fit in the pipe, so the write cannot finish before the read end is gone. By
    // default SIGPIPE would then end the whole test program.
    auto r = run(o, std::string(4 << 20, 'y'));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("Broken pipe"), std::string::npos);
}

TEST(Process, OnlyStandardDescriptorsReachTheChild) {
    int fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(fd, 3);
    SpawnOptions o;
    o.argv = {"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"};
    o.pipe_stdout = true;
    auto r = run(o);
    ::close(fd);
    ASSERT_TRUE(r);
    // sh itself may open one descriptor for ls's directory listing (3).
    EXPECT_EQ(r->stdout_text.find(" " + std::to_string(fd + 1) + " "), std::string::npos) << r->stdout_text;
    EXPECT_EQ(r->stdout_text.rfind("0 1 2 ", 0), 0u) << r->stdout_text;
}

TEST(ToolRunner, ResolvesNamesOnPathInOrder) {
    fs::path dir = temp_dir("path");
    fs::path first = dir / "first", second = dir / "second";
    make_stub(first, "tovra-stub", "echo first \"$@\"");
    make_stub(second, "tovra-stub", "echo second");
    // Not executable: skipped.
    fs::create_directories(dir / "zero");
    // A file made by a stream has no execute permission, so the search has to pass over it
    // although the name matches and its folder comes first.
    std::ofstream(dir / "zero" / "tovra-stub") << "x";
    std::string list = (dir / "zero").string() + ":" + first.string() + ":" + second.string();
    auto found = find_on_path("tovra-stub", list);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, first / "tovra-stub");
    EXPECT_FALSE(find_on_path("tovra-absent", list));
    // A name with a slash is a path and is not looked up in the list.
    EXPECT_FALSE(find_on_path("a/b", list));

    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    // The old list stays at the end so that other programs are still found.
    std::string old = std::getenv("PATH");
    ::setenv("PATH", (list + ":" + old).c_str(), 1);
    SpawnOptions o;
    o.pipe_stdout = true;
    auto r = run_tool("tovra-stub", {"-x", "y z"}, o);
    auto missing = run_tool("tovra-absent-tool", {}, {});
    ::setenv("PATH", old.c_str(), 1);
    // Checked after PATH is restored: a failed assertion returns at once and would leave the
    // changed PATH to later tests.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "first -x y z\n");
    ASSERT_FALSE(missing);
    fs::remove_all(dir);
}

namespace {

// Polls until `done` holds or 20 s have passed; the answer is the last check.
template <class F>
bool eventually(F&& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool process_gone(pid_t pid) {
    // Gone, or a zombie waiting for someone else (init) to collect it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line reads like `123 (a b) Z`. The name may itself hold spaces and brackets, so the
    // search is for the last bracket; the state letter stands two places after it.
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The kernel keeps at most 15 characters of a thread name; the 12 of `tovra-reaper` fit.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string n;
        std::getline(comm, n);
        names.push_back(n);
    }
    return names;
}

}  // namespace

TEST(Process, TimeLimitKillsTheWholeGroupAndReapsTheChild) {
    // The child leaves a grandchild that holds the output pipe open: the
    // call runs into the limit, and both are gone afterwards.
    SpawnOptions o;
    // exec turns the shell itself into the second sleep, so the child's own process id is the one
    // that gets killed. The first sleep is in the same group and inherits the output pipe; if it
    // survived, the pipe would stay open for 30 seconds.
    o.argv = {"sh", "-c", "sleep 30 & echo $!; exec sleep 30"};
    o.pipe_stdout = true;
    o.new_process_group = true;
    o.time_limit = std::chrono::milliseconds(300);
    auto child = spawn(o);
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    auto r = collect(*child, o);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->stopped);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_FALSE(r->kill_error);
    errno = 0;
    // The process id was noted before collecting. ECHILD says that this process has no such child
    // any more, so it was already waited for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child is reaped";
    EXPECT_EQ(errno, ECHILD);
    // Output written before the limit is kept, so the grandchild's id can be read from it.
    const pid_t grandchild = static_cast<pid_t>(std::stol(r->stdout_text));
    // The grandchild is not ours to wait for. Its end can come a little later, and it may stay a
    // zombie for a while, hence the polling.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));

    // Within the limit nothing is killed.
    o.argv = {"sh", "-c", "echo fine"};
    auto quick = run(o);
    ASSERT_TRUE(quick);
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->stdout_text, "fine\n");
}

TEST(Process, TrippingTheStopTokenEndsTheChild) {
    std::stop_source source;
    fs::path dir = temp_dir("stop");
    fs::path started = dir / "started";
    SpawnOptions o;
    // The argument after the script becomes $0 and the next one $1. The file shows that the child
    // is running, so the stop does not come before the start.
    o.argv = {"sh", "-c", "touch \"$1\"; exec sleep 30", "sh", started.string()};
    o.stop = source.get_token();
    std::thread tripper([&] {
        eventually([&] { return fs::exists(started); });
        source.request_stop();
    });
    auto r = run(o);
    // Joined before the assertions: an early return with the thread still joinable would end the
    // program through std::terminate.
    tripper.join();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    fs::remove_all(dir);
}

TEST(Process, OutputLimitKeepsTheEndOfEachStream) {
    struct Case {
        size_t bytes;
        bool cut;
    };
    for (Case c : {Case{10, false}, Case{1000, false}, Case{1001, true}, Case{5000, true}, Case{300000, true}}) {
        SpawnOptions o;
        // Numbered lines on both streams make the kept end checkable.
        o.argv = {"sh", "-c",
                  "awk 'BEGIN{for(i=0;;i++) printf \"%09d\\n\", i}' | head -c $0 | tee /dev/stderr",
                  std::to_string(c.bytes)};
        o.pipe_stdout = true;
        o.pipe_stderr = true;
        o.output_limit = 1000;
        auto r = run(o);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->stdout_cut, c.cut) << c.bytes;
        EXPECT_EQ(r->stderr_cut, c.cut) << c.bytes;
        EXPECT_EQ(r->stdout_text.size(), std::min<size_t>(c.bytes, 1000)) << c.bytes;
        EXPECT_EQ(r->stdout_text, r->stderr_text);
        // 1001 bytes end after the first digit of a line, so the check of the last full line is
        // for multiples of 10.
        if (c.bytes % 10 == 0) {
            EXPECT_TRUE(r->stdout_text.ends_with(fmt_line(c.bytes / 10 - 1))) << c.bytes;
        }
    }
}

TEST(Process, NullOutputKeepsABackgroundProcessOffTheCallersPipes) {
    // Like a clipboard tool that forks to serve the selection: with its
    // output on /dev/null, our pipe ends when the direct child exits.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The originals are saved because the pipe takes their place on 1 and 2. Those copies do not
    // close on exec, so a child without the null options would inherit the write end.
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    SpawnOptions o;
    o.argv = {"sh", "-c", "sleep 30 & echo $! > \"$0\"", (temp_dir("null") / "pid").string()};
    o.null_stdout = true;
    o.null_stderr = true;
    auto r = run(o);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(fds[1]);
    // By now the real output is back, so a failure message reaches the terminal and not the pipe.
    ASSERT_TRUE(r);
    char buf[16];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // 0 means end of file. The read end is non-blocking, so if the background process still held
    // the pipe, the read would fail at once instead of hanging.
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 0) << "nothing holds the write end";
    ::close(fds[0]);
    std::ifstream in(temp_dir_path("null") / "pid");
    long background = 0;
    in >> background;
    EXPECT_GT(background, 0);
    // The check matters: process id 0 would send the signal to the test's own process group.
    if (background > 0) ::kill(static_cast<pid_t>(background), SIGKILL);
    fs::remove_all(temp_dir_path("null"));
}

TEST(Process, TheReaperCollectsChildrenNobodyWaitsFor) {
    SpawnOptions o;
    o.argv = {"sh", "-c", "exit 0"};
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        auto child = spawn(o);
        ASSERT_TRUE(child);
        pids.push_back(child->pid());
        reap_in_background(std::move(*child));
    }
    EXPECT_TRUE(eventually([] { return reaper_pending() == 0; }));
    for (pid_t pid : pids) {
        // process_gone also accepts a zombie, so the missing /proc entry is what proves that the
        // child was collected.
        EXPECT_TRUE(process_gone(pid) && !fs::exists("/proc/" + std::to_string(pid))) << "no zombie " << pid;
    }
    auto names = thread_names();
    // Three children were handed over, yet one thread serves them all.
    EXPECT_EQ(std::count(names.begin(), names.end(), "tovra-reaper"), 1);

    // A child it waits for does not stop it from collecting later ones.
    o.argv = {"sleep", "30"};
    auto slow = spawn(o);
    ASSERT_TRUE(slow);
    // Noted before the child is moved to the reaper, because the test still has to kill it.
    const pid_t slow_pid = slow->pid();
    reap_in_background(std::move(*slow));
    o.argv = {"sh", "-c", "exit 0"};
    auto quick = spawn(o);
    ASSERT_TRUE(quick);
    const pid_t quick_pid = quick->pid();
    reap_in_background(std::move(*quick));
    // The one left is the sleeping child. A reaper that blocked on it would leave the quick one
    // behind as a zombie and the count at 2.
    EXPECT_TRUE(eventually([] { return reaper_pending() == 1; }));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(quick_pid)));
    ::kill(slow_pid, SIGKILL);
    EXPECT_TRUE(eventually([] { return reaper_pending() == 0; }));
}

// A detached child leads a session of its own, has /dev/null as standard
// input (read) and output and error (write), holds none of the descriptors
// we have open without close-on-exec (a file, both ends of a pipe), even when
// pipes were asked for, and is collected once it ends.
TEST(Process, DetachedChildLeadsItsSessionWithNullStreamsAndIsReaped) {
    const fs::path dir = temp_dir("detached");
    const fs::path report = dir / "report.txt";
    const int file_fd = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC on purpose
    int pipe_fds[2] = {-1, -1};
    ASSERT_GE(file_fd, 3);
    ASSERT_EQ(::pipe(pipe_fds), 0);
    SpawnOptions o;
    o.argv = {TOVRA_SPAWN_PROBE, report.string()};
    o.pipe_stdout = true;  // overridden: nobody would read it
    auto pid = spawn_detached(o);
    ::close(file_fd);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(pid) << pid.error().to_string();
    ASSERT_TRUE(eventually([&] { return fs::exists(report); }));
    std::ifstream in(report);
    std::map<std::string, std::string> got;
    // The probe's report is a list of words in pairs, key and value. A key it did not write reads
    // as an empty string below and fails its comparison.
    for (std::string key, value; in >> key >> value;) got[key] = value;
    EXPECT_EQ(got["pid"], std::to_string(*pid));
    EXPECT_EQ(got["session_leader"], "yes");
    EXPECT_EQ(got["group_leader"], "yes");
    // The child's session must not be the one this test runs in.
    EXPECT_NE(::getsid(0), *pid);
    EXPECT_EQ(got["fd0"], "null-r");
    EXPECT_EQ(got["fd1"], "null-w");
    EXPECT_EQ(got["fd2"], "null-w");
    EXPECT_EQ(got["others"], "none");
    // Reaped: no zombie stays behind, and the reaper lets go of it.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
    EXPECT_TRUE(eventually([] { return reaper_pending() == 0; }));
    fs::remove_all(dir);
}
