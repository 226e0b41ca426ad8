#include "util/process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tovra::util;

namespace {

fs::path make_stub(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
}

fs::path temp_dir(const std::string& tag) {
    fs::path d = fs::temp_directory_path() / ("tovra-process-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(Process, FeedsInputAndCollectsOutputOfLargeStreams) {
    // 1 MiB through cat in both directions: more than any pipe buffer.
    std::string big(1 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    SpawnOptions o;
    o.argv = {"cat"};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    auto r = run(o, big);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->status.success());
    EXPECT_EQ(r->stdout_text, big);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
    SpawnOptions o;
    o.argv = {"printf", "%s|", "a b", "$(echo no)", "; rm -rf /", "*"};
    o.pipe_stdout = true;
    auto r = run(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "a b|$(echo no)|; rm -rf /|*|");
}

TEST(Process, EnvironmentOverridesAndRemovals) {
    ::setenv("TOVRA_PROCESS_TEST_DROP", "1", 1);
    SpawnOptions o;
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
    EXPECT_NE(r.error().to_string().find("os error 2"), std::string::npos);
}

TEST(Process, ChildThatExitsBeforeReadingGivesAWriteErrorNotSigpipe) {
    // The child closes its input at once; writing a lot must fail cleanly.
    SpawnOptions o;
    o.argv = {"sh", "-c", "exec 0<&-; exit 0"};
    o.pipe_stdin = true;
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
    std::ofstream(dir / "zero" / "tovra-stub") << "x";
    std::string list = (dir / "zero").string() + ":" + first.string() + ":" + second.string();
    auto found = find_on_path("tovra-stub", list);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, first / "tovra-stub");
    EXPECT_FALSE(find_on_path("tovra-absent", list));
    EXPECT_FALSE(find_on_path("a/b", list));

    std::string old = std::getenv("PATH");
    ::setenv("PATH", (list + ":" + old).c_str(), 1);
    SpawnOptions o;
    o.pipe_stdout = true;
    auto r = run_tool("tovra-stub", {"-x", "y z"}, o);
    auto missing = run_tool("tovra-absent-tool", {}, {});
    ::setenv("PATH", old.c_str(), 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "first -x y z\n");
    ASSERT_FALSE(missing);
    fs::remove_all(dir);
}
