// The clipboard provider as a keystroke and a start meet it, over the
// keystroke load's clips (10,000 texts of up to 300 characters):
//
//   start      a fresh provider started over the data folder, as `tovra
//              query` starts it (no watcher): the first start reads the
//              database (and leaves the index cache), the others are warm
//              (median of the rounds);
//   keystroke  every prefix of every typed query of the key-press
//              benchmark, as the engine asks the provider on each keystroke
//              (`query`, the root search) and as the clipboard scope asks it
//              (`query_scope`, no tab), each keystroke timed on its own; every
//              keystroke is counted. The root search is timed twice: alone,
//              and as the engine runs it, at the same moment as the apps
//              provider's search of the same keystroke over 10,000 desktop
//              entries (both share the matcher's pool), which a keystroke
//              waits for as well.
//
// Targets: keystroke (root) p50 <= 1 ms, p99 <= 2 ms; start <= 20 ms.
//
//     build/bench/clipboard/tovra_bench_clipboard [--clips N] [--apps N] [--rounds N] [--start-only]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/keystroke/load.hpp"
#include "providers/apps/provider.hpp"
#include "providers/clipboard/provider.hpp"
#include "shared/watch_flag.hpp"

using namespace tovra;
using tovra::bench::percentile;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Providers stay alive to the end, as in the app: nothing of their teardown is timed.
std::vector<providers::clipboard::ClipboardProvider*> kept;

providers::clipboard::ClipboardProvider& started(double* ms) {
    auto* p = new providers::clipboard::ClipboardProvider();
    kept.push_back(p);
    const auto t0 = Clock::now();
    if (auto r = p->start(); !r) {
        std::fprintf(stderr, "clipboard start failed: %s\n", r.error().to_string().c_str());
        std::exit(1);
    }
    if (ms) *ms = ms_since(t0);
    return *p;
}

struct Timed {
    std::vector<double> ms;
    size_t rows = 0;
    std::string slowest;
    double slowest_ms = 0;
};

template <class Ask>
Timed type_all(const std::vector<std::string>& queries, size_t rounds, Ask ask) {
    Timed t;
    for (size_t r = 0; r < rounds; ++r)
        for (const auto& q : queries)
            for (size_t n = 1; n <= q.size(); ++n) {
                const std::string typed = q.substr(0, n);
                double ms = 0;
                const size_t rows = ask(typed, ms);
                t.ms.push_back(ms);
                if (r == 0) t.rows += rows;
                if (ms > t.slowest_ms) {
                    t.slowest_ms = ms;
                    t.slowest = typed;
                }
            }
    return t;
}

void print(const char* what, const Timed& t) {
    std::printf("  %-28s p50 %6.3f  p90 %6.3f  p99 %6.3f  max %6.3f ms  (%zu keystrokes, %zu rows; slowest \"%s\")\n",
                what, percentile(t.ms, 0.5), percentile(t.ms, 0.9), percentile(t.ms, 0.99),
                percentile(t.ms, 1.0), t.ms.size(), t.rows, t.slowest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bench::LoadSize size;
    size.apps = 10'000;
    size.files = 0;
    size_t rounds = 7;
    bool start_only = false;
    for (int i = 1; i < argc; ++i) start_only = start_only || std::strcmp(argv[i], "--start-only") == 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--clips") == 0) size.clips = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--apps") == 0) size.apps = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoul(argv[++i]);
    }
    providers::clipboard::WATCH_ENABLED.store(false);
    const bench::Load load = bench::make_load(size);
    // A history written in the last two seconds is not cached (its file times
    // may not show the next change yet): the load is made older than that
    // first, as a history is between one copy and the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // The key-press benchmark's queries: the typed ones without the non-ASCII
    // ones (XTest types no Chinese), and a port query.
    std::vector<std::string> queries = bench::typed_queries();
    queries.push_back("port 80");
    std::erase_if(queries, [](const std::string& q) {
        return std::any_of(q.begin(), q.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    });

    double first_ms = 0;
    (void)started(&first_ms);
    std::vector<double> start_ms;
    for (size_t r = 0; r < rounds; ++r) {
        double ms = 0;
        (void)started(&ms);
        start_ms.push_back(ms);
    }
    auto& p = *kept.back();
    std::printf("clipboard provider over %zu clips (%zu rounds)\n", size.clips, rounds);
    std::printf("  start: first %.1f ms, then median %.1f ms (min %.1f, max %.1f)   target <= 20 ms\n", first_ms,
                percentile(start_ms, 0.5), percentile(start_ms, 0), percentile(start_ms, 1));
    std::fflush(stdout);
    if (start_only) {
        bench::remove_load(load);
        std::_Exit(0);
    }

    const Timed root = type_all(queries, rounds, [&](const std::string& q, double& ms) {
        const auto t0 = Clock::now();
        const size_t n = p.query(q, {}).size();
        ms = ms_since(t0);
        return n;
    });
    auto* apps = new providers::apps::AppsProvider();
    if (auto r = apps->start(); !r) {
        std::fprintf(stderr, "apps start failed: %s\n", r.error().to_string().c_str());
        std::exit(1);
    }
    // The apps search is under way (the engine asks it first) when the
    // clipboard's starts; only the clipboard's is timed.
    const Timed beside = type_all(queries, rounds, [&](const std::string& q, double& ms) {
        std::atomic<bool> going{false};
        std::jthread other([&] {
            going.store(true);
            (void)apps->query(q, {});
        });
        while (!going.load()) std::this_thread::yield();
        const auto t0 = Clock::now();
        const size_t n = p.query(q, {}).size();
        ms = ms_since(t0);
        return n;
    });
    const Timed scoped = type_all(queries, rounds, [&](const std::string& q, double& ms) {
        const auto t0 = Clock::now();
        const size_t n = p.query_scope(q, "").size();
        ms = ms_since(t0);
        return n;
    });

    print("keystroke, root (query)", root);
    print("keystroke, root, beside apps", beside);
    std::printf("  %-28s target p50 <= 1 ms, p99 <= 2 ms\n", "");
    print("keystroke, scope (no tab)", scoped);
    {
        auto state = p.state();
        std::shared_lock lock(state->index_mutex);
        const auto& titles = state->search_titles();
        const double bytes = static_cast<double>(titles.bytes.capacity() + titles.starts.capacity() * sizeof(uint32_t));
        std::printf("  the root search's block of titles: %.0f KB (%.0f B per clip)\n", bytes / 1e3,
                    bytes / static_cast<double>(std::max<size_t>(1, state->index.size())));
    }
    std::fflush(stdout);
    bench::remove_load(load);
    std::_Exit(0);
}
