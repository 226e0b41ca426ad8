#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/lang.hpp"

extern char** environ;

namespace tovra::util {

std::string ExitStatus::to_string() const {
    if (signal != 0) return "signal: " + std::to_string(signal);
    return "exit status: " + std::to_string(code);
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        std::string_view key = kv.substr(0, eq == std::string_view::npos ? kv.size() : eq);
        bool drop = o.env.count(std::string(key)) > 0;
        for (const auto& r : o.env_remove)
            if (r == key) drop = true;
        if (!drop) out.emplace_back(kv);
    }
    for (const auto& [k, v] : o.env) out.push_back(k + "=" + v);
    return out;
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), stdin_fd_(o.stdin_fd_), stdout_fd_(o.stdout_fd_), stderr_fd_(o.stderr_fd_) {
    o.stderr_fd_ = -1;
    o.pid_ = -1;
    o.stdin_fd_ = -1;
    o.stdout_fd_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
        close_fd(stderr_fd_);
        pid_ = o.pid_;
        stdin_fd_ = o.stdin_fd_;
        stdout_fd_ = o.stdout_fd_;
        stderr_fd_ = o.stderr_fd_;
        o.stderr_fd_ = -1;
        o.pid_ = -1;
        o.stdin_fd_ = -1;
        o.stdout_fd_ = -1;
    }
    return *this;
}

Child::~Child() {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

Status Child::write_stdin(std::string_view data) {
    if (stdin_fd_ < 0) return fail(errno_error(EBADF));
    while (!data.empty()) {
        ssize_t n = ::write(stdin_fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) return fail(Error("failed to write whole buffer (write zero)"));
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void Child::close_stdin() { close_fd(stdin_fd_); }

Result<std::string> Child::read_stdout() {
    std::string out;
    if (stdout_fd_ < 0) return out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close_fd(stdout_fd_);
    return out;
}

Result<size_t> Child::read_stdout_some(std::span<char> buf) {
    if (stdout_fd_ < 0) return size_t{0};
    for (;;) {
        ssize_t n = ::read(stdout_fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return fail(errno_error(errno));
    }
}

void Child::close_stdout() { close_fd(stdout_fd_); }

Result<ExitStatus> Child::wait() {
    if (pid_ < 0) return fail(errno_error(ECHILD));
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        break;
    }
    pid_ = -1;
    ExitStatus es;
    if (WIFEXITED(st)) es.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) es.signal = WTERMSIG(st);
    return es;
}

Result<Child> spawn(const SpawnOptions& o) {
    ignore_sigpipe();
    if (o.argv.empty()) return fail(errno_error(EINVAL));

    std::filesystem::path program = o.argv[0];
    if (o.argv[0].find('/') == std::string::npos) {
        auto found = find_program(o.argv[0]);
        if (!found) return fail(errno_error(ENOENT));
        program = *found;
    }

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]})
            close_fd(*fd);
    };
    if (o.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        cleanup();
        return fail(errno_error(e));
    }
    if (o.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        cleanup();
        return fail(errno_error(e));
    }

    if (o.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        cleanup();
        return fail(errno_error(e));
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (o.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else if (o.null_stdin) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (o.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    if (o.pipe_stderr) posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    else if (o.null_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
    // Nothing but 0, 1 and 2 reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (o.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment(o);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        cleanup();
        return fail(errno_error(rc));
    }

    Child child;
    child.pid_ = pid;
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    child.stdin_fd_ = in_pipe[1];
    child.stdout_fd_ = out_pipe[0];
    child.stderr_fd_ = err_pipe[0];
    in_pipe[1] = -1;
    out_pipe[0] = -1;
    err_pipe[0] = -1;
    return child;
}

Result<ProcessOutput> run(const SpawnOptions& options, std::string_view input) {
    auto started = spawn(options);
    if (!started) return fail(started.error());
    Child child = std::move(*started);
    ProcessOutput out;
    Error failure;
    bool failed = false;
    // Standard error is drained on a thread of its own, so a child that
    // fills it while we feed or read the other pipes never blocks.
    std::thread err_reader;
    if (child.has_stderr()) {
        int fd = child.stderr_fd_;
        child.stderr_fd_ = -1;
        err_reader = std::thread([fd, &out] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                out.stderr_text.append(buf, static_cast<size_t>(n));
            }
            ::close(fd);
        });
    }

    if (child.has_stdin() && child.has_stdout()) {
        // Feed and drain together, so neither side blocks on a full pipe.
        int in_fd = child.stdin_fd_, out_fd = child.stdout_fd_;
        ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
        bool in_open = true;
        if (input.empty()) {
            child.close_stdin();
            in_open = false;
        }
        char buf[8192];
        bool out_open = true;
        while (in_open || out_open) {
            pollfd fds[2];
            int nfds = 0;
            int in_idx = -1, out_idx = -1;
            if (in_open) { fds[nfds] = {child.stdin_fd_, POLLOUT, 0}; in_idx = nfds++; }
            if (out_open) { fds[nfds] = {out_fd, POLLIN, 0}; out_idx = nfds++; }
            int r = ::poll(fds, nfds, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                failure = errno_error(errno);
                failed = true;
                break;
            }
            if (in_idx >= 0 && fds[in_idx].revents) {
                ssize_t n = ::write(child.stdin_fd_, input.data(), input.size());
                if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    failure = errno_error(errno);
                    failed = true;
                    child.close_stdin();
                    in_open = false;
                } else if (n == 0) {
                    failure = Error("failed to write whole buffer (write zero)");
                    failed = true;
                    child.close_stdin();
                    in_open = false;
                } else if (n > 0) {
                    input.remove_prefix(static_cast<size_t>(n));
                    if (input.empty()) {
                        child.close_stdin();
                        in_open = false;
                    }
                }
            }
            if (out_idx >= 0 && fds[out_idx].revents) {
                ssize_t n = ::read(out_fd, buf, sizeof buf);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    failure = errno_error(errno);
                    failed = true;
                    out_open = false;
                } else if (n == 0) {
                    out_open = false;
                } else {
                    out.stdout_text.append(buf, static_cast<size_t>(n));
                }
            }
        }
        (void)in_fd;
    } else {
        if (child.has_stdin()) {
            auto w = child.write_stdin(input);
            if (!w) {
                failure = w.error();
                failed = true;
            }
            child.close_stdin();
        }
        if (child.has_stdout()) {
            auto r = child.read_stdout();
            if (r) out.stdout_text = std::move(*r);
            else if (!failed) {
                failure = r.error();
                failed = true;
            }
        }
    }
    auto status = child.wait();
    if (err_reader.joinable()) err_reader.join();
    if (!status) return fail(status.error());
    if (failed) return fail(failure);
    out.status = *status;
    return out;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    while (start <= path_list.size()) {
        size_t end = path_list.find(':', start);
        if (end == std::string_view::npos) end = path_list.size();
        std::string_view dir = path_list.substr(start, end - start);
        std::filesystem::path candidate = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
        candidate /= std::string(name);
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    return find_on_path(name, path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

Result<ProcessOutput> run_tool(std::string_view name, const std::vector<std::string>& args, SpawnOptions options,
                               std::string_view input) {
    auto program = find_program(name);
    if (!program) return fail(trf("找不到命令 {}", "Command not found: {}", name));
    options.argv.clear();
    options.argv.push_back(program->string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return run(options, input);
}

}  // namespace tovra::util
