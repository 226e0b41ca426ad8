#pragma once
// Text parsers of the process and port listing: the per-process files under
// /proc, the kernel's socket tables and the port grammar of the query field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/proc_stat.hpp"

namespace tovra::providers::processes {

// One process as read from /proc/<pid>: the columns the list needs.
struct PsRow {
    int32_t pid = 0;
    int32_t ppid = 0;
    uint32_t uid = 0;
    float cpu = 0;       // percent of one core over the process's lifetime
    uint64_t rss = 0;    // kilobytes
    std::string command; // executable path, else argv[0], else the kernel's short name
};

// The /proc/<pid>/stat reader is shared with the agents provider.
using shared::ProcStat;
using shared::parse_proc_stat;

// The effective uid from the "Uid:" line of /proc/<pid>/status.
std::optional<uint32_t> parse_status_uid(std::string_view status);
// The "VmRSS:" value in kilobytes (0 when the line is missing: kernel threads).
uint64_t parse_status_rss_kb(std::string_view status);

// CPU share in percent: busy ticks over the seconds since the process started.
float cpu_percent(const ProcStat& stat, double uptime_seconds, long ticks_per_second);

// One listening socket of the kernel's TCP tables.
struct SocketEntry {
    std::string host;  // "127.0.0.1", "[::1]", or "*" for every address
    uint16_t port = 0;
    uint64_t inode = 0;
};
// Parses /proc/net/tcp or /proc/net/tcp6 (header line skipped) and keeps the
// sockets in the LISTEN state, in table order. Malformed lines are skipped.
std::vector<SocketEntry> parse_net_tcp(std::string_view table);

// The socket inode of a /proc/<pid>/fd link target "socket:[12345]".
std::optional<uint64_t> parse_socket_link(std::string_view target);

struct NotPort {
    bool operator==(const NotPort&) const = default;
};
struct AllPorts {
    bool operator==(const AllPorts&) const = default;
};
struct Port {
    uint16_t value = 0;
    bool operator==(const Port&) const = default;
};
using PortQuery = std::variant<NotPort, AllPorts, Port>;

// "port", "端口" or ":" with an optional number, or digits only.
PortQuery parse_port_query(std::string_view text);

// Decimal with at most one leading '+', nothing else.
std::optional<uint16_t> parse_u16(std::string_view text);
// Decimal with an optional leading sign.
std::optional<int32_t> parse_i32(std::string_view text);

}  // namespace tovra::providers::processes
