#include "shared/proc_stat.hpp"

#include <charconv>
#include <vector>

namespace tovra::shared {

namespace {

std::optional<int32_t> parse_i32(std::string_view s) {
    bool neg = !s.empty() && s[0] == '-';
    auto v = parse_digits<int64_t>(neg ? s.substr(1) : s);
    if (!v) return std::nullopt;
    int64_t x = neg ? -*v : *v;
    if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(x);
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
        if (i > b) out.push_back(line.substr(b, i - b));
    }
    return out;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcStat st;
    auto pid = parse_i32(trim_ascii(text.substr(0, open)));
    if (!pid) return std::nullopt;
    st.pid = *pid;
    st.comm = std::string(text.substr(open + 1, close - open - 1));
    // Fields after the name, numbered from 3 (state) as in proc(5).
    auto rest = split_fields(text.substr(close + 1));
    if (rest.size() < 20) return std::nullopt;
    auto ppid = parse_i32(rest[1]);                  // field 4
    auto utime = parse_digits<uint64_t>(rest[11]);  // field 14
    auto stime = parse_digits<uint64_t>(rest[12]);  // field 15
    auto start = parse_digits<uint64_t>(rest[19]);  // field 22
    if (!ppid || !utime || !stime || !start) return std::nullopt;
    st.ppid = *ppid;
    st.utime = *utime;
    st.stime = *stime;
    st.starttime = *start;
    return st;
}

std::optional<uint64_t> parse_boot_time(std::string_view proc_stat) {
    size_t start = 0;
    while (start < proc_stat.size()) {
        size_t nl = proc_stat.find('\n', start);
        auto line = proc_stat.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.starts_with("btime ")) return parse_digits<uint64_t>(trim_ascii(line.substr(6)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

}  // namespace tovra::shared
