#pragma once
// Child processes: posix_spawn with an argument vector (never a shell),
// optional pipes for standard input and output, environment overrides,
// every other descriptor closed in the child, the signal mask and SIGPIPE's
// disposition reset in it. SIGPIPE is ignored process-wide the first time a
// child is started, so a child that exits early turns a write into an error
// instead of killing us. run() feeds and drains the pipes on the calling
// thread (no helper threads), with an optional time limit, stop token and
// bound on the output kept; children nobody waits for go to the one reaper
// thread, which waits for those pids only (never waitpid(-1), no SIGCHLD).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace tovra::util {

// How a child ended.
struct ExitStatus {
    int code = 0;     // exit code when signal == 0
    int signal = 0;   // terminating signal, 0 when the child exited
    bool success() const { return signal == 0 && code == 0; }
    // "exit status: N" or "signal: N".
    std::string to_string() const;
};

struct SpawnOptions {
    // argv[0] is the program: a path (with a '/') or a name looked up on PATH.
    std::vector<std::string> argv;
    // Variables set (or replaced) in the child's environment; the rest is inherited.
    std::map<std::string, std::string> env;
    // Variables removed from the child's environment.
    std::vector<std::string> env_remove;
    bool pipe_stdin = false;   // else inherited
    bool pipe_stdout = false;  // else inherited
    bool null_stdin = false;   // /dev/null as standard input (when not piped)
    // /dev/null as standard output (when not piped). For a program that
    // leaves a background process behind (xclip, wl-copy serving the
    // selection): an inherited output would keep the caller's pipe open.
    bool null_stdout = false;
    bool null_stderr = false;  // /dev/null as standard error (else inherited)
    bool pipe_stderr = false;  // captured by run() into stderr_text (else as above)
    std::optional<std::filesystem::path> cwd;
    // The child leads a new process group (its pid); a kill by run() then
    // reaches everything it started that stayed in the group.
    bool new_process_group = false;
    // The child leads a new session (and so its own process group): it has
    // no controlling terminal, and neither a hang-up of ours nor a signal to
    // our group reaches it. A kill by run() reaches its group as above.
    bool new_session = false;

    // ---- run() and collect() only ----
    // When it passes, the child (its group) is killed with SIGKILL and
    // reaped; the output says timed_out. Waiting for the ends of the output
    // pipes counts too: a descendant holding them open runs into the limit.
    std::optional<std::chrono::nanoseconds> time_limit;
    // Tripped: the child (its group) is killed the same way; the output says stopped.
    std::stop_token stop;
    // Bytes kept of the end of each captured stream (0: everything). While
    // reading, a stream is cut back to this size whenever it exceeds twice as much.
    size_t output_limit = 0;
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_text;  // empty unless pipe_stdout was set
    std::string stderr_text;  // empty unless pipe_stderr was set
    // Bytes were dropped from the front of the stream (output_limit).
    bool stdout_cut = false;
    bool stderr_cut = false;
    bool timed_out = false;  // killed at the time limit
    bool stopped = false;    // killed because the stop token was tripped
    // A failed read ends that stream; a failed write ends the input. run()
    // turns them into its error, collect() leaves them to the caller.
    std::optional<Error> stdout_error;
    std::optional<Error> stderr_error;
    std::optional<Error> stdin_error;
    // Sending SIGKILL at the time limit or stop failed (other than ESRCH).
    std::optional<Error> kill_error;
};

// A started child. Destroying it closes its pipes but neither waits nor kills.
class Child {
public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool has_stdin() const { return stdin_fd_ >= 0; }
    bool has_stdout() const { return stdout_fd_ >= 0; }
    bool has_stderr() const { return stderr_fd_ >= 0; }

    // Writes all bytes to the child's input (retrying interrupted writes).
    Status write_stdin(std::string_view data);
    void close_stdin();
    // Reads the child's output to its end.
    Result<std::string> read_stdout();
    // Reads what is available of the child's output, up to buf.size() bytes
    // (retrying interrupted reads); 0 at the end of the output.
    Result<size_t> read_stdout_some(std::span<char> buf);
    // The same, waiting at most `timeout` for something to read: none when
    // nothing came in that time.
    Result<std::optional<size_t>> read_stdout_for(std::span<char> buf, std::chrono::milliseconds timeout);
    void close_stdout();
    // Waits for the child (retrying interrupted waits).
    Result<ExitStatus> wait();
    // Checks without blocking whether the child has ended; none while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Sends `sig` to the child, or to its whole group when it leads one.
    Status kill(int sig) const;
    // Hands a pipe's descriptor to the caller, who then owns it (-1 when none).
    int take_stdin_fd() { return std::exchange(stdin_fd_, -1); }
    int take_stdout_fd() { return std::exchange(stdout_fd_, -1); }
    int take_stderr_fd() { return std::exchange(stderr_fd_, -1); }

private:
    friend Result<Child> spawn(const SpawnOptions& options);
    friend Result<ProcessOutput> collect(Child& child, const SpawnOptions& options, std::string_view input);
    friend void reap_in_background(Child child);
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool group_leader_ = false;
};

// Starts a child. A program name without '/' is looked up on PATH first;
// failure to start gives the system's error.
Result<Child> spawn(const SpawnOptions& options);

// Feeds a started child `input` (when it has a pipe for it), collects its
// piped output without deadlocking on full pipes, all on the calling thread,
// and reaps it, honouring the options' time limit, stop token and output
// bound. Fails only when waiting for the child fails (after killing it).
Result<ProcessOutput> collect(Child& child, const SpawnOptions& options, std::string_view input = {});

// spawn() and collect(); a read or write error on a pipe is the call's error.
Result<ProcessOutput> run(const SpawnOptions& options, std::string_view input = {});

// Hands a child that runs on (an application, a settings window) to the
// reaper thread "tovra-reaper", which collects its exit status so it leaves
// no zombie. Its pipes are closed.
void reap_in_background(Child child);

// Starts a child that is meant to outlive us and is never waited for: in a
// new session, with standard input, output and error on /dev/null (the pipe
// and null options are overridden), no other descriptor of ours, and handed
// to the reaper at once. Returns its pid.
Result<pid_t> spawn_detached(SpawnOptions options);
// Children handed to the reaper that have not ended yet (for tests).
size_t reaper_pending();

// Ignores SIGPIPE for the whole process (idempotent).
void ignore_sigpipe();

// ---- tool runner -----------------------------------------------------------
// System tools are found by name on PATH, read anew at every call, so tests
// can put stub programs first on PATH.

// The first executable regular file named `name` in the directories of
// `path_list` (colon-separated; empty entries mean the current directory).
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list);
// The same with the process's PATH (a default list when PATH is unset).
std::optional<std::filesystem::path> find_program(std::string_view name);

// Runs the tool `name` (looked up on PATH) with `args`; options.argv is
// replaced by the resolved program and the arguments. A tool that is not on
// PATH fails with "找不到命令 {}" / "Command not found: {}".
Result<ProcessOutput> run_tool(std::string_view name, const std::vector<std::string>& args,
                               SpawnOptions options = {}, std::string_view input = {});

}  // namespace tovra::util
