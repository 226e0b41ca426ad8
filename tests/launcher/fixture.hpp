/*
 * Runs a Launcher with no window, no threads and no real time, so that a test decides the order in
 * which work finishes. Rig builds the parts and hands them to Launcher::create. Background work
 * waits in HeldExecutor, foreground work and timers sit in one ManualExecutor, and ExecutorClock
 * reads that executor's time, so advancing it moves timers and clock together. Edits reach the
 * launcher through FakeEditor's listeners, searches go to FakeEngine's replaceable functions, and
 * the fakes log what they are asked to do. settle() alternates both executors; tests about
 * ordering run single held tasks instead.
 */
#pragma once
// Fakes for the launcher state: an editor, an engine with scripted results,
// a host that records what the window was asked to do, and executors that
// run when told to.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "util/executor.hpp"

namespace tovra::launcher::testing {

// Holds the address of the one focused editor. A rig's editors share it, so focusing one takes the
// focus from the others. The pointer is only compared, not followed.
struct FakeFocus {
    const void* focused = nullptr;
};

class FakeEditor : public TextEditor {
public:
    FakeEditor(Kind kind, FakeFocus& focus) : kind_(kind), focus_(focus) {}
    Kind kind() const override { return kind_; }
    std::string text() const override { return text_; }
    void set_text(std::string_view t) override {
        // Setting the text it already holds fires nothing, so a test that needs an edit must pass
        // a different text.
        if (t == text_) return;
        text_ = std::string(t);
        selected_ = false;
        // Fired last, so a listener that reads the editor sees the new text and no selection.
        fire();
    }
    // A user's edit.
    void type(std::string_view t) { set_text(t); }
    // An empty editor has nothing to select, so has_selection() stays false for "".
    void select_all() override { selected_ = !text_.empty(); }
    bool has_selection() const override { return selected_; }
    void set_selection(bool s) { selected_ = s; }
    void set_placeholder(std::string_view t) override { placeholder_ = std::string(t); }
    std::string placeholder() const override { return placeholder_; }
    void focus() override { focus_.focused = this; }
    bool has_focus() const override { return focus_.focused == this; }
    void move_cursor_to_end() override { ++cursor_moves; }
    // The returned Subscription's callback uses this, so it must not run after the editor is gone.
    // Ids are not reused, so removing one listener cannot hit a later one.
    Subscription on_change(std::function<void()> fn) override {
        auto id = next_++;
        listeners_[id] = std::move(fn);
        return Subscription([this, id] { listeners_.erase(id); });
    }
    size_t listener_count() const { return listeners_.size(); }
    int cursor_moves = 0;

private:
    void fire() {
        // Calls a copy, because a listener may subscribe or unsubscribe while it runs and so
        // change the map being walked. One removed during the round is still called in it.
        auto copy = listeners_;
        for (auto& [_, fn] : copy) fn();
    }
    Kind kind_;
    FakeFocus& focus_;
    std::string text_, placeholder_;
    bool selected_ = false;
    std::map<int, std::function<void()>> listeners_;
    int next_ = 0;
};

class FakeProvider : public Provider {
public:
    explicit FakeProvider(std::string id) : id_(std::move(id)) {}
    std::string_view id() const override { return id_; }
    std::vector<ResultItem> query(std::string_view, std::stop_token = {}) override { return {}; }
    void on_enter(bool was_hidden) override { entered.push_back(was_hidden); }
    std::vector<std::string> input_history() override { return history; }
    std::vector<bool> entered;
    // Newest first: the first Up in a scope recalls element 0.
    std::vector<std::string> history;

private:
    std::string id_;
};

class FakeEngine : public EngineApi {
public:
    std::function<std::vector<ResultItem>(std::string_view)> global = [](std::string_view) {
        return std::vector<ResultItem>{};
    };
    std::function<std::vector<ResultItem>(std::string_view, std::string_view, std::string_view)> scoped =
        [](std::string_view, std::string_view, std::string_view) { return std::vector<ResultItem>{}; };
    std::vector<Scope> scopes;
    std::map<std::string, std::shared_ptr<FakeProvider>> providers;
    bool ready = true;
    std::vector<std::string> entered_scopes;
    std::vector<std::string> searches;  // "g:<q>" or "s:<scope>:<q>:<tab>"

    // Grows in step with searches, in the order the searches ran. That differs from the order of
    // the requests when a test runs held tasks out of turn.
    std::vector<std::stop_token> stops;  // the token of every search, in order

    std::vector<ResultItem> search_global(std::string_view text, bool, std::stop_token stop) override {
        searches.push_back("g:" + std::string(text));
        stops.push_back(stop);
        return global(text);
    }
    std::vector<ResultItem> search_scope(std::string_view id, std::string_view q, std::string_view tab,
                                         std::stop_token stop) override {
        stops.push_back(stop);
        searches.push_back("s:" + std::string(id) + ":" + std::string(q) + ":" + std::string(tab));
        return scoped(id, q, tab);
    }
    // The first scope with a matching keyword wins, and only the start of the text counts. With
    // the keyword "dev ", "dev json" leaves the query "json" while "dev" matches nothing.
    std::optional<std::pair<Scope, std::string>> detect_scope(std::string_view text) override {
        for (const auto& s : scopes)
            for (const auto& k : s.keywords)
                if (text.starts_with(k)) return std::make_pair(s, std::string(text.substr(k.size())));
        return std::nullopt;
    }
    std::optional<Scope> scope_by_id(std::string_view id) override {
        for (const auto& s : scopes)
            if (s.id == id) return s;
        return std::nullopt;
    }
    ProviderPtr provider_by_id(std::string_view id) override {
        auto it = providers.find(std::string(id));
        return it == providers.end() ? nullptr : it->second;
    }
    void enter_scope(std::string_view id) override {
        // Logged even when no provider has this id.
        entered_scopes.emplace_back(id);
        if (auto p = provider_by_id(id)) p->on_enter(false);
    }
    bool apps_ready() override { return ready; }
};

class FakeHost : public Host {
public:
    explicit FakeHost(FakeFocus& focus) : focus_(focus) {}
    void notify() override { ++notifies; }
    std::shared_ptr<TextEditor> make_editor(TextEditor::Kind kind) override {
        auto e = std::make_shared<FakeEditor>(kind, focus_);
        // The extra reference keeps a form's editor alive after the launcher drops the form.
        editors.push_back(e);
        return e;
    }
    void show_panel() override { ++shows; }
    bool hide_panel() override {
        ++hides;
        // A test clears has_window to play a panel without a native window; the call is counted
        // either way.
        return has_window;
    }
    bool window_active() const override { return active; }
    void scroll_to_row(size_t row) override { scrolled.push_back(row); }
    void open_settings(std::optional<settings::Page> page) override { settings_opened.push_back(page); }
    void start_capture(CaptureMode mode) override { captures.push_back(mode); }

    int notifies = 0, shows = 0, hides = 0;
    bool has_window = true, active = true;
    std::vector<size_t> scrolled;
    std::vector<std::optional<settings::Page>> settings_opened;
    std::vector<CaptureMode> captures;
    std::vector<std::shared_ptr<FakeEditor>> editors;

private:
    FakeFocus& focus_;
};

// A clock that reads a manual executor's virtual time.
class ExecutorClock : public util::Clock {
public:
    explicit ExecutorClock(const util::ManualExecutor& ex) : ex_(ex) {}
    int64_t now_ms() const override { return ex_.now_ms(); }

private:
    const util::ManualExecutor& ex_;
};

// Background work held until the test runs it, in any order.
class HeldExecutor : public util::Executor {
public:
    explicit HeldExecutor(util::ManualExecutor& timers) : timers_(timers) {}
    void post(util::Task t) override { tasks.push_back(std::move(t)); }
    // Delayed tasks skip the held queue: they come due when the shared timers advance, not through
    // run().
    void post_after(std::chrono::milliseconds d, util::Task t) override { timers_.post_after(d, std::move(t)); }
    void run(size_t i) {
        // Taken out before it is called, because the task may post more work into the same queue.
        // Later tasks move down one index, so after run(1) of two the other is run(0).
        auto t = std::move(tasks[i]);
        tasks.erase(tasks.begin() + static_cast<long>(i));
        t();
    }
    void run_all() {
        while (!tasks.empty()) run(0);
    }
    std::deque<util::Task> tasks;

private:
    util::ManualExecutor& timers_;
};

inline ResultItem item(std::string id, std::string title, std::string section = {}) {
    ResultItem r(std::move(id), std::move(title));
    r.section = std::move(section);
    return r;
}

// Members are built in declaration order and some need earlier ones: bg and clock take fg, host
// and input take focus. The launcher comes last, so the rig lets go of it before the parts it
// points to.
struct Rig {
    FakeFocus focus;
    util::ManualExecutor fg;
    HeldExecutor bg{fg};
    ExecutorClock clock{fg};
    // Separate from fg, so advancing the timers leaves the time stamped on history records
    // unchanged.
    util::ManualClock wall{1'700'000'000'000};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    FakeHost host{focus};
    std::shared_ptr<FakeEditor> input = std::make_shared<FakeEditor>(TextEditor::Kind::SingleLine, focus);
    std::vector<HistoryRecord> history;
    // In seconds, and read at each call of reset_after, so a test may change it after
    // construction.
    uint64_t reset_delay = 90;
    std::shared_ptr<Launcher> l;

    Rig() {
        LauncherDeps d;
        d.engine = engine;
        d.foreground = &fg;
        d.background = &bg;
        d.monotonic = &clock;
        d.wall = &wall;
        // This callback and the next capture this, so a Rig must stay where it was built.
        d.record_history = [this](HistoryRecord r) { history.push_back(std::move(r)); };
        d.reset_after = [this] { return reset_delay; };
        l = Launcher::create(std::move(d), host, input);
    }
    // Runs every search and handler and applies what comes back.
    void settle() {
        // Either side can post work to the other, hence the rounds; 100 is a bound for work that
        // keeps posting itself. The break ends the loop once no background task is left, whatever
        // the foreground still has pending.
        for (int i = 0; i < 100 && (!bg.tasks.empty() || fg.pending()); ++i) {
            bg.run_all();
            fg.run_until_idle();
            if (bg.tasks.empty()) break;
        }
    }
    // Shows the panel as a summons and applies its first search.
    void show() {
        l->show(true);
        settle();
    }
    void type(std::string_view text) { input->type(text); }
    // Returns whether the launcher consumed the key. An unconsumed key is not passed on to an
    // editor, so a test changes the text itself.
    bool key(std::string k, bool cmd = false, bool shift = false) {
        KeyPress p;
        p.key = std::move(k);
        p.command = cmd;
        p.shift = shift;
        return l->on_key(p);
    }
};

}  // namespace tovra::launcher::testing
