#pragma once
// The applications provider: finds installed applications by any of their
// names (with pinyin) and opens them; Show in Finder, Copy Path and, while
// the application runs, Quit App.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "matcher/matcher.hpp"
#include "platform/folder_watcher.hpp"
#include "platform/workspace.hpp"
#include "providers/apps/index.hpp"

namespace tovra::providers::apps {

// The best match of one application: the name that matched best and how.
struct AppMatch {
    AppView entry;
    size_t name = 0;  // among the entry's names
    matcher::Match match;
};

// The best-scoring name of the list's entry `index` for the query (a later
// name wins a tie), or none when no name matches, from the prepared keys of
// a published list.
std::optional<AppMatch> best_match(const matcher::Query& query, const AppKeys& keys, const AppList& list,
                                   size_t index);
// A matching entry as a query first finds it: the entry, its best name (a
// later name wins a tie) and that name's score.
struct AppHit {
    uint32_t entry;
    uint32_t name;  // among the entry's names
    uint32_t score;
    bool operator==(const AppHit&) const = default;
};

// Every entry of the keys' list that matches, in index order: what
// best_match() finds for each entry, without the match itself. From
// `min_parallel` entries on, in parallel chunks (matcher::collect_in_order).
std::vector<AppHit> match_entries(const matcher::Query& query, const AppKeys& keys,
                                  size_t min_parallel = matcher::PARALLEL_MIN);
// The same among the entries `among` alone (indexes in increasing order):
// what match_entries() gives when every entry it would find is among them.
std::vector<AppHit> match_entries(const matcher::Query& query, const AppKeys& keys, std::span<const uint32_t> among,
                                  size_t min_parallel = matcher::PARALLEL_MIN);

// The result id of an application: "apps:<path>".
std::string app_id(std::string_view path);

// The running applications whose entry path equals `path` byte for byte.
std::vector<platform::Workspace::RunningApp> find_running_app_by_path(platform::Workspace& workspace,
                                                                      std::string_view path);

// Asks every running instance of the application to quit; stops at the first refusal.
Result<Outcome> quit_app(platform::Workspace& workspace, std::string_view path);

// The primary handler: launches the application, after the dry-run guard.
ItemHandler open_app(std::string path);

// The result item of one match; `running` holds the entry paths of the
// running applications. `list` is the list m.entry is an entry of: the
// row's detail page is made from it when first read, so the row keeps it.
ResultItem app_item(const AppMatch& m, const std::vector<std::string>& running, std::shared_ptr<const AppList> list);

class AppsProvider final : public Provider {
public:
    struct Options {
        // Creates the folder watcher (the system's by default).
        std::function<Result<std::unique_ptr<platform::FolderWatcher>>()> make_watcher;
        // How long the folders must stay quiet before a rebuild.
        std::chrono::milliseconds quiet = std::chrono::seconds(1);
    };

    AppsProvider();
    explicit AppsProvider(Options options);

    // The index cache's name in the data folder.
    static constexpr const char* CACHE_FILE = "apps-index.cache";

    std::string_view id() const override { return "apps"; }
    // Computes the roots, starts the watcher thread "tovra-apps-watch" and builds the first index.
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

    // Frees the last query's hits.
    void query_cleared() override { last_hits_.clear(); }

    const AppIndex& index() const { return *index_; }

private:
    Options options_;
    std::shared_ptr<AppIndex> index_ = std::make_shared<AppIndex>();
    // The entries the last query found, on the keys it ran on: a query
    // typed on from it is matched against those alone.
    matcher::LastHits last_hits_;
};

}  // namespace tovra::providers::apps
