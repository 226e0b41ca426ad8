#pragma once
// The launcher: the whole state of the floating panel and the operations
// that change it (query and scopes, searches, keys and the actions menu,
// running results and applying their outcomes). Plain C++, main thread only;
// background work comes back through the foreground executor and is dropped
// when a newer request superseded it or the launcher is gone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "shared/result.hpp"
#include "launcher/host.hpp"
#include "util/executor.hpp"

namespace tovra::launcher {

struct ShownDetail {
    std::string item_id;
    ItemDetail detail;
    bool hold_results = false;
    uint64_t serial = 0;    // pages shown so far, this one included
    int64_t shown_at = 0;   // monotonic ms when it came up
};

struct FormEntry {
    enum class Kind { Input, TextArea, Select };
    Kind kind = Kind::Input;
    std::shared_ptr<TextEditor> editor;  // Input, TextArea
    size_t chosen = 0;                   // Select
};

struct LauncherForm {
    // Which form this is: each one built gets a new number, also for a
    // result with the same id, so a view never takes one for another.
    uint64_t serial = 0;
    std::string item_id;
    std::vector<ItemFormField> fields;
    std::vector<FormEntry> entries;
    std::vector<Subscription> subscriptions;
};

struct HistoryRecall {
    std::vector<std::string> entries;  // newest first
    size_t position = 0;
};

struct KeyPress {
    std::string key;                // "k", ",", "up", "down", "enter", "escape", "tab", "backspace" ...
    std::optional<std::string> ch;  // the typed character
    bool control = false, alt = false, shift = false, command = false, function = false;
    bool any_modifier() const { return control || alt || shift || command || function; }
};

// Whether the action's key text ("⌘C", "⌘⇧C", "↵") names exactly this press.
bool key_matches(const KeyPress& key, const ItemAction& action);

// The input placeholder for a scope's placeholder (none outside a scope).
std::string placeholder_text(const std::optional<std::string>& scope_placeholder, bool apps_ready);

// Seconds a hidden launcher keeps its query: TOVRA_RESET_AFTER_SECS when it is
// a valid decimal number (optional leading '+'), else general.reset_after_secs.
uint64_t reset_after_secs();
// The environment rule on its own: the value, or none when invalid.
std::optional<uint64_t> parse_reset_after(std::string_view text);

// The confirmation page for a command that cannot be undone (built with the records).
using tovra::irreversible_detail;

// Form values of a form (field id -> value, sorted by id).
FormValues form_values_of(const LauncherForm& form);
bool form_has_focus(const std::vector<FormEntry>& entries);
bool form_has_text(const std::vector<FormEntry>& entries);

struct LauncherDeps {
    std::shared_ptr<EngineApi> engine;
    util::Executor* foreground = nullptr;  // the main thread's event loop
    util::Executor* background = nullptr;  // searches, handlers, the auto-run timer
    const util::Clock* monotonic = nullptr;
    const util::Clock* wall = nullptr;     // history timestamps
    std::function<void(HistoryRecord)> record_history;
    // Reset delay in seconds; defaults to launcher::reset_after_secs.
    std::function<uint64_t()> reset_after;
};

class Launcher : public std::enable_shared_from_this<Launcher> {
public:
    // Subscribes to the input's changes; call attach() once the launcher is shared.
    static std::shared_ptr<Launcher> create(LauncherDeps deps, Host& host, std::shared_ptr<TextEditor> input);
    ~Launcher();

    // ---- query, scopes, visibility ----
    void show(bool reset_allowed);
    void hide();
    void reset();
    void on_input_event();
    void on_input_changed(std::string_view text);
    // The search field is about to take a typed character that leaves it
    // holding `text`: its search is posted now, and the field's change that
    // follows finds the query taken. A text that enters a scope (whose
    // keyword the field loses) waits for that change. True when posted.
    bool on_input_typed(std::string_view text);
    void set_query_text(std::string_view text);
    void enter_scope(Scope scope, std::string_view text);
    void leave_scope();
    void open_scope(std::string_view scope_id, std::string_view text);
    // The same for a tovra:// link: the text is placed, but an auto-run item
    // does not run by itself until the user presses a key or edits the form,
    // so a web page cannot send text to a model without the user.
    void open_scope_from_link(std::string_view scope_id, std::string_view text);
    // A link's text put into the search field: a scope keyword at its start
    // enters that scope, and an auto-run item waits for the user likewise.
    void set_query_text_from_link(std::string_view text);
    void update_placeholder();
    bool recall_history(bool older);
    void close_form(bool refocus);
    std::string state_snapshot() const;
    // Window activation changed: starts the focus-loss check when the window
    // lost the focus while the panel is shown.
    void on_window_activation(bool active);
    void check_focus_loss();

    // ---- searches ----
    void run_query();
    void apply_results(uint64_t generation, std::vector<ResultItem> results);
    void sync_form();
    void focus_form();
    void schedule_auto_run();
    void on_form_field_event();
    void refresh();

    // ---- keys, selection, menu ----
    // True when the key was consumed.
    bool on_key(const KeyPress& key);
    void move_selection(int step);
    std::optional<Scope> selected_scope();
    std::vector<ItemAction> actions_menu_entries() const;
    FormValues form_values() const;
    bool form_untouched() const;
    void on_select_click(size_t field, size_t option_count);
    void on_tab_click(size_t tab);

    // ---- runs ----
    void activate_selected();
    void run_action(ItemAction action);
    void execute(ResultItem item, const ItemHandler& handler, bool record);
    void fire_auto_run(const std::string& armed_id);
    void on_row_click(size_t row, int click_count);
    void on_tile_click(size_t row);

    // ---- state read by the view ----
    const std::string& query() const { return query_; }
    const std::vector<ResultItem>& results() const { return results_; }
    std::vector<size_t>& result_rows() { return result_rows_; }
    const std::optional<Scope>& scope() const { return scope_; }
    size_t tab() const { return tab_; }
    const std::optional<ShownDetail>& detail() const { return detail_; }
    const std::optional<LauncherForm>& form() const { return form_; }
    const std::optional<HistoryRecall>& recall() const { return recall_; }
    const std::string& placeholder() const { return placeholder_; }
    size_t selected() const { return selected_; }
    bool has_selection() const { return selected_ < results_.size(); }
    const ResultItem* selected_item() const { return has_selection() ? &results_[selected_] : nullptr; }
    uint64_t generation() const { return generation_; }
    // The generation whose results were applied last.
    uint64_t applied_generation() const { return applied_generation_; }
    // Which query the applied results answer: a new query, scope or tab takes
    // the next number; the refresh (and the file stream through it) asks the
    // same query again and keeps it.
    uint64_t applied_query() const { return applied_query_; }
    uint64_t submit_generation() const { return submit_generation_; }
    // When the applied results' search went by, for timing keystrokes: the
    // key event before it reached the window, the request was posted, a
    // background thread began and ended it, and its answer reached the main
    // thread (steady clock, microseconds; 0: not known).
    struct SearchTimes {
        int64_t key = 0, posted = 0, started = 0, ended = 0, answered = 0;
    };
    const SearchTimes& applied_times() const { return applied_times_; }
    // The view's note that a key event reached the window.
    void key_event_arrived();
    size_t menu_selected() const { return menu_selected_; }
    bool menu_open() const { return menu_open_; }
    bool running() const { return running_; }
    bool visible() const { return visible_; }
    bool reset_pending() const { return reset_pending_; }
    bool auto_run_pending() const { return auto_run_pending_; }
    bool focus_form_pending() const { return focus_form_pending_; }
    const std::optional<int64_t>& hidden_at() const { return hidden_at_; }
    const std::optional<int64_t>& shown_at() const { return shown_at_; }
    TextEditor& input() { return *input_; }
    EngineApi& engine() { return *deps_.engine; }

private:
    Launcher(LauncherDeps deps, Host& host, std::shared_ptr<TextEditor> input);
    struct PendingRun;
    void cancel_auto_run();
    // Selection 0 for a new query, scope or tab: its first results start at the top.
    void select_from_top();
    // A new query typed outside any scope keyword: searched from the top.
    void take_query(std::string_view text);
    void apply_outcome(PendingRun run, Result<Outcome> result);
    void show_page(const PendingRun& run, ItemDetail page);
    void call_on_enter(std::string_view provider_id, bool was_hidden);
    int64_t mono_now() const;

    LauncherDeps deps_;
    Host& host_;
    std::shared_ptr<TextEditor> input_;
    Subscription input_subscription_;

    std::string query_;
    std::vector<ResultItem> results_;
    std::vector<size_t> result_rows_;
    std::string placeholder_;
    std::optional<Scope> scope_;
    size_t tab_ = 0;
    std::optional<ShownDetail> detail_;
    std::optional<LauncherForm> form_;
    std::optional<HistoryRecall> recall_;
    std::optional<int64_t> hidden_at_;
    std::optional<int64_t> shown_at_;
    // The armed auto-run: the timer task checks this token, so dropping it cancels.
    std::shared_ptr<bool> auto_run_task_;
    size_t selected_ = 0;
    uint64_t generation_ = 0;
    uint64_t applied_generation_ = 0;
    uint64_t query_serial_ = 0;    // the newest request's query
    uint64_t applied_query_ = 0;   // the applied results' query
    bool repeat_query_ = false;    // the next request asks the same query again
    int64_t key_event_at_ = 0;     // the last key event's time, for SearchTimes
    SearchTimes answer_times_;     // the newest request's, once answered
    SearchTimes applied_times_;
    std::stop_source search_stop_;  // the newest request's
    size_t menu_selected_ = 0;
    uint64_t language_seen_ = 0;
    uint64_t submit_generation_ = 0;
    uint64_t page_serial_ = 0;  // pages shown so far
    uint64_t form_serial_ = 0;  // forms built so far
    bool focus_form_pending_ = false;
    bool menu_open_ = false;
    bool running_ = false;
    bool visible_ = false;
    bool reset_pending_ = false;
    bool auto_run_pending_ = false;
    bool auto_run_held_ = false;  // text from a link waits for the user
    // The next applied results select row 0 instead of following the selected id.
    bool select_top_ = false;
    // set_query_text is putting text into the input: its change event is not a new edit.
    bool quiet_input_ = false;
};

}  // namespace tovra::launcher
