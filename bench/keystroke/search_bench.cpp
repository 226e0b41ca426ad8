// The engine's search on each keystroke as the app's launcher runs it: the
// key-press benchmark's load (10,000 desktop entries, 10,000 clips, 100,000
// files) and queries, typed one character at a time; the scope is detected
// first, as the launcher does on the main thread (not timed), then each
// prefix's search_global, or search_scope inside a scope, is timed alone,
// from the background thread the app searches on. The started providers are
// wrapped to note when each one was asked and answered, and on which thread.
//
//     build/bench/keystroke/tovra_bench_search [--rounds N] [--load DIR] [--gap-ms MS] [--from-ui] [--verbose]
//         --load DIR   an existing load (tovra_bench_make_load's ROOT), made once
//         --gap-ms MS  idle between keystrokes (default none: back to back), so
//                      that the pools' threads fall asleep between searches as
//                      they do between a user's key presses
//         --from-ui    root searches set off by this thread as the app's UI
//                      thread sets them off (Engine::start_global), timed from
//                      that call; "the searching one" is then this thread, which
//                      asks no provider. A search it cannot set off goes to the
//                      background thread as without the option.
//         --verbose    each root prefix's search and its last answer
//
// Prints, for the root searches: the whole search (until the ranked list is
// in hand, on the thread that ranked it, as the app takes it); the same from
// when this thread posted it to the background one (or set it off); from the call
// until the first provider was asked on a query thread and on the searching
// thread, and until the provider that answered last was asked; that
// provider's own time; from its answer to the ranked list; the searching thread's own time in providers;
// the own queries of the four providers slowest at the median; and how
// often each provider answered last. Scoped searches are printed
// apart (the files scope waits for its file search).
//
// Instructions rather than times, on a loaded machine:
//     valgrind --tool=callgrind --instr-atstart=no build/bench/keystroke/tovra_bench_search --rounds 1 --load DIR
// counts what every thread runs while a counted search runs (instrumented
// from its call to its return): the searching thread, the query threads,
// the match pool, and the files provider's own search as far as it runs then.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench/keystroke/load.hpp"
#include "engine/engine.hpp"
#include "main/providers.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"
#include "util/memory.hpp"

using namespace tovra;
using tovra::bench::percentile;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// When one search asked a provider and when it answered, and on which thread.
struct Call {
    Clock::time_point began{}, ended{};
    std::thread::id thread;
    bool asked = false;
};

// Forwards every call to a provider, noting its root queries.
class Noted final : public Provider {
public:
    Noted(ProviderPtr inner, std::mutex& mu) : inner_(std::move(inner)), mu_(mu) {}
    std::string_view id() const override { return inner_->id(); }
    Status start() override { return inner_->start(); }
    std::vector<ResultItem> query(std::string_view q, std::stop_token stop) override {
        const auto t0 = Clock::now();
        auto r = inner_->query(q, std::move(stop));
        const auto t1 = Clock::now();
        std::lock_guard lock(mu_);
        last = Call{t0, t1, std::this_thread::get_id(), true};
        return r;
    }
    std::optional<Scope> scope() override { return inner_->scope(); }
    std::vector<std::string> scope_keywords() override { return inner_->scope_keywords(); }
    std::vector<ResultItem> query_scope(std::string_view q, std::string_view tab) override {
        return inner_->query_scope(q, tab);
    }
    std::optional<Scope> scope_for(std::string_view id) override { return inner_->scope_for(id); }
    std::vector<ResultItem> query_for(std::string_view id, std::string_view q) override {
        return inner_->query_for(id, q);
    }
    std::vector<ResultItem> idle_items() override { return inner_->idle_items(); }
    void query_cleared() override { inner_->query_cleared(); }
    void on_enter(bool was_hidden) override { inner_->on_enter(was_hidden); }
    std::vector<std::string> input_history() override { return inner_->input_history(); }

    Call last;  // under the mutex

private:
    ProviderPtr inner_;
    std::mutex& mu_;
};

// What the launcher searches for each keystroke of `query`: the root text,
// or the scope entered by a keyword and the text after it.
struct Keystroke {
    std::string text;
    std::optional<Scope> scope;
};

std::vector<Keystroke> keystrokes_of(const engine::Engine& engine, const std::string& query) {
    std::vector<Keystroke> out;
    std::optional<Scope> scope;
    size_t cut = 0;
    for (size_t n = 1; n <= query.size(); ++n) {
        if (n < query.size() && (static_cast<unsigned char>(query[n]) & 0xC0) == 0x80) continue;
        std::string text = query.substr(cut, n - cut);
        if (!scope) {
            if (auto found = engine.detect_scope(text)) {
                scope = std::move(found->first);
                cut = n - found->second.size();
                text = found->second;
            }
        }
        out.push_back({std::move(text), scope});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    util::configure_allocator();  // as the app's main does, before any thread
    int rounds = 3;
    bool verbose = false;
    bool from_ui = false;
    int gap_ms = 0;
    std::string load_dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::stoi(argv[++i]);
        else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) load_dir = argv[++i];
        else if (std::strcmp(argv[i], "--gap-ms") == 0 && i + 1 < argc) gap_ms = std::stoi(argv[++i]);
        else if (std::strcmp(argv[i], "--verbose") == 0) verbose = true;
        else if (std::strcmp(argv[i], "--from-ui") == 0) from_ui = true;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--load DIR] [--gap-ms MS] [--from-ui] [--verbose]\n",
                         argv[0]);
            return 2;
        }
    }
    std::optional<bench::Load> made;
    if (load_dir.empty()) made = bench::make_load({});
    else bench::use_load(load_dir);

    std::mutex mu;
    std::vector<std::shared_ptr<Noted>> noted;
    std::vector<ProviderPtr> wrapped;
    for (auto& p : app::build_providers()) {
        noted.push_back(std::make_shared<Noted>(std::move(p), mu));
        wrapped.push_back(noted.back());
    }
    engine::Engine engine(std::move(wrapped));
    const auto start0 = Clock::now();
    engine.start_all();
    std::printf("providers started in %.0f ms\n", ms_between(start0, Clock::now()));

    // The key-press benchmark's queries: those it can type, and the ports.
    std::vector<std::string> queries;
    for (const auto& q : bench::typed_queries())
        if (std::none_of(q.begin(), q.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            queries.push_back(q);
    queries.push_back("port 80");
    std::vector<Keystroke> keys;
    for (const auto& q : queries) {
        auto k = keystrokes_of(engine, q);
        keys.insert(keys.end(), k.begin(), k.end());
    }

    // The app searches on its background pool, one keystroke after another.
    util::ThreadPool background(1, "tovra-bg");
    auto on_background = [&](auto fn) {
        std::promise<void> done;
        background.post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    };
    const uint8_t language = config::is_english() ? 1 : 0;
    std::vector<double> whole, from_post, until_last_asked, first_pooled, first_own, last_took, tail, inline_ms, scoped;
    std::map<std::string, size_t> last_by;
    size_t ui_set_off = 0, ui_refused = 0;  // root searches, --from-ui
    std::map<std::string, std::vector<double>> took_by;  // each provider's own query, root searches
    for (int round = 0; round <= rounds; ++round) {  // round 0: the panel's warm-up, not counted
        for (const auto& k : keys) {
            {
                std::lock_guard lock(mu);
                for (auto& n : noted) n->last = {};
            }
            Clock::time_point t0, t1;
            std::thread::id searching;
            size_t results = 0;
            if (gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            // A root search's list comes from the thread that ranked it, as
            // the app takes it; the keystroke ends when the list is in hand.
            std::promise<void> ranked;
            std::vector<ResultItem> kept;
            auto on_ranked = [&](std::vector<ResultItem> list) {
                t1 = Clock::now();
                if (round > 0) CALLGRIND_STOP_INSTRUMENTATION;
                results = list.size();
                // The app hands the list on to its main thread: it is taken apart after the stage.
                kept = std::move(list);
                ranked.set_value();
            };
            bool set_off = false;
            // When this thread, the UI's, hands the search on: the background
            // thread's wake counts from here, as it does in the app.
            const Clock::time_point posted = Clock::now();
            if (from_ui && !k.scope) {
                searching = std::this_thread::get_id();
                if (round > 0) CALLGRIND_START_INSTRUMENTATION;
                t0 = Clock::now();
                engine::Engine::Answered answered = on_ranked;
                set_off = engine.start_global(language, k.text, {}, answered);
                if (round > 0) ++(set_off ? ui_set_off : ui_refused);
            }
            if (!set_off)
                on_background([&] {
                    searching = std::this_thread::get_id();
                    if (round > 0) CALLGRIND_START_INSTRUMENTATION;
                    t0 = Clock::now();
                    if (k.scope)
                        on_ranked(engine.search_scope(k.scope->id, k.text,
                                                      k.scope->tabs.empty() ? "" : k.scope->tabs.front()));
                    else
                        engine.search_global_then(language, k.text, {}, on_ranked);
                });
            ranked.get_future().wait();
            kept.clear();
            if (round == 0) continue;
            if (k.scope) {
                scoped.push_back(ms_between(t0, t1));
                continue;
            }
            std::lock_guard lock(mu);
            const Noted* last = nullptr;
            double own = 0;
            std::optional<Clock::time_point> pooled_at, own_at;
            for (const auto& n : noted) {
                if (!n->last.asked) continue;
                if (!last || n->last.ended > last->last.ended) last = n.get();
                auto& first = n->last.thread == searching ? own_at : pooled_at;
                if (!first || n->last.began < *first) first = n->last.began;
                if (n->last.thread == searching) own += ms_between(n->last.began, n->last.ended);
                took_by[std::string(n->id())].push_back(ms_between(n->last.began, n->last.ended));
            }
            whole.push_back(ms_between(t0, t1));
            from_post.push_back(ms_between(posted, t1));
            if (!last) continue;
            until_last_asked.push_back(ms_between(t0, last->last.began));
            last_took.push_back(ms_between(last->last.began, last->last.ended));
            tail.push_back(ms_between(last->last.ended, t1));
            inline_ms.push_back(own);
            if (pooled_at) first_pooled.push_back(ms_between(t0, *pooled_at));
            if (own_at) first_own.push_back(ms_between(t0, *own_at));

            ++last_by[std::string(last->id())];
            if (verbose)
                std::printf("  %-14s %6.3f ms  results %3zu  last %-10s asked at %.3f, took %.3f, ranked after %.3f\n",
                            k.text.c_str(), whole.back(), results, std::string(last->id()).c_str(),
                            until_last_asked.back(), last_took.back(), tail.back());
        }
    }
    auto line = [](const char* what, const std::vector<double>& v) {
        std::printf("  %-34s p50 %6.3f ms  p90 %6.3f ms  p99 %6.3f ms  (%zu)\n", what, percentile(v, 0.5),
                    percentile(v, 0.9), percentile(v, 0.99), v.size());
    };
    std::printf("engine search per keystroke, %zu keystrokes x %d rounds, %d ms apart:\n", keys.size(), rounds,
                gap_ms);
    if (from_ui) std::printf("  set off by the calling thread: %zu, by the background one: %zu\n", ui_set_off, ui_refused);
    line("root search", whole);
    line("UI thread's post -> ranked list", from_post);
    line("call -> first asked on a query thread", first_pooled);
    line("call -> first asked on the searching one", first_own);
    line("call -> last answering asked", until_last_asked);
    line("last answering provider's query", last_took);
    line("last answer -> ranked list", tail);
    line("searching thread inside providers", inline_ms);
    line("scoped search", scoped);

    // The providers slowest at the median, and those that often answer
    // last, each one's own query.
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& [id, v] : took_by) slowest.emplace_back(percentile(v, 0.5), id);
    std::sort(slowest.rbegin(), slowest.rend());
    for (size_t k = 0; k < slowest.size(); ++k) {
        const std::string& id = slowest[k].second;
        const bool named = id == "clipboard" || id == "files" || id == "emoji" || id == "builtin";
        if (k < 4 || named) line((id + "'s own query").c_str(), took_by[id]);
    }

    std::printf("  answered last:");
    std::vector<std::pair<size_t, std::string>> by;
    for (const auto& [id, n] : last_by) by.emplace_back(n, id);
    std::sort(by.rbegin(), by.rend());
    for (const auto& [n, id] : by) std::printf(" %s %zu", id.c_str(), n);
    std::printf("\n");
    std::fflush(stdout);
    if (made) {
        bench::remove_load(*made);
        // Folder watchers may make their folders again as the load goes: once more after them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bench::remove_load(*made);
    }
    // The providers' watcher threads would see the load go and rebuild: the process ends first.
    std::_Exit(0);
}
