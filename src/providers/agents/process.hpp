#pragma once
// What the agents provider reads of the process table, from a /proc tree (a
// fixture folder in tests): liveness and start time, the parent, the
// executable, the controlling terminal, the environment, and the processes
// that hold a file open.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::providers::agents::process {

class ProcessTable {
public:
    explicit ProcessTable(std::filesystem::path root = "/proc");

    // Start time in whole seconds since the epoch; none when the process is gone.
    std::optional<uint64_t> start_time_secs(int32_t pid) const;
    std::optional<int32_t> parent(int32_t pid) const;
    std::optional<std::string> exe(int32_t pid) const;
    // The controlling terminal as ps names it ("pts/3"); none without one.
    std::optional<std::string> tty(int32_t pid) const;
    // The environment as "NAME=value" entries, in order; none when unreadable.
    std::optional<std::vector<std::string>> environ(int32_t pid) const;
    // The processes with a descriptor open on the file, in pid order.
    std::vector<int32_t> holders(const std::filesystem::path& file) const;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The value of the first entry that begins with name followed by "=".
std::optional<std::string> env_value(const std::vector<std::string>& environ, std::string_view name);

}  // namespace tovra::providers::agents::process
