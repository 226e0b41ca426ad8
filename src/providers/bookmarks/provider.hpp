#pragma once
// The bookmarks provider: browser bookmarks by title and URL, loaded at start
// and reloaded in the background when a search finds the load over 60 s old.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/bookmarks/reader.hpp"
#include "util/executor.hpp"

namespace tovra::providers::bookmarks {

// Starts the browser's desktop entry with the URL: false when the browser
// isn't installed or didn't start, so that the default browser is used.
using BrowserLauncher = std::function<Result<bool>(std::string_view desktop_id, std::string_view url)>;
Result<bool> launch_with_desktop_entry(std::string_view desktop_id, std::string_view url);

class BookmarksProvider : public Provider {
public:
    struct Options {
        const util::Clock* clock = nullptr;  // default: the monotonic clock
        BrowserLauncher launcher;            // default: launch_with_desktop_entry
        // Runs a refresh; default: a detached thread.
        std::function<void(std::function<void()>)> spawn;
    };
    BookmarksProvider();
    explicit BookmarksProvider(Options options);

    std::string_view id() const override { return "bookmarks"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;

    std::shared_ptr<const BookmarkSnapshot> snapshot();
    void refresh();

private:
    struct State;
    std::shared_ptr<State> state_;
};

std::vector<std::pair<const Bookmark*, uint32_t>> match_all(const std::vector<Bookmark>& list, std::string_view query);
std::optional<uint32_t> score_bookmark(const Bookmark& b, std::string_view query, std::string_view query_lower);
ResultItem bookmark_item(const Bookmark& b, uint32_t score, const BrowserLauncher& launcher);
Result<Outcome> open_in_browser(const std::string& url, const Browser& browser, const BrowserLauncher& launcher);

}  // namespace tovra::providers::bookmarks
