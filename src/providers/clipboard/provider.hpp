#pragma once
// The provider "clipboard": the Clipboard History entry, a few matching clips
// in the global search, and the scope with the tabs All, Text, Images, Files.

#include <functional>
#include <memory>

#include "engine/provider.hpp"
#include "providers/clipboard/capture.hpp"
#include "providers/clipboard/rows.hpp"

namespace tovra::providers::clipboard {

inline constexpr std::string_view ROOT_KEYWORDS[] = {"剪贴板历史", "剪切板", "clipboard history", "cb"};

class ClipboardProvider final : public Provider {
public:
    // Watcher thread starter: runs watch_loop on "tovra-clipboard-watch";
    // tests replace it to take the watcher state instead.
    using StartWatcher = std::function<Status(WatcherState)>;

    ClipboardProvider();  // the process's own platform backends
    explicit ClipboardProvider(ClipboardServices services, StartWatcher start_watcher = {});

    std::string_view id() const override { return "clipboard"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;
    std::vector<ResultItem> idle_items() override;
    void query_cleared() override;

    const std::shared_ptr<ClipboardState>& state() const { return state_; }

private:
    std::shared_ptr<ClipboardState> state_;
    StartWatcher start_watcher_;
};

// The default watcher starter: a named thread, detached.
Status start_watch_thread(WatcherState watcher);

}  // namespace tovra::providers::clipboard
