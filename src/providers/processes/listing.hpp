#pragma once
// The process and port listing: this user's processes read from /proc and
// cached for two seconds, the running applications, the system-process rule
// and the listening TCP sockets mapped to their processes.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/processes/parse.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::providers::processes {

struct ProcessIdentity {
    std::string name;
    std::optional<std::string> path;  // the application's desktop entry
    int32_t pid = 0;
    bool system = false;
    bool operator==(const ProcessIdentity&) const = default;
};

struct ProcessInfo {
    std::string name;
    std::optional<std::string> path;
    int32_t pid = 0;
    bool system = false;
    std::string exe;
    uint64_t rss_kb = 0;
    float cpu = 0;

    ProcessIdentity identity() const { return {name, path, pid, system}; }
};

using ProcessList = std::shared_ptr<const std::vector<ProcessInfo>>;

// One listening socket with its process.
struct PortEntry {
    std::string command;
    std::string host;
    int32_t pid = 0;
    uint16_t port = 0;
    bool operator==(const PortEntry&) const = default;
};

struct RunningApp {
    std::string name;
    std::optional<std::string> path;
};
using RunningAppMap = std::map<int32_t, RunningApp>;

inline constexpr std::array<std::string_view, 12> SYSTEM_NAMES = {
    "Dock",        "Finder",       "launchd",      "cfprefsd",      "distnoted",      "coreaudiod",
    "kernel_task", "loginwindow",  "WindowServer", "ControlCenter", "SystemUIServer", "UserEventAgent",
};

ProcessIdentity identity_for(int32_t pid, std::string_view exe, uint32_t uid, const RunningAppMap& map);
// The part after the last slash, or the whole command when that is empty.
std::string exe_name(std::string_view command);

// What the listing needs of the operating system. The Linux one reads a /proc
// tree (a fixture folder in tests) and signals with kill(2).
class ProcessSystem {
public:
    virtual ~ProcessSystem() = default;
    virtual uint32_t own_uid() const = 0;
    virtual int32_t own_pid() const = 0;
    // Every process, in the order the system lists them.
    virtual Result<std::vector<PsRow>> processes() = 0;
    // Listening TCP sockets (of one port, or all) of the processes whose
    // descriptors are readable, in table order (IPv4 first), each with the
    // lowest pid that holds it; none are dropped or sorted here. Read anew on
    // every call.
    virtual Result<std::vector<PortEntry>> listening_sockets(std::optional<uint16_t> port) = 0;
    virtual RunningAppMap running_apps() = 0;
    // The effective uid of a running process; none when it is gone.
    virtual std::optional<uint32_t> owner_uid(int32_t pid) = 0;
    // 0, or the errno of kill(2).
    virtual int send_signal(int32_t pid, int signal) = 0;
    // Asks a running application to quit: none when it is no longer running,
    // else whether it accepted.
    virtual std::optional<bool> terminate_app(int32_t pid) = 0;
};

class ProcFsSystem : public ProcessSystem {
public:
    explicit ProcFsSystem(std::filesystem::path root = "/proc");
    uint32_t own_uid() const override;
    int32_t own_pid() const override;
    Result<std::vector<PsRow>> processes() override;
    Result<std::vector<PortEntry>> listening_sockets(std::optional<uint16_t> port) override;
    RunningAppMap running_apps() override;
    std::optional<uint32_t> owner_uid(int32_t pid) override;
    int send_signal(int32_t pid, int signal) override;
    std::optional<bool> terminate_app(int32_t pid) override;

    // One process of the tree; none when it vanished or is unreadable.
    std::optional<PsRow> read_process(int32_t pid, double uptime_seconds, long ticks) const;

private:
    std::filesystem::path root_;
};

// The two-second process cache.
class ProcessCache {
public:
    ProcessCache(std::shared_ptr<ProcessSystem> system, const util::Clock* clock);
    Result<ProcessList> processes();
    ProcessSystem& system() { return *system_; }

private:
    std::shared_ptr<ProcessSystem> system_;
    const util::Clock* clock_;
    std::mutex mutex_;
    std::optional<std::pair<int64_t, ProcessList>> cached_;
};

// Own processes of the user, the program's own left out, in list order.
std::vector<ProcessInfo> to_process_info(const std::vector<PsRow>& rows, uint32_t uid, int32_t own_pid,
                                         const RunningAppMap& map);

// Listening sockets for one port or all: one entry per (pid, port), the first
// host kept, the program's own process left out, sorted by port then pid.
Result<std::vector<PortEntry>> listening_ports(ProcessSystem& system, std::optional<uint16_t> port);

}  // namespace tovra::providers::processes
