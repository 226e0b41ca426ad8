// Each provider's query and scoped query on pathological input: a 100 KB
// query (words, one long word, CJK) and a text of 20,000 unmatched braces.
// Every one should answer well within a second.
//
//     TOVRA_DATA_DIR=$(mktemp -d) build/bench/providers/tovra_bench_providers

#include <benchmark/benchmark.h>

#include <string>

#include "main/providers.hpp"
#include "shared/watch_flag.hpp"

namespace {

using namespace tovra;

// Appends whole pieces until the size is reached, so a multi-byte character is never cut and the
// result may run slightly over: 102400 bytes of a 6-byte piece give 17067 pieces, 102402 bytes.
// The piece must not be empty, or the loop would not end.
std::string repeat(std::string_view piece, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
}

const std::vector<ProviderPtr>& providers() {
    static const auto list = [] {
        // Cleared before any start() call, so no provider starts with the flag still set.
        providers::clipboard::WATCH_ENABLED.store(false);
        auto p = app::build_providers();
        for (auto& x : p) (void)x->start();
        return p;
    }();
    return list;
}

const std::string& input(int which) {
    static const std::string inputs[] = {
        repeat("ab cd ", 100 * 1024),
        repeat("x", 100 * 1024),
        repeat("你好", 100 * 1024),
        std::string(20000, '{'),
        "1+" + repeat("(", 20000),
    };
    // No range check: which must be 0 to 4, the values args() registers.
    return inputs[which];
}

void BM_Query(benchmark::State& state) {
    const auto& p = providers()[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(p->id()));
    const std::string& q = input(static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(p->query(q));
}

void BM_QueryScope(benchmark::State& state) {
    const auto& p = providers()[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(p->id()));
    const std::string& q = input(static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(p->query_scope(q, ""));
}

// Registers each provider index with each of the five inputs. It runs during static
// initialization, so the providers are built and started before main().
void args(benchmark::internal::Benchmark* b) {
    for (int64_t i = 0; i < static_cast<int64_t>(providers().size()); ++i)
        for (int64_t k = 0; k < 5; ++k) b->Args({i, k});
    // One iteration: each figure is a single call, not an average.
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_Query)->Apply(args);
BENCHMARK(BM_QueryScope)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
