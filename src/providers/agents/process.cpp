/*
 * Answers questions about processes by reading a /proc-style tree below root_. The methods read
 * afresh on every call and cache nothing, so two answers about one pid may come from different
 * moments. A process that has ended or can't be read gives nullopt, or is left out of the list of
 * holders.
 */
#include "providers/agents/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "shared/proc_stat.hpp"
#include "util/fs.hpp"

namespace tovra::providers::agents::process {

namespace fs = std::filesystem;

namespace {

// Accepts a name only if all of it is a number from 1 up, which picks the process folders out of
// the tree; "self", "12a", "0" and a number too large for int32_t are refused.
std::optional<int32_t> pid_name(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 1) return std::nullopt;
    return v;
}

std::optional<shared::ProcStat> read_stat(const fs::path& root, int32_t pid) {
    if (pid < 1) return std::nullopt;
    auto text = util::read_file(root / std::to_string(pid) / "stat");
    if (!text) return std::nullopt;
    return shared::parse_proc_stat(*text);
}

// The tty_nr field (7) of /proc/<pid>/stat.
std::optional<uint64_t> tty_nr(std::string_view stat) {
    // The command name before this may itself hold spaces and brackets, so fields are counted from
    // the last closing one. In "42 (a) b) S 1 42 42 34819 42" the fields after it start with S,
    // and f[4] is 34819.
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> f;
    size_t i = close + 1;
    while (i < stat.size() && f.size() < 6) {
        while (i < stat.size() && stat[i] == ' ') ++i;
        size_t b = i;
        while (i < stat.size() && stat[i] != ' ') ++i;
        if (i > b) f.push_back(stat.substr(b, i - b));
    }
    if (f.size() < 5) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), v);
    if (ec != std::errc()) return std::nullopt;
    return static_cast<uint64_t>(v);
}

}  // namespace

ProcessTable::ProcessTable(fs::path root) : root_(std::move(root)) {}

std::optional<uint64_t> ProcessTable::start_time_secs(int32_t pid) const {
    auto st = read_stat(root_, pid);
    if (!st) return std::nullopt;
    auto sys = util::read_file(root_ / "stat");
    auto boot = sys ? shared::parse_boot_time(*sys) : std::nullopt;
    long ticks = sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return std::nullopt;
    // starttime counts clock ticks since boot. Booted at second 1000, with 12345 ticks at 100 per
    // second, the process started at second 1123.
    return *boot + st->starttime / static_cast<uint64_t>(ticks);
}

std::optional<int32_t> ProcessTable::parent(int32_t pid) const {
    auto st = read_stat(root_, pid);
    if (!st) return std::nullopt;
    return st->ppid;
}

std::optional<std::string> ProcessTable::exe(int32_t pid) const {
    std::error_code ec;
    auto target = fs::read_symlink(root_ / std::to_string(pid) / "exe", ec);
    if (ec) return std::nullopt;
    return target.string();
}

// Returns the name without /dev/, such as "pts/3". The device number from stat settles whether
// there is a terminal; the descriptors only help to name it.
std::optional<std::string> ProcessTable::tty(int32_t pid) const {
    auto text = util::read_file(root_ / std::to_string(pid) / "stat");
    if (!text) return std::nullopt;
    auto nr = tty_nr(*text);
    if (!nr || *nr == 0) return std::nullopt;
    // The terminal the descriptors 0-2 point at names the device.
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        auto target = fs::read_symlink(root_ / std::to_string(pid) / "fd" / std::to_string(fd), ec);
        if (ec) continue;
        std::string t = target.string();
        struct stat sb {};
        // The descriptor must point at a character device with the same number; a redirected one,
        // or another terminal, is passed over.
        if (::stat(t.c_str(), &sb) == 0 && S_ISCHR(sb.st_mode) && sb.st_rdev == *nr && t.starts_with("/dev/"))
            return t.substr(5);
    }
    // No descriptor matched, so the name is worked out from the number: the major is in bits 8 to
    // 19, the minor in bits 0 to 7 and 20 to 31.
    unsigned major = static_cast<unsigned>((*nr >> 8) & 0xfff);
    unsigned minor = static_cast<unsigned>((*nr & 0xff) | ((*nr >> 12) & 0xfff00));
    // Eight majors serve the pseudo-terminals with 256 minors each: 0x8803 is major 136, minor 3,
    // so "pts/3", and major 137, minor 2 is "pts/258".
    if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
    if (major == 4) return "tty" + std::to_string(minor);
    return std::to_string(major) + "," + std::to_string(minor);
}

std::optional<std::vector<std::string>> ProcessTable::environ(int32_t pid) const {
    auto text = util::read_file(root_ / std::to_string(pid) / "environ");
    if (!text) return std::nullopt;
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text->size()) {
        // Entries end in a null byte; a last one without it is still taken, and empty ones are
        // dropped.
        size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        if (end > start) out.emplace_back(text->substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Compares device and inode instead of paths, so a holder is found even if it opened the file
// under another name. The result is in ascending pid order.
std::vector<int32_t> ProcessTable::holders(const fs::path& file) const {
    std::vector<int32_t> out;
    struct stat want {};
    if (::stat(file.c_str(), &want) != 0) return out;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        auto pid = pid_name(it->path().filename().string());
        if (!pid) continue;
        std::error_code fec;
        // The separate error code matters: a process whose fd folder can't be opened is skipped,
        // and the scan of the others goes on.
        for (fs::directory_iterator f(it->path() / "fd", fec), fend; !fec && f != fend; f.increment(fec)) {
            struct stat sb {};
            if (::stat(f->path().c_str(), &sb) == 0 && sb.st_dev == want.st_dev && sb.st_ino == want.st_ino) {
                out.push_back(*pid);
                // One match is enough, so a pid is listed once however many descriptors it has on
                // the file.
                break;
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> env_value(const std::vector<std::string>& environ, std::string_view name) {
    for (const auto& entry : environ) {
        std::string_view e = entry;
        // The equals sign must follow the name directly, so looking for "TERM" doesn't match
        // "TERM_PROGRAM=x". The first matching entry wins, and a variable set to nothing gives an
        // empty string, not nullopt.
        if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=')
            return std::string(e.substr(name.size() + 1));
        if (e.size() == name.size() + 1 && e.starts_with(name) && e.back() == '=') return std::string();
    }
    return std::nullopt;
}

}  // namespace tovra::providers::agents::process
