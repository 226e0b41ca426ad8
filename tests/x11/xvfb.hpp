#pragma once
// A private X server for one test: Xvfb on a free display (-displayfd),
// stopped when the object goes; plus child-process helpers the X11 tests share.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tovra_test/support.hpp"

// Xlib last: it defines Status as a macro, so a test includes this header
// after the project's own and undefines Status after its X headers.
#include <X11/Xlib.h>

extern char** environ;

namespace tovra::test::x11 {

using namespace std::chrono_literals;

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts a child with the environment `env` added to ours; output to files.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err, int keep_fd = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, 3);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = false;
        for (const auto& add : env)
            if (kv.substr(0, kv.find('=')) == add.substr(0, add.find('='))) replaced = true;
        if (!replaced) envs.push_back(kv);
    }
    for (const auto& add : env)
        if (add.find('=') != std::string::npos) envs.push_back(add);  // "NAME" alone: removed
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for the child; -1 when it was still running after `limit` (then killed).
inline int wait_for(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class Xvfb {
public:
    // One X screen per size ("WxHxD"), numbered from 0; `options` are further
    // server options (such as "-wr", a white root window).
    explicit Xvfb(const std::vector<std::string>& screens = {"1280x800x24"},
                  const std::vector<std::string>& options = {})
        : dir_("tovra-xvfb") {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3"};
        for (size_t i = 0; i < screens.size(); ++i) {
            argv.push_back("-screen");
            argv.push_back(std::to_string(i));
            argv.push_back(screens[i]);
        }
        argv.insert(argv.end(), options.begin(), options.end());
        for (const char* a : {"-nolisten", "tcp", "-noreset"}) argv.push_back(a);
        pid_ = spawn(argv, {}, (dir_ / "xvfb.out").string(), (dir_ / "xvfb.err").string(), fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto end = std::chrono::steady_clock::now() + 15s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            if (poll(&p, 1, 100) > 0) {
                char buf[16];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                number.append(buf, static_cast<size_t>(n));
                if (number.find('\n') != std::string::npos) break;
            }
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (wait_for(pid_, 5s) == -1) waitpid(pid_, nullptr, WNOHANG);
        }
    }
    // Empty when the server did not come up.
    const std::string& display() const { return display_; }
    std::string log() const { return slurp(dir_ / "xvfb.err"); }
    pid_t pid() const { return pid_; }

private:
    tovra::test::TempDir dir_;
    pid_t pid_ = -1;
    std::string display_;
};

#define REQUIRE_XVFB(x)                                                                                    \
    ASSERT_FALSE((x).display().empty()) << "Xvfb did not start (is the xvfb package installed?): " << (x).log()

struct Conn {
    Display* d;
    explicit Conn(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~Conn() {
        if (d) XCloseDisplay(d);
    }
};

}  // namespace tovra::test::x11
