#pragma once
// Hostile files in place of the files readers take from outside (a named pipe,
// a link to /dev/zero, an oversized file, a link loop), and a way to call a
// reader on them that can neither hang the suite nor take the machine's
// memory: the call runs in a forked child with a time limit and a cap on its
// address space, and reports back a line of text.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovra::test {

enum class Hazard { Fifo, DevZero, Oversized, LinkLoop };

inline const std::vector<Hazard>& all_hazards() {
    static const std::vector<Hazard> all{Hazard::Fifo, Hazard::DevZero, Hazard::Oversized, Hazard::LinkLoop};
    return all;
}

inline const char* hazard_name(Hazard h) {
    switch (h) {
        case Hazard::Fifo: return "a named pipe";
        case Hazard::DevZero: return "a link to /dev/zero";
        case Hazard::Oversized: return "an oversized file";
        case Hazard::LinkLoop: return "a link loop";
    }
    return "?";
}

// Puts the hazard at `path` (its folder is created). The oversized file is
// sparse: `oversize` bytes that take no disk space, beginning with `head`.
inline void place_hazard(Hazard h, const std::filesystem::path& path, uint64_t oversize = 2ull << 30,
                         const std::string& head = "") {
    std::filesystem::create_directories(path.parent_path());
    std::error_code ec;
    std::filesystem::remove(path, ec);
    switch (h) {
        case Hazard::Fifo: ::mkfifo(path.c_str(), 0600); break;
        case Hazard::DevZero: std::filesystem::create_symlink("/dev/zero", path, ec); break;
        case Hazard::Oversized: {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (!head.empty()) (void)!::write(fd, head.data(), head.size());
                (void)!::ftruncate(fd, static_cast<off_t>(oversize));
                ::close(fd);
            }
            break;
        }
        case Hazard::LinkLoop: {
            // path -> path.loop -> path
            std::filesystem::path other = path;
            other += ".loop";
            std::filesystem::remove(other, ec);
            std::filesystem::create_symlink(other.filename(), path, ec);
            std::filesystem::create_symlink(path.filename(), other, ec);
            break;
        }
    }
}

struct IsolatedRun {
    bool finished = false;  // returned within the limit (not killed, no crash)
    std::string text;       // what the call returned
    std::string why;        // what went wrong otherwise
};

// Runs `call` in a forked child that may use at most `memory` more bytes of
// address space than the parent has now, and is killed after `limit`.
inline IsolatedRun run_isolated(const std::function<std::string()>& call,
                                std::chrono::seconds limit = std::chrono::seconds(30),
                                uint64_t memory = 1ull << 30) {
    IsolatedRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.why = "pipe failed";
        return run;
    }
    uint64_t current = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(f, "%lu", &pages) == 1) current = static_cast<uint64_t>(pages) * ::sysconf(_SC_PAGESIZE);
        std::fclose(f);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rlimit cap{current + memory, current + memory};
        ::setrlimit(RLIMIT_AS, &cap);
        std::string out;
        try {
            out = call();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        run.why = "fork failed";
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timed_out)
        run.why = "still running after the time limit (killed)";
    else if (WIFSIGNALED(status))
        run.why = "died of signal " + std::to_string(WTERMSIG(status));
    else
        run.finished = true;
    return run;
}

}  // namespace tovra::test
