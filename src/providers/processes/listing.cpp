#include "providers/processes/listing.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "platform/desktop_entry.hpp"
#include "platform/workspace.hpp"
#include "shared/app_names.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::processes {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::optional<int32_t> pid_of_entry(const fs::directory_entry& e) {
    auto name = e.path().filename().string();
    if (name.empty()) return std::nullopt;
    for (char c : name)
        if (c < '0' || c > '9') return std::nullopt;
    return parse_i32(name);
}

double read_uptime(const fs::path& root) {
    auto text = slurp(root / "uptime");
    if (!text) return 0;
    double v = 0;
    auto end = text->find(' ');
    std::string first = text->substr(0, end);
    auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), v);
    return ec == std::errc() ? v : 0;
}

}  // namespace

std::string exe_name(std::string_view command) {
    auto slash = command.rfind('/');
    if (slash == std::string_view::npos) return std::string(command);
    auto tail = command.substr(slash + 1);
    return std::string(tail.empty() ? command : tail);
}

ProcessIdentity identity_for(int32_t pid, std::string_view exe, uint32_t uid, const RunningAppMap& map) {
    ProcessIdentity id;
    id.pid = pid;
    if (auto it = map.find(pid); it != map.end()) {
        id.name = it->second.name;
        id.path = it->second.path;
    } else {
        id.name = std::string(exe);
    }
    if (uid == 0 || pid <= 1) id.system = true;
    else id.system = std::find(SYSTEM_NAMES.begin(), SYSTEM_NAMES.end(), exe) != SYSTEM_NAMES.end();
    return id;
}

// ---- /proc -------------------------------------------------------------------

ProcFsSystem::ProcFsSystem(fs::path root) : root_(std::move(root)) {}

uint32_t ProcFsSystem::own_uid() const { return static_cast<uint32_t>(::geteuid()); }
int32_t ProcFsSystem::own_pid() const { return static_cast<int32_t>(::getpid()); }

std::optional<PsRow> ProcFsSystem::read_process(int32_t pid, double uptime, long ticks) const {
    const fs::path dir = root_ / std::to_string(pid);
    auto stat_text = slurp(dir / "stat");
    auto status_text = slurp(dir / "status");
    if (!stat_text || !status_text) return std::nullopt;
    auto st = parse_proc_stat(*stat_text);
    auto uid = parse_status_uid(*status_text);
    if (!st || !uid) return std::nullopt;
    PsRow row;
    row.pid = pid;
    row.ppid = st->ppid;
    row.uid = *uid;
    row.rss = parse_status_rss_kb(*status_text);
    row.cpu = cpu_percent(*st, uptime, ticks);
    // The executable's path when the link reads, else argv[0], else the short name.
    std::error_code ec;
    auto exe = fs::read_symlink(dir / "exe", ec);
    std::string command;
    if (!ec) {
        command = exe.string();
        constexpr std::string_view deleted = " (deleted)";
        if (command.ends_with(deleted)) command.resize(command.size() - deleted.size());
    }
    if (command.empty()) {
        if (auto cmdline = slurp(dir / "cmdline")) command = cmdline->substr(0, cmdline->find('\0'));
    }
    command = util::lossy_utf8(util::trim(command));
    if (command.empty()) command = util::lossy_utf8(st->comm);
    if (command.empty()) return std::nullopt;
    row.command = std::move(command);
    return row;
}

Result<std::vector<PsRow>> ProcFsSystem::processes() {
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) {
        return fail(Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")")
                        .context(trf("读取 {} 失败", "Couldn’t read {}", root_.string())));
    }
    const double uptime = read_uptime(root_);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    std::vector<int32_t> pids;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (auto pid = pid_of_entry(*it)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<PsRow> rows;
    for (int32_t pid : pids)
        if (auto row = read_process(pid, uptime, ticks)) rows.push_back(std::move(*row));
    return rows;
}

Result<std::vector<PortEntry>> ProcFsSystem::listening_sockets() {
    std::vector<SocketEntry> sockets;
    bool any_table = false;
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        if (auto text = slurp(root_ / table)) {
            any_table = true;
            auto part = parse_net_tcp(*text);
            sockets.insert(sockets.end(), part.begin(), part.end());
        }
    }
    if (!any_table) {
        return fail(Error(std::string(std::strerror(ENOENT)))
                        .context(trf("读取 {} 失败", "Couldn’t read {}", (root_ / "net/tcp").string())));
    }
    if (sockets.empty()) return std::vector<PortEntry>{};
    std::set<uint64_t> wanted;
    for (auto& s : sockets) wanted.insert(s.inode);

    // Socket inode -> (pid, command) through every readable descriptor folder.
    std::unordered_map<uint64_t, std::pair<int32_t, std::string>> owner;
    std::error_code ec;
    std::vector<int32_t> pids;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
        if (auto pid = pid_of_entry(*it)) pids.push_back(*pid);
    std::sort(pids.begin(), pids.end());
    for (int32_t pid : pids) {
        const fs::path dir = root_ / std::to_string(pid);
        std::error_code fec;
        std::optional<std::string> comm;
        for (fs::directory_iterator fd(dir / "fd", fec), fend; !fec && fd != fend; fd.increment(fec)) {
            std::error_code lec;
            auto target = fs::read_symlink(fd->path(), lec);
            if (lec) continue;
            auto inode = parse_socket_link(target.string());
            if (!inode || !wanted.count(*inode) || owner.count(*inode)) continue;
            if (!comm) {
                auto st = slurp(dir / "stat");
                auto parsed = st ? parse_proc_stat(*st) : std::nullopt;
                comm = parsed ? util::lossy_utf8(parsed->comm) : std::string();
            }
            owner.emplace(*inode, std::make_pair(pid, *comm));
        }
    }
    std::vector<PortEntry> out;
    for (auto& s : sockets) {
        auto it = owner.find(s.inode);
        if (it == owner.end()) continue;  // another user's socket: not visible
        out.push_back({it->second.second, s.host, it->second.first, s.port});
    }
    return out;
}

RunningAppMap ProcFsSystem::running_apps() {
    RunningAppMap map;
    for (auto& app : platform::workspace().running_applications()) {
        if (!app.bundle_path) continue;
        auto entry = platform::desktop_entry::Entry::load(*app.bundle_path);
        if (!entry) continue;
        std::optional<std::string> name;
        if (!config::is_english()) name = apps::localized_name(*entry, *app.bundle_path);
        if (!name) name = entry->get("Name");
        if (!name || util::trim(*name).empty()) continue;
        map[static_cast<int32_t>(app.pid)] = RunningApp{*name, app.bundle_path};
    }
    return map;
}

std::optional<uint32_t> ProcFsSystem::owner_uid(int32_t pid) {
    auto status = slurp(root_ / std::to_string(pid) / "status");
    if (!status) return std::nullopt;
    return parse_status_uid(*status);
}

int ProcFsSystem::send_signal(int32_t pid, int signal) {
    if (::kill(static_cast<pid_t>(pid), signal) == 0) return 0;
    return errno;
}

std::optional<bool> ProcFsSystem::terminate_app(int32_t pid) {
    auto& ws = platform::workspace();
    for (auto& app : ws.running_applications())
        if (static_cast<int32_t>(app.pid) == pid) return ws.terminate(app);
    return std::nullopt;
}

// ---- the list and its cache ------------------------------------------------

std::vector<ProcessInfo> to_process_info(const std::vector<PsRow>& rows, uint32_t uid, int32_t own_pid,
                                         const RunningAppMap& map) {
    std::vector<ProcessInfo> out;
    for (auto& row : rows) {
        if (row.uid != uid || row.pid == own_pid) continue;
        ProcessInfo info;
        info.exe = exe_name(row.command);
        auto id = identity_for(row.pid, info.exe, row.uid, map);
        info.name = std::move(id.name);
        info.path = std::move(id.path);
        info.pid = row.pid;
        info.system = id.system;
        info.rss_kb = row.rss;
        info.cpu = row.cpu;
        out.push_back(std::move(info));
    }
    return out;
}

ProcessCache::ProcessCache(std::shared_ptr<ProcessSystem> system, const util::Clock* clock)
    : system_(std::move(system)), clock_(clock) {}

Result<ProcessList> ProcessCache::processes() {
    std::lock_guard lock(mutex_);
    const int64_t now = clock_->now_ms();
    if (cached_) {
        const int64_t age = now - cached_->first;
        if (age < 2000) return cached_->second;  // a reading from the future is fresh too
    }
    auto rows = system_->processes();
    if (!rows) return fail(rows.error());
    auto map = system_->running_apps();
    auto list = std::make_shared<const std::vector<ProcessInfo>>(
        to_process_info(*rows, system_->own_uid(), system_->own_pid(), map));
    cached_ = std::make_pair(now, list);
    return ProcessList(list);
}

Result<std::vector<PortEntry>> listening_ports(ProcessSystem& system, std::optional<uint16_t> port) {
    auto raw = system.listening_sockets();
    if (!raw) return fail(raw.error());
    const int32_t own = system.own_pid();
    std::vector<PortEntry> out;
    for (auto& e : *raw) {
        if (port && e.port != *port) continue;
        if (e.pid == own) continue;
        bool seen = std::any_of(out.begin(), out.end(),
                                [&](const PortEntry& o) { return o.pid == e.pid && o.port == e.port; });
        if (!seen) out.push_back(e);
    }
    std::stable_sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) {
        return a.port != b.port ? a.port < b.port : a.pid < b.pid;
    });
    return out;
}

}  // namespace tovra::providers::processes
