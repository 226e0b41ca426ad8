#include "engine/engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/store.hpp"
#include "engine/rank.hpp"
#include "history/history.hpp"
#include "shared/watch_flag.hpp"
#include "trace/trace.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"
#include "util/memory.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::engine {

namespace {

bool is_blank(std::string_view s) { return util::trim(s).empty(); }

// Provider calls are a boundary: an exception is reported and the call counts
// as having returned nothing.
template <class T, class F>
T guarded(const Provider& p, std::string_view op, F&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        util::warn(fmt::format("provider {} {}: {}", p.id(), op, e.what()));
    } catch (...) {
        util::warn(fmt::format("provider {} {}: unknown exception", p.id(), op));
    }
    return T{};
}

// Set while the Recent rows are built: a lookup made then never builds them again.
thread_local int building_recent = 0;

// Set on the query pool's threads: a search started from inside a provider
// query asks its providers on the calling thread, never waiting for the pool.
thread_local bool on_query_pool = false;

// Threads of the query pool: one per provider up to eight, so that a slow
// provider holds only its own thread while the others answer on the rest.
// Providers answer a keystroke in well under a millisecond, so the others
// queue for a moment at most; every thread more keeps its stack and its
// allocator cache resident for as long as the app runs.
constexpr size_t MAX_QUERY_THREADS = 8;

// A provider's recent answer time before it has answered once.
constexpr uint32_t COST_UNKNOWN = UINT32_MAX;
// A provider that answered within this lately is asked on the searching
// thread itself, while the query threads ask the slow ones: waking a thread
// for it would cost about as much as its answer. The searching thread takes
// such providers only while their times together stay within half the
// slowest provider's (or this much when that one is quick too), so that it
// is done well before the slowest answers, even when they take longer than
// they did lately.
constexpr uint32_t INLINE_US = 60;

// The room each malloc arena made during the command line's starts gets at
// once (util::ArenaPad): `tovra query` with 10,000 apps and clips ran about a
// tenth faster with arenas grown 8 MB at a time than with none, 4 MB gave half
// of that.
constexpr size_t START_ARENA_BYTES = 8u << 20;

Status start_guarded(Provider& p) {
    try {
        return p.start();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unknown exception");
    }
}

Status run_start(Provider& p) {
    Status r = start_guarded(p);
    trace::log(fmt::format("provider {} started", p.id()));
    // A start reads and indexes much and leaves what it read free: it goes
    // back to the system once the last start is over.
    util::release_free_memory_soon();
    return r;
}

}  // namespace

namespace {
bool is_enabled_in(const config::Config& cfg, std::string_view id) {
    auto it = cfg.extensions.find(std::string(id));
    return it == cfg.extensions.end() || it->second.enabled;
}
}  // namespace

bool is_enabled(std::string_view id) { return is_enabled_in(*config::current(), id); }

// The engine's own pool for provider queries, made when the app starts its
// providers, or else with the first search that needs it.
// Searches wait for it; it never waits for a search.
struct Engine::QueryPool {
    std::once_flag once;
    std::unique_ptr<util::ThreadPool> pool;
    size_t threads = 1;
    // How long each provider (by build position) took to answer lately, in
    // microseconds, halved toward each new answer's time: a search asks the
    // slowest first, so they start before the quick ones, not behind them.
    // Held apart, so that a query thread still answering for a dropped
    // search never holds the last reference to the pool (whose end joins
    // its threads).
    std::shared_ptr<std::atomic<uint32_t>[]> cost_us;
    // The pool once made, read without the once flag by a caller that must
    // not make it.
    std::atomic<util::ThreadPool*> made{nullptr};

    util::ThreadPool& get() {
        std::call_once(once, [&] {
            pool = std::make_unique<util::ThreadPool>(threads, "tovra-query");
            made.store(pool.get(), std::memory_order_release);
        });
        return *pool;
    }
};

Engine::Engine(std::vector<ProviderPtr> providers, history::Store* history)
    : providers_(std::make_shared<const std::vector<ProviderPtr>>(std::move(providers))),
      started_(std::make_shared<Started>()),
      pool_(std::make_shared<QueryPool>()),
      history_(history) {
    pool_->threads = std::clamp<size_t>(providers_->size(), 1, MAX_QUERY_THREADS);
    pool_->cost_us = std::shared_ptr<std::atomic<uint32_t>[]>(new std::atomic<uint32_t>[providers_->size()]());
    for (size_t i = 0; i < providers_->size(); ++i) pool_->cost_us[i].store(COST_UNKNOWN, std::memory_order_relaxed);
}

history::Store& Engine::history() const { return history_ ? *history_ : history::Store::global(); }

void Engine::mark_started(std::string_view id) const {
    std::lock_guard lock(started_->mutex);
    started_->ids.emplace(id);
}

bool Engine::is_started(std::string_view id) const {
    std::lock_guard lock(started_->mutex);
    return started_->ids.find(id) != started_->ids.end();
}

std::vector<std::string> Engine::provider_ids() const {
    std::vector<std::string> ids;
    for (const auto& p : *providers_) ids.emplace_back(p->id());
    return ids;
}

bool Engine::apps_ready() const {
    for (const auto& p : *providers_) {
        if (p->id() == "apps" && is_enabled(p->id())) return is_started("apps");
    }
    return true;
}

ProviderPtr Engine::provider_for_id(std::string_view id) const {
    auto colon = id.find(':');
    if (colon == std::string_view::npos) return nullptr;
    std::string_view prefix = id.substr(0, colon);
    for (const auto& p : *providers_)
        if (p->id() == prefix && is_enabled(p->id())) return p;
    return nullptr;
}

ProviderPtr Engine::provider_by_id(std::string_view scope_id) const {
    for (const auto& p : *providers_) {
        if (!is_enabled(p->id())) continue;
        auto s = guarded<std::optional<Scope>>(*p, "scope", [&] { return p->scope(); });
        if (s && s->id == scope_id) return p;
    }
    return nullptr;
}

void provider_start_thread(const ProviderPtr& provider, const Engine& engine) {
    auto r = run_start(*provider);
    if (!r) util::warn("provider " + std::string(provider->id()) + " 启动失败：" + r.error().to_string());
    engine.mark_started(provider->id());
}

void Engine::spawn_start_threads() const {
    // The app's first keystroke would otherwise start the query threads.
    pool_->get();
    for (const auto& p : *providers_) {
        try {
            std::thread t = util::spawn_named("tovra-" + std::string(p->id()),
                                              [p, engine = *this] { provider_start_thread(p, engine); });
            t.detach();
        } catch (const std::system_error&) {
            fatal("spawn provider thread");
        }
    }
}

void Engine::start_all() const {
    trace::log("providers starting");
    providers::clipboard::WATCH_ENABLED.store(false, std::memory_order_release);
    struct Slot {
        std::thread thread;
        bool returned = false;
        std::optional<Error> error;
    };
    std::vector<Slot> slots(providers_->size());
    // All starts run at once and the command waits for the last: the arenas
    // their threads make grow in large steps, not a page at a time.
    const util::ArenaPad pad(START_ARENA_BYTES);
    for (size_t i = 0; i < providers_->size(); ++i) {
        Provider& p = *(*providers_)[i];
        Slot& slot = slots[i];
        try {
            slot.thread = util::spawn_named("tovra-start-" + std::string(p.id()), [&p, &slot] {
                // A start that throws is reported like one that failed.
                auto r = run_start(p);
                if (!r) slot.error = r.error();
                slot.returned = true;
            });
        } catch (const std::system_error&) {
            fatal("spawn provider thread");
        }
    }
    // The query threads come up while the starts run, as the app's do, so
    // the search that follows need not start them.
    pool_->get();
    std::vector<std::pair<std::string, Error>> failures;
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].thread.join();
        if (!slots[i].returned) fatal("provider start panicked");
        std::string id((*providers_)[i]->id());
        mark_started(id);
        if (slots[i].error) failures.emplace_back(id, *slots[i].error);
    }
    for (const auto& [id, error] : failures)
        util::warn(trf("provider {} 启动失败：{}", "provider {} failed to start: {}", id, error.to_string()));
}

// ---- routing ------------------------------------------------------------------

std::vector<ResultItem> Engine::search(std::string_view text) const {
    auto detected = detect_scope(text);
    if (!detected) return search_global(config::resolved_ui_language(), text);
    const Scope& scope = detected->first;
    std::string tab = scope.tabs.empty() ? std::string() : scope.tabs.front();
    return search_scope(scope.id, detected->second, tab);
}

std::vector<ResultItem> Engine::search_in(std::optional<std::string_view> scope_id, std::string_view text) const {
    if (!scope_id) return search(text);
    auto scope = scope_by_id(*scope_id);
    std::string tab = scope && !scope->tabs.empty() ? scope->tabs.front() : std::string();
    return search_scope(*scope_id, text, tab);
}

std::optional<std::pair<Scope, std::string>> Engine::detect_scope(std::string_view text) const {
    const std::string lower = util::to_lower(text);
    auto cfg = config::current();
    // This runs on every keystroke: each provider is asked for its keywords
    // alone, and for its whole scope only once the text starts with one of
    // them (or with an alias, whose owner is looked for only when the text
    // starts with some alias at all).
    const bool alias_may_match = std::ranges::any_of(cfg->extensions, [&](const auto& e) {
        return e.second.alias && !is_blank(*e.second.alias) &&
               lower.starts_with(util::to_lower(util::trim(*e.second.alias)) + " ");
    });
    for (const auto& p : *providers_) {
        if (!is_enabled_in(*cfg, p->id())) continue;
        auto keywords = guarded<std::vector<std::string>>(*p, "scope", [&] { return p->scope_keywords(); });
        std::optional<size_t> matched;
        for (const auto& kw : keywords) {
            if (!kw.empty() && lower.starts_with(kw)) {
                matched = kw.size();
                break;
            }
        }
        if (!matched && !alias_may_match) continue;
        auto scope = guarded<std::optional<Scope>>(*p, "scope", [&] { return p->scope(); });
        if (!scope) continue;

        if (!matched) {
            // The alias comes from the first provider (enabled or not) owning this scope id.
            std::optional<std::string> alias_keyword;
            for (const auto& owner : *providers_) {
                auto os = owner == p ? scope
                                     : guarded<std::optional<Scope>>(*owner, "scope", [&] { return owner->scope(); });
                if (!os || os->id != scope->id) continue;
                auto it = cfg->extensions.find(std::string(owner->id()));
                if (it != cfg->extensions.end() && it->second.alias && !is_blank(*it->second.alias))
                    alias_keyword = util::to_lower(util::trim(*it->second.alias)) + " ";
                break;
            }
            if (alias_keyword && lower.starts_with(*alias_keyword)) matched = alias_keyword->size();
            if (!matched) continue;
        }

        size_t l = *matched;
        std::string rest;
        if (l <= text.size() && util::is_char_boundary(text, l)) rest = std::string(text.substr(l));
        return std::make_pair(std::move(*scope), std::move(rest));
    }
    return std::nullopt;
}

std::vector<ResultItem> Engine::search_scope(std::string_view scope_id, std::string_view text,
                                             std::string_view tab, std::stop_token stop) const {
    util::StopScope current(stop);
    return config::with_ui_language(config::resolved_ui_language(), [&] {
        std::vector<ResultItem> results;
        if (auto p = provider_for_id(scope_id)) {
            results = guarded<std::vector<ResultItem>>(*p, "query_for", [&] { return p->query_for(scope_id, text); });
        } else {
            for (const auto& q : *providers_) {
                if (!is_enabled(q->id())) continue;
                auto s = guarded<std::optional<Scope>>(*q, "scope", [&] { return q->scope(); });
                if (!s || s->id != scope_id) continue;
                auto r = guarded<std::vector<ResultItem>>(*q, "query_scope", [&] { return q->query_scope(text, tab); });
                std::move(r.begin(), r.end(), std::back_inserter(results));
            }
        }
        return rank_results(std::move(results), {});
    });
}

namespace {

using Ask = std::function<std::vector<ResultItem>(const ProviderPtr&, std::string_view)>;

// One provider's query as a search asks it, on whichever thread.
Ask asker(uint8_t language, std::stop_token stop, std::shared_ptr<const std::vector<std::string>> order) {
    return [language, stop = std::move(stop), order = std::move(order)](const ProviderPtr& p, std::string_view q) {
        util::StopScope current(stop);
        OrderScope recency(*order);
        return config::with_ui_language(language, [&] {
            return guarded<std::vector<ResultItem>>(*p, "query", [&] { return p->query(q, stop); });
        });
    };
}

// Each provider answers into its own slot; the slots are read in provider
// order once all have answered, by the thread whose answer was the last: it
// ranks them and hands the list on. The providers are taken slowest first
// (by their recent answers) by one task per pool thread needed, each going
// on to the next provider without going back to the pool's queue. Meanwhile
// the searching thread takes the quickest from the other end, those known
// to answer within INLINE_US, as long as their times together stay within
// its budget: those need no thread woken for them. A task that starts after
// the last provider was taken finds nothing to do, and once the search is
// tripped no provider is asked any more and nothing is ranked: its answer
// is dropped, and the newer search gets the threads.
struct Gather {
    std::vector<ProviderPtr> providers;
    std::vector<uint32_t> order;     // indices into providers, slowest first
    std::vector<size_t> positions;   // each provider's build position, for its cost
    std::vector<uint32_t> costs;     // each provider's recent time when the search began
    std::shared_ptr<std::atomic<uint32_t>[]> cost_us;
    std::stop_token stop;
    std::string query;
    uint8_t language = 0;
    std::shared_ptr<const std::vector<std::string>> recency;
    Ask ask;
    Engine::Answered answered;
    // What the searching thread may ask itself: `helped` providers within
    // `budget_us`; the rest need `tasks` tasks on the pool.
    uint64_t budget_us = 0;
    size_t helped = 0, tasks = 0;
    // The tasks of a search set off by a thread that asks no provider that
    // have begun: the second asks the searching thread's share.
    std::atomic<uint32_t> roles{0};
    // The next place in `order` from the front (low half) and one past
    // the last untaken from the back (high half), taken together.
    std::atomic<uint64_t> ends{0};
    // Providers yet to answer: the answer that takes it to zero is the
    // last, and its thread has seen every slot written.
    std::atomic<size_t> left{0};
    std::vector<std::vector<ResultItem>> answers;

    static uint64_t pack(uint32_t front, uint32_t back) { return uint64_t{back} << 32 | front; }
    // The place taken, or none when every provider is taken.
    std::optional<uint32_t> take(bool from_front) {
        uint64_t e = ends.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t front = static_cast<uint32_t>(e), back = static_cast<uint32_t>(e >> 32);
            if (front >= back) return std::nullopt;
            const uint64_t next = from_front ? pack(front + 1, back) : pack(front, back - 1);
            if (ends.compare_exchange_weak(e, next, std::memory_order_relaxed)) return from_front ? front : back - 1;
        }
    }
    void answer(uint32_t k) {
        const size_t i = order[k];
        const auto began = std::chrono::steady_clock::now();
        auto r = ask(providers[i], query);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        std::atomic<uint32_t>& cost = cost_us[positions[i]];
        const uint64_t now_us = std::min<uint64_t>(static_cast<uint64_t>(took.count()), COST_UNKNOWN - 1);
        const uint32_t before = cost.load(std::memory_order_relaxed);
        cost.store(before == COST_UNKNOWN ? static_cast<uint32_t>(now_us)
                                          : static_cast<uint32_t>((before + now_us) / 2),
                   std::memory_order_relaxed);
        answers[i] = std::move(r);
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) finish();
    }
    // On the thread of the last answer.
    void finish() {
        if (stop.stop_requested()) return;
        auto ranked = config::with_ui_language(language, [&] { return rank_joined(answers, *recency); });
        answered(std::move(ranked));
    }
    // A query thread's task: the slowest untaken first.
    void work() {
        const bool was = std::exchange(on_query_pool, true);
        while (!stop.stop_requested()) {
            auto k = take(true);
            if (!k) break;
            answer(*k);
        }
        on_query_pool = was;
    }
    // The searching thread's share: the quickest, while they are known
    // to be quick and fit in its budget.
    void help() {
        const bool was = std::exchange(on_query_pool, true);
        uint64_t spent = 0;
        while (!stop.stop_requested()) {
            const uint64_t e = ends.load(std::memory_order_relaxed);
            const uint32_t front = static_cast<uint32_t>(e), back = static_cast<uint32_t>(e >> 32);
            if (front >= back) break;
            const uint32_t cost = costs[order[back - 1]];
            if (cost > INLINE_US || spent + cost > budget_us) break;
            auto k = take(false);
            if (!k) break;
            spent += cost;
            answer(*k);
        }
        on_query_pool = was;
    }
    // A task of a search set off without a searching thread: the first to
    // begin takes the slowest provider, the second the quick ones as the
    // searching thread would, then each goes on as a query thread.
    void role() {
        if (roles.fetch_add(1, std::memory_order_relaxed) == 1) help();
        work();
    }
};

// A search's gathering: the providers by their recent times, and how many
// of them the searching thread may ask itself.
std::shared_ptr<Gather> make_gather(std::vector<ProviderPtr> providers, const std::vector<ProviderPtr>& all,
                                    const std::shared_ptr<std::atomic<uint32_t>[]>& cost_us, size_t threads,
                                    uint8_t language, std::string_view text, std::stop_token stop,
                                    std::shared_ptr<const std::vector<std::string>> order,
                                    Engine::Answered answered) {
    auto gather = std::make_shared<Gather>();
    gather->providers = std::move(providers);
    const std::vector<ProviderPtr>& enabled = gather->providers;
    gather->cost_us = cost_us;
    gather->positions.reserve(enabled.size());
    for (const auto& p : enabled) {
        size_t at = 0;
        while (at < all.size() && all[at] != p) ++at;
        gather->positions.push_back(at < all.size() ? at : 0);
    }
    gather->order.resize(enabled.size());
    for (uint32_t i = 0; i < gather->order.size(); ++i) gather->order[i] = i;
    std::vector<uint32_t>& costs = gather->costs;
    costs.resize(enabled.size());
    for (size_t i = 0; i < enabled.size(); ++i)
        costs[i] = cost_us[gather->positions[i]].load(std::memory_order_relaxed);
    std::stable_sort(gather->order.begin(), gather->order.end(),
                     [&](uint32_t a, uint32_t b) { return costs[a] > costs[b]; });
    gather->ask = asker(language, stop, order);
    gather->stop = std::move(stop);
    gather->query = std::string(text);
    gather->language = language;
    gather->recency = std::move(order);
    gather->answered = std::move(answered);
    gather->left.store(enabled.size(), std::memory_order_relaxed);
    gather->answers.resize(enabled.size());
    gather->ends.store(Gather::pack(0, static_cast<uint32_t>(enabled.size())), std::memory_order_relaxed);
    // What the searching thread may take on itself, and so how many of the
    // providers need a thread of the pool.
    const uint32_t slowest = costs[gather->order.front()];
    gather->budget_us = slowest == COST_UNKNOWN ? INLINE_US : std::max(slowest / 2, INLINE_US);
    size_t helped = 0;
    for (uint64_t spent = 0; helped < enabled.size(); ++helped) {
        const uint32_t cost = costs[gather->order[enabled.size() - 1 - helped]];
        if (cost > INLINE_US || spent + cost > gather->budget_us) break;
        spent += cost;
    }
    gather->helped = helped;
    gather->tasks = std::min(enabled.size() - helped, threads);
    return gather;
}

}  // namespace

void Engine::query_all(std::vector<ProviderPtr> enabled, uint8_t language, std::string_view text,
                       std::stop_token stop, std::shared_ptr<const std::vector<std::string>> order,
                       Answered answered) const {
    if (enabled.size() <= 1 || on_query_pool) {
        std::vector<std::vector<ResultItem>> answers(enabled.size());
        const auto ask = asker(language, stop, order);
        for (size_t i = 0; i < enabled.size(); ++i) answers[i] = ask(enabled[i], text);
        if (!stop.stop_requested()) answered(rank_joined(answers, *order));
        return;
    }
    auto gather = make_gather(std::move(enabled), *providers_, pool_->cost_us, pool_->threads, language, text,
                              std::move(stop), std::move(order), std::move(answered));
    if (gather->tasks > 0) {
        util::ThreadPool& pool = pool_->get();
        pool.post_copies(gather->tasks, [gather] { gather->work(); });
    }
    gather->help();
}

bool Engine::start_global(uint8_t language, std::string_view text, std::stop_token stop, Answered& answered) const {
    if (on_query_pool || is_blank(text)) return false;
    util::ThreadPool* pool = pool_->made.load(std::memory_order_acquire);
    if (!pool) return false;
    auto order = history().loaded_ids();
    if (!order) return false;
    auto enabled = enabled_providers();
    if (enabled.empty()) return false;
    auto gather = make_gather(std::move(enabled), *providers_, pool_->cost_us, pool_->threads, language, text,
                              std::move(stop), std::move(order), std::move(answered));
    // The searching thread's share goes to a query thread of its own, and
    // this thread wakes every query thread the search needs, in one call:
    // in the key-press benchmark that answered sooner than waking only the
    // threads for the slowest provider and for that share, the second
    // waking the rest, though each wake costs the waker some 30 µs.
    const size_t threads = std::min(gather->tasks + (gather->helped > 0 ? 1 : 0), pool_->threads);
    pool->post_copies(threads, [gather] { gather->role(); });
    return true;
}

std::vector<ResultItem> Engine::idle_list(uint8_t language, std::stop_token stop) const {
    util::StopScope current(stop);
    return config::with_ui_language(language, [&] {
        std::vector<ResultItem> results;
        for (const auto& p : *providers_) {
            p->query_cleared();
            if (!is_enabled(p->id())) continue;
            auto r = guarded<std::vector<ResultItem>>(*p, "idle_items", [&] { return p->idle_items(); });
            std::move(r.begin(), r.end(), std::back_inserter(results));
        }
        if (building_recent == 0) {
            auto recent = recent_rows();
            std::move(recent.begin(), recent.end(), std::back_inserter(results));
        }
        return rank_results(std::move(results), {});
    });
}

std::vector<ResultItem> Engine::search_global(uint8_t language, std::string_view text, std::stop_token stop) const {
    if (is_blank(text)) return idle_list(language, stop);
    // The list is ranked by the thread of the last answer; this one waits
    // for it, or stops waiting once the search is tripped: the answer is
    // then dropped by the caller, and the providers still answering finish
    // on their own threads.
    struct Wait {
        std::mutex mu;
        std::condition_variable_any ranked;
        std::optional<std::vector<ResultItem>> list;
    };
    auto wait = std::make_shared<Wait>();
    search_global_then(language, text, stop, [wait](std::vector<ResultItem> list) {
        {
            std::lock_guard lock(wait->mu);
            wait->list = std::move(list);
        }
        wait->ranked.notify_all();
    });
    std::unique_lock lock(wait->mu);
    if (!wait->ranked.wait(lock, stop, [&] { return wait->list.has_value(); })) return {};
    return std::move(*wait->list);
}

void Engine::search_global_then(uint8_t language, std::string_view text, std::stop_token stop,
                                Answered answered) const {
    if (is_blank(text)) {
        auto list = idle_list(language, stop);
        if (!stop.stop_requested()) answered(std::move(list));
        return;
    }
    util::StopScope current(stop);
    config::with_ui_language(language, [&] {
        // The recency order is known to the providers, so they build only what can be shown.
        // Ranked as they stand, in provider order: each result kept is moved once.
        query_all(enabled_providers(), language, text, stop, history().ids(), std::move(answered));
    });
}

std::vector<ProviderPtr> Engine::enabled_providers() const {
    const config::Snapshot cfg = config::current();
    std::vector<ProviderPtr> enabled;
    enabled.reserve(providers_->size());
    for (const auto& p : *providers_)
        if (is_enabled_in(*cfg, p->id())) enabled.push_back(p);
    return enabled;
}

std::vector<ResultItem> Engine::recent_rows() const {
    struct Depth {
        Depth() { ++building_recent; }
        ~Depth() { --building_recent; }
    } depth;

    const std::string lang = config::is_english() ? "en" : "zh";
    auto entries = history().entries();
    if (entries.size() > 6) entries.resize(6);
    std::vector<ResultItem> rows;
    for (const auto& e : entries) {
        // Context: a query with something in it, or a scope. A blank query
        // would look the entry up through the empty query itself.
        const bool context = !is_blank(e.query) || e.scope.has_value();
        std::optional<std::string_view> scope;
        if (e.scope) scope = *e.scope;

        std::string title = e.title, subtitle = e.subtitle;
        std::optional<ResultItem> found;
        bool looked_up = false;
        if (context && (!e.lang || e.lang->size() != 2 || *e.lang != lang)) {
            found = lookup(e.id, e.query, scope);
            looked_up = true;
            // A result that is now a secret or a token never lends its texts to the history.
            if (found && found->no_history) found.reset();
            if (found) {
                title = found->title;
                subtitle = found->subtitle;
            }
            history().update_entry(e.id, [&](history::Entry& x) {
                x.title = title;
                x.subtitle = subtitle;
                x.lang = lang;
            });
        }

        Icon icon = Icon::symbol("rotate-ccw", Tint::Graphite);
        if (auto stored = history::entry_icon(e)) {
            icon = *stored;
        } else if (context) {
            if (!looked_up) found = lookup(e.id, e.query, scope);
            if (found) {
                auto fields = history::icon_fields(found->icon);
                history().update_entry(e.id, [&](history::Entry& x) { history::set_icon_fields(x, fields); });
                if (found->icon.kind != Icon::Kind::None) icon = found->icon;
            }
        }

        ResultItem row;
        row.id = "recent:" + e.id;
        row.title = std::move(title);
        row.subtitle = std::move(subtitle);
        row.section = tr("最近使用", "Recent");
        row.handler = actions::run_history_entry(e.id, e.query, e.title, e.scope, *this);
        row.icon = std::move(icon);
        row.score = 850;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<ResultItem> Engine::lookup(std::string_view id, std::string_view text,
                                         std::optional<std::string_view> scope_id) const {
    auto results = scope_id ? search_scope(*scope_id, text, "")
                            : search_global(config::resolved_ui_language(), text);
    for (auto& r : results)
        if (r.id == id) return std::move(r);
    return std::nullopt;
}

std::optional<ResultItem> Engine::find_result(std::string_view id, std::string_view text,
                                              std::optional<std::string_view> scope_id) const {
    auto first_with = [&](std::vector<ResultItem> results) -> std::optional<ResultItem> {
        for (auto& r : results)
            if (r.id == id) return std::move(r);
        return std::nullopt;
    };
    if (scope_id) return first_with(search_in(scope_id, text));
    if (auto r = first_with(search(text))) return r;
    if (auto s = scope_by_id(id); s && s->id == id) return first_with(search_scope(id, text, ""));
    return std::nullopt;
}

std::optional<Scope> Engine::scope_by_id(std::string_view id) const {
    if (auto p = provider_for_id(id)) {
        return config::with_ui_language(config::resolved_ui_language(), [&] {
            return guarded<std::optional<Scope>>(*p, "scope_for", [&] { return p->scope_for(id); });
        });
    }
    for (auto& s : scopes())
        if (s.id == id) return std::move(s);
    return std::nullopt;
}

std::vector<Scope> Engine::scopes() const {
    std::vector<Scope> out;
    for (const auto& p : *providers_) {
        if (!is_enabled(p->id())) continue;
        if (auto s = guarded<std::optional<Scope>>(*p, "scope", [&] { return p->scope(); })) out.push_back(std::move(*s));
    }
    return out;
}

void Engine::enter_scope(std::string_view scope_id) const {
    if (auto p = provider_by_id(scope_id)) {
        config::with_ui_language(config::resolved_ui_language(), [&] {
            guarded<int>(*p, "on_enter", [&] {
                p->on_enter(false);
                return 0;
            });
        });
    }
}

namespace {
std::optional<Engine>& global_engine() {
    static std::optional<Engine> engine;
    return engine;
}
}  // namespace

void EngineGlobal::publish(Engine engine) { global_engine() = std::move(engine); }
const Engine* EngineGlobal::get() { return global_engine() ? &*global_engine() : nullptr; }

}  // namespace tovra::engine

namespace tovra::actions {

ItemHandler run_history_entry(std::string id, std::string query, std::string title, std::optional<std::string> scope,
                              engine::Engine engine) {
    return ItemHandler([id = std::move(id), query = std::move(query), title = std::move(title),
                        scope = std::move(scope), engine = std::move(engine)](const FormValues&) -> Result<Outcome> {
        std::optional<std::string_view> s;
        if (scope) s = *scope;
        auto found = engine.lookup(id, query, s);
        if (!found) {
            return fail(trf("「{}」已经找不到了，可能已被删除或卸载", "“{}” is no longer available. It may have been removed.",
                            title));
        }
        return found->handler(FormValues{});
    });
}

}  // namespace tovra::actions
