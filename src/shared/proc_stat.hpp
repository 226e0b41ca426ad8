#pragma once
// The fields of /proc/<pid>/stat that the process listing and the agents
// provider read (the parent, the CPU ticks, the start time).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::shared {

struct ProcStat {
    int32_t pid = 0;
    std::string comm;  // the kernel's short name, between the parentheses
    int32_t ppid = 0;
    uint64_t utime = 0;      // clock ticks
    uint64_t stime = 0;      // clock ticks
    uint64_t starttime = 0;  // clock ticks after boot
};
// A whole unsigned decimal number (digits only, no sign or space) that fits T.
template <class T>
std::optional<T> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The fields of a /proc line, split at spaces, tabs and newlines.
std::vector<std::string_view> split_fields(std::string_view line);

// Parses one stat line; the name may hold spaces and parentheses. None when malformed.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The "btime" line of /proc/stat: the boot time in seconds since the epoch.
std::optional<uint64_t> parse_boot_time(std::string_view proc_stat);

}  // namespace tovra::shared
