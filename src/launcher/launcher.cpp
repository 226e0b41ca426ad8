/*
 * Keeps the panel's state and turns text, keys and clicks into searches and runs. Text reaches
 * run_query, which has the engine search elsewhere and posts the list back to apply_results; a
 * chosen row goes through execute to a background thread and comes back to apply_outcome.
 * Background jobs carry copies and a weak pointer, and touch the state only after a post to the
 * foreground executor. Because answers can arrive late or out of order, generation_,
 * submit_generation_ and page_serial_ number the searches, form runs and pages, and each answer is
 * checked against them.
 */
#include "launcher/launcher.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/store.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::launcher {

using util::debug_quote;

namespace {
void eprint(std::string_view line) { util::warn(line); }

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string debug_option(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", debug_quote(*v)) : std::string("None");
}
}  // namespace

// ---- free functions ---------------------------------------------------------

std::string placeholder_text(const std::optional<std::string>& scope_placeholder, bool apps_ready) {
    // A scope's own placeholder wins even while the application index is still being built.
    if (scope_placeholder) return *scope_placeholder;
    if (apps_ready)
        return tr("搜索应用、Agent 会话、剪贴板、命令… · Tab 进入扩展",
                  "Search apps, agent sessions, clipboard, and commands… · Tab to open an extension");
    return tr("正在建立应用索引…", "Indexing apps…");
}

std::optional<uint64_t> parse_reset_after(std::string_view text) {
    // Takes off one plus sign, which from_chars would refuse: "+30" gives 30, while "++30", "-1"
    // and " 5" fail the digit check below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // With digits only, what can still fail is a number too large for 64 bits; it gives none
    // instead of a wrapped value.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

uint64_t reset_after_secs() {
    // The environment variable goes before the configuration. A value that is not UTF-8 or not a
    // plain number is passed over, and the configured delay applies.
    if (const char* env = std::getenv("TOVRA_RESET_AFTER_SECS")) {
        std::string_view text(env);
        if (util::is_valid_utf8(text))
            if (auto v = parse_reset_after(text)) return *v;
    }
    return config::current()->general.reset_after_secs;
}

bool key_matches(const KeyPress& key, const ItemAction& action) {
    if (!action.key) return false;
    // The action's key is written in symbols and read into modifiers plus a key name: "⌘⇧K"
    // becomes command, shift and "k". All four modifiers must then agree exactly, so "⌘K" does not
    // answer to the same press with Shift held, and a press with the function key never matches.
    bool control = false, command = false, alt = false, shift = false;
    std::string name;
    for (char32_t c : util::decode_utf8(*action.key)) {
        switch (c) {
            case U'⌃': control = true; break;
            case U'⌘': command = true; break;
            case U'⌥': alt = true; break;
            case U'⇧': shift = true; break;
            case U'↵': name = "enter"; break;
            case U'⇥': name = "tab"; break;
            case U'⌫': name = "backspace"; break;
            default:
                if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
                util::append_utf8(name, c);
        }
    }
    return key.control == control && key.alt == alt && key.shift == shift && key.command == command &&
           !key.function && key.key == name;
}

FormValues form_values_of(const LauncherForm& form) {
    FormValues out;
    // Fields and entries are paired by index, so the shorter list sets the end.
    const size_t n = std::min(form.fields.size(), form.entries.size());
    for (size_t i = 0; i < n; ++i) {
        const auto& f = form.fields[i];
        const auto& e = form.entries[i];
        std::string value;
        // A select gives the second string of the chosen option, not the first. An index past the
        // options or an entry without an editor gives an empty value, still stored under the
        // field's id.
        if (e.kind == FormEntry::Kind::Select) {
            if (f.kind.type == ItemFieldKind::Type::Select && e.chosen < f.kind.options.size())
                value = f.kind.options[e.chosen].second;
        } else if (e.editor) {
            value = e.editor->text();
        }
        out[f.id] = std::move(value);
    }
    return out;
}

bool form_has_focus(const std::vector<FormEntry>& entries) {
    for (const auto& e : entries)
        if (e.kind != FormEntry::Kind::Select && e.editor && e.editor->has_focus()) return true;
    return false;
}

bool form_has_text(const std::vector<FormEntry>& entries) {
    // Blanks alone do not count as text, so they neither start an auto-run nor keep the arrow keys
    // in the form.
    for (const auto& e : entries)
        if (e.kind != FormEntry::Kind::Select && e.editor && !util::trim(e.editor->text()).empty()) return true;
    return false;
}

// ---- construction -----------------------------------------------------------

struct Launcher::PendingRun {
    ResultItem item;
    ItemHandler handler;
    FormValues values;
    // submit_generation_ as the run started. It is compared only for form runs.
    uint64_t generation = 0;
    uint64_t pages_at_start = 0;  // page_serial_ when the run started
    // The handler is the row's own and received the values of its form.
    bool form_run = false;
    bool keep_open = false;
    // The row was not in a visible list when the run started; show_page may then have to put it
    // there.
    bool absent = false;
};

Launcher::Launcher(LauncherDeps deps, Host& host, std::shared_ptr<TextEditor> input)
    : deps_(std::move(deps)), host_(host), input_(std::move(input)) {
    // The language the texts were made in. show() compares it with the current one and fetches the
    // scope's texts again after a change.
    language_seen_ = config::UI_LANGUAGE_GENERATION.load();
    placeholder_ = placeholder_text(std::nullopt, deps_.engine->apps_ready());
    input_->set_placeholder(placeholder_);
}

std::shared_ptr<Launcher> Launcher::create(LauncherDeps deps, Host& host, std::shared_ptr<TextEditor> input) {
    std::shared_ptr<Launcher> l(new Launcher(std::move(deps), host, std::move(input)));
    std::weak_ptr<Launcher> weak = l;
    // Subscribed here and not in the constructor, since a weak pointer needs the shared owner to
    // exist first. It has to be weak: the launcher owns the editor, and a callback owning the
    // launcher would keep both alive for good.
    l->input_subscription_ = l->input_->on_change([weak] {
        if (auto self = weak.lock()) self->on_input_event();
    });
    return l;
}

Launcher::~Launcher() = default;

// Without a monotonic clock every time reads 0, so measured spans are 0 too.
int64_t Launcher::mono_now() const { return deps_.monotonic ? deps_.monotonic->now_ms() : 0; }

void Launcher::call_on_enter(std::string_view provider_id, bool was_hidden) {
    if (auto p = deps_.engine->provider_by_id(provider_id))
        config::with_ui_language(config::resolved_ui_language(), [&] { p->on_enter(was_hidden); });
}

void Launcher::cancel_auto_run() {
    // The delayed job cannot be taken back. It holds a weak pointer to this token, and dropping
    // the token is what makes it do nothing when it arrives.
    auto_run_task_.reset();
    auto_run_pending_ = false;
}

// ---- show, hide, reset ----------------------------------------------------

void Launcher::show(bool reset_allowed) {
    trace::log("launcher.show");
    visible_ = true;
    // The time is kept only when the panel comes up for a result (reset_allowed false);
    // check_focus_loss then gives it a grace period. A panel the user opened gets none.
    if (reset_allowed) shown_at_.reset();
    else shown_at_ = mono_now();
    // Both are taken and cleared even when no reset is allowed, so that neither carries over to a
    // later show.
    auto hidden_at = std::exchange(hidden_at_, std::nullopt);
    bool pending = std::exchange(reset_pending_, false);
    bool did_reset = false;
    if (reset_allowed) {
        uint64_t delay = deps_.reset_after ? deps_.reset_after() : reset_after_secs();
        bool expired = false;
        if (hidden_at) {
            int64_t elapsed_ms = mono_now() - *hidden_at;
            // Whole seconds, rounded down: with a delay of 30, a panel hidden for 29,999 ms counts
            // 29 and keeps its query. A delay of 0 resets on each show that follows a hide, and a
            // clock that went back counts as 0.
            uint64_t secs = elapsed_ms > 0 ? static_cast<uint64_t>(elapsed_ms / 1000) : 0;
            expired = secs >= delay;
        }
        if (pending || expired) {
            trace::log("reset query");
            reset();
            did_reset = true;
        }
    }
    // The kept query is selected so that typing replaces it.
    if (!did_reset && !query_.empty()) input_->select_all();
    uint64_t lang = config::UI_LANGUAGE_GENERATION.load();
    if (lang != language_seen_) {
        language_seen_ = lang;
        if (scope_)
            if (auto s = deps_.engine->scope_by_id(scope_->id)) scope_ = std::move(*s);
        update_placeholder();
    }
    host_.show_panel();
    input_->focus();
    run_query();
    host_.notify();
}

void Launcher::hide() {
    trace::log("launcher.hide");
    visible_ = false;
    menu_open_ = false;
    hidden_at_ = mono_now();
    if (!host_.hide_panel()) eprint("无法取得 NSWindow，面板未隐藏");
    host_.notify();
}

void Launcher::reset() {
    // query_ is emptied before the editor: the editor's change event then finds equal text and
    // on_input_changed returns without a search. The one search needed is made by show() after the
    // reset.
    query_.clear();
    input_->clear();
    scope_.reset();
    select_from_top();
    detail_.reset();
    form_.reset();
    recall_.reset();
    menu_open_ = false;
    cancel_auto_run();
    update_placeholder();
}

// ---- input --------------------------------------------------------------------

void Launcher::on_input_event() {
    if (quiet_input_) return;
    std::string text = input_->text();
    // Each keystroke comes here ahead of its search: the trace line is only
    // made when someone reads it.
    if (trace::enabled()) {
        auto marked = input_->marked_range();
        trace::log(fmt::format("input change {} marked={}", debug_quote(text),
                               marked ? fmt::format("Some({}..{})", marked->first, marked->second) : "None"));
    }
    on_input_changed(text);
}

void Launcher::on_input_changed(std::string_view text) {
    // Also ends the events raised by the code's own edits. enter_scope, leave_scope, reset and
    // recall_history set query_ first and the editor second, so their set_text or clear arrives
    // here as no change.
    if (text == query_) return;
    auto_run_held_ = false;
    // Keywords are looked for only at the root; inside a scope, a text that starts with another
    // scope's keyword remains a query.
    if (!scope_) {
        if (auto found = deps_.engine->detect_scope(text)) {
            call_on_enter(found->first.id, false);
            enter_scope(std::move(found->first), found->second);
            return;
        }
    }
    take_query(text);
}

bool Launcher::on_input_typed(std::string_view text) {
    // False leaves the state untouched. A keyword that opens a scope is left to on_input_changed,
    // which also calls the provider's on_enter. After true, the editor's own event for the same
    // text has no further effect.
    if (quiet_input_ || text == query_) return false;
    if (!scope_ && deps_.engine->detect_scope(text)) return false;
    auto_run_held_ = false;
    take_query(text);
    return true;
}

void Launcher::take_query(std::string_view text) {
    recall_.reset();
    query_ = std::string(text);
    detail_.reset();
    menu_open_ = false;
    select_from_top();
    run_query();
}

void Launcher::set_query_text(std::string_view text) {
    // The editor reports its own change too; taking the text once, here,
    // gives what typing it gives (a leading scope keyword enters the scope
    // and the rest is the query).
    std::string copy(text);
    {
        quiet_input_ = true;
        input_->set_text(copy);
        quiet_input_ = false;
    }
    on_input_changed(copy);
}

void Launcher::set_query_text_from_link(std::string_view text) {
    set_query_text(text);
    // After the change, which releases a hold: the results come later.
    auto_run_held_ = !text.empty();
}

void Launcher::select_from_top() {
    selected_ = 0;
    // Tells the next apply_results not to follow the row selected so far, whose id may well occur
    // in the new list too.
    select_top_ = true;
}

void Launcher::enter_scope(Scope scope, std::string_view text) {
    // Traced before the move below, which takes the id out of `scope`.
    trace::log(fmt::format("enter scope {}", scope.id));
    scope_ = std::move(scope);
    tab_ = 0;
    detail_.reset();
    form_.reset();
    menu_open_ = false;
    select_from_top();
    recall_.reset();
    query_ = std::string(text);
    update_placeholder();
    input_->set_text(query_);
    input_->focus();
    // The form does not exist yet: its row comes with the results. The wish for focus is kept here
    // and sync_form takes it up then.
    focus_form_pending_ = true;
    run_query();
}

void Launcher::leave_scope() {
    trace::log("exit scope");
    scope_.reset();
    detail_.reset();
    form_.reset();
    select_from_top();
    recall_.reset();
    cancel_auto_run();
    focus_form_pending_ = false;
    query_.clear();
    update_placeholder();
    input_->clear();
    input_->focus();
    run_query();
}

void Launcher::open_scope(std::string_view scope_id, std::string_view text) {
    if (text.empty()) {
        // Read before show() makes the panel visible, because on_enter is told whether it was
        // hidden. With a text given, on_enter is not called here.
        bool was_visible = visible_;
        call_on_enter(scope_id, !was_visible);
        if (!was_visible) show(true);
    } else if (!visible_) {
        show(true);
    }
    // The scope is entered after show(), whose reset would clear it again. An unknown id leaves
    // the panel as it is now, even if it has just been opened.
    auto scope = deps_.engine->scope_by_id(scope_id);
    if (!scope) {
        eprint(fmt::format("没有名为 {} 的范围（扩展可能被停用）", scope_id));
        return;
    }
    enter_scope(std::move(*scope), text);
}

void Launcher::open_scope_from_link(std::string_view scope_id, std::string_view text) {
    // This hold can be set ahead of the change, unlike the one for a query: enter_scope sets
    // query_ before the editor, so the change event returns before the line that releases the
    // hold.
    auto_run_held_ = !text.empty();
    open_scope(scope_id, text);
}

void Launcher::update_placeholder() {
    std::optional<std::string> sp;
    if (scope_) sp = scope_->placeholder;
    std::string text = placeholder_text(sp, deps_.engine->apps_ready());
    if (text != placeholder_) {
        placeholder_ = text;
        input_->set_placeholder(placeholder_);
    }
}

bool Launcher::recall_history(bool older) {
    if (!scope_) return false;
    std::string text;
    if (!recall_) {
        // Browsing starts only with an older step on an empty query. With entries [c, b, a], Up
        // shows c, then b, then a and stays there; Down goes back to c, and one more Down ends the
        // browsing with an empty query.
        if (!older || !query_.empty()) return false;
        auto p = deps_.engine->provider_by_id(scope_->id);
        if (!p) return false;
        auto list = p->input_history();
        if (list.empty()) return false;
        text = list.front();
        recall_ = HistoryRecall{std::move(list), 0};
    } else if (older) {
        if (recall_->position + 1 < recall_->entries.size()) ++recall_->position;
        text = recall_->entries[recall_->position];
    } else if (recall_->position == 0) {
        recall_.reset();
    } else {
        --recall_->position;
        text = recall_->entries[recall_->position];
    }
    // Set here and not through take_query, which would end the browsing by clearing recall_.
    query_ = text;
    detail_.reset();
    select_from_top();
    input_->set_text(text);
    run_query();
    return true;
}

void Launcher::close_form(bool refocus) {
    form_.reset();
    if (refocus) input_->focus();
}

std::string Launcher::state_snapshot() const {
    std::string scope = scope_ ? fmt::format("Some({})", debug_quote(scope_->id)) : "None";
    std::string focus = input_->has_focus() ? "search" : (form_ && form_has_focus(form_->entries)) ? "form" : "none";
    std::string form;
    if (form_) {
        form = "[";
        bool first = true;
        for (const auto& [id, value] : form_values_of(*form_)) {
            if (!first) form += ", ";
            first = false;
            form += fmt::format("({}, {})", debug_quote(id), debug_quote(value));
        }
        form += "]";
    }
    std::string result;
    if (detail_) {
        std::string texts;
        bool first = true;
        for (const auto& b : detail_->detail.blocks) {
            // Fields and images are left out of the line; the other blocks are joined by " | ".
            if (b.kind == DetailBlock::Kind::Field || b.kind == DetailBlock::Kind::Image) continue;
            if (!first) texts += " | ";
            first = false;
            texts += b.text;
        }
        result = fmt::format("{} | {}", detail_->detail.heading, texts);
    }
    return fmt::format("scope={} query={} focus={} form={} result={}", scope, debug_quote(query_), focus, form,
                       result);
}

void Launcher::on_window_activation(bool active) {
    trace::log(fmt::format("window activation：active={}", active));
    if (active || !visible_) return;
    // Losing the focus does not hide the panel at once. It is checked again after 150 ms, so a
    // short change of focus that comes back in time has no effect.
    std::weak_ptr<Launcher> weak = weak_from_this();
    deps_.foreground->post_after(std::chrono::milliseconds(150), [weak] {
        if (auto self = weak.lock()) self->check_focus_loss();
    });
}

void Launcher::check_focus_loss() {
    if (!visible_ || host_.window_active()) return;
    // For a panel raised by a result: focus lost 800 ms after the show brings the panel back up,
    // while from 1200 ms on it hides like any other.
    if (shown_at_) {
        int64_t since = mono_now() - *shown_at_;
        if (since < 0) since = 0;
        if (since < 1200) {
            trace::log("面板刚为结果弹出就被别的进程抢走焦点，要回来");
            host_.show_panel();
            return;
        }
    }
    trace::log("面板失去焦点，收起");
    hide();
}

// ---- searches -----------------------------------------------------------------

void Launcher::run_query() {
    // Each request gets its own number, and apply_results refuses a list whose number is no longer
    // the latest. query_serial_ counts only new queries: a refresh sets repeat_query_ and keeps
    // the serial, so both requests count as the same query.
    const uint64_t gen = ++generation_;
    if (!std::exchange(repeat_query_, false)) ++query_serial_;
    // The previous request's results will be refused: its providers are told
    // to stop once the new search is on its way (stopping runs their stop
    // callbacks here, on the main thread).
    std::stop_source previous = std::exchange(search_stop_, std::stop_source());
    std::stop_token stop = search_stop_.get_token();
    // From here on the jobs work with copies, because query_, scope_ and tab_ may change on the
    // main thread while the search runs.
    std::string query = query_;
    std::optional<std::string> scope_id;
    std::string tab;
    if (scope_) {
        scope_id = scope_->id;
        // A tab index past the scope's tabs searches with an empty tab name.
        if (tab_ < scope_->tabs.size()) tab = scope_->tabs[tab_];
    }
    std::shared_ptr<EngineApi> engine = deps_.engine;
    util::Executor* fg = deps_.foreground;
    std::weak_ptr<Launcher> weak = weak_from_this();
    SearchTimes times{key_event_at_, steady_us()};
    // Handed on from the thread that ranked the list: a global search's is
    // the one whose provider answered last, so no thread is woken between
    // the last answer and the post to the main thread.
    auto answer_with = [fg, weak, gen](SearchTimes noted) {
        return [fg, weak, gen, times = noted](std::vector<ResultItem> results) mutable {
            // This runs on the thread that ranked the list, the inner function on the main thread;
            // the two stamps so separate the search from the wait for the main thread.
            times.ended = steady_us();
            fg->post([weak, gen, times, results = std::move(results)]() mutable {
                times.answered = steady_us();
                auto self = weak.lock();
                if (!self) return;
                // An outdated answer must not leave its times behind, since apply_results would
                // take them for the current list's.
                if (gen == self->generation_) self->answer_times_ = times;
                self->apply_results(gen, std::move(results));
            });
        };
    };
    const bool english = config::is_english();
    if (!scope_id) {
        // A root search is set off from here where the engine can, so that
        // the query threads are woken straight from the key's handler.
        times.started = steady_us();
        std::function<void(std::vector<ResultItem>)> answered = answer_with(times);
        // False means nothing was started, and the same search goes to the background executor
        // below with a callback of its own.
        if (engine->start_search_global(query, english, stop, answered)) {
            previous.request_stop();
            return;
        }
    }
    deps_.background->post([=]() mutable {
        // Stamped again when a worker takes the job, so the time in its queue is not counted as
        // search time.
        times.started = steady_us();
        if (scope_id) answer_with(times)(engine->search_scope(*scope_id, query, tab, stop));
        else engine->search_global_then(query, english, stop, answer_with(times));
    });
    previous.request_stop();
}

void Launcher::key_event_arrived() { key_event_at_ = steady_us(); }

void Launcher::apply_results(uint64_t gen, std::vector<ResultItem> results) {
    if (gen != generation_) return;
    // The page's single row is the whole list while it is held. Results are dropped before they
    // count as applied, and whoever closes the page has to search again.
    if (detail_ && detail_->hold_results) return;
    applied_generation_ = gen;
    applied_query_ = query_serial_;  // the request's: no newer one was made
    applied_times_ = std::exchange(answer_times_, {});
    if (trace::enabled()) {
        std::optional<std::string> top;
        // For a row marked no_history the id is traced, as its title may be the secret itself.
        if (!results.empty()) top = results.front().no_history ? results.front().id : results.front().title;
        trace::log(fmt::format("results query={} count={} top={}", debug_quote(query_), results.size(),
                               debug_option(top)));
    }
    // A refresh or re-search of the same query keeps the selected result; the
    // first results after a new query, scope or tab start at the top.
    std::optional<std::string> keep_id;
    // Must be read before results_ is replaced. With row "b" selected and a new list of x, a, b,
    // the selection moves to index 2; if "b" is gone it returns to 0. The flag is cleared in
    // either case and so holds for one list.
    if (!std::exchange(select_top_, false) && selected_ < results_.size()) keep_id = results_[selected_].id;
    // The results were made on the background threads and go back there to
    // be taken apart: some hundred items with their handlers and details
    // cost the main thread most of a millisecond, ahead of the paint.
    if (results_.empty()) {
        results_ = std::move(results);
    } else {
        auto old = std::make_shared<std::vector<ResultItem>>(std::exchange(results_, std::move(results)));
        deps_.background->post([old = std::move(old)] {});
    }
    size_t sel = 0;
    if (keep_id)
        for (size_t i = 0; i < results_.size(); ++i)
            if (results_[i].id == *keep_id) {
                sel = i;
                break;
            }
    selected_ = results_.empty() ? 0 : std::min(sel, results_.size() - 1);
    // Comes after the selection is settled, because the form follows the selected row.
    sync_form();
    host_.notify();
}

void Launcher::sync_form() {
    // Noted before the form is replaced: the focus then goes on to the new form, or back to the
    // search field when the new row has none.
    const bool had_focus = form_ && form_has_focus(form_->entries);
    const ResultItem* item = selected_item();
    if (!item || !item->form) {
        if (form_) close_form(had_focus);
        return;
    }
    // The same row keeps its form and with it the text typed so far, so a refresh of the list does
    // not empty the fields.
    if (form_ && form_->item_id == item->id) return;

    LauncherForm form;
    form.serial = ++form_serial_;
    form.item_id = item->id;
    form.fields = *item->form;
    for (const auto& f : form.fields) {
        FormEntry e;
        switch (f.kind.type) {
            case ItemFieldKind::Type::Select: {
                e.kind = FormEntry::Kind::Select;
                for (size_t i = 0; i < f.kind.options.size(); ++i)
                    if (f.kind.options[i].second == f.default_value) {
                        e.chosen = i;
                        break;
                    }
                break;
            }
            case ItemFieldKind::Type::Secret:
                e.kind = FormEntry::Kind::Input;
                e.editor = host_.make_editor(TextEditor::Kind::Masked);
                break;
            case ItemFieldKind::Type::Text:
                e.kind = f.kind.multiline ? FormEntry::Kind::TextArea : FormEntry::Kind::Input;
                e.editor = host_.make_editor(f.kind.multiline ? TextEditor::Kind::MultiLine
                                                              : TextEditor::Kind::SingleLine);
                break;
        }
        if (e.editor) {
            e.editor->set_placeholder(f.kind.placeholder);
            // The default is set before any subscription is made below. Otherwise it would arrive
            // as a change by the user and release the hold on a link's auto-run.
            e.editor->set_text(f.default_value);
        }
        form.entries.push_back(std::move(e));
    }
    // Only the text areas restart the auto-run as they change; selects do so through
    // on_select_click, and single-line fields do not.
    if (item->auto_run) {
        std::weak_ptr<Launcher> weak = weak_from_this();
        for (auto& e : form.entries)
            if (e.kind == FormEntry::Kind::TextArea && e.editor)
                form.subscriptions.push_back(e.editor->on_change([weak] {
                    if (auto self = weak.lock()) self->on_form_field_event();
                }));
    }
    const bool auto_run = item->auto_run;
    const bool scope_is_item = scope_ && scope_->id == item->id;
    form_ = std::move(form);
    const bool pending = std::exchange(focus_form_pending_, false);
    // The form takes the focus if the one before it had it, or right after a scope was entered, if
    // the row runs by itself or is the scope's own. In other cases the search field keeps it.
    if (had_focus || (pending && (auto_run || scope_is_item))) focus_form();
    if (auto_run) schedule_auto_run();
}

void Launcher::focus_form() {
    if (!form_) return;
    for (auto& e : form_->entries) {
        if (e.kind == FormEntry::Kind::Select || !e.editor) continue;
        e.editor->move_cursor_to_end();
        e.editor->focus();
        return;
    }
}

void Launcher::schedule_auto_run() {
    // Each change drops the waiting run and starts the wait anew, so a run needs 400 ms of quiet:
    // changes at 0, 200 and 300 ms lead to one run at about 700 ms.
    cancel_auto_run();
    const ResultItem* item = selected_item();
    if (!item || !item->auto_run || !form_ || form_->item_id != item->id) return;
    // A text that came from a link does not run by itself. A key, a change in the form or a click
    // on a select releases it.
    if (auto_run_held_) return;
    // Ahead of the text check, so that emptying the form also takes away the page of its last run.
    if (detail_ && detail_->item_id == item->id) detail_.reset();
    if (!form_has_text(form_->entries)) return;
    trace::log(fmt::format("auto-run scheduled {}", item->id));
    auto_run_pending_ = true;
    // Only the token's lifetime matters; its value is never read.
    auto_run_task_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> token = auto_run_task_;
    std::weak_ptr<Launcher> weak = weak_from_this();
    util::Executor* fg = deps_.foreground;
    std::string id = item->id;
    deps_.background->post_after(std::chrono::milliseconds(400), [token, weak, fg, id] {
        fg->post([token, weak, id] {
            // Checked on the main thread, where cancel_auto_run runs too, so no cancellation can
            // fall between this check and the run.
            if (token.expired()) return;
            if (auto self = weak.lock()) self->fire_auto_run(id);
        });
    });
}

void Launcher::on_form_field_event() {
    auto_run_held_ = false;
    recall_.reset();
    schedule_auto_run();
    host_.notify();
}

void Launcher::refresh() {
    // A hidden panel searches anyway when it is shown. While a run is in progress its list is left
    // alone.
    if (!visible_) return;
    update_placeholder();
    if (running_) return;
    repeat_query_ = true;
    run_query();
}

// ---- keys, selection, menu --------------------------------------------------

bool Launcher::on_key(const KeyPress& k) {
    auto_run_held_ = false;
    const bool modified_flag = k.control || k.alt || k.shift || k.command;
    if (trace::enabled())
        trace::log(fmt::format("key down {} char={} modified={}", debug_quote(k.key), debug_option(k.ch),
                               modified_flag ? true : k.function));
    // The open menu takes its own keys first. A key it has no use for returns false at once and
    // goes neither to the list nor to the actions below. Enter needs no closing here, as execute
    // closes the menu.
    if (menu_open_) {
        auto entries = actions_menu_entries();
        if (k.key == "k" && k.command) {
            menu_open_ = false;
        } else if (k.key == "up") {
            if (menu_selected_ > 0) --menu_selected_;
        } else if (k.key == "down") {
            size_t last = entries.empty() ? 0 : entries.size() - 1;
            menu_selected_ = std::min(menu_selected_ + 1, last);
        } else if (k.key == "enter") {
            if (menu_selected_ < entries.size()) run_action(entries[menu_selected_]);
        } else if (k.key == "escape") {
            menu_open_ = false;
        } else {
            return false;
        }
        host_.notify();
        return true;
    }

    const bool one_char = util::char_count(k.key) == 1;
    const bool command_only = k.command && !k.control && !k.alt && !k.shift;
    if (command_only && one_char) {
        if (k.key == ",") {
            hide();
            host_.open_settings(std::nullopt);
            return true;
        }
        if (k.key == "k") {
            if (has_selection()) {
                menu_open_ = true;
                menu_selected_ = 0;
                host_.notify();
            }
            // Taken even when there is nothing to show a menu for.
            return true;
        }
    }
    const bool form_focus = form_ && form_has_focus(form_->entries);
    // The usual editing shortcuts belong to the text first. "⌘C" copies the selected part of the
    // search text; only with nothing selected there and no form in focus may it run a row's action
    // of the same key.
    const bool editing_key = command_only && (k.key == "a" || k.key == "c" || k.key == "v" || k.key == "x" ||
                                              k.key == "z");
    const bool try_actions = editing_key ? (!form_focus && !input_->has_selection()) : k.any_modifier();
    if (try_actions) {
        if (const ResultItem* item = selected_item()) {
            std::optional<ItemAction> hit;
            // The shown page's actions are tried before the row's, so the page wins when both use
            // the same key.
            if (detail_ && detail_->item_id == item->id)
                for (const auto& a : detail_->detail.actions)
                    if (key_matches(k, a)) {
                        hit = a;
                        break;
                    }
            if (!hit)
                for (const auto& a : item->actions)
                    if (key_matches(k, a)) {
                        hit = a;
                        break;
                    }
            if (hit) {
                run_action(std::move(*hit));
                return true;
            }
        }
    }
    const bool modified = k.any_modifier() || (editing_key && form_focus);

    // The arrows recall earlier inputs only from the top row. In a focused form with text they are
    // left to its cursor, unless a recall is already under way, which would otherwise stop after
    // its first step.
    if (!modified && selected_ == 0 && !(form_focus && form_has_text(form_->entries) && !recall_)) {
        if (k.key == "up" && recall_history(true)) return true;
        if (k.key == "down" && recall_history(false)) return true;
    }
    if (k.key == "enter") {
        // Returns with a modifier that no action above claimed are not handled. Shift alone still
        // activates the row, except in a focused form.
        if (k.alt || k.control || k.command || (k.shift && form_focus)) return false;
        activate_selected();
        return true;
    }
    if (k.key == "escape" && !modified) {
        // Escape goes back one layer at a time: page, then scope, then panel. A page that held the
        // list leaves only its own row behind, so the search must be made again; the mark is read
        // before the reset destroys it.
        if (detail_) {
            const bool held = detail_->hold_results;
            detail_.reset();
            if (held) run_query();
            host_.notify();
        } else if (scope_) {
            leave_scope();
        } else {
            hide();
        }
        return true;
    }
    if (k.key == "backspace" && scope_ && query_.empty()) {
        // In a focused form, Backspace leaves the scope only when the form is the scope's own and
        // all its editors are empty; otherwise the key belongs to the editor.
        if (form_focus && !form_untouched()) return false;
        leave_scope();
        return true;
    }
    if ((k.key == "up" || k.key == "down") && !modified && !form_focus) {
        move_selection(k.key == "up" ? -1 : 1);
        return true;
    }
    if (k.key == "tab" && !modified && !form_focus) {
        const ResultItem* item = selected_item();
        // At the root, or on a row that names a scope, Tab enters that scope. Elsewhere it steps
        // through the tabs and wraps: with three, 0, 1, 2 and 0 again.
        if (!scope_ || (item && item->scope)) {
            auto target = selected_scope();
            if (!target) return false;
            deps_.engine->enter_scope(target->id);
            enter_scope(std::move(*target), "");
            return true;
        }
        if (scope_->tabs.size() >= 2) {
            tab_ = (tab_ + 1) % scope_->tabs.size();
            select_from_top();
            run_query();
            return true;
        }
        return false;
    }
    return false;
}

void Launcher::move_selection(int step) {
    if (results_.empty()) return;
    // Signed, because one step up from row 0 gives -1, which is brought back to 0; in size_t it
    // would wrap to a huge index.
    long long next = static_cast<long long>(selected_) + step;
    if (next < 0) next = 0;
    if (next >= static_cast<long long>(results_.size())) next = static_cast<long long>(results_.size()) - 1;
    selected_ = static_cast<size_t>(next);
    menu_open_ = false;
    // The view's child index can differ from the row number. Rows not yet in the table are
    // selected without scrolling.
    if (selected_ < result_rows_.size()) host_.scroll_to_row(result_rows_[selected_]);
    host_.notify();
}

std::optional<Scope> Launcher::selected_scope() {
    const ResultItem* item = selected_item();
    if (!item) return std::nullopt;
    if (item->scope) return deps_.engine->scope_by_id(*item->scope);
    // Without a named scope, the id's first part is tried: "recent:clipboard:42" and
    // "clipboard:42" both lead to "clipboard". An id without a colon has none.
    std::string_view id = item->id;
    if (id.starts_with("recent:")) id.remove_prefix(7);
    auto colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return deps_.engine->scope_by_id(id.substr(0, colon));
}

std::vector<ItemAction> Launcher::actions_menu_entries() const {
    std::vector<ItemAction> out;
    const ResultItem* item = selected_item();
    if (!item) return out;
    if (detail_ && detail_->item_id == item->id && !detail_->detail.actions.empty()) {
        for (const auto& a : detail_->detail.actions) out.push_back(a);
        // Return runs the first action of a shown page, as activate_selected does, so that entry
        // carries the sign whatever its own key was. The row's handler moves to the "again" entry;
        // the two methods have to stay in step.
        out.front().key = "↵";
        std::string what = item->form ? tr("运行", "Run") : item->action_label;
        out.emplace_back(trf("再次{}", "{} Again", what), std::nullopt, item->handler);
    } else {
        out.emplace_back(item->action_label, std::string("↵"), item->handler);
    }
    for (const auto& a : item->actions) out.push_back(a);
    return out;
}

FormValues Launcher::form_values() const { return form_ ? form_values_of(*form_) : FormValues{}; }

bool Launcher::form_untouched() const {
    if (!form_ || !scope_ || form_->item_id != scope_->id) return false;
    for (const auto& e : form_->entries)
        if (e.kind != FormEntry::Kind::Select && e.editor && !e.editor->text().empty()) return false;
    return true;
}

void Launcher::on_select_click(size_t field, size_t option_count) {
    auto_run_held_ = false;
    if (form_ && field < form_->entries.size() && form_->entries[field].kind == FormEntry::Kind::Select) {
        auto& e = form_->entries[field];
        // Each click takes the next option and wraps: with three options, 2 goes to 0. max()
        // avoids a modulo by zero when there are none.
        e.chosen = (e.chosen + 1) % std::max<size_t>(option_count, 1);
        if (option_count < 2) e.chosen = 0;
    }
    schedule_auto_run();
    host_.notify();
}

void Launcher::on_tab_click(size_t tab) {
    if (!scope_) return;
    tab_ = tab;
    select_from_top();
    run_query();
}

// ---- runs -------------------------------------------------------------------

void Launcher::activate_selected() {
    if (!has_selection()) return;
    // A copy, since running may hide the panel or replace results_ before the item is used up.
    ResultItem item = results_[selected_].clone();
    ItemHandler handler = item.handler;
    if (detail_ && detail_->item_id == item.id && !detail_->detail.actions.empty()) {
        // A question that has only just come up keeps its page as it is:
        // no run, no hide, no new search.
        if (detail_->detail.arming_ms > 0 && mono_now() - detail_->shown_at < detail_->detail.arming_ms) {
            trace::log(fmt::format("return ignored: {} came up {} ms ago", item.id, mono_now() - detail_->shown_at));
            return;
        }
        handler = detail_->detail.actions.front().handler;
    }
    // A waiting auto-run of the same row would otherwise run it a second time after this Return.
    cancel_auto_run();
    execute(std::move(item), handler, true);
}

void Launcher::run_action(ItemAction action) {
    if (!has_selection()) return;
    ResultItem item = results_[selected_].clone();
    cancel_auto_run();
    execute(std::move(item), action.handler, true);
}

void Launcher::fire_auto_run(const std::string& armed_id) {
    if (!auto_run_pending_) return;
    auto_run_pending_ = false;
    auto_run_task_.reset();
    // The selection may have moved during the wait; the run belongs to the row it was scheduled
    // for.
    if (!has_selection() || results_[selected_].id != armed_id) return;
    ResultItem item = results_[selected_].clone();
    trace::log(fmt::format("auto-run {}", item.id));
    ItemHandler h = item.handler;
    // Not recorded: the history holds what the user ran, not what ran by itself.
    execute(std::move(item), h, false);
}

void Launcher::on_row_click(size_t row, int click_count) {
    selected_ = row;
    detail_.reset();
    host_.notify();
    if (click_count < 2 || !has_selection()) return;
    const ResultItem& item = results_[selected_];
    std::string_view id = item.id;
    if (id.starts_with("recent:")) id.remove_prefix(7);
    // A double click on a clipboard row looks for its "⌘C" action and falls back to what Return
    // does. The second test is needed because substr gives the whole id when there is no colon.
    if (id.substr(0, id.find(':')) == "clipboard" && id.find(':') != std::string_view::npos) {
        for (const auto& a : item.actions)
            if (a.key && *a.key == "⌘C") {
                run_action(a);
                return;
            }
    }
    activate_selected();
}

void Launcher::on_tile_click(size_t row) {
    selected_ = row;
    activate_selected();
}

void Launcher::execute(ResultItem item, const ItemHandler& given, bool record) {
    // A secret's title (a generated password, a decoded token) stays out of the trace.
    if (item.no_history) trace::log(fmt::format("execute {}", item.id));
    else trace::log(fmt::format("execute {} ({})", item.title, item.id));
    menu_open_ = false;
    const bool was_visible = visible_;
    // An action marked runs_primary stands for the row's own handler. Resolving it first lets the
    // comparison below recognise it and pass the form's values.
    ItemHandler handler = given.runs_primary ? item.handler : given;
    if (record && !item.no_history && !item.id.starts_with("recent:") && deps_.record_history) {
        HistoryRecord r;
        r.id = item.id;
        r.title = item.title;
        r.subtitle = item.subtitle;
        r.badge = item.section;
        r.icon = item.icon;
        r.query = query_;
        if (scope_) r.scope = scope_->id;
        int64_t now = deps_.wall ? deps_.wall->now_ms() : util::SystemClock::instance().now_ms();
        r.at_ms = now < 0 ? 0 : now;
        r.lang = config::is_english() ? "en" : "zh";
        r.no_history = item.no_history;
        deps_.record_history(std::move(r));
    }
    PendingRun run;
    // Lets apply_outcome tell a page that came up during the run from one that was there before.
    run.pages_at_start = page_serial_;
    // Only the row's own handler gets the form's values; its other actions are called with none.
    if (handler.same_as(item.handler) && form_ && form_->item_id == item.id) {
        run.values = form_values_of(*form_);
        run.form_run = true;
    }
    run.keep_open = handler.keep_open;
    // Runs from a form and those marked keep_open leave the panel up and mark it as running. For
    // all others it hides now, before the handler has even started.
    if (run.form_run || handler.keep_open) {
        running_ = true;
        host_.notify();
    } else {
        hide();
    }
    // A newer form run outdates the earlier ones. Other runs carry the current number along, but
    // it is not checked for them.
    if (run.form_run) ++submit_generation_;
    run.generation = submit_generation_;
    // A hidden panel's list is not what the user will see: showing the
    // panel searches again, so a row there does not count.
    run.absent = true;
    if (was_visible)
        for (const auto& r : results_)
            if (r.id == item.id) {
                run.absent = false;
                break;
            }
    run.item = std::move(item);
    run.handler = std::move(handler);

    std::weak_ptr<Launcher> weak = weak_from_this();
    util::Executor* fg = deps_.foreground;
    auto shared = std::make_shared<PendingRun>(std::move(run));
    deps_.background->post([weak, fg, shared] {
        Result<Outcome> result = [&]() -> Result<Outcome> {
            // An exception becomes a failure result. Otherwise no outcome would be posted, and
            // running_ would stay set and block every refresh.
            try {
                return shared->handler(shared->values);
            } catch (const std::exception& e) {
                return fail(e.what());
            } catch (...) {
                return fail("unknown exception");
            }
        }();
        fg->post([weak, shared, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->apply_outcome(std::move(*shared), std::move(result));
        });
    });
}

void Launcher::show_page(const PendingRun& run, ItemDetail page) {
    const bool was_visible = visible_;
    // The list is this result's own row, put there for an earlier page of
    // it: the new page keeps it (with the newer copy of the result), so that
    // searches do not take the page's row away.
    const bool own_row = detail_ && detail_->hold_results && detail_->item_id == run.item.id;
    // Shown without a reset, so query and scope stay, and with the grace period against losing the
    // focus at once.
    if (!was_visible) show(false);
    bool listed = false;
    for (const auto& r : results_)
        if (r.id == run.item.id) listed = true;
    // A hidden panel's list is searched again as it shows: its rows do not count.
    bool hold = false;
    // The page needs its row in the list. If the row is missing, the list becomes that one row and
    // is held against new searches. A row that was listed when the run started but has gone since
    // is not put back.
    if (own_row || (run.absent && (!listed || !was_visible))) {
        results_.clear();
        results_.push_back(run.item.clone());
        selected_ = 0;
        hold = true;
    }
    detail_ = ShownDetail{run.item.id, std::move(page), hold, ++page_serial_, mono_now()};
    // The page ends this query: the next show that allows a reset starts empty, however soon it
    // comes.
    reset_pending_ = true;
    host_.notify();
}

void Launcher::apply_outcome(PendingRun run, Result<Outcome> result) {
    // Dropped before running_ is touched, since the newer form run is still going and will clear
    // it.
    if (run.form_run && submit_generation_ != run.generation) return;
    running_ = false;
    // A question that came up after this run started stays as it is: the
    // run's outcome neither replaces its page nor hides the panel under it.
    if (detail_ && detail_->detail.arming_ms > 0 && detail_->serial > run.pages_at_start) {
        trace::log(fmt::format("outcome of {} dropped: a newer question is shown", run.item.id));
        host_.notify();
        return;
    }
    if (!result) {
        show_page(run, failure_page(run.item, result.error()));
        return;
    }
    Outcome& o = *result;
    switch (o.kind) {
        case Outcome::Kind::Done:
            // The panel stayed open, so the list is searched again to show what the run changed.
            // Otherwise the panel goes, and the next show starts afresh.
            if (run.keep_open) {
                run_query();
            } else {
                reset_pending_ = true;
                if (visible_) hide();
            }
            break;
        case Outcome::Kind::Text: {
            ItemDetail page;
            page.heading = run.item.title;
            page.blocks.push_back(DetailBlock::body(o.text));
            page.icon = run.item.icon;
            show_page(run, std::move(page));
            return;
        }
        case Outcome::Kind::Detail:
            show_page(run, o.detail ? o.detail->clone() : ItemDetail{});
            return;
        case Outcome::Kind::EnterScope: open_scope(o.scope, ""); break;
        case Outcome::Kind::EnterScopeWith:
            // leave_scope also cancels a waiting auto-run, which entering the same scope again
            // would not do.
            if (scope_ && scope_->id == o.scope) leave_scope();
            open_scope(o.scope, o.text);
            break;
        case Outcome::Kind::OpenSettings:
            reset_pending_ = true;
            host_.open_settings(std::nullopt);
            break;
        case Outcome::Kind::OpenSettingsAt:
            reset_pending_ = true;
            host_.open_settings(o.page);
            break;
        case Outcome::Kind::Dismiss: {
            // As Escape does: a page that held the list gives it back to the search.
            const bool held = detail_ && detail_->hold_results;
            detail_.reset();
            if (held) run_query();
            break;
        }
        case Outcome::Kind::Capture:
            reset_pending_ = true;
            host_.start_capture(o.mode);
            break;
    }
    // The cases that show a page have returned already, as show_page notifies the view itself.
    host_.notify();
}

}  // namespace tovra::launcher
