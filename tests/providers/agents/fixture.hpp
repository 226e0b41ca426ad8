#pragma once
// Files, real child processes and a helper to wait for a condition.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "util/process.hpp"

namespace agents_test {

inline void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << text;
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A child process that lives until the object dies.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        tovra::util::SpawnOptions o;
        o.argv = std::move(argv);
        o.null_stdin = true;
        auto c = tovra::util::spawn(o);
        if (c) child_ = std::move(*c);
    }
    Child(Child&& o) noexcept : child_(std::move(o.child_)), ended_(o.ended_) {}
    ~Child() {
        if (child_.pid() > 0 && !ended_) {
            ::kill(child_.pid(), SIGKILL);
            (void)child_.wait();
        }
    }
    pid_t pid() const { return child_.pid(); }
    void end() {
        if (ended_ || child_.pid() <= 0) return;
        ::kill(child_.pid(), SIGKILL);
        (void)child_.wait();
        ended_ = true;
    }

private:
    tovra::util::Child child_;
    bool ended_ = false;
};

// A child holding an exclusive flock on the file (as a Codex writer does).
inline Child lock_holder(const std::filesystem::path& file) {
    return Child({"/bin/sh", "-c", "exec 9>>\"$0\"; flock -x 9; exec sleep 600", file.string()});
}

}  // namespace agents_test
