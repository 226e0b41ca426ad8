/*
 * Starts child processes with posix_spawn, exchanges data with them through pipes and takes their
 * exit statuses. run() calls spawn(), which returns a Child owning our pipe ends, then collect(),
 * a poll loop that writes input, reads both outputs and watches for exit, stop and deadline
 * together. Once a status has been taken the Child's pid becomes -1, so a later kill or wait fails
 * instead of reaching a reused pid. Children that run on are passed to the Reaper, whose detached
 * thread shares a mutex-guarded list with its callers.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/lang.hpp"
#include "util/thread.hpp"

extern char** environ;

namespace tovra::util {

std::string ExitStatus::to_string() const {
    // The signal is tested first because code stays 0 for a child that a signal ended.
    if (signal != 0) return "signal: " + std::to_string(signal);
    return "exit status: " + std::to_string(code);
}

void ignore_sigpipe() {
    // Children may be started from several threads; the flag lets one of them set the disposition
    // while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// Closes the descriptor and resets the caller's variable to -1, so a second call on the same
// variable does nothing. The cleanup paths below rely on this and call it without checking.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Builds the child's "KEY=value" list: inherited entries that are neither replaced nor removed,
// then those of o.env. With A=1 and B=2 inherited, env {A: 3} and env_remove {B}, the result is
// just "A=3". A name in both env and env_remove ends up set, since env is appended last.
std::vector<std::string> child_environment(const SpawnOptions& o) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        // An entry without '=' counts as a key as a whole.
        std::string_view key = kv.substr(0, eq == std::string_view::npos ? kv.size() : eq);
        bool drop = o.env.count(std::string(key)) > 0;
        for (const auto& r : o.env_remove)
            if (r == key) drop = true;
        if (!drop) out.emplace_back(kv);
    }
    for (const auto& [k, v] : o.env) out.push_back(k + "=" + v);
    return out;
}

// Directories can carry the execute bit too, so the type is checked as well; stat follows symbolic
// links, so a link to a program counts.
bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has no pidfd (callers then poll with a short timeout).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Splits a waitpid status into the two fields: an exit with 3 gives code 3 and signal 0, a death
// by SIGKILL gives code 0 and signal 9. A zero code alone therefore does not mean success.
ExitStatus decode_status(int st) {
    ExitStatus es;
    if (WIFEXITED(st)) es.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) es.signal = WTERMSIG(st);
    return es;
}

// The existing flags are read first and kept. collect() needs this on its pipe ends, as it reads
// and writes until the pipe would block.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One captured stream: appended to, cut back to the limit from the front.
struct Capture {
    // Owned by the capture; -1 when the stream was not piped or has ended.
    int fd = -1;
    // This pointer and the two below refer to fields of collect()'s ProcessOutput, which must
    // outlive the capture.
    std::string* text = nullptr;
    bool* cut = nullptr;
    std::optional<Error>* error = nullptr;
    size_t limit = 0;

    // Cuts the text to its last `limit` bytes, but not before it is longer than `keep`. With a
    // limit of 100 and keep 200, 150 bytes stay as they are, while 250 lose the first 150. Passing
    // twice the limit while reading saves moving the text after every small read; the final call
    // passes the limit itself.
    void trim(size_t keep) {
        if (limit == 0 || text->size() <= keep) return;
        text->erase(0, text->size() - limit);
        *cut = true;
    }
    // Reads what is there; false once the stream has ended.
    bool drain() {
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text->append(buf, static_cast<size_t>(n));
                trim(2 * limit);
                continue;
            }
            // The descriptor must be non-blocking: EAGAIN is what ends the loop while the writer
            // is still there.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            // The end of the stream (0) leaves the error unset; a real failure is recorded, and
            // both close the descriptor so that it is not polled again.
            if (n < 0) *error = errno_error(errno);
            close_fd(fd);
            return false;
        }
    }
};

}  // namespace

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), stdin_fd_(o.stdin_fd_), stdout_fd_(o.stdout_fd_), stderr_fd_(o.stderr_fd_),
      group_leader_(o.group_leader_) {
    // The source gives up pid and descriptors, so its destructor cannot close what the new object
    // now owns.
    o.stderr_fd_ = -1;
    o.pid_ = -1;
    o.stdin_fd_ = -1;
    o.stdout_fd_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
    // Without this test a self-move would close the pipes it is about to keep. The process held
    // before is, as in the destructor, neither killed nor waited for.
    if (this != &o) {
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
        close_fd(stderr_fd_);
        pid_ = o.pid_;
        group_leader_ = o.group_leader_;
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

// Blocks while the pipe is full. If the child can fill its own output pipe before it has read
// everything, use collect(), which serves both directions in turn.
Status Child::write_stdin(std::string_view data) {
    if (stdin_fd_ < 0) return fail(errno_error(EBADF));
    while (!data.empty()) {
        ssize_t n = ::write(stdin_fd_, data.data(), data.size());
        if (n < 0) {
            // Nothing was written in this case, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) return fail(Error("failed to write whole buffer (write zero)"));
        // A write may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void Child::close_stdin() { close_fd(stdin_fd_); }

Result<std::string> Child::read_stdout() {
    std::string out;
    // Without a pipe, or after a previous full read, the result is an empty string and not an
    // error.
    if (stdout_fd_ < 0) return out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        // The end comes when the last holder of the write end closes it, which can be a descendant
        // that outlives the child.
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close_fd(stdout_fd_);
    return out;
}

// An empty buffer also gives 0, which looks like the end of the output, so pass at least one byte
// of room. The descriptor stays open after the end.
Result<size_t> Child::read_stdout_some(std::span<char> buf) {
    if (stdout_fd_ < 0) return size_t{0};
    for (;;) {
        ssize_t n = ::read(stdout_fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return fail(errno_error(errno));
    }
}

// Three results are possible: none when the time ran out, 0 at the end of the output, otherwise
// the number of bytes read.
Result<std::optional<size_t>> Child::read_stdout_for(std::span<char> buf, std::chrono::milliseconds timeout) {
    if (stdout_fd_ < 0) return std::optional<size_t>(0);
    pollfd p{stdout_fd_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(errno_error(errno));
        if (r == 0) return std::optional<size_t>();
        break;
    }
    // A closed write end also wakes poll, and this read then returns 0 at once.
    auto n = read_stdout_some(buf);
    if (!n) return fail(n.error());
    return std::optional<size_t>(*n);
}

void Child::close_stdout() { close_fd(stdout_fd_); }

Status Child::kill(int sig) const {
    // After the child has been reaped this gives ESRCH, the error the system gives for a process
    // that is gone.
    if (pid_ < 0) return fail(errno_error(ESRCH));
    // The group's id equals the leader's pid, because spawn() makes the child lead its own group
    // or session.
    int r = group_leader_ ? ::killpg(pid_, sig) : ::kill(pid_, sig);
    if (r != 0) return fail(errno_error(errno));
    return {};
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (pid_ < 0) return fail(errno_error(ECHILD));
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (r == 0) return std::optional<ExitStatus>();
        break;
    }
    // The kernel may give the pid to another process from here on, so it is forgotten at once; a
    // second wait gets ECHILD.
    pid_ = -1;
    return std::optional<ExitStatus>(decode_status(st));
}

Result<ExitStatus> Child::wait() {
    if (pid_ < 0) return fail(errno_error(ECHILD));
    int st = 0;
    // With no flags waitpid blocks until the child ends, so zero is not a possible result here as
    // it is in try_wait().
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        break;
    }
    pid_ = -1;
    return decode_status(st);
}

Result<Child> spawn(const SpawnOptions& o) {
    // Done before the pipes exist, so that no write to a child can raise the signal.
    ignore_sigpipe();
    if (o.argv.empty()) return fail(errno_error(EINVAL));

    std::filesystem::path program = o.argv[0];
    // posix_spawn itself does not search PATH. The lookup uses our own PATH, not one set in o.env,
    // and the child still sees argv[0] as it was given.
    if (o.argv[0].find('/') == std::string::npos) {
        auto found = find_program(o.argv[0]);
        if (!found) return fail(errno_error(ENOENT));
        program = *found;
    }

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Closes whatever pipe ends are open at that point; those not created yet are -1 and are
    // skipped.
    auto cleanup = [&] {
        for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]})
            close_fd(*fd);
    };
    // O_CLOEXEC keeps our ends out of programs that other threads start at the same moment. The
    // dup2 actions below give the child copies on 0, 1 and 2 without that flag.
    if (o.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        // Closing descriptors can change errno, so it is saved before the cleanup.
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
    // File actions run in the child in the order they are added. A pipe wins over /dev/null, and
    // with neither the descriptor is inherited.
    if (o.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else if (o.null_stdin) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (o.pipe_stdout) posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    else if (o.null_stdout) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (o.pipe_stderr) posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    else if (o.null_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
    // Nothing but 0, 1 and 2 reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would start with
    // SIGPIPE ignored as we do.
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    // The empty mask keeps signals blocked in the calling thread from staying blocked in the
    // child.
    sigemptyset(&mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A session leader leads its group already (setpgid would fail on it).
    if (o.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (o.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group with the child's own pid as its id, which Child::kill() counts
        // on.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    // The pointers refer to the strings in o.argv, which must stay unchanged until posix_spawn
    // returns. The null at the end terminates the list.
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Must be complete before pointers into it are taken and must live until the spawn, as envp
    // only borrows its strings.
    std::vector<std::string> env_strings = child_environment(o);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        cleanup();
        return fail(errno_error(rc));
    }

    Child child;
    child.pid_ = pid;
    child.group_leader_ = o.new_process_group || o.new_session;
    // The child's ends must be closed here: while we held the write end of its output we would not
    // see that output end, and while we held the read end of its input a write would not fail
    // after its exit.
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

// Each pass of the loop takes the exit status if there is one, checks for completion, stop and
// deadline in that order, then polls whatever is still open. The child must be started and not yet
// reaped, and afterwards its pipes are closed.
Result<ProcessOutput> collect(Child& child, const SpawnOptions& options, std::string_view input) {
    ProcessOutput out;
    // A limit beyond a century is none: the deadline must stay representable.
    constexpr std::chrono::nanoseconds CENTURY = std::chrono::hours(24 * 365 * 100);
    // A century is about 3.15e18 ns and a signed 64-bit count ends near 9.22e18, so adding it to
    // the clock's present value still fits.
    const bool limited = options.time_limit.has_value() && *options.time_limit < CENTURY;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              limited ? *options.time_limit : std::chrono::nanoseconds(0));

    Capture streams[2];
    // The descriptors move from the child into the captures, so that they have one owner.
    streams[0] = {std::exchange(child.stdout_fd_, -1), &out.stdout_text, &out.stdout_cut, &out.stdout_error,
                  options.output_limit};
    streams[1] = {std::exchange(child.stderr_fd_, -1), &out.stderr_text, &out.stderr_cut, &out.stderr_error,
                  options.output_limit};
    for (auto& c : streams)
        if (c.fd >= 0) set_nonblocking(c.fd);
    if (child.stdin_fd_ >= 0) {
        // With nothing to send, the pipe is closed right away so that a child reading its input
        // sees the end instead of waiting.
        if (input.empty()) child.close_stdin();
        else set_nonblocking(child.stdin_fd_);
    }

    // Wakes the poll below when the stop token is tripped.
    int wake = -1;
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    if (options.stop.stop_possible()) {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The callback runs on the thread that requests the stop, or right here if that has
        // already happened. It just raises the counter; the loop acts on it.
        if (wake >= 0)
            on_stop.emplace(options.stop, std::function<void()>([wake] {
                                uint64_t one = 1;
                                (void)!::write(wake, &one, sizeof one);
                            }));
    }
    int pidfd = open_pidfd(child.pid_);
    std::optional<int> raw_status;
    bool killed = false;

    auto kill_child = [&] {
        // The signal is sent at most once, however many paths ask for it.
        if (killed) return;
        killed = true;
        if (auto k = child.kill(SIGKILL); !k && k.error() != errno_error(ESRCH)) out.kill_error = k.error();
    };
    // Stores the raw status but leaves child.pid_ set: the child may have ended while descendants
    // still hold its pipes, and kill_child() then needs the id to reach the group.
    auto try_reap = [&]() -> Status {
        if (raw_status) return {};
        int st = 0;
        for (;;) {
            pid_t r = ::waitpid(child.pid_, &st, WNOHANG);
            if (r == child.pid_) {
                raw_status = st;
                return {};
            }
            if (r == 0) return {};
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
    };
    auto finish = [&] {
        close_fd(wake);
        close_fd(pidfd);
        for (auto& c : streams) close_fd(c.fd);
        child.close_stdin();
    };

    // Writes what the input pipe takes now.
    auto feed = [&] {
        while (child.stdin_fd_ >= 0) {
            ssize_t w = ::write(child.stdin_fd_, input.data(), input.size());
            if (w > 0) {
                input.remove_prefix(static_cast<size_t>(w));
                if (input.empty()) child.close_stdin();
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            // The pipe is full; the next poll tells when there is room again.
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // Commonly EPIPE, when the child has closed its input. It is recorded and the input
            // dropped, but collecting the output goes on.
            out.stdin_error = w == 0 ? Error("failed to write whole buffer (write zero)") : errno_error(errno);
            child.close_stdin();
        }
    };

    for (;;) {
        if (auto r = try_reap(); !r) {
            // Waiting failed: leave nothing running past the call.
            kill_child();
            finish();
            child.pid_ = -1;
            return fail(r.error());
        }
        const bool open_streams = streams[0].fd >= 0 || streams[1].fd >= 0;
        // Both conditions are needed: output can still sit in the pipes after the exit, and a
        // child can close its outputs long before it ends. Being tested first, a finished child is
        // not reported as stopped or timed out.
        if (raw_status && !open_streams) {
            // The child has ended: what its input still takes is written
            // (a closed input is an error as it would be while it ran), the
            // rest dropped.
            feed();
            break;
        }
        if (options.stop.stop_requested()) {
            out.stopped = true;
            break;
        }
        int timeout_ms = -1;
        if (limited) {
            // Rounded up, so that 0.4 ms left means waiting 1 ms rather than polling with 0 in a
            // busy loop until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                out.timed_out = true;
                break;
            }
            // The cap keeps the value within an int; a longer wait just takes several passes, each
            // computing the rest anew.
            timeout_ms = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
        }
        // Without a pidfd the exit is noticed by asking every 10 ms.
        if (!raw_status && pidfd < 0) timeout_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
        // Without the eventfd a stop request cannot wake the poll, so it is looked for every 10
        // ms.
        if (options.stop.stop_possible() && wake < 0) timeout_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);

        // Room for the most that can be polled: two outputs, the input, the pidfd and the wake
        // descriptor.
        pollfd fds[5];
        int n = 0, in_i = -1, pid_i = -1, wake_i = -1, out_i[2] = {-1, -1};
        for (int i = 0; i < 2; ++i)
            if (streams[i].fd >= 0) {
                fds[n] = {streams[i].fd, POLLIN, 0};
                out_i[i] = n++;
            }
        if (child.stdin_fd_ >= 0) {
            fds[n] = {child.stdin_fd_, POLLOUT, 0};
            in_i = n++;
        }
        // Left out once the status is known: an ended process keeps its pidfd readable, and poll
        // would return at once on each pass.
        if (!raw_status && pidfd >= 0) {
            fds[n] = {pidfd, POLLIN, 0};
            pid_i = n++;
        }
        if (wake >= 0) {
            fds[n] = {wake, POLLIN, 0};
            wake_i = n++;
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Taken before the kill and wait below can overwrite errno.
            Error e = errno_error(errno);
            kill_child();
            (void)child.wait();
            finish();
            return fail(std::move(e));
        }
        (void)pid_i;
        (void)wake_i;
        // Any event counts, not just the requested one: a hang-up or error shows up in the read or
        // write that follows. An exit or a stop needs no handling here, since the next pass checks
        // for both.
        if (in_i >= 0 && fds[in_i].revents) feed();
        for (int i = 0; i < 2; ++i)
            if (out_i[i] >= 0 && fds[out_i[i]].revents) streams[i].drain();
    }

    if (out.timed_out || out.stopped) {
        kill_child();
        // The status may already be there when only descendants were holding the pipes. Otherwise
        // this wait blocks until the kill has taken effect.
        if (!raw_status) {
            int st = 0;
            while (::waitpid(child.pid_, &st, 0) < 0) {
                if (errno != EINTR) {
                    Error e = errno_error(errno);
                    finish();
                    child.pid_ = -1;
                    return fail(std::move(e));
                }
            }
            raw_status = st;
        }
    }
    finish();
    child.pid_ = -1;
    // While reading, up to twice the limit was tolerated; this brings the text down to the limit
    // itself, so 150 bytes with a limit of 100 become the last 100.
    for (auto& c : streams) c.trim(c.limit);
    // The status is set on each path to this line: the normal exit from the loop requires it, and
    // the block above waits for it.
    out.status = decode_status(*raw_status);
    return out;
}

Result<ProcessOutput> run(const SpawnOptions& options, std::string_view input) {
    auto started = spawn(options);
    if (!started) return fail(started.error());
    auto out = collect(*started, options, input);
    if (!out) return out;
    // A child that exits without reading all its input can thus fail the call even if it exited
    // with 0. A time-out, a stop or a failed kill is not an error here; the caller finds them in
    // the output.
    if (out->stdin_error) return fail(*out->stdin_error);
    if (out->stdout_error) return fail(*out->stdout_error);
    if (out->stderr_error) return fail(*out->stderr_error);
    return out;
}

// ---- the reaper ---------------------------------------------------------------

namespace {

// One thread waits for every child handed to it, each by its own pid (a
// pidfd tells when it ended; without pidfds it asks every 200 ms).
class Reaper {
public:
    static Reaper& instance() {
        // Never destroyed: the thread may outlive static destruction.
        static Reaper* r = new Reaper();
        return *r;
    }

    void add(pid_t pid) {
        {
            std::lock_guard lock(mu_);
            // Queued before the wake-up below, so that the thread finds the pid when it looks.
            incoming_.push_back(pid);
            if (!started_) {
                started_ = true;
                // The thread starts with the first child. It may hold `this` without end because
                // the instance is not destroyed.
                spawn_named("tovra-reaper", [this] { loop(); }).detach();
            }
        }
        // The eventfd keeps its count until it is read, so a wake-up sent while the thread is not
        // in poll is not lost.
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    size_t pending() {
        std::lock_guard lock(mu_);
        // A pid taken by the thread has left incoming_ and is counted in watched_, so the sum
        // covers both stages.
        return incoming_.size() + watched_;
    }

private:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void loop() {
        struct Entry {
            pid_t pid;
            int pidfd;
        };
        // Touched by the reaper thread alone and so not locked; watched_ carries its size to
        // pending().
        std::vector<Entry> entries;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                for (pid_t p : incoming_) entries.push_back({p, open_pidfd(p)});
                incoming_.clear();
                // Counted as watched in the same step that takes them, so the
                // count never dips while they move from one list to the other.
                watched_ = entries.size();
            }
            // Collect whatever has ended; ECHILD means someone else already did.
            std::erase_if(entries, [](Entry& e) {
                int st = 0;
                pid_t r;
                do r = ::waitpid(e.pid, &st, WNOHANG);
                while (r < 0 && errno == EINTR);
                // Zero means still running. A collected child and a failed wait both drop the
                // entry, whose pidfd is closed first.
                if (r == 0) return false;
                close_fd(e.pidfd);
                return true;
            });
            {
                std::lock_guard lock(mu_);
                watched_ = entries.size();
            }
            std::vector<pollfd> fds;
            // The wake descriptor goes first, since the check after poll looks at index 0.
            fds.push_back({wake_, POLLIN, 0});
            bool polling = false;
            for (const auto& e : entries) {
                if (e.pidfd >= 0) fds.push_back({e.pidfd, POLLIN, 0});
                else polling = true;
            }
            // If each child has a pidfd, the thread sleeps until one ends or a new one is added. A
            // single child without one makes it look again every 200 ms.
            int r = ::poll(fds.data(), fds.size(), polling ? 200 : -1);
            // Keeps a failing poll from turning the loop into a busy one.
            if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (r > 0 && fds[0].revents) {
                // Reading resets the counter, so several additions in a row cost one wake-up. An
                // ended child needs no action here, as the next pass collects it.
                uint64_t v;
                (void)!::read(wake_, &v, sizeof v);
            }
        }
    }

    std::mutex mu_;
    std::vector<pid_t> incoming_;
    size_t watched_ = 0;
    bool started_ = false;
    int wake_;
};

}  // namespace

void reap_in_background(Child child) {
    child.close_stdin();
    child.close_stdout();
    close_fd(child.stderr_fd_);
    if (child.pid_ < 0) return;
    // The pid is taken out of the Child, leaving the reaper as the one that waits for it.
    Reaper::instance().add(std::exchange(child.pid_, -1));
}

size_t reaper_pending() { return Reaper::instance().pending(); }

Result<pid_t> spawn_detached(SpawnOptions options) {
    options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
    options.null_stdin = options.null_stdout = options.null_stderr = true;
    options.new_session = true;
    auto child = spawn(options);
    if (!child) return fail(child.error());
    // Read before the move, which sets the child's pid to -1. The process may already have ended
    // when the caller gets the number.
    const pid_t pid = child->pid();
    reap_in_background(std::move(*child));
    return pid;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    // The comparison includes the size so that a trailing colon yields a last empty entry: "/a:"
    // tries /a and then the current directory.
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
    // The resolved path contains a '/', so spawn() uses it as it is and does not search again.
    options.argv.push_back(program->string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return run(options, input);
}

}  // namespace tovra::util
