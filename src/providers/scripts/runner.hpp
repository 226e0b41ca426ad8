#pragma once
// Runs one script as a child process in its own process group: optional
// standard input, standard output and error collected with a memory bound
// (the last 1 MiB of each), and a time limit after which the whole group is
// killed. Blocks the calling thread; never call it on the UI thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace tovra::providers::scripts::runner {

// Bytes kept of each stream's end, and the limit that triggers a cut while running.
inline constexpr size_t OUTPUT_KEEP = 1024 * 1024;
inline constexpr size_t OUTPUT_CUT_AT = 2 * 1024 * 1024;

struct RunOutput {
    std::string stdout_text;  // lossy UTF-8
    std::string stderr_text;
    int status = 0;           // raw wait status

    bool exited() const { return (status & 0x7f) == 0; }
    int exit_code() const { return (status >> 8) & 0xff; }
    // The killing signal, or 0 when the status names none.
    int signal() const {
        int s = status & 0x7f;
        return s >= 1 && s <= 126 ? s : 0;
    }
};

Result<RunOutput> run(const std::filesystem::path& path, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, std::chrono::nanoseconds timeout,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::optional<std::string>& stdin_bytes);

// Collected bytes of one stream, with the cut rule applied: reads `fd` to its
// end (closing it), keeps at most the last OUTPUT_KEEP bytes and prefixes the
// truncation notice when something was dropped.
std::string read_pipe(int fd);

// Writes all bytes to `fd`, stopping quietly at an error, then closes it.
void write_stdin(int fd, std::string bytes);

// The limit as seconds without trailing zeros: 30, 1.5, 0.25.
std::string format_seconds(std::chrono::nanoseconds d);

// The last normal component of a path, or the whole path when it has none.
std::string file_label(const std::filesystem::path& path);

}  // namespace tovra::providers::scripts::runner
