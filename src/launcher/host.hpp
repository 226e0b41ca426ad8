#pragma once
// What the launcher state needs from its surroundings: the search engine, the
// text editors of the view, and the window it lives in. The Qt view and the
// tests implement these; the state itself includes no UI toolkit.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/provider.hpp"
#include "shared/result.hpp"

namespace tovra::launcher {

// The part of the search engine the launcher calls. Every operation may be
// called from any thread; searches run on the background executor, or are
// set off from the UI thread where start_search_global can.
class EngineApi {
public:
    virtual ~EngineApi() = default;
    // Non-empty text: every enabled provider's results, ranked; empty text:
    // idle items followed by the Recent section. `english` pins the language.
    // `stop` is tripped once a newer search is asked for.
    virtual std::vector<ResultItem> search_global(std::string_view text, bool english, std::stop_token stop) = 0;
    // The same list, handed to `answered` on the thread that has it ranked,
    // which need not be the calling one; a search tripped before its end may
    // never call it.
    virtual void search_global_then(std::string_view text, bool english, std::stop_token stop,
                                    std::function<void(std::vector<ResultItem>)> answered) {
        answered(search_global(text, english, std::move(stop)));
    }
    // Sets search_global_then's search off from the calling thread (the
    // UI's) without blocking it; no provider is asked on it. False, with
    // nothing started and `answered` left as it was, when the search must
    // run on the background executor instead, as it does by default.
    virtual bool start_search_global(std::string_view, bool, std::stop_token,
                                     std::function<void(std::vector<ResultItem>)>&) {
        return false;
    }
    virtual std::vector<ResultItem> search_scope(std::string_view scope_id, std::string_view query,
                                                 std::string_view tab, std::stop_token stop) = 0;
    // The scope whose keyword starts the lower-cased text, with the rest of the text.
    virtual std::optional<std::pair<Scope, std::string>> detect_scope(std::string_view text) = 0;
    virtual std::optional<Scope> scope_by_id(std::string_view scope_id) = 0;
    virtual ProviderPtr provider_by_id(std::string_view id) = 0;
    // The provider's on_enter(false) with the UI language pinned.
    virtual void enter_scope(std::string_view provider_id) = 0;
    virtual bool apps_ready() = 0;
};

// Ends a subscription when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::move(o.cancel_);
            o.cancel_ = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) {
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }

private:
    std::function<void()> cancel_;
};

// A single-line input or a multi-line text area.
class TextEditor {
public:
    enum class Kind { SingleLine, Masked, MultiLine };
    virtual ~TextEditor() = default;
    virtual Kind kind() const = 0;
    virtual std::string text() const = 0;
    // May raise a change event, like an edit.
    virtual void set_text(std::string_view text) = 0;
    virtual void clear() { set_text({}); }
    virtual void select_all() = 0;
    // True when part of the text is selected.
    virtual bool has_selection() const = 0;
    virtual void set_placeholder(std::string_view text) = 0;
    virtual std::string placeholder() const = 0;
    virtual void focus() = 0;
    virtual bool has_focus() const = 0;
    // Cursor to the end of the text, scrolled into view, blink restarted.
    virtual void move_cursor_to_end() = 0;
    // The marked range of an input-method composition, in bytes.
    virtual std::optional<std::pair<size_t, size_t>> marked_range() const { return std::nullopt; }
    // Calls fn on every change of the text until the subscription ends.
    virtual Subscription on_change(std::function<void()> fn) = 0;
};

// The launcher window as the state sees it. Main thread only.
class Host {
public:
    virtual ~Host() = default;
    // Ask the view to draw the state again.
    virtual void notify() = 0;
    // A new editor for a form field.
    virtual std::shared_ptr<TextEditor> make_editor(TextEditor::Kind kind) = 0;
    // Places, raises and focuses the panel.
    virtual void show_panel() = 0;
    // Orders the panel out and hands the focus back; false when the window
    // system gave no window to hide.
    virtual bool hide_panel() = 0;
    virtual bool window_active() const = 0;
    virtual void scroll_to_row(size_t child_index) = 0;
    // Effects run after the current update has finished.
    virtual void open_settings(std::optional<settings::Page> page) = 0;
    virtual void start_capture(CaptureMode mode) = 0;
};

// One Return recorded into the usage history.
struct HistoryRecord {
    std::string id, title, subtitle, badge;
    Icon icon;
    std::string query;
    std::optional<std::string> scope;
    int64_t at_ms = 0;
    std::string lang;  // "en" or "zh"
    bool no_history = false;  // the item's mark: a secret or a token, never stored
};

}  // namespace tovra::launcher
