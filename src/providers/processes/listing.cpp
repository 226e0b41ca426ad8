/*
 * Builds two lists from a /proc tree and the kernel's socket diagnostics: the processes of one
 * user and the listening TCP ports. For processes, read_process turns the files of a pid into a
 * PsRow, to_process_info filters the rows and joins them with the running-application map, and
 * ProcessCache shares the result as an immutable vector. For ports, the sockets come first and are
 * known only by inode; listening_sockets then searches the descriptor links of processes for an
 * owner, and listening_ports removes repeats and sorts. A process that disappears midway costs
 * only its own entry, while a root that cannot be opened, or the lack of any socket table, fails
 * the call.
 */
#include "providers/processes/listing.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "platform/desktop_entry.hpp"
#include "matcher/matcher.hpp"
#include "platform/workspace.hpp"
#include "shared/app_names.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::processes {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0. An empty file gives an empty string, not nullopt.
std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

// The digit check comes first because parse_i32 alone would also accept a sign, as in "+12".
std::optional<int32_t> pid_of_entry(const fs::directory_entry& e) {
    auto name = e.path().filename().string();
    if (name.empty()) return std::nullopt;
    for (char c : name)
        if (c < '0' || c > '9') return std::nullopt;
    return parse_i32(name);
}

// The file holds two numbers, as in "5000.25 9000.50", and only the first is used. The fallback of
// 0 makes cpu_percent report 0, as no process then has a positive running time.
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

// "/usr/bin/cat" gives "cat"; "/opt/tool/" has nothing after its last slash and stays whole.
std::string exe_name(std::string_view command) {
    auto slash = command.rfind('/');
    if (slash == std::string_view::npos) return std::string(command);
    auto tail = command.substr(slash + 1);
    return std::string(tail.empty() ? command : tail);
}

// A pid in the map takes its display name and desktop entry from there; otherwise the executable
// name stands in and path stays empty.
ProcessIdentity identity_for(int32_t pid, std::string_view exe, uint32_t uid, const RunningAppMap& map) {
    ProcessIdentity id;
    id.pid = pid;
    if (auto it = map.find(pid); it != map.end()) {
        id.name = it->second.name;
        id.path = it->second.path;
    } else {
        id.name = std::string(exe);
    }
    // Root's processes and pid 1 are system ones whatever their name. The table is compared with
    // exe and not with id.name, so a localized application name does not affect the result.
    if (uid == 0 || pid <= 1) id.system = true;
    else id.system = std::find(SYSTEM_NAMES.begin(), SYSTEM_NAMES.end(), exe) != SYSTEM_NAMES.end();
    return id;
}

// ---- /proc -------------------------------------------------------------------

ProcFsSystem::ProcFsSystem(fs::path root) : root_(std::move(root)) {}

// The effective uid, because parse_status_uid takes the effective column too and to_process_info
// compares the two.
uint32_t ProcFsSystem::own_uid() const { return static_cast<uint32_t>(::geteuid()); }
int32_t ProcFsSystem::own_pid() const { return static_cast<int32_t>(::getpid()); }

// The process may exit between any two reads, so a missing or unparsable stat or status gives
// nullopt and the caller skips the row. The uptime and tick rate are passed in so that all rows of
// one listing are measured against the same moment.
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
    // The link is unreadable for kernel threads and often for other users' processes; passing ec
    // turns that into a fallback instead of an exception.
    auto exe = fs::read_symlink(dir / "exe", ec);
    std::string command;
    if (!ec) {
        command = exe.string();
        // The kernel adds this suffix once the running file has been unlinked, for example by an
        // upgrade. Left in place, "/usr/bin/foo (deleted)" would give the name "foo (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (command.ends_with(deleted)) command.resize(command.size() - deleted.size());
    }
    if (command.empty()) {
        // Arguments are separated by NUL bytes, so the text before the first one is argv[0].
        // Kernel threads have an empty cmdline and go on to the short name.
        if (auto cmdline = slurp(dir / "cmdline")) command = cmdline->substr(0, cmdline->find('\0'));
    }
    // Paths and arguments can hold arbitrary bytes, hence the conversion to valid UTF-8. Trimming
    // can leave nothing, so emptiness is tested again afterwards.
    command = util::lossy_utf8(util::trim(command));
    if (command.empty()) command = util::lossy_utf8(st->comm);
    if (command.empty()) return std::nullopt;
    row.command = std::move(command);
    return row;
}

// Fails only when the root cannot be opened. Pids are gathered and sorted before any process is
// read, since directory order is unspecified.
Result<std::vector<PsRow>> ProcFsSystem::processes() {
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) {
        return fail(Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")")
                        .context(trf("读取 {} 失败", "Couldn’t read {}", root_.string())));
    }
    // Read once for the whole listing. A process started after this point has no positive elapsed
    // time and shows 0 percent.
    const double uptime = read_uptime(root_);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    std::vector<int32_t> pids;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping ends the walk but keeps the pids found so far.
        if (ec) break;
        if (auto pid = pid_of_entry(*it)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<PsRow> rows;
    for (int32_t pid : pids)
        if (auto row = read_process(pid, uptime, ticks)) rows.push_back(std::move(*row));
    return rows;
}

namespace {

// The pids under a /proc tree, ascending.
constexpr uint8_t TCP_LISTEN_STATE = 10;

// The listening TCP sockets of one address family, asked of the kernel
// through sock_diag: it walks only the listening table, where reading
// /proc/net/tcp walks every bucket of the connection table too (milliseconds
// on a large machine). Hosts are written as the /proc tables give them. None
// when the kernel does not answer (no sock_diag here).
std::optional<std::vector<SocketEntry>> diag_listening(uint8_t family) {
    // SOCK_CLOEXEC keeps the descriptor out of programs that another thread may start during the
    // query.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // A dump returns every matching socket as a series of messages closed by NLMSG_DONE, where a
    // plain request looks up a single one.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // The field is a bit mask with one bit per state: 1 << 10 is 0x400, listening sockets only.
    request.body.idiag_states = 1u << TCP_LISTEN_STATE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<SocketEntry> out;
    // On the heap, for this call: a thread_local buffer would be part of
    // every thread's static TLS, 32 KB resident in each of the process's
    // threads, most of which never list ports. (malloc aligns it for nlmsghdr.)
    constexpr size_t BUF_SIZE = 32768;
    const auto storage = std::make_unique_for_overwrite<char[]>(BUF_SIZE);
    char* const buf = storage.get();
    // One dump can span several datagrams, each with several messages. Only NLMSG_DONE returns the
    // list; every other way out gives nullopt, so a partial list is not taken for a full one.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, BUF_SIZE, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t at = 0;
        const size_t len = static_cast<size_t>(n);
        while (at + sizeof(nlmsghdr) <= len) {
            nlmsghdr header;
            std::memcpy(&header, buf + at, sizeof header);
            // A length below the header size could leave the offset in place and loop forever, and
            // one past len would read beyond the received bytes.
            if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > len) break;
            if (header.nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return out;
            }
            if (header.nlmsg_type == NLMSG_ERROR) break;
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                inet_diag_msg m;
                std::memcpy(&m, buf + at + NLMSG_HDRLEN, sizeof m);
                // Owners are found by inode, and 0 names no socket that a descriptor link could
                // point to.
                if (m.idiag_state == TCP_LISTEN_STATE && m.idiag_inode != 0) {
                    // The address is already in network byte order, as inet_ntop expects; IPv4
                    // fills only the first four bytes.
                    const size_t bytes = family == AF_INET ? 4 : 16;
                    unsigned char addr[16] = {};
                    std::memcpy(addr, m.id.idiag_src, bytes);
                    const bool any = std::any_of(addr, addr + bytes, [](unsigned char b) { return b != 0; });
                    std::string host = "*";
                    char text[INET6_ADDRSTRLEN] = {};
                    if (any && inet_ntop(family, addr, text, sizeof text))
                        host = family == AF_INET ? std::string(text) : "[" + std::string(text) + "]";
                    // The port arrives in network byte order: bytes 1F 90 become 8080 through
                    // ntohs.
                    out.push_back({std::move(host), ntohs(m.id.idiag_sport), m.idiag_inode});
                }
            }
            // Messages start on 4-byte boundaries, so one of 70 bytes is followed by the next at
            // offset 72.
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
        // A fully consumed datagram leaves less than a header behind, while both breaks above
        // leave at least one whole header; that difference tells the cases apart.
        if (at + sizeof(nlmsghdr) <= len) break;  // an error or a broken message
    }
    ::close(fd);
    return std::nullopt;
}

// A root that cannot be opened gives an empty list. The ascending order is a requirement:
// settled_below lets a chunk stop early only because later pids are higher.
std::vector<int32_t> list_pids(const fs::path& root) {
    std::vector<int32_t> pids;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return pids;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (auto pid = parse_i32(name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Calls found(inode) for every socket descriptor of one process (an
// unreadable descriptor folder, another user's, gives none).
template <class Found>
void for_each_socket_fd(const fs::path& root, int32_t pid, Found found) {
    const std::string fd_dir = (root / std::to_string(pid) / "fd").string();
    const int dfd = ::open(fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    // On success the stream owns dfd and closedir closes it as well, so dfd is closed by hand only
    // when this fails.
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    // The longest socket link, "socket:[" with 20 digits and "]", takes 29 bytes. A target that
    // fills the buffer may be cut off and cannot be a socket, so it is skipped.
    char target[64];
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(dfd, e->d_name, target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
        if (auto inode = parse_socket_link(std::string_view(target, static_cast<size_t>(n)))) found(*inode);
    }
    ::closedir(dir);
}

}  // namespace

Result<std::vector<PortEntry>> ProcFsSystem::listening_sockets(std::optional<uint16_t> port) {
    std::vector<SocketEntry> sockets;
    bool any_table = false;
    // Any other root is a tree of its own, and the live kernel's sockets must not be mixed into
    // it.
    if (root_ == "/proc") {  // this machine's own sockets: asked of the kernel
        auto v4 = diag_listening(AF_INET);
        // Both families must answer. If either fails, nothing is taken from the kernel and the
        // tables below supply both, so no family is missing or listed twice.
        auto v6 = v4 ? diag_listening(AF_INET6) : std::nullopt;
        if (v4 && v6) {
            any_table = true;
            for (auto* family : {&*v4, &*v6})
                for (auto& s : *family)
                    if (!port || s.port == *port) sockets.push_back(std::move(s));
        }
    }
    // One readable table is enough, as a system without IPv6 has no net/tcp6.
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        if (root_ == "/proc" && any_table) break;  // the kernel answered
        if (auto text = slurp(root_ / table)) {
            any_table = true;
            for (auto& s : parse_net_tcp(*text))
                if (!port || s.port == *port) sockets.push_back(std::move(s));
        }
    }
    if (!any_table) {
        return fail(Error(std::string(std::strerror(ENOENT)))
                        .context(trf("读取 {} 失败", "Couldn’t read {}", (root_ / "net/tcp").string())));
    }
    // With no sockets there is nothing to own, so the costly descriptor scan is skipped.
    if (sockets.empty()) return std::vector<PortEntry>{};

    // The owner of a socket is the lowest pid holding it. Only the listening
    // sockets' inodes are looked for; the processes are read in parallel
    // chunks of ascending pids, and a chunk stops as soon as every socket has
    // an owner below the pid it is at, so the answer is the one a serial scan
    // of every process gives.
    std::vector<uint64_t> inodes;
    // Inodes 9, 5, 9 become 5, 9 with one owner slot each. Duplicates must go: index_of finds only
    // the first of equal values, so a second slot would stay unowned and no chunk could stop
    // early.
    for (auto& s : sockets) inodes.push_back(s.inode);
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    // Linux pids stay far below this value, so an unclaimed slot compares higher than a real
    // owner.
    constexpr int32_t NONE = std::numeric_limits<int32_t>::max();
    std::vector<std::atomic<int32_t>> owner(inodes.size());
    for (auto& o : owner) o.store(NONE, std::memory_order_relaxed);
    std::atomic<size_t> unowned = inodes.size();
    auto index_of = [&](uint64_t inode) -> std::optional<size_t> {
        auto it = std::lower_bound(inodes.begin(), inodes.end(), inode);
        if (it == inodes.end() || *it != inode) return std::nullopt;
        return static_cast<size_t>(it - inodes.begin());
    };
    // Having an owner is not enough, since a lower pid may still turn up. With owners 120 and 300,
    // a chunk at pid 250 goes on, because 250 could replace 300; at 301 it stops. Owners only move
    // downwards, so a true answer stays true.
    auto settled_below = [&](int32_t pid) {
        if (unowned.load(std::memory_order_acquire) != 0) return false;
        for (auto& o : owner)
            if (o.load(std::memory_order_relaxed) >= pid) return false;
        return true;
    };

    const std::vector<int32_t> pids = list_pids(root_);
    // About 32 pids per chunk, from one to eight chunks: 20 pids give 1, 200 give 6 and 1000 give
    // 8.
    const size_t chunks = std::clamp<size_t>(pids.size() / 32, 1, 8);
    matcher::run_chunks(chunks, [&](size_t c) {
        // The end of one chunk is the start of the next, so no pid is missed or read twice: 100
        // pids in 3 chunks split at 33 and 66.
        const size_t begin = pids.size() * c / chunks, end = pids.size() * (c + 1) / chunks;
        for (size_t i = begin; i < end; ++i) {
            const int32_t pid = pids[i];
            if (settled_below(pid)) return;
            for_each_socket_fd(root_, pid, [&](uint64_t inode) {
                auto at = index_of(inode);
                if (!at) return;
                int32_t seen = owner[*at].load(std::memory_order_relaxed);
                // Only the thread that replaces NONE lowers the count, so each slot is counted
                // once. A thread that loses the race gets the winner's pid in seen and goes on to
                // the loop below.
                if (seen == NONE && owner[*at].compare_exchange_strong(seen, pid, std::memory_order_acq_rel)) {
                    unowned.fetch_sub(1, std::memory_order_acq_rel);
                    return;
                }
                // Keeps the lowest pid whatever order the chunks run in: 300 replaces 700, and a
                // later 500 changes nothing. A failed exchange reloads seen, and the loop ends
                // once pid is no longer lower.
                while (pid < seen && !owner[*at].compare_exchange_weak(seen, pid, std::memory_order_acq_rel)) {
                }
            });
        }
    });

    std::unordered_map<int32_t, std::string> comm_of;
    std::vector<PortEntry> out;
    for (auto& s : sockets) {
        // index_of finds a slot for each socket here, because inodes was built from this same
        // list.
        const int32_t pid = owner[*index_of(s.inode)].load(std::memory_order_relaxed);
        if (pid == NONE) continue;  // another user's socket: not visible
        // The name is read once per pid, however many sockets it holds. If the process has exited
        // by now, its entry stays with an empty command.
        auto [it, inserted] = comm_of.try_emplace(pid);
        if (inserted) {
            auto st = slurp(root_ / std::to_string(pid) / "stat");
            auto parsed = st ? parse_proc_stat(*st) : std::nullopt;
            it->second = parsed ? util::lossy_utf8(parsed->comm) : std::string();
        }
        out.push_back({it->second, s.host, pid, s.port});
    }
    return out;
}

// An application without a desktop entry path, a loadable entry or a non-blank name is left out,
// and identity_for then falls back to the executable name.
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

// Reads the status file on each call and not the cached list, so it reports the process that holds
// the pid now.
std::optional<uint32_t> ProcFsSystem::owner_uid(int32_t pid) {
    auto status = slurp(root_ / std::to_string(pid) / "status");
    if (!status) return std::nullopt;
    return parse_status_uid(*status);
}

// The pid must be positive to mean a single process, as kill(2) reads 0 and negative values as
// groups.
int ProcFsSystem::send_signal(int32_t pid, int signal) {
    if (::kill(static_cast<pid_t>(pid), signal) == 0) return 0;
    return errno;
}

// The pid is looked up among the applications running now, so an ordinary process that is not one
// of them also gives nullopt.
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
        // Past this line row.uid equals uid, so when uid is 0 identity_for marks every entry as a
        // system process.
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

// The lock is held through the whole reading, so callers arriving together wait and share one
// scan. A failure is returned without touching cached_, and the next call tries again.
Result<ProcessList> ProcessCache::processes() {
    std::lock_guard lock(mutex_);
    const int64_t now = clock_->now_ms();
    if (cached_) {
        const int64_t age = now - cached_->first;
        // A list stamped 10000 is still served at 11999 and read anew at 12000.
        if (age < 2000) return cached_->second;  // a reading from the future is fresh too
    }
    auto rows = system_->processes();
    if (!rows) return fail(rows.error());
    auto map = system_->running_apps();
    auto list = std::make_shared<const std::vector<ProcessInfo>>(
        to_process_info(*rows, system_->own_uid(), system_->own_pid(), map));
    // The stamp is the time before the scan, so a slow scan counts towards the age. Callers
    // holding the previous list keep it alive through their own pointer.
    cached_ = std::make_pair(now, list);
    return ProcessList(list);
}

Result<std::vector<PortEntry>> listening_ports(ProcessSystem& system, std::optional<uint16_t> port) {
    auto raw = system.listening_sockets(port);
    if (!raw) return fail(raw.error());
    const int32_t own = system.own_pid();
    std::vector<PortEntry> out;
    for (auto& e : *raw) {
        // ProcFsSystem has filtered by port already; this keeps the rule for any other
        // ProcessSystem.
        if (port && e.port != *port) continue;
        if (e.pid == own) continue;
        // A process listening on 8080 over both IPv4 and IPv6 appears once, with the host that
        // came first. This has to run before the sort, while the entries are still in table order.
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
