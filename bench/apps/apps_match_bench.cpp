// The applications index's match alone (no result items) over 10,000
// entries with the names of the keystroke load's corpus: the flat keys the
// index searches, next to prepared keys kept per name apart on the heap;
// and the provider's whole query (match, the cut to what can be shown, the
// result items) with a recency order of 50 ids.
//
//     build/bench/apps/tovra_bench_apps_match

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/keystroke/load.hpp"
#include "engine/rank.hpp"
#include "matcher/matcher.hpp"
#include "providers/apps/index.hpp"
#include "providers/apps/provider.hpp"

namespace {

using namespace tovra;
namespace apps = providers::apps;

constexpr size_t ENTRIES = 10'000;
const char* const QUERIES[] = {"b", "h", "ca", "weixin", "report", "vsc", "e", "rep", "wenj"};

struct Corpus {
    std::vector<apps::AppEntry> entries;
    apps::AppList list;
    apps::AppKeys keys;
    // The same names' keys, one heap object each.
    std::vector<std::vector<matcher::SearchKeys>> apart;
    std::vector<uint64_t> masks;
};

const Corpus& corpus() {
    static const Corpus made = [] {
        Corpus c;
        const auto lines = bench::matcher_corpus(ENTRIES);
        for (size_t i = 0; i < lines.size(); ++i) {
            apps::AppEntry e;
            e.name = lines[i];
            e.path = "/usr/share/applications/bench-" + std::to_string(i) + ".desktop";
            e.names = {{lines[i]}, {"bench-" + std::to_string(i)}};
            c.entries.push_back(std::move(e));
        }
        c.list = apps::AppList(c.entries);
        c.keys = apps::AppKeys(c.list);
        for (const auto& e : c.entries) {
            auto& keys = c.apart.emplace_back();
            uint64_t mask = 0;
            for (const auto& n : e.names) {
                keys.push_back(matcher::SearchKeys::make(n.text));
                mask |= keys.back().reach_mask();
            }
            c.masks.push_back(mask);
        }
        return c;
    }();
    return made;
}

void BM_FlatKeys(benchmark::State& state) {
    const Corpus& c = corpus();
    const matcher::Query q(QUERIES[state.range(0)]);
    for (auto _ : state) {
        auto hits = matcher::collect_in_order<apps::AppMatch>(c.keys.entries(), [&](size_t i, auto& out) {
            if (!q.may_match(c.keys.reach(i))) return;
            if (auto m = apps::best_match(q, c.keys, c.list, i)) out.push_back(std::move(*m));
        });
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(QUERIES[state.range(0)]);
}

void BM_KeysApart(benchmark::State& state) {
    const Corpus& c = corpus();
    const matcher::Query q(QUERIES[state.range(0)]);
    for (auto _ : state) {
        auto hits = matcher::collect_in_order<apps::AppMatch>(c.apart.size(), [&](size_t i, auto& out) {
            if (!q.may_match(c.masks[i])) return;
            std::optional<apps::AppMatch> best;
            for (size_t k = 0; k < c.apart[i].size(); ++k) {
                auto m = matcher::match_keys(q, c.apart[i][k]);
                if (m && (!best || m->score >= best->match.score))
                    best = apps::AppMatch{c.list[i], k, std::move(*m)};
            }
            if (best) out.push_back(std::move(*best));
        });
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(QUERIES[state.range(0)]);
}

void BM_ProviderQuery(benchmark::State& state) {
    static apps::AppsProvider* provider = [] {
        auto* p = new apps::AppsProvider();
        const_cast<apps::AppIndex&>(p->index()).publish(corpus().entries);
        return p;
    }();
    std::vector<std::string> order;
    for (size_t i = 0; i < 50; ++i) order.push_back(i % 2 ? "clipboard:" + std::to_string(i) : apps::app_id(corpus().list[i * 97].path()));
    const tovra::engine::OrderScope recency(order);
    size_t n = 0;
    for (auto _ : state) {
        auto items = provider->query(QUERIES[state.range(0)]);
        n = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.SetLabel(std::string(QUERIES[state.range(0)]) + " items " + std::to_string(n));
}

void queries(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(QUERIES)); ++i) b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FlatKeys)->Apply(queries);
BENCHMARK(BM_KeysApart)->Apply(queries);
BENCHMARK(BM_ProviderQuery)->Apply(queries);

}  // namespace

BENCHMARK_MAIN();
