#pragma once
// Runs one script as a child process in its own process group: optional
// standard input, standard output and error collected with a memory bound
// (the last 1 MiB of each), and a time limit after which the whole group is
// killed. The process runner (util::spawn, util::collect) does the work on
// the calling thread. Blocks it; never call it on the UI thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace tovra::providers::scripts::runner {

// Bytes kept of each stream's end (while running a stream is cut back to
// this whenever it exceeds twice as much).
inline constexpr size_t OUTPUT_KEEP = 1024 * 1024;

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

// The notice before an output whose front was dropped (30 bytes either way).
std::string cut_notice();

// The limit as seconds without trailing zeros: 30, 1.5, 0.25.
std::string format_seconds(std::chrono::nanoseconds d);

// The last normal component of a path, or the whole path when it has none.
std::string file_label(const std::filesystem::path& path);

}  // namespace tovra::providers::scripts::runner
