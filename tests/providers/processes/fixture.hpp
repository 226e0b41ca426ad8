/*
 * FakeProc writes the files that ProcFsSystem reads below its root, so the tests run the real
 * reading code on known data. A port and its process are joined by inode: a table row carries the
 * number, and a link in the process's fd folder repeats it. A process has to be added before its
 * socket links, because add creates that folder. TestSystem inherits the reading and takes its
 * identity, apps and answers from public fields that a test sets or inspects.
 */
#pragma once
// A fake /proc tree in a temporary folder and a process system over it that
// records signals instead of sending them.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "providers/processes/listing.hpp"
#include "tovra_test/support.hpp"

namespace tovra::test {

// Opening a stream doesn't create folders, so they are made first. A second write replaces the
// file.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct FakeProc {
    TempDir dir{"tovra-proc"};

    // CPU shares are measured against these 1000 seconds: 200 busy ticks since boot are 2 s, or
    // 0.2%.
    FakeProc() { write_text(dir / "uptime", "1000.00 500.00\n"); }

    // A process: utime+stime ticks (100 per second) since `start` ticks after boot.
    void add(int pid, uint32_t uid, const std::string& exe, uint64_t rss_kb = 1024, uint64_t busy = 0,
             uint64_t start = 0, const std::string& comm = "") {
        auto d = dir / std::to_string(pid);
        // The kernel keeps at most 15 bytes of a process name.
        std::string name = comm.empty() ? providers::processes::exe_name(exe).substr(0, 15) : comm;
        write_text(d / "stat", fmt::format("{} ({}) S 1 {} {} 0 -1 4194304 0 0 0 0 {} 0 0 0 20 0 1 0 {} 1000 25 "
                                           "18446744073709551615\n",
                                           pid, name, pid, pid, busy, start));
        std::string status = fmt::format("Name:\t{}\nUid:\t{}\t{}\t{}\t{}\n", name, uid, uid, uid, uid);
        // A size of 0 leaves the line out, as for a kernel thread.
        if (rss_kb) status += fmt::format("VmRSS:\t   {} kB\n", rss_kb);
        write_text(d / "status", status);
        // A "\0" literal would append nothing, so each terminator is built as a one-character
        // string.
        write_text(d / "cmdline", exe + std::string(1, '\0') + "--flag" + std::string(1, '\0'));
        // The target need not exist. Adding the same pid twice throws here, as the link is already
        // there.
        std::filesystem::create_symlink(exe, d / "exe");
        std::filesystem::create_directories(d / "fd");
    }
    void add_socket_fd(int pid, int fd, uint64_t inode) {
        std::filesystem::create_symlink(fmt::format("socket:[{}]", inode),
                                        dir / std::to_string(pid) / "fd" / std::to_string(fd));
    }
    void tcp(const std::vector<std::string>& rows) { table("net/tcp", rows); }
    void tcp6(const std::vector<std::string>& rows) { table("net/tcp6", rows); }
    // Each call replaces the whole table. An empty list still writes the header, which differs
    // from having no table.
    void table(const std::string& name, const std::vector<std::string>& rows) {
        std::string text = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                           "timeout inode\n";
        for (auto& r : rows) text += r + "\n";
        write_text(dir / name, text);
    }
};

// A listening row of the TCP table: hex address, port, inode.
inline std::string listen_row(const std::string& addr, uint16_t port, uint64_t inode, const char* state = "0A") {
    // The port is written in hex, so 3000 becomes 0BB8. State 0A means listening.
    return fmt::format("   0: {}:{:04X} 00000000:0000 {} 00000000:00000000 00:00000000 00000000  1000        0 {} 1 "
                       "0000000000000000 100 0 0 10 0",
                       addr, port, state, inode);
}

class TestSystem : public providers::processes::ProcFsSystem {
public:
    explicit TestSystem(std::filesystem::path root) : ProcFsSystem(std::move(root)) {}
    uint32_t uid = 1000;
    int32_t pid = 4242;
    providers::processes::RunningAppMap apps;
    std::vector<std::pair<int32_t, int>> signals;
    // An errno value to answer with, or 0 for success.
    int signal_result = 0;
    std::vector<int32_t> terminated;
    // True means accepted, false refused, and empty that the application is gone.
    std::optional<bool> terminate_answer = true;
    int process_reads = 0;

    uint32_t own_uid() const override { return uid; }
    int32_t own_pid() const override { return pid; }
    providers::processes::RunningAppMap running_apps() override { return apps; }
    Result<std::vector<providers::processes::PsRow>> processes() override {
        ++process_reads;
        return ProcFsSystem::processes();
    }
    int send_signal(int32_t p, int sig) override {
        signals.emplace_back(p, sig);
        return signal_result;
    }
    std::optional<bool> terminate_app(int32_t p) override {
        terminated.push_back(p);
        return terminate_answer;
    }
};

}  // namespace tovra::test
