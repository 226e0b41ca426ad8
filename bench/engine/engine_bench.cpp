// Engine search over the providers that exist (built-in, web search) plus
// fake providers that score prepared candidates, as the bigger providers do;
// the concurrent global search over 19 providers, against asking them one
// after another, and with one slow provider (the others' answers are in long
// before it returns); and the ranking alone for large result lists.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "config/store.hpp"
#include "util/lang.hpp"
#include "engine/engine.hpp"
#include "engine/rank.hpp"
#include "history/history.hpp"
#include "matcher/matcher.hpp"
#include "providers/builtin/builtin.hpp"
#include "providers/websearch/websearch.hpp"

using namespace tovra;

namespace {

// Scores a fixed list of names with prepared keys.
class ListProvider final : public Provider {
public:
    // Keys are prepared here, once per name, so a query spends its time on matching and not on
    // building keys. Names and keys share one index, which query() relies on.
    ListProvider(std::string id, size_t n) : id_(std::move(id)) {
        static const char* words[] = {"Visual", "Studio", "Code", "Terminal", "Safari", "Notes", "Music", "Photos",
                                      "微信", "网易云音乐", "QQ音乐", "钉钉", "飞书", "百度网盘", "system", "monitor"};
        for (size_t i = 0; i < n; ++i) {
            // The first word cycles every 16 items and the second every 256, and the number keeps
            // names distinct. For i = 38 the words are 38 % 16 = 6 and 38 / 16 = 2, giving "Music
            // Code 38".
            std::string name = std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i);
            names_.push_back(name);
            keys_.push_back(matcher::SearchKeys::make(name));
        }
    }
    std::string_view id() const override { return id_; }
    std::vector<ResultItem> query(std::string_view q, std::stop_token = tovra::current_stop_token()) override {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        // Held until query() returns, so the time is stamped after the loop, on whichever path
        // leaves the function. It is taken after the sleep but would stamp the same moment if
        // taken before it.
        auto done = finish_at();
        matcher::Query query(q);
        std::vector<ResultItem> out;
        for (size_t i = 0; i < keys_.size(); ++i) {
            auto m = matcher::match_keys(query, keys_[i]);
            if (!m) continue;
            ResultItem r;
            // The id is the provider's id and the item's index, such as "apps:7". Setup records
            // ids of this form in the history, so a change here has to be made there too.
            r.id = id_ + ":" + std::to_string(i);
            r.title = names_[i];
            r.score = m->score;
            r.section = id_;
            out.push_back(std::move(r));
        }
        return out;
    }

    // An artificial wait before answering (a slow index, a list script).
    std::chrono::milliseconds delay{0};
    // When the last answer was complete.
    std::atomic<std::chrono::steady_clock::rep> answered{0};

private:
    // Stamps the provider's `answered` when destroyed. finish_at() returns it as a temporary built
    // directly in the caller's variable, so one query stamps once.
    struct FinishAt {
        ListProvider* p;
        ~FinishAt() { p->answered = std::chrono::steady_clock::now().time_since_epoch().count(); }
    };
    FinishAt finish_at() { return FinishAt{this}; }
    std::string id_;
    std::vector<std::string> names_;
    std::vector<matcher::SearchKeys> keys_;
};

// Holds what one engine benchmark needs. The engine gets a raw pointer to the store, so `store`
// must stay declared before `engine`: members are destroyed in reverse order, and the engine goes
// first.
struct Setup {
    std::filesystem::path dir;
    std::unique_ptr<history::Store> store;
    std::unique_ptr<engine::Engine> engine;
    explicit Setup(size_t candidates) {
        dir = std::filesystem::temp_directory_path() / ("tovra-bench-engine-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        config::ConfigStore::global().reset_for_tests({});
        store = std::make_unique<history::Store>([d = dir]() -> Result<std::filesystem::path> { return d; });
        // Gives the ranking a history to work with: ids apps:0, apps:7 and so on up to apps:203.
        // With 10,000 candidates the "apps" list has indexes 0 to 4999, so all 30 belong to items
        // that exist.
        for (int i = 0; i < 30; ++i) {
            ResultItem r;
            r.id = "apps:" + std::to_string(i * 7);
            store->record(r, "x", std::nullopt);
        }
        std::vector<ProviderPtr> providers = {std::make_shared<providers::builtin::BuiltinProvider>()};
        // The count is split evenly: 10,000 makes two lists of 5,000. With 0 neither list is
        // added, leaving the built-in and web search providers alone.
        if (candidates) {
            providers.push_back(std::make_shared<ListProvider>("apps", candidates / 2));
            providers.push_back(std::make_shared<ListProvider>("files", candidates / 2));
        }
        providers.push_back(std::make_shared<providers::websearch::WebSearchProvider>());
        engine = std::make_unique<engine::Engine>(std::move(providers), store.get());
    }
    ~Setup() { std::filesystem::remove_all(dir); }
};

// The first argument picks the query and the second the number of candidates. Setup is built
// before the timed loop, so filling the lists and the history is not measured.
void BM_EngineSearch(benchmark::State& state) {
    static const char* queries[] = {"s", "set", "settings", "vsc", "yinyue", "terminal 12"};
    Setup setup(static_cast<size_t>(state.range(1)));
    const char* q = queries[state.range(0)];
    size_t n = 0;
    for (auto _ : state) {
        auto r = setup.engine->search(q);
        n = r.size();
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::string("q=") + q + " results=" + std::to_string(n));
}
// Six queries by two sizes make 12 runs. The first list holds indexes into `queries`, so it must
// change together with that array.
BENCHMARK(BM_EngineSearch)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 10000}})
    ->Unit(benchmark::kMicrosecond);

void BM_EmptyQuery(benchmark::State& state) {
    Setup setup(0);
    for (auto _ : state) benchmark::DoNotOptimize(setup.engine->search(""));
}
BENCHMARK(BM_EmptyQuery)->Unit(benchmark::kMicrosecond);

// 19 providers of 1,000 candidates each; with range(0) = 1 the first of them
// (asked first in the serial order) waits 20 ms before it answers.
struct ManyProviders {
    std::filesystem::path dir;
    std::unique_ptr<history::Store> store;
    // The same objects the engine is given, kept here so that their `answered` times can be read
    // and the serial benchmark can ask them directly.
    std::vector<std::shared_ptr<ListProvider>> lists;
    std::unique_ptr<engine::Engine> engine;
    explicit ManyProviders(bool slow) {
        dir = std::filesystem::temp_directory_path() / ("tovra-bench-many-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        config::ConfigStore::global().reset_for_tests({});
        store = std::make_unique<history::Store>([d = dir]() -> Result<std::filesystem::path> { return d; });
        std::vector<ProviderPtr> providers;
        for (int i = 0; i < 19; ++i) {
            auto p = std::make_shared<ListProvider>("p" + std::to_string(i), 1000);
            if (slow && i == 0) p->delay = std::chrono::milliseconds(20);
            lists.push_back(p);
            providers.push_back(p);
        }
        engine = std::make_unique<engine::Engine>(std::move(providers), store.get());
    }
    ~ManyProviders() { std::filesystem::remove_all(dir); }
    // Milliseconds from `start` until the last provider other than the slow one had answered.
    double others_done_ms(std::chrono::steady_clock::time_point start) const {
        std::chrono::steady_clock::rep last = 0;
        // Starts at 1 in the runs without a slow provider too, so both report on the same 18
        // providers. A later query overwrites the stamps, so they must be read before the next
        // search starts.
        for (size_t i = 1; i < lists.size(); ++i) last = std::max(last, lists[i]->answered.load());
        // `answered` holds bare clock ticks since the epoch, so the start is brought to the same
        // form before subtracting.
        auto d = std::chrono::steady_clock::duration(last) - start.time_since_epoch();
        return std::chrono::duration<double, std::milli>(d).count();
    }
};

// The engine's search: the providers answer concurrently on its pool.
void BM_ConcurrentSearch(benchmark::State& state) {
    ManyProviders setup(state.range(0) == 1);
    setup.engine->search_global(1, "music");  // the pool is made with the first search
    double others = 0;
    size_t n = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto r = setup.engine->search_global(1, "music");
        others += setup.others_done_ms(start);
        n = r.size();
        benchmark::DoNotOptimize(r);
    }
    // `others` is a sum over the loop, and kAvgIterations divides it by the iterations: 250 ms
    // over 100 searches is reported as 2.5.
    state.counters["others_done_ms"] = benchmark::Counter(others, benchmark::Counter::kAvgIterations);
    state.SetLabel(std::string(state.range(0) ? "one slow provider" : "19 providers") +
                   " results=" + std::to_string(n));
}
// Real time is needed because the providers work on pool threads and the slow one sleeps; the CPU
// time of the benchmark's own thread would show neither.
BENCHMARK(BM_ConcurrentSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same providers asked one after another and ranked, as a search did
// before it asked them concurrently.
void BM_SerialSearch(benchmark::State& state) {
    ManyProviders setup(state.range(0) == 1);
    double others = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto r = config::with_ui_language(1, [&] {
            std::vector<ResultItem> all;
            for (const auto& p : setup.lists) {
                // The slow provider is first in `lists`, so its 20 ms pass before any other is
                // asked, and others_done_ms contains that wait here.
                auto part = p->query("music");
                all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
            }
            // Ranked with an empty order, where BM_RankResults passes 30 ids.
            return engine::rank_results(std::move(all), {});
        });
        others += setup.others_done_ms(start);
        benchmark::DoNotOptimize(r);
    }
    state.counters["others_done_ms"] = benchmark::Counter(others, benchmark::Counter::kAvgIterations);
    state.SetLabel(state.range(0) ? "one slow provider" : "19 providers");
}
BENCHMARK(BM_SerialSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only ten scores occur, 0 to 900, so at 200 items each is shared by 20 and ties are common. Item
// 203 gets "title 9", section "s3" and score 300. The ids in `order` run from p:0 to p:87, so even
// the smallest size contains them all.
void BM_RankResults(benchmark::State& state) {
    std::vector<ResultItem> items;
    std::vector<std::string> order;
    for (int i = 0; i < 30; ++i) order.push_back("p:" + std::to_string(i * 3));
    for (int64_t i = 0; i < state.range(0); ++i) {
        ResultItem r;
        r.id = "p:" + std::to_string(i);
        r.title = "title " + std::to_string(i % 97);
        r.section = "s" + std::to_string(i % 5);
        r.score = static_cast<uint32_t>(i % 10) * 100;
        items.push_back(std::move(r));
    }
    // `items` is not moved from, because each iteration has to rank the same full list.
    for (auto _ : state) benchmark::DoNotOptimize(engine::rank_results(items, order));
}
BENCHMARK(BM_RankResults)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main(), so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
