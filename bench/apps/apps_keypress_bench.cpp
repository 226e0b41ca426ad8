// The applications provider's search as a keystroke runs it: the provider
// started over the keystroke load's 10,000 generated desktop entries (from
// a warm apps-index.cache, as a second start finds it), then every query of
// the key-press benchmark typed a character at a time, each prefix one
// provider query with a recency order of 30 ids (some of them applications),
// as the engine asks it. Every keystroke of every round is counted. Prints
// p50 / p90 / p99 / max over all keystrokes and the slowest prefixes.
//
//     build/bench/apps/tovra_bench_apps_keypress [--apps N] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/keystroke/load.hpp"
#include "engine/rank.hpp"
#include "providers/apps/provider.hpp"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    bench::LoadSize size;
    size.clips = 0;
    size.files = 0;
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--apps") == 0) size.apps = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[++i]);
    }
    const bench::Load load = bench::make_load(size);
    // Entries changed in the last two seconds are not cached: made older first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    {
        providers::apps::AppsProvider cold;  // writes the cache
        if (auto r = cold.start(); !r) {
            std::fprintf(stderr, "apps start failed: %s\n", r.error().to_string().c_str());
            std::exit(1);
        }
    }
    auto* provider = new providers::apps::AppsProvider();  // its watcher thread holds the index
    if (auto r = provider->start(); !r) {
        std::fprintf(stderr, "apps start failed: %s\n", r.error().to_string().c_str());
        std::exit(1);
    }
    const auto list = provider->index().snapshot();

    // A history of 30 results, every third an application's.
    std::vector<std::string> order;
    for (size_t i = 0; i < 30; ++i)
        order.push_back(i % 3 == 0 && !list->empty() ? providers::apps::app_id((*list)[(i * 331) % list->size()].path())
                                                     : "clipboard:" + std::to_string(i));
    const engine::OrderScope recency(order);

    std::vector<std::string> prefixes;
    for (const auto& q : bench::typed_queries())
        for (size_t n = 1; n <= q.size(); ++n) prefixes.push_back(q.substr(0, n));

    // One untimed pass, as the panel's warm-up query.
    for (const auto& p : prefixes) (void)provider->query(p);
    std::vector<double> all;
    std::map<std::string, std::vector<double>> per_prefix;
    size_t items = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const auto& p : prefixes) {
            const auto t0 = Clock::now();
            auto result = provider->query(p);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            items += result.size();
            all.push_back(ms);
            per_prefix[p].push_back(ms);
        }
    }
    std::printf("apps search per keystroke over %zu desktop entries (%zu shown): %zu keystrokes (%zu prefixes x %d "
                "rounds), %.1f items each\n",
                size.apps, list->size(), all.size(), prefixes.size(), rounds,
                static_cast<double>(items) / static_cast<double>(all.size()));
    std::printf("  p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms  (target p50 <= 1, p99 <= 2)\n",
                percentile(all, 0.50), percentile(all, 0.90), percentile(all, 0.99), percentile(all, 1.0));
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& [p, v] : per_prefix) slowest.emplace_back(percentile(v, 0.5), p);
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("  slowest prefixes (median ms):");
    for (size_t i = 0; i < std::min<size_t>(8, slowest.size()); ++i)
        std::printf(" \"%s\" %.3f", slowest[i].second.c_str(), slowest[i].first);
    std::printf("\n");
    std::fflush(stdout);
    // The watcher threads would see the load go and rebuild: the process ends first.
    bench::remove_load(load);
    std::_Exit(0);
}
