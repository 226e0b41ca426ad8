#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "trace/trace.hpp"

using namespace tovra;

namespace {

// Runs fn in a forked child whose standard error goes into a pipe; returns
// what the child wrote. The child's environment is changed only there, so
// every case sees its own first call of trace::log.
std::string stderr_of_child(const std::function<void()>& fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        fn();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

}  // namespace

TEST(TraceFormat, PadsToSixColumnsAndGrowsBeyond) {
    EXPECT_EQ(trace::format_line(0, "show"), "trace +     0ms show\n");
    EXPECT_EQ(trace::format_line(123456, "x"), "trace +123456ms x\n");
    // 1,000 seconds and more: the field grows instead of being cut.
    EXPECT_EQ(trace::format_line(1'000'000, "late"), "trace +1000000ms late\n");
    EXPECT_EQ(trace::format_line(5, ""), "trace +     5ms \n");
}

TEST(TraceLog, EmptyValueEnablesAndFirstLineShowsZero) {
    std::string err = stderr_of_child([] {
        setenv("TOVRA_TRACE", "", 1);
        trace::log("first");
        usleep(30'000);
        trace::log("");
    });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, std::regex("trace \\+     0ms first\ntrace \\+ *([0-9]+)ms \n"))) << err;
    EXPECT_GE(std::stoi(m[1]), 30);
}

TEST(TraceLog, AbsentVariableWritesNothingAndLaterSettingIsIgnored) {
    std::string err = stderr_of_child([] {
        unsetenv("TOVRA_TRACE");
        trace::log("off");
        setenv("TOVRA_TRACE", "1", 1);  // decided at the first call already
        trace::log("still off");
        if (trace::enabled()) _exit(3);
    });
    EXPECT_EQ(err, "");
}

TEST(TraceLog, UnsettingAfterFirstCallKeepsTracing) {
    std::string err = stderr_of_child([] {
        setenv("TOVRA_TRACE", "yes", 1);
        trace::log("a");
        unsetenv("TOVRA_TRACE");
        trace::log("b");
    });
    EXPECT_TRUE(std::regex_match(err, std::regex("trace \\+ +0ms a\ntrace \\+ +[0-9]+ms b\n"))) << err;
}
