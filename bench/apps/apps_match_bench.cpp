// The applications index's match alone (no result items) over 10,000
// entries with the names of the keystroke load's corpus: the flat keys the
// index searches, next to prepared keys kept per name apart on the heap;
// and the provider's whole query (match, the cut to what can be shown, the
// result items) with a recency order of 50 ids. Then the same over the
// keystroke load's own 10,000 desktop entries (names and file stems
// "org.example.<words>-<n>", as the key-press benchmark types against):
// the provider's first pass on one thread (each entry's best name and
// score), every entry's whole match on one thread, the result items of 200
// matches, and the provider's whole query.
//
//     build/bench/apps/tovra_bench_apps_match

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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
// The slowest prefixes of the key-press benchmark over the load's entries.
const char* const LOAD_QUERIES[] = {"r", "re", "rep", "repo", "e", "x", "a", "te", "vi", "weix"};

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

// The keystroke load's desktop entries, indexed as a start indexes them.
struct LoadIndex {
    bench::Load load;
    apps::AppsProvider* provider = nullptr;  // its watcher thread holds the index: never deleted
    apps::AppIndex::Snapshot snapshot;
};

const LoadIndex& load_index() {
    static const LoadIndex made = [] {
        LoadIndex l;
        bench::LoadSize size;
        size.clips = 0;
        size.files = 0;
        l.load = bench::make_load(size);
        // Removed at exit, a failed start's too. The handler runs after this
        // object's destructor (it is registered before the object is
        // finished), so it removes a copy of the load of its own.
        static const bench::Load* const to_remove = new bench::Load(l.load);
        std::atexit([] { bench::remove_load(*to_remove); });
        l.provider = new apps::AppsProvider();
        if (auto r = l.provider->start(); !r) {
            std::fprintf(stderr, "apps start failed: %s\n", r.error().to_string().c_str());
            std::exit(1);
        }
        l.snapshot = l.provider->index().snapshot_with_keys();
        return l;
    }();
    return made;
}

// The provider's first pass on one thread: each entry's best name and score.
void BM_LoadMatchOneThread(benchmark::State& state) {
    const LoadIndex& l = load_index();
    const matcher::Query q(LOAD_QUERIES[state.range(0)]);
    size_t n = 0;
    for (auto _ : state) {
        auto hits = apps::match_entries(q, *l.snapshot.keys, SIZE_MAX);
        n = hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(std::string(LOAD_QUERIES[state.range(0)]) + " hits " + std::to_string(n));
}

// The same with each entry's whole match (best_match), every name matched the whole way.
void BM_LoadWholeMatchOneThread(benchmark::State& state) {
    const LoadIndex& l = load_index();
    const matcher::Query q(LOAD_QUERIES[state.range(0)]);
    size_t n = 0;
    for (auto _ : state) {
        auto hits = matcher::collect_in_order<apps::AppMatch>(
            l.snapshot.keys->entries(),
            [&](size_t i, auto& out) {
                if (!q.may_match(l.snapshot.keys->reach(i))) return;
                if (auto m = apps::best_match(q, *l.snapshot.keys, *l.snapshot.list, i)) out.push_back(std::move(*m));
            },
            SIZE_MAX);
        n = hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(std::string(LOAD_QUERIES[state.range(0)]) + " hits " + std::to_string(n));
}

void BM_LoadProviderQuery(benchmark::State& state) {
    const LoadIndex& l = load_index();
    size_t n = 0;
    for (auto _ : state) {
        auto items = l.provider->query(LOAD_QUERIES[state.range(0)]);
        n = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.SetLabel(std::string(LOAD_QUERIES[state.range(0)]) + " items " + std::to_string(n));
}

// The result items of 200 matches ("rep": names and file stems), as the
// provider builds them for the matches it shows.
void BM_LoadItems(benchmark::State& state) {
    const LoadIndex& l = load_index();
    const matcher::Query q("rep");
    std::vector<apps::AppMatch> matches;
    for (size_t i = 0; i < l.snapshot.list->size() && matches.size() < 200; ++i)
        if (auto m = apps::best_match(q, *l.snapshot.keys, *l.snapshot.list, i)) matches.push_back(std::move(*m));
    const std::vector<std::string> running;
    std::vector<ResultItem> items;
    for (auto _ : state) {
        items.clear();
        for (const auto& m : matches) items.push_back(apps::app_item(m, running, l.snapshot.list));
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_LoadItems)->Unit(benchmark::kMicrosecond);

void queries(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(QUERIES)); ++i) b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

void load_queries(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(LOAD_QUERIES)); ++i) b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FlatKeys)->Apply(queries);
BENCHMARK(BM_KeysApart)->Apply(queries);
BENCHMARK(BM_ProviderQuery)->Apply(queries);
BENCHMARK(BM_LoadMatchOneThread)->Apply(load_queries);
BENCHMARK(BM_LoadWholeMatchOneThread)->Apply(load_queries);
BENCHMARK(BM_LoadProviderQuery)->Apply(load_queries);

}  // namespace

BENCHMARK_MAIN();
