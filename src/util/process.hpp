#pragma once
// Child processes: posix_spawn with an argument vector (never a shell),
// optional pipes for standard input and output, environment overrides,
// every other descriptor closed in the child. SIGPIPE is ignored process-wide
// the first time a child is started (the child gets the default back), so a
// child that exits early turns a write into an error instead of killing us.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    bool null_stderr = false;  // /dev/null as standard error (else inherited)
    bool pipe_stderr = false;  // captured by run() into stderr_text (else as above)
    std::optional<std::filesystem::path> cwd;
    bool new_process_group = false;
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_text;  // empty unless pipe_stdout was set
    std::string stderr_text;  // empty unless pipe_stderr was set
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
    void close_stdout();
    // Waits for the child (retrying interrupted waits).
    Result<ExitStatus> wait();

private:
    friend Result<Child> spawn(const SpawnOptions& options);
    friend Result<ProcessOutput> run(const SpawnOptions& options, std::string_view input);
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
};

// Starts a child. A program name without '/' is looked up on PATH first;
// failure to start gives the system's error.
Result<Child> spawn(const SpawnOptions& options);

// Starts the child, feeds it `input` (when pipe_stdin), collects its output
// (when pipe_stdout) without deadlocking on full pipes, and waits for it.
Result<ProcessOutput> run(const SpawnOptions& options, std::string_view input = {});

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
