// The applications provider's start over generated desktop entries (the
// keystroke load's kind): cold (no apps-index.cache: every entry read, the
// cache written) and warm (the cache left by the run before), each with a
// fresh provider, as `tovra query` and the app start it. Prints the start's
// milliseconds (median of the warm rounds) and what the index keeps: the
// heap in use after the start (every allocation, also the blocks mapped on
// their own) and the resident set's growth, both after free pages went back
// to the system, per entry.
//
//     build/bench/apps/tovra_bench_apps_start [--apps N] [--rounds N]

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/keystroke/load.hpp"
#include "providers/apps/provider.hpp"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

struct Start {
    double ms = 0;
    double heap_mb = 0;  // heap in use after the start, less before
    double rss_mb = 0;   // resident set after, less before
    size_t apps = 0;
};

// Providers stay alive: their watcher threads hold their indexes.
std::vector<providers::apps::AppsProvider*> providers_kept;

Start start_once() {
    malloc_trim(0);
    const size_t heap0 = heap_in_use();
    const size_t rss0 = bench::rss_bytes();
    auto* p = new providers::apps::AppsProvider();
    providers_kept.push_back(p);
    const auto t0 = Clock::now();
    if (auto r = p->start(); !r) {
        std::fprintf(stderr, "apps start failed: %s\n", r.error().to_string().c_str());
        std::exit(1);
    }
    Start s;
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    malloc_trim(0);
    s.heap_mb = (static_cast<double>(heap_in_use()) - static_cast<double>(heap0)) / 1e6;
    s.rss_mb = (static_cast<double>(bench::rss_bytes()) - static_cast<double>(rss0)) / 1e6;
    s.apps = p->index().snapshot()->size();
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::LoadSize size;
    size.clips = 0;
    size.files = 0;
    int rounds = 7;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--apps") == 0) size.apps = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[++i]);
    }
    const bench::Load load = bench::make_load(size);
    const std::filesystem::path cache = load.data_dir / providers::apps::AppsProvider::CACHE_FILE;
    // Entries changed in the last two seconds are not cached (their times may
    // not show a change yet): the entries are made older than that first, as
    // an installed system's are.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    std::filesystem::remove(cache);
    const Start cold = start_once();
    std::vector<double> warm_ms, warm_heap, warm_rss;
    for (int r = 0; r < rounds; ++r) {
        const Start w = start_once();
        warm_ms.push_back(w.ms);
        warm_heap.push_back(w.heap_mb);
        warm_rss.push_back(w.rss_mb);
    }
    const double n = static_cast<double>(size.apps);
    std::printf("apps start over %zu desktop entries (%zu shown), cache %.1f MB\n", size.apps, cold.apps,
                static_cast<double>(std::filesystem::file_size(cache)) / 1e6);
    std::printf("  cold: %8.1f ms  index heap %6.1f MB (%4.0f B/entry)  RSS +%6.1f MB\n", cold.ms, cold.heap_mb,
                cold.heap_mb * 1e6 / n, cold.rss_mb);
    std::printf("  warm: %8.1f ms  index heap %6.1f MB (%4.0f B/entry)  RSS +%6.1f MB  (median of %d; target <= 15 ms "
                "at 10,000)\n",
                median(warm_ms), median(warm_heap), median(warm_heap) * 1e6 / n, median(warm_rss), rounds);
    std::fflush(stdout);
    // The providers' watcher threads would see the load go and rebuild: the
    // process ends first.
    bench::remove_load(load);
    std::_Exit(0);
}
