// The listening-port list as each `port …` keystroke builds it, from this
// machine's own /proc (every process and descriptor folder of the machine it
// runs on): one port, and every port. Each figure is the wall time of one
// whole call; prints p50/p90/p99 of 100 calls and the count of processes.
//
//     build/bench/ports/tovra_bench_ports

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "providers/processes/listing.hpp"

using namespace tovra::providers::processes;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1))];
}

void run(const char* what, std::optional<uint16_t> port) {
    ProcFsSystem system;
    std::vector<double> v;
    size_t found = 0;
    for (int i = 0; i < 100; ++i) {
        const auto t0 = Clock::now();
        auto r = listening_ports(system, port);
        v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (r) found = r->size();
    }
    std::printf("%-24s %3zu entries  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  (target p99 <= 8 ms)\n", what, found,
                percentile(v, 0.5), percentile(v, 0.9), percentile(v, 0.99));
}

}  // namespace

int main() {
    size_t procs = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc"))
        if (!e.path().filename().string().empty() && std::isdigit(e.path().filename().string()[0])) ++procs;
    std::printf("listening ports from /proc with %zu processes on the machine\n", procs);
    run("port 80 (one port)", 80);
    run("port 65000 (none listening)", 65000);
    run("port (every port)", std::nullopt);
    return 0;
}
