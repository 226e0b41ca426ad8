#pragma once
// The Engine: the provider list with the set of started providers; it
// starts providers, routes queries and finds results again by id.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/provider.hpp"
#include "shared/result.hpp"

namespace tovra::history {
class Store;
}

namespace tovra::util {
class ThreadPool;
}

namespace tovra::engine {

// A provider is enabled unless its `extensions.<id>.enabled` is false; read
// from the current configuration at every call.
bool is_enabled(std::string_view id);

// Cheap to copy: copies share the provider list and the started set.
class Engine {
public:
    // The history store defaults to the process's (history.json in the data folder).
    explicit Engine(std::vector<ProviderPtr> providers, history::Store* history = nullptr);

    // ---- registry and start-up ----
    void mark_started(std::string_view id) const;
    bool is_started(std::string_view id) const;
    std::vector<std::string> provider_ids() const;
    bool apps_ready() const;
    // The first enabled provider named by the part of the id before its first colon.
    ProviderPtr provider_for_id(std::string_view id) const;
    // The first enabled provider whose own scope has exactly this id.
    ProviderPtr provider_by_id(std::string_view scope_id) const;
    // The app's start-up: one detached thread "tovra-<id>" per provider.
    void spawn_start_threads() const;
    // The command line's: starts every provider, waits for all, then reports failures.
    void start_all() const;

    // ---- routing and search ----
    std::vector<ResultItem> search(std::string_view text) const;
    std::vector<ResultItem> search_in(std::optional<std::string_view> scope_id, std::string_view text) const;
    std::optional<std::pair<Scope, std::string>> detect_scope(std::string_view text) const;
    // `stop` is handed to every provider call (and made its current token);
    // once it is tripped the answer is dropped, so a search may then return
    // early with whatever it has.
    std::vector<ResultItem> search_scope(std::string_view scope_id, std::string_view text, std::string_view tab,
                                         std::stop_token stop = current_stop_token()) const;
    // A non-blank text asks the enabled providers concurrently, on the
    // engine's own pool "tovra-query", and merges their answers in provider
    // order before ranking: the same list as asking them one after another.
    std::vector<ResultItem> search_global(uint8_t language, std::string_view text,
                                          std::stop_token stop = current_stop_token()) const;
    // search_global's list, handed to `answered` by the thread that ranks it:
    // the one whose provider answers last (the calling thread when that is
    // its own), so that no thread is woken only to rank. The call returns
    // once the calling thread has asked its share of the providers. A search
    // tripped before it is ranked never calls `answered`.
    using Answered = std::function<void(std::vector<ResultItem>)>;
    void search_global_then(uint8_t language, std::string_view text, std::stop_token stop, Answered answered) const;
    // search_global_then's search set off by a thread that asks no provider
    // and waits for nothing (the UI's): it hands the providers to the query
    // threads, one of which asks the quick ones in the searching thread's
    // place. False, with nothing started and `answered` left as it was,
    // when the search must be made by a searching thread instead: a blank
    // text (the idle list reads and may write the history), a history not
    // loaded yet, a query pool not made yet, no provider enabled, or a call
    // from a query thread.
    bool start_global(uint8_t language, std::string_view text, std::stop_token stop, Answered& answered) const;
    std::optional<ResultItem> lookup(std::string_view id, std::string_view text,
                                     std::optional<std::string_view> scope_id) const;
    std::optional<ResultItem> find_result(std::string_view id, std::string_view text,
                                          std::optional<std::string_view> scope_id) const;
    std::optional<Scope> scope_by_id(std::string_view id) const;
    std::vector<Scope> scopes() const;
    void enter_scope(std::string_view scope_id) const;

    const std::vector<ProviderPtr>& providers() const { return *providers_; }

private:
    struct Started {
        std::mutex mutex;
        std::set<std::string, std::less<>> ids;
    };
    struct QueryPool;
    // A blank query's list: the providers' idle items and the Recent rows.
    std::vector<ResultItem> idle_list(uint8_t language, std::stop_token stop) const;
    std::vector<ResultItem> recent_rows() const;
    history::Store& history() const;
    std::vector<ProviderPtr> enabled_providers() const;
    void query_all(std::vector<ProviderPtr> enabled, uint8_t language, std::string_view text,
                   std::stop_token stop, std::shared_ptr<const std::vector<std::string>> order,
                   Answered answered) const;

    std::shared_ptr<const std::vector<ProviderPtr>> providers_;
    std::shared_ptr<Started> started_;
    std::shared_ptr<QueryPool> pool_;
    history::Store* history_;
};

// The body of one start thread of the app.
void provider_start_thread(const ProviderPtr& provider, const Engine& engine);

// The UI application's handle to its Engine, set by the launch callback.
// Touched on the main thread only.
class EngineGlobal {
public:
    static void publish(Engine engine);
    static const Engine* get();
};

}  // namespace tovra::engine

namespace tovra::actions {
// The handler of a Recent row: looks the result up again and runs its own handler.
ItemHandler run_history_entry(std::string id, std::string query, std::string title,
                              std::optional<std::string> scope, engine::Engine engine);
}  // namespace tovra::actions
