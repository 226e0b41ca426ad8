/*
 * Turns text from /proc and from the query field into typed values; it opens no files and keeps no
 * state between calls. The table and status parsers cut their input into lines and fields as
 * views, then pick columns by position. Input that does not fit becomes nullopt, a skipped line, 0
 * or NotPort, depending on what the caller can do with it.
 */
#include "providers/processes/parse.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "shared/proc_stat.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::processes {

namespace {

using shared::parse_digits;
using shared::split_fields;

std::optional<uint64_t> parse_hex(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // from_chars succeeds on a valid prefix, so the end pointer is checked too; otherwise "1F9G"
    // would pass as 1F9.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The views point into text, which must outlive them. A final newline yields one more empty line:
// "a\nb\n" gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), as the kernel
// prints them: each 32-bit word in the host's byte order.
std::optional<std::pair<std::string, uint16_t>> parse_address(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto addr = text.substr(0, colon);
    auto port = parse_hex(text.substr(colon + 1));
    if (!port || *port > 0xFFFF) return std::nullopt;
    if (addr.size() != 8 && addr.size() != 32) return std::nullopt;
    unsigned char bytes[16] = {};
    const size_t words = addr.size() / 8;
    // Copying each word in host order restores the address bytes. On a little-endian machine
    // "0100007F" is stored as 7F 00 00 01, which inet_ntop prints as 127.0.0.1.
    for (size_t w = 0; w < words; ++w) {
        auto v = parse_hex(addr.substr(w * 8, 8));
        if (!v) return std::nullopt;
        uint32_t word = static_cast<uint32_t>(*v);
        std::memcpy(bytes + w * 4, &word, 4);
    }
    bool any = false;
    // An all-zero address becomes "*" in both families, the same form diag_listening gives, so
    // hosts read alike from either source.
    for (size_t i = 0; i < words * 4; ++i) any = any || bytes[i] != 0;
    std::string host;
    if (!any) {
        host = "*";
    } else {
        char buf[INET6_ADDRSTRLEN] = {};
        if (words == 1) {
            if (!inet_ntop(AF_INET, bytes, buf, sizeof buf)) return std::nullopt;
            host = buf;
        } else {
            if (!inet_ntop(AF_INET6, bytes, buf, sizeof buf)) return std::nullopt;
            host = std::string("[") + buf + "]";
        }
    }
    return std::make_pair(std::move(host), static_cast<uint16_t>(*port));
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    return util::ascii_iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// The columns after the label are the real, effective, saved and filesystem uids, so f[1] is the
// effective one: "Uid: 1000 0 0 0" gives 0.
std::optional<uint32_t> parse_status_uid(std::string_view status) {
    for (auto line : split_lines(status)) {
        if (!line.starts_with("Uid:")) continue;
        auto f = split_fields(line.substr(4));
        if (f.size() < 2) return std::nullopt;
        return parse_digits<uint32_t>(f[1]);
    }
    return std::nullopt;
}

uint64_t parse_status_rss_kb(std::string_view status) {
    for (auto line : split_lines(status)) {
        if (!line.starts_with("VmRSS:")) continue;
        // "VmRSS: 5120 kB" leaves the fields "5120" and "kB"; the first is the value.
        auto f = split_fields(line.substr(6));
        if (f.empty()) return 0;
        return parse_digits<uint64_t>(f[0]).value_or(0);
    }
    return 0;
}

// With 100 ticks per second, a start at tick 50000 and an uptime of 1500 s, the process has run
// for 1000 s; 25000 busy ticks are 250 s, so the result is 25. Several busy threads can push it
// above 100.
float cpu_percent(const ProcStat& stat, double uptime_seconds, long ticks_per_second) {
    if (ticks_per_second <= 0) return 0;
    const double hz = static_cast<double>(ticks_per_second);
    const double elapsed = uptime_seconds - static_cast<double>(stat.starttime) / hz;
    // Written as a negation so that NaN is caught along with zero and negative times.
    if (!(elapsed > 0)) return 0;
    const double busy = static_cast<double>(stat.utime + stat.stime) / hz;
    const double pct = busy / elapsed * 100.0;
    return pct > 0 ? static_cast<float>(pct) : 0.0f;
}

std::vector<SocketEntry> parse_net_tcp(std::string_view table) {
    std::vector<SocketEntry> out;
    bool first = true;
    for (auto line : split_lines(table)) {
        if (first) {  // the column header
            first = false;
            continue;
        }
        auto f = split_fields(line);
        // Field 1 is the local address, field 3 the state and field 9 the inode, so a shorter line
        // cannot be used.
        if (f.size() < 10) continue;
        if (f[3] != "0A") continue;  // TCP_LISTEN
        auto addr = parse_address(f[1]);
        auto inode = parse_digits<uint64_t>(f[9]);
        if (!addr || !inode) continue;
        out.push_back({std::move(addr->first), addr->second, *inode});
    }
    return out;
}

std::optional<uint64_t> parse_socket_link(std::string_view target) {
    constexpr std::string_view prefix = "socket:[";
    if (!target.starts_with(prefix) || !target.ends_with("]")) return std::nullopt;
    // For "socket:[12345]" this takes 14 - 8 - 1 = 5 characters. The length cannot go below zero,
    // as the prefix itself does not end in "]".
    return parse_digits<uint64_t>(target.substr(prefix.size(), target.size() - prefix.size() - 1));
}

std::optional<uint16_t> parse_u16(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits<uint16_t>(text);
}

std::optional<int32_t> parse_i32(std::string_view text) {
    bool neg = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        neg = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude is read in 64 bits so that 2147483648 can be held before the range checks: it
    // is valid with a minus sign and out of range without one.
    auto mag = parse_digits<uint64_t>(text);
    if (!mag) return std::nullopt;
    if (neg) {
        if (*mag > 2147483648ull) return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(*mag));
    }
    if (*mag > 2147483647ull) return std::nullopt;
    return static_cast<int32_t>(*mag);
}

// ":8080", "port 8080" and "Port: 8080" all give Port 8080, a bare "port" gives AllPorts, and
// "portfolio" gives NotPort because "folio" is no number.
PortQuery parse_port_query(std::string_view text) {
    std::string_view t = util::trim(text);
    std::string_view rest;
    bool prefixed = true;
    if (starts_with_ascii_ci(t, "port")) rest = t.substr(4);
    else if (t.starts_with("端口")) rest = t.substr(std::string_view("端口").size());
    else if (t.starts_with(":")) rest = t.substr(1);
    else prefixed = false;
    if (prefixed) {
        while (rest.starts_with(":")) rest.remove_prefix(1);
        rest = util::trim(rest);
    } else {
        // Without a prefix only plain digits count, so "+80" is NotPort here although "port +80"
        // is accepted.
        if (t.empty()) return NotPort{};
        for (char c : t)
            if (c < '0' || c > '9') return NotPort{};
        rest = t;
    }
    // Only a prefix with nothing after it gets here empty, since empty input without one has
    // already returned NotPort.
    if (rest.empty()) return AllPorts{};
    if (auto p = parse_u16(rest)) return Port{*p};
    return NotPort{};
}

}  // namespace tovra::providers::processes
