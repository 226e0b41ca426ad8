/*
 * Drives the launcher through a Rig in small steps: a test scripts the engine, types or presses
 * keys, lets held work run, then checks the launcher's state or what the host and the history
 * received. Where the search itself does not matter, rows are pushed in with apply_results under
 * the current generation, which is what makes the launcher accept them. Time passes only through
 * fg.advance, and results, handlers and their outcomes arrive only when the test runs the
 * executors. Checks made right after a key or an edit therefore cover what happens synchronously.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;

namespace {

// Switches this thread's UI language for tests that compare English labels. The destructor also
// runs when an ASSERT leaves the test early, so the setting does not leak into the next test. It
// restores a fixed value rather than the previous one, so guards cannot be nested.
struct English {
    English() { config::set_thread_ui_language(1); }
    ~English() { config::set_thread_ui_language(2); }
};

Scope dev_scope() {
    Scope s;
    s.id = "devtools";
    s.title = "Dev";
    // The space is part of the keyword, so typing "dev" alone does not enter the scope.
    s.keywords = {"dev "};
    s.placeholder = "encode, hash…";
    return s;
}

// A handler that gives the same outcome at each run, whatever the form holds. With keep_open the
// panel stays up during the run; without it, running a plain row hides the panel at once.
ItemHandler returning(Outcome o, bool keep_open = false) {
    return ItemHandler([o](const FormValues&) -> Result<Outcome> { return o; }, keep_open);
}

}  // namespace

// The whole text must be decimal digits, with one optional plus in front. The last two cases sit
// on either side of the uint64_t limit: the largest value is accepted, and one more is refused
// instead of wrapping to 0.
TEST(ResetDelay, EnvironmentTextRule) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    } cases[] = {{"0", 0},           {"+5", 5},          {"90", 90}, {"-5", std::nullopt},
                 {"5s", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
                 {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_reset_after(c.text), c.want) << c.text;
}

TEST(ResetDelay, EnvironmentOverridesSettingOnlyWhenValid) {
    // The environment belongs to the whole process, so the value has to be removed again at the
    // end. Only EXPECT is used in between, because a failing ASSERT would return before unsetenv.
    setenv("TOVRA_RESET_AFTER_SECS", "+5", 1);
    EXPECT_EQ(reset_after_secs(), 5u);
    setenv("TOVRA_RESET_AFTER_SECS", "-5", 1);
    EXPECT_EQ(reset_after_secs(), 90u);  // the default setting
    unsetenv("TOVRA_RESET_AFTER_SECS");
}

// The delay counts from the hide, and reaching it exactly is enough to reset. With the rig's 90 s,
// a summons after 89'000 ms keeps "abc", and one after 90'000 ms starts with an empty query.
TEST(Show, KeepsQueryWithinDelayAndResetsAfterIt) {
    Rig r;
    r.engine->global = [](std::string_view q) { return std::vector{item("a:1", std::string(q))}; };
    r.show();
    r.type("abc");
    r.settle();
    r.l->hide();
    EXPECT_FALSE(r.l->visible());
    r.fg.advance(89'000);
    r.show();
    EXPECT_EQ(r.l->query(), "abc");
    EXPECT_TRUE(r.input->has_selection());  // typing replaces the kept query
    EXPECT_TRUE(r.input->has_focus());
    r.settle();
    r.l->hide();
    r.fg.advance(90'000);
    r.show();
    EXPECT_EQ(r.l->query(), "");
    EXPECT_EQ(r.input->text(), "");
}

// A finished run marks the next summons for a reset. show(false), which presents an outcome, uses
// up that mark but keeps the query. A summons clears the query even 1 s after the hide, far inside
// the 90 s delay.
TEST(Show, ResetPendingResetsNextSummonButNotAShowForAnOutcome) {
    Rig r;
    r.show();
    r.type("abc");
    r.settle();
    r.l->apply_results(r.l->generation(), {item("a:1", "A")});
    r.l->activate_selected();  // Done without keep_open: hides and sets reset_pending
    r.settle();
    EXPECT_TRUE(r.l->reset_pending());
    EXPECT_FALSE(r.l->visible());
    r.l->show(false);
    EXPECT_EQ(r.l->query(), "abc");
    EXPECT_FALSE(r.l->reset_pending());
    // shown_at() has a value after show(false) and none after a summons, which tells the two kinds
    // of show apart.
    EXPECT_TRUE(r.l->shown_at().has_value());
    r.l->hide();
    r.l->apply_results(r.l->generation(), {item("a:1", "A")});
    r.l->activate_selected();
    r.settle();
    r.fg.advance(1000);
    r.show();
    EXPECT_EQ(r.l->query(), "");
    EXPECT_FALSE(r.l->shown_at().has_value());
}

TEST(Hide, WithoutWindowClearsVisibleAndReports) {
    Rig r;
    // Makes hide_panel() return false. The launcher must still count itself as hidden, and it
    // reports the failure on stderr.
    r.host.has_window = false;
    r.show();
    ::testing::internal::CaptureStderr();
    r.l->hide();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("tovra: 无法取得 NSWindow，面板未隐藏"), std::string::npos);
    EXPECT_FALSE(r.l->visible());
}

TEST(Scopes, KeywordWithSpaceEntersScope) {
    Rig r;
    auto dev = std::make_shared<FakeProvider>("devtools");
    r.engine->providers["devtools"] = dev;
    r.engine->scopes = {dev_scope()};
    r.show();
    r.type("dev");
    EXPECT_FALSE(r.l->scope());
    r.type("dev ");
    // No settle() is needed: the editor's listener enters the scope and strips the keyword within
    // type() itself.
    ASSERT_TRUE(r.l->scope());
    EXPECT_EQ(r.l->scope()->id, "devtools");
    EXPECT_EQ(r.l->query(), "");
    EXPECT_EQ(r.input->text(), "");
    EXPECT_EQ(r.input->placeholder(), "encode, hash…");
    // The flag is false because the panel was already showing when the scope was entered.
    EXPECT_EQ(dev->entered, std::vector<bool>{false});
    // Inside the scope a keyword is just text.
    r.type("dev x");
    EXPECT_EQ(r.l->scope()->id, "devtools");
    EXPECT_EQ(r.l->query(), "dev x");
    r.settle();
    // The field after the last colon is the tab, empty here because dev_scope() has no tabs.
    EXPECT_EQ(r.engine->searches.back(), "s:devtools:dev x:");
    // Escape leaves the scope with an empty query.
    r.key("escape");
    EXPECT_FALSE(r.l->scope());
    EXPECT_EQ(r.input->text(), "");
}

TEST(Scopes, PastedKeywordAndQueryEnterAtOnce) {
    Rig r;
    r.engine->scopes = {dev_scope()};
    r.show();
    // One edit carries both keyword and query. The scope is entered, "dev " is cut off, and the
    // rest stays in the editor as the query.
    r.type("dev json");
    ASSERT_TRUE(r.l->scope());
    EXPECT_EQ(r.l->query(), "json");
    EXPECT_EQ(r.input->text(), "json");
}

// A link's or the self-test's query goes through set_query_text; it must
// give exactly what typing the same text gives.
TEST(Scopes, SetQueryTextIsTyping) {
    // The four texts cover a keyword with a query, a keyword alone, a keyword still missing its
    // space, and plain text.
    for (const char* text : {"dev json", "dev ", "dev", "json"}) {
        SCOPED_TRACE(text);
        // Each way gets a rig of its own, so that neither sees the other's scope, text or
        // searches.
        Rig typed, set;
        typed.engine->scopes = {dev_scope()};
        set.engine->scopes = {dev_scope()};
        typed.show();
        set.show();
        typed.type(text);
        set.l->set_query_text(text);
        typed.settle();
        set.settle();
        EXPECT_EQ(set.l->scope().has_value(), typed.l->scope().has_value());
        EXPECT_EQ(set.l->query(), typed.l->query());
        EXPECT_EQ(set.input->text(), typed.input->text());
        EXPECT_EQ(set.engine->searches.back(), typed.engine->searches.back());
    }
    // The loop only compares the two ways with each other and would pass if both went wrong alike,
    // so one case is also checked against fixed values.
    Rig r;
    r.engine->scopes = {dev_scope()};
    r.show();
    r.l->set_query_text("dev json");
    r.settle();
    EXPECT_EQ(r.l->query(), "json");
    EXPECT_EQ(r.engine->searches.back(), "s:devtools:json:");
}

TEST(Scopes, OpenScopeCallsOnEnterOnlyWithoutText) {
    Rig r;
    auto dev = std::make_shared<FakeProvider>("devtools");
    r.engine->providers["devtools"] = dev;
    r.engine->scopes = {dev_scope()};
    // Called without a show() before it: open_scope brings the panel up itself, and the provider
    // is told that it was hidden.
    r.l->open_scope("devtools", "");
    EXPECT_EQ(dev->entered, std::vector<bool>{true});  // hidden when opened
    EXPECT_TRUE(r.l->visible());
    r.l->leave_scope();
    r.l->open_scope("devtools", "sha");
    // Still the one entry from the first call, since opening with "sha" does not call on_enter.
    EXPECT_EQ(dev->entered.size(), 1u);
    EXPECT_EQ(r.l->query(), "sha");
    ::testing::internal::CaptureStderr();
    // An unknown id is reported on stderr and leaves the current scope as it was.
    r.l->open_scope("nope", "x");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("没有名为 nope 的范围（扩展可能被停用）"),
              std::string::npos);
    EXPECT_EQ(r.l->scope()->id, "devtools");
}

TEST(Scopes, TabEntersResultScopeAndCyclesTabs) {
    Rig r;
    Scope clip;
    clip.id = "clipboard";
    clip.tabs = {"All", "Text", "Images"};
    r.engine->scopes = {clip};
    r.show();
    // A recent row's id wraps the original one. Tab looks past "recent:" and enters the scope
    // "clipboard".
    r.l->apply_results(r.l->generation(), {item("recent:clipboard:42", "copied text")});
    EXPECT_TRUE(r.key("tab"));
    ASSERT_TRUE(r.l->scope());
    EXPECT_EQ(r.l->scope()->id, "clipboard");
    EXPECT_EQ(r.engine->entered_scopes, std::vector<std::string>{"clipboard"});
    r.settle();
    // The search gets the tab's name, not its index.
    EXPECT_EQ(r.engine->searches.back(), "s:clipboard::All");
    // Two presses move from tab 0 to tab 2, the last of three, so the next one returns to 0.
    r.key("tab");
    r.key("tab");
    EXPECT_EQ(r.l->tab(), 2u);
    r.key("tab");
    EXPECT_EQ(r.l->tab(), 0u);  // wraps
    // A result without any scope leaves Tab to the editor.
    r.l->leave_scope();
    // An id without a colon names no scope, so Tab is not consumed.
    r.l->apply_results(r.l->generation(), {item("nocolon", "x")});
    EXPECT_FALSE(r.key("tab"));
}

// Up walks from the newest entry towards older ones and Down walks back. One Down past the newest
// restores the empty query and ends the recall.
TEST(Recall, UpUpDownDown) {
    Rig r;
    auto dev = std::make_shared<FakeProvider>("devtools");
    dev->history = {"newest", "older", "oldest"};
    r.engine->providers["devtools"] = dev;
    r.engine->scopes = {dev_scope()};
    r.l->open_scope("devtools", "x");
    // The scope was opened with "x", so the query is emptied first and the recall starts from a
    // blank one.
    r.l->set_query_text("");
    EXPECT_TRUE(r.key("up"));
    EXPECT_EQ(r.input->text(), "newest");
    r.key("up");
    EXPECT_EQ(r.l->query(), "older");
    r.key("down");
    EXPECT_EQ(r.l->query(), "newest");
    r.key("down");
    EXPECT_EQ(r.l->query(), "");
    EXPECT_FALSE(r.l->recall());
    // Without history Up moves the selection instead (no results: nothing moves).
    dev->history.clear();
    EXPECT_TRUE(r.key("up"));
    EXPECT_FALSE(r.l->recall());
}

TEST(Search, OnlyTheNewestRequestIsApplied) {
    Rig r;
    r.engine->global = [](std::string_view q) { return std::vector{item("a:" + std::string(q), std::string(q))}; };
    r.show();
    // Runs the search made by the show, so that the two tasks held later are exactly "a" at index
    // 0 and "ab" at index 1.
    r.bg.run_all();
    r.fg.run_until_idle();
    r.type("a");
    r.type("ab");
    ASSERT_EQ(r.bg.tasks.size(), 2u);
    r.bg.run(1);  // "ab" finishes first
    r.fg.run_until_idle();
    // The results of "a" arrive last but carry an older generation, so they are refused and "ab"
    // stays listed.
    r.bg.run(0);  // then "a"
    r.fg.run_until_idle();
    ASSERT_EQ(r.l->results().size(), 1u);
    EXPECT_EQ(r.l->results()[0].title, "ab");
    // The newer request tripped the older one's stop token, not its own.
    ASSERT_EQ(r.engine->stops.size(), 3u);
    // The tokens are in run order: the show's search, then "ab", then "a".
    EXPECT_TRUE(r.engine->stops[0].stop_requested()) << "the show's search";
    EXPECT_TRUE(r.engine->stops[2].stop_requested()) << "\"a\" ran last";
    EXPECT_FALSE(r.engine->stops[1].stop_requested()) << "\"ab\" is the newest";
}

// These lists all come in under one generation, so each counts as an update of the same query. The
// selection then follows the row's id: "a:3" is selected at index 2 and found again at index 0.
TEST(Search, SelectionFollowsItsResult) {
    Rig r;
    r.show();
    r.l->apply_results(r.l->generation(), {item("a:1", "1"), item("a:2", "2"), item("a:3", "3")});
    r.l->move_selection(2);
    r.l->apply_results(r.l->generation(), {item("a:3", "3"), item("a:1", "1")});
    EXPECT_EQ(r.l->selected(), 0u);
    EXPECT_EQ(r.l->selected_item()->id, "a:3");
    r.l->move_selection(1);
    r.l->apply_results(r.l->generation(), {item("a:9", "9"), item("a:8", "8")});
    // "a:1" is gone from the new list, so the selection falls back to the top row.
    EXPECT_EQ(r.l->selected(), 0u);
    r.l->apply_results(r.l->generation(), {});
    // An empty list also reads as index 0, so has_selection() has to be asked before the index is
    // used.
    EXPECT_EQ(r.l->selected(), 0u);
    EXPECT_FALSE(r.l->has_selection());
}

// Results are made on the background threads, and the ones a new list
// replaces are taken apart there too, not on the main thread ahead of the
// paint of the new ones.
TEST(Search, ReplacedResultsAreReleasedOnTheBackgroundExecutor) {
    Rig r;
    r.show();
    r.settle();
    // Its use count shows whether the handler that captured it still exists: one reference is this
    // variable, another belongs to the listed row.
    auto held = std::make_shared<int>(0);
    ResultItem old = item("a:1", "1");
    old.handler = ItemHandler([held](const FormValues&) -> Result<Outcome> { return Outcome::done(); }, false);
    r.l->apply_results(r.l->generation(), {old});
    // Overwrites the test's own copy of the row, so that only the launcher's list still holds the
    // handler.
    old = item("a:0", "0");
    // Empties the queue, so that after the next apply_results the old row's release is still to
    // come.
    r.bg.run_all();
    ASSERT_EQ(held.use_count(), 2) << "the listed result holds its handler";

    r.l->apply_results(r.l->generation(), {item("a:2", "2")});
    ASSERT_EQ(r.l->results().size(), 1u);
    EXPECT_EQ(r.l->results()[0].id, "a:2");
    EXPECT_EQ(held.use_count(), 2) << "still held: its release waits for the background executor";
    r.bg.run_all();
    EXPECT_EQ(held.use_count(), 1);
}

// The old top row ("Search Google") must not stay selected when it is still
// listed, lower down, for a new query: Return would run the wrong result.
TEST(Search, NewQueryScopeOrTabSelectsTheTopRefreshFollowsTheId) {
    Rig r;
    Scope clip;
    clip.id = "clipboard";
    clip.tabs = {"All", "Text"};
    r.engine->scopes = {clip, dev_scope()};
    const ResultItem google = item("websearch:google", "Search Google");
    // The Google row is on top for "" and "5" but second for other texts. A selection that wrongly
    // followed its id to a new query would show up as index 1.
    r.engine->global = [&](std::string_view q) {
        if (q.empty() || q == "5") return std::vector{google, item("calc:5", "5")};
        return std::vector{item("calc:" + std::string(q), "5000 m"), google};
    };
    // Each tab has a first row of its own and shares the Google row below it, so the same mistake
    // would show when the tab changes.
    r.engine->scoped = [&](std::string_view, std::string_view, std::string_view tab) {
        return std::vector{item(std::string("clipboard:") + std::string(tab), "first"), google};
    };
    r.show();
    r.type("5");
    r.settle();
    ASSERT_EQ(r.l->selected_item()->id, "websearch:google");
    r.type("5 km to m");
    r.settle();
    EXPECT_EQ(r.l->selected(), 0u);
    EXPECT_EQ(r.l->selected_item()->id, "calc:5 km to m");

    // A refresh of the same query follows the selected row, even when it moved.
    r.l->move_selection(1);
    ASSERT_EQ(r.l->selected_item()->id, "websearch:google");
    r.l->refresh();
    r.settle();
    EXPECT_EQ(r.l->selected_item()->id, "websearch:google");

    // A refresh requested before the new query's results came back does not
    // bring the old selection back either.
    r.type("5");
    r.settle();
    r.l->move_selection(0);
    ASSERT_EQ(r.l->selected_item()->id, "websearch:google");
    r.type("#ff0000");
    // The refresh overtakes the search for "#ff0000" before its results are applied. It has to
    // inherit that search's fresh start, or the selection would follow the Google row down to
    // index 1.
    r.l->refresh();
    r.settle();
    EXPECT_EQ(r.l->selected_item()->id, "calc:#ff0000");

    // Entering a scope, changing its tab, leaving it: each starts at the top.
    r.l->open_scope("clipboard", "");
    r.settle();
    // Selects the row that both tabs list; following its id would keep index 1 after the tab
    // change.
    r.l->move_selection(1);
    ASSERT_EQ(r.l->selected_item()->id, "websearch:google");
    r.key("tab");
    r.settle();
    EXPECT_EQ(r.l->selected_item()->id, "clipboard:Text");
    r.l->move_selection(1);
    r.l->on_tab_click(0);
    r.settle();
    EXPECT_EQ(r.l->selected_item()->id, "clipboard:All");
    r.l->move_selection(1);
    r.key("escape");
    r.settle();
    EXPECT_EQ(r.l->selected(), 0u);
    EXPECT_EQ(r.l->selected_item()->id, "websearch:google");
    // A show within the delay re-searches the kept query and keeps the row.
    r.type("5");
    r.settle();
    r.l->move_selection(1);
    r.l->hide();
    r.l->show(true);
    r.settle();
    EXPECT_EQ(r.l->selected_item()->id, "calc:5");
}

TEST(Search, RefreshRunsOnlyWhileVisibleAndNotRunning) {
    Rig r;
    // The panel has not been shown yet, so no search is posted.
    r.l->refresh();
    EXPECT_TRUE(r.bg.tasks.empty());
    r.show();
    r.settle();
    r.engine->ready = false;
    // One call does both: it posts a search, and it brings the placeholder up to date now that the
    // engine is no longer ready.
    r.l->refresh();
    EXPECT_EQ(r.input->placeholder(), r.l->placeholder());
    EXPECT_EQ(r.bg.tasks.size(), 1u);
}

// The applied results say which query they answer: a refresh asks the same
// one again, while a new query, scope or tab takes a new number, also when a
// refresh was asked for before its results came.
TEST(Search, AppliedResultsNameTheQueryTheyAnswer) {
    Rig r;
    Scope clip;
    clip.id = "clipboard";
    clip.tabs = {"All", "Text"};
    r.engine->scopes = {clip};
    r.show();
    r.settle();
    const uint64_t shown = r.l->applied_query();
    r.type("a");
    r.settle();
    const uint64_t a = r.l->applied_query();
    EXPECT_GT(a, shown);
    const uint64_t a_gen = r.l->applied_generation();
    r.l->refresh();
    r.settle();
    EXPECT_EQ(r.l->applied_query(), a);
    EXPECT_GT(r.l->applied_generation(), a_gen);

    // "ab" asked, then a refresh before its results: the refresh answers "ab",
    // and the refused "ab" request never shows an older number.
    r.type("ab");
    r.l->refresh();
    ASSERT_EQ(r.bg.tasks.size(), 2u);
    // Index 1 is the refresh and index 0 the original "ab" request. The refresh is applied first
    // and already carries the new query's number.
    r.bg.run(1);
    r.fg.run_until_idle();
    const uint64_t ab = r.l->applied_query();
    EXPECT_GT(ab, a);
    // Runs the overtaken "ab" request, whose results are refused, so the number must not change.
    r.settle();
    EXPECT_EQ(r.l->applied_query(), ab);

    r.l->open_scope("clipboard", "");
    r.settle();
    const uint64_t scoped = r.l->applied_query();
    EXPECT_GT(scoped, ab);
    // Moves from "All" to "Text" with the query unchanged; the tab alone makes it a new query.
    r.key("tab");
    r.settle();
    EXPECT_GT(r.l->applied_query(), scoped);
}

TEST(Search, HeldPageRefusesResultsUntilEscape) {
    Rig r;
    r.engine->global = [](std::string_view) { return std::vector{item("a:1", "listed")}; };
    r.show();
    r.settle();
    // A hot-key run of an item that is not listed, answering with a text.
    ResultItem other = item("b:1", "Other");
    other.handler = returning(Outcome::make_text("hello"));
    // The item is not in the list, so its page replaces the list with that single row.
    // hold_results then keeps a refresh from swapping other rows in underneath the page.
    r.l->execute(other.clone(), other.handler, true);
    r.settle();
    ASSERT_TRUE(r.l->detail());
    EXPECT_TRUE(r.l->detail()->hold_results);
    ASSERT_EQ(r.l->results().size(), 1u);
    EXPECT_EQ(r.l->results()[0].id, "b:1");
    r.l->refresh();
    r.settle();
    EXPECT_EQ(r.l->results()[0].id, "b:1");
    // Closing the page ends the hold and the global search fills the list again.
    r.key("escape");
    r.settle();
    EXPECT_FALSE(r.l->detail());
    EXPECT_EQ(r.l->results()[0].id, "a:1");
}

TEST(Forms, FocusStaysInSearchUnlessScopeIsTheResult) {
    Rig r;
    ResultItem cmd = item("plugins:p/run", "Run");
    cmd.form = std::vector<ItemFormField>{
        {"q", "Query", "dflt", ItemFieldKind::text("type"), false},
        {"mode", "Mode", "b", ItemFieldKind::select({{"A", "a"}, {"B", "b"}}), false},
        {"other", "Other", "zz", ItemFieldKind::select({{"A", "a"}}), false},
    };
    Scope s;
    // The scope's id equals the result's id, the case in which the form takes the focus from the
    // search field.
    s.id = "plugins:p/run";
    r.engine->scopes = {s};
    r.engine->scoped = [&](std::string_view, std::string_view, std::string_view) { return std::vector{cmd}; };
    r.engine->global = [&](std::string_view) { return std::vector{cmd}; };
    r.show();
    r.type("r");
    r.settle();
    ASSERT_TRUE(r.l->form());
    // Found by a global search, the form leaves the focus in the input, so the user can go on
    // typing the query.
    EXPECT_TRUE(r.input->has_focus());
    EXPECT_EQ(r.l->form_values(), (FormValues{{"mode", "b"}, {"other", "a"}, {"q", "dflt"}}));
    // The form survives re-searches for the same result.
    auto* first_editor = r.l->form()->entries[0].editor.get();
    r.l->refresh();
    r.settle();
    // The same editor object must be kept, or a refresh would discard text typed into the form.
    // Comparing addresses is reliable here because the host keeps the editors it made, so a new
    // one cannot get the old address.
    EXPECT_EQ(r.l->form()->entries[0].editor.get(), first_editor);
    r.l->open_scope("plugins:p/run", "x");
    r.settle();
    EXPECT_FALSE(r.input->has_focus());
    EXPECT_TRUE(form_has_focus(r.l->form()->entries));
    // The values print sorted by field name, not in form order, which puts "q" last.
    EXPECT_EQ(r.l->state_snapshot(),
              "scope=Some(\"plugins:p/run\") query=\"x\" focus=form form=[(\"mode\", \"b\"), (\"other\", \"a\"), "
              "(\"q\", \"dflt\")] result=");
    // Select clicks step through the options and wrap.
    r.l->on_select_click(1, 2);
    EXPECT_EQ(r.l->form_values()["mode"], "a");
    r.l->on_select_click(1, 2);
    EXPECT_EQ(r.l->form_values()["mode"], "b");
    r.l->on_select_click(2, 1);
    EXPECT_EQ(r.l->form_values()["other"], "a");
    // Results without a form drop it.
    r.l->apply_results(r.l->generation(), {});
    EXPECT_FALSE(r.l->form());
}

// Each edit restarts the wait. "hel" alone would run at 400 ms, but "hello" at 300 ms moves that
// to 700 ms, so nothing has run at 600 ms and one run comes at 700 ms.
TEST(Forms, AutoRunFiresFourHundredMsAfterTheLastEdit) {
    Rig r;
    int runs = 0;
    FormValues seen;
    ResultItem tr = item("translate:run", "Translate");
    tr.auto_run = true;
    tr.form = std::vector<ItemFormField>{{"text", "Text", "", ItemFieldKind::text("", true), false}};
    tr.handler = ItemHandler(
        [&](const FormValues& v) -> Result<Outcome> {
            ++runs;
            seen = v;
            return Outcome::done();
        },
        true);
    r.engine->global = [&](std::string_view) { return std::vector{tr}; };
    r.show();
    r.type("t");
    r.settle();
    ASSERT_TRUE(r.l->form());
    // The cast is valid because FakeHost makes FakeEditor objects only; type() is not part of
    // TextEditor.
    auto area = std::static_pointer_cast<FakeEditor>(r.l->form()->entries[0].editor);
    area->type("   ");  // blank text arms nothing
    EXPECT_FALSE(r.l->auto_run_pending());
    area->type("hel");
    EXPECT_TRUE(r.l->auto_run_pending());
    r.fg.advance(300);
    area->type("hello");
    r.fg.advance(300);
    r.settle();
    EXPECT_EQ(runs, 0);  // restarted by the second edit
    r.fg.advance(100);
    r.settle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen["text"], "hello");
    EXPECT_TRUE(r.history.empty());  // auto-runs are not recorded
    // Return cancels an armed run; the explicit run happens once.
    area->type("hello!");
    r.key("enter");
    // 500 ms is past the 400 ms wait. If Return had left the timer armed, the count would reach 3.
    r.fg.advance(500);
    r.settle();
    EXPECT_EQ(runs, 2);
}

// Text that arrives by a link fills the form but must not start the handler by itself. Only an
// edit made afterwards arms the timer.
TEST(Forms, ScopeLinkTextWaitsForTheUserBeforeAutoRun) {
    Rig r;
    int runs = 0;
    ResultItem tr = item("translate:run", "Translate");
    tr.auto_run = true;
    tr.form = std::vector<ItemFormField>{{"text", "Text", "from a page", ItemFieldKind::text("", true), false}};
    tr.handler = ItemHandler([&](const FormValues&) -> Result<Outcome> {
        ++runs;
        return Outcome::done();
    }, true);
    r.engine->scopes.push_back(Scope{"translate", "Translate", {"fy "}, "", {}, Tint::Teal});
    r.engine->scoped = [&](std::string_view, std::string_view, std::string_view) { return std::vector{tr}; };
    r.l->open_scope_from_link("translate", "from a page");
    r.settle();
    ASSERT_TRUE(r.l->form());
    EXPECT_EQ(r.l->query(), "from a page");
    EXPECT_FALSE(r.l->auto_run_pending());
    // Well past the 400 ms an armed run would need, so a count of 0 shows that nothing was
    // waiting.
    r.fg.advance(1000);
    r.settle();
    EXPECT_EQ(runs, 0);
    // An edit by the user arms it as usual.
    auto area = std::static_pointer_cast<FakeEditor>(r.l->form()->entries[0].editor);
    area->type("from a page!");
    EXPECT_TRUE(r.l->auto_run_pending());
    r.fg.advance(400);
    r.settle();
    EXPECT_EQ(runs, 1);
    // The same scope opened with a text by the app itself arms at once.
    r.l->hide();
    // open_scope differs from open_scope_from_link in this point: its text counts as the user's
    // own and may run.
    r.l->open_scope("translate", "typed");
    r.settle();
    EXPECT_TRUE(r.l->auto_run_pending());
}

// A link's text can also reach a scope through the keyword at its start, here "fy ", without
// open_scope_from_link. The hold on auto-run has to survive that way in as well.
TEST(Forms, ShowLinkTextWithAScopeKeywordWaitsForTheUserBeforeAutoRun) {
    Rig r;
    int runs = 0;
    ResultItem tr = item("translate:run", "Translate");
    tr.auto_run = true;
    tr.form = std::vector<ItemFormField>{{"text", "Text", "from a page", ItemFieldKind::text("", true), false}};
    tr.handler = ItemHandler([&](const FormValues&) -> Result<Outcome> {
        ++runs;
        return Outcome::done();
    }, true);
    r.engine->scopes.push_back(Scope{"translate", "Translate", {"fy "}, "", {}, Tint::Teal});
    r.engine->scoped = [&](std::string_view, std::string_view, std::string_view) { return std::vector{tr}; };
    // tovra://show?q=fy%20from%20a%20page enters the scope through its keyword.
    r.l->show(true);
    // The scope takes "fy " off, and the form opens as it would after typing; only the origin of
    // the text keeps the run from being armed.
    r.l->set_query_text_from_link("fy from a page");
    r.settle();
    ASSERT_TRUE(r.l->scope());
    ASSERT_TRUE(r.l->form());
    EXPECT_FALSE(r.l->auto_run_pending());
    r.fg.advance(1000);
    r.settle();
    EXPECT_EQ(runs, 0);
    auto area = std::static_pointer_cast<FakeEditor>(r.l->form()->entries[0].editor);
    area->type("from a page!");
    EXPECT_TRUE(r.l->auto_run_pending());
}

TEST(Keys, KeyTextMatching) {
    ItemAction copy("Copy", std::string("⌘C"), {});
    ItemAction copy_shift("Copy path", std::string("⌘⇧C"), {});
    ItemAction ret("Open", std::string("⌥↵"), {});
    ItemAction plain("x", std::string("C"), {});
    ItemAction nokey("x", std::nullopt, {});
    // The flags are positional: after the key and its text, the second is alt, the third shift,
    // the fourth command and the fifth fn.
    KeyPress cmd_c{"c", "c", false, false, false, true, false};
    KeyPress cmd_shift_c{"c", "C", false, false, true, true, false};
    KeyPress alt_enter{"enter", std::nullopt, false, true, false, false, false};
    KeyPress fn_cmd_c{"c", "c", false, false, false, true, true};
    EXPECT_TRUE(key_matches(cmd_c, copy));
    // Modifiers must agree exactly. An extra shift is refused here, a missing one two checks
    // further down, and an extra fn refuses ⌘C as well.
    EXPECT_FALSE(key_matches(cmd_shift_c, copy));
    EXPECT_TRUE(key_matches(cmd_shift_c, copy_shift));
    EXPECT_FALSE(key_matches(cmd_c, copy_shift));
    // The sign ↵ in an action's key text stands for the key named "enter".
    EXPECT_TRUE(key_matches(alt_enter, ret));
    EXPECT_FALSE(key_matches(fn_cmd_c, copy));
    KeyPress bare_c;
    bare_c.key = "c";
    EXPECT_TRUE(key_matches(bare_c, plain));  // matches, but actions are only tried with a modifier held
    EXPECT_FALSE(key_matches(cmd_c, nokey));
}

TEST(Keys, CommandCRunsActionOnlyWithoutSelectedQueryText) {
    Rig r;
    int copied = 0;
    ResultItem it = item("clipboard:1", "text");
    it.actions.emplace_back("Copy", std::string("⌘C"), ItemHandler([&](const FormValues&) -> Result<Outcome> {
                                ++copied;
                                return Outcome::done();
                            }));
    r.show();
    r.l->apply_results(r.l->generation(), {it});
    r.input->type("te");
    // Typing started a new search under a new generation, so the row is pushed in again for the
    // query "te".
    r.l->apply_results(r.l->generation(), {it});
    r.input->set_selection(true);
    // False means the key goes on to the editor. With query text selected, ⌘C has to copy that
    // text and not run the row's action.
    EXPECT_FALSE(r.key("c", true));  // the editor copies the selected query text
    r.input->set_selection(false);
    EXPECT_TRUE(r.key("c", true));
    r.settle();
    EXPECT_EQ(copied, 1);
    // Running an action is recorded like running the row itself, under the row's id and the
    // current query.
    ASSERT_EQ(r.history.size(), 1u);
    EXPECT_EQ(r.history[0].id, "clipboard:1");
    EXPECT_EQ(r.history[0].query, "te");
    // A plain letter is typed, not matched.
    EXPECT_FALSE(r.key("c"));
}

TEST(Keys, ActionsMenu) {
    English en;
    Rig r;
    ResultItem it = item("a:1", "Thing");
    it.actions.emplace_back("Reveal", std::string("⌘R"), ItemHandler());
    r.show();
    EXPECT_TRUE(r.key("k", true));  // nothing selected: consumed, nothing opens
    EXPECT_FALSE(r.l->menu_open());
    r.l->apply_results(r.l->generation(), {it});
    r.key("k", true);
    ASSERT_TRUE(r.l->menu_open());
    auto entries = r.l->actions_menu_entries();
    // The row's own run comes first, followed by its one extra action.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "Open");
    EXPECT_EQ(entries[0].key, "↵");
    r.key("down");
    r.key("down");
    // The menu selection stops at the last entry: two presses from entry 0 reach entry 1 and do
    // not wrap.
    EXPECT_EQ(r.l->menu_selected(), 1u);
    r.key("escape");
    EXPECT_FALSE(r.l->menu_open());
    EXPECT_TRUE(r.l->visible());  // only the menu closed
    r.key("escape");
    EXPECT_FALSE(r.l->visible());
    // A shown page with actions: its first action with ↵, then "{} Again".
    r.show();
    // Gives the row a form; its own run is then listed as "Run Again" instead of "Open".
    it.form = std::vector<ItemFormField>{{"q", "Q", "", ItemFieldKind::text(""), false}};
    it.handler = returning(Outcome::make_detail(irreversible_detail(Icon::none(), "Quit", "Quit all?", "Quit",
                                                                     ItemHandler())),
                           true);
    r.l->apply_results(r.l->generation(), {it});
    r.l->activate_selected();
    r.settle();
    entries = r.l->actions_menu_entries();
    // The page's two actions come first, then the row's own run, then its extra action.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, "Quit");
    EXPECT_EQ(entries[0].key, "↵");
    EXPECT_EQ(entries[1].label, "Cancel");
    EXPECT_EQ(entries[2].label, "Run Again");
    EXPECT_EQ(entries[3].label, "Reveal");
}

TEST(Keys, SelectionStopsAtEnds) {
    Rig r;
    r.show();
    r.l->apply_results(r.l->generation(), {item("a:1", "1"), item("a:2", "2")});
    // Maps each result to its row in the scrolled list, as if a heading took row 0. Scrolling must
    // use this mapping: result 1 is scrolled to as row 2.
    r.l->result_rows() = {1, 2};
    r.key("up");
    EXPECT_EQ(r.l->selected(), 0u);
    r.key("down");
    r.key("down");
    // The second Down finds the last result already selected and stays there.
    EXPECT_EQ(r.l->selected(), 1u);
    EXPECT_EQ(r.host.scrolled.back(), 2u);
}

TEST(Keys, BackspaceLeavesScopeUnlessFocusedFormHasText) {
    Rig r;
    ResultItem cmd = item("plugins:p/c", "C");
    cmd.form = std::vector<ItemFormField>{{"q", "Q", "", ItemFieldKind::text(""), false}};
    Scope s;
    s.id = "plugins:p/c";
    r.engine->scopes = {s};
    r.engine->scoped = [&](std::string_view, std::string_view, std::string_view) { return std::vector{cmd}; };
    r.l->open_scope("plugins:p/c", "");
    r.settle();
    ASSERT_TRUE(r.l->form());
    auto field = std::static_pointer_cast<FakeEditor>(r.l->form()->entries[0].editor);
    // The scope is the result itself, so its form has the focus and Backspace concerns the field
    // first.
    ASSERT_TRUE(field->has_focus());
    field->type("ab");
    EXPECT_FALSE(r.key("backspace"));  // the field deletes
    // key() does not edit text, so the test empties the field itself. With nothing left to delete,
    // the next Backspace leaves the scope.
    field->type("");
    EXPECT_TRUE(r.key("backspace"));
    EXPECT_FALSE(r.l->scope());
}

TEST(Keys, CommandCommaHidesAndOpensSettings) {
    Rig r;
    r.show();
    EXPECT_TRUE(r.key(",", true));
    // Hidden within the key press; no settle() is needed first.
    EXPECT_FALSE(r.l->visible());
    EXPECT_EQ(r.host.settings_opened.size(), 1u);
}

TEST(Runs, KeepOpenDoneShowsRunningThenSearchesAgain) {
    Rig r;
    ResultItem it = item("a:1", "A");
    it.handler = returning(Outcome::done(), true);
    r.show();
    r.l->apply_results(r.l->generation(), {it});
    uint64_t gen = r.l->generation();
    r.key("enter");
    EXPECT_TRUE(r.l->running());
    EXPECT_TRUE(r.l->visible());
    // Only the handler is run here, so the state during the run and the state after it can be
    // checked apart.
    r.bg.run(0);
    r.fg.run_until_idle();
    EXPECT_FALSE(r.l->running());
    // The run may have changed what the rows show, so a finished keep_open run asks for the list
    // again under a new generation.
    EXPECT_GT(r.l->generation(), gen);
}

TEST(Runs, FailureWhileHiddenBringsPanelBackWithErrorChain) {
    English en;
    Rig r;
    ResultItem it = item("a:1", "Thing");
    it.handler = ItemHandler([](const FormValues&) -> Result<Outcome> {
        return fail(Error("disk full").context("write x"));
    });
    r.show();
    r.type("th");
    r.l->apply_results(r.l->generation(), {it});
    r.key("enter");
    // Without keep_open the panel hides as soon as the run starts; the handler itself is still
    // held.
    EXPECT_FALSE(r.l->visible());
    r.settle();
    EXPECT_TRUE(r.l->visible());
    // The panel returns for an outcome, not as a summons, so the query is kept.
    EXPECT_EQ(r.l->query(), "th");
    ASSERT_TRUE(r.l->detail());
    EXPECT_EQ(r.l->detail()->detail.heading, "“Thing” failed");
    // The context goes in front of the error it wraps, joined by a colon.
    EXPECT_EQ(r.l->detail()->detail.blocks[0].text, "write x: disk full");
    EXPECT_FALSE(r.l->detail()->hold_results);
}

TEST(Runs, RecentRowsAreNotRecordedAgain) {
    Rig r;
    r.show();
    r.l->apply_results(r.l->generation(), {item("recent:a:1", "A"), item("a:2", "B")});
    r.key("enter");
    // The first run hid the panel and marked it for a reset, so the rows are pushed in again after
    // this show.
    r.show();
    r.l->apply_results(r.l->generation(), {item("recent:a:1", "A"), item("a:2", "B")});
    r.key("down");
    r.key("enter");
    // Checked without a settle() after Return: the record is made when the run starts, not when
    // its handler has finished. Only "a:2" is in it, although both rows were run.
    ASSERT_EQ(r.history.size(), 1u);
    EXPECT_EQ(r.history[0].id, "a:2");
    // The rig's wall clock, which the executor's time does not move.
    EXPECT_EQ(r.history[0].at_ms, 1'700'000'000'000);
}

// Each Return on a form takes the next submission number, and only the outcome of the latest one
// is shown, in whatever order the runs finish.
TEST(Runs, StaleFormSubmissionIsDropped) {
    Rig r;
    int calls = 0;
    ResultItem it = item("a:1", "A");
    it.form = std::vector<ItemFormField>{{"q", "Q", "", ItemFieldKind::text(""), false}};
    it.handler = ItemHandler([&](const FormValues& v) -> Result<Outcome> {
        return Outcome::make_text("got " + v.at("q") + std::to_string(++calls));
    });
    r.show();
    r.l->apply_results(r.l->generation(), {it});
    auto field = std::static_pointer_cast<FakeEditor>(r.l->form()->entries[0].editor);
    field->type("one");
    r.key("enter");
    field->type("two");
    r.key("enter");
    EXPECT_EQ(r.l->submit_generation(), 2u);
    EXPECT_TRUE(r.l->visible());  // form runs keep the panel
    // Running "two" first makes it the first call, hence "got two1". A text ending in 2 would mean
    // that the older submission had replaced the newer page.
    r.bg.run(1);  // second submission ends first
    r.fg.run_until_idle();
    r.bg.run(0);
    r.fg.run_until_idle();
    ASSERT_TRUE(r.l->detail());
    EXPECT_EQ(r.l->detail()->detail.blocks[0].text, "got two1");
}

TEST(Runs, IrreversiblePageConfirmsWithReturnAndCancelDismisses) {
    English en;
    Rig r;
    int confirmed = 0;
    ResultItem it = item("system:shutdown", "Shut down");
    // Sits behind the page's first action. The row's own handler only returns the page, so running
    // the row cannot confirm anything.
    ItemHandler confirm([&](const FormValues&) -> Result<Outcome> {
        ++confirmed;
        return Outcome::done();
    });
    it.handler = returning(Outcome::make_detail(irreversible_detail(Icon::none(), "Shut down?", "All apps quit.",
                                                                     "Shut down", confirm)),
                           true);
    r.show();
    r.l->apply_results(r.l->generation(), {it});
    r.key("enter");
    r.settle();
    ASSERT_TRUE(r.l->detail());
    // Refers into the launcher's own page, so it must not be used once Escape has closed that
    // page.
    const auto& page = r.l->detail()->detail;
    EXPECT_EQ(page.badge->first, "Can’t be undone");
    EXPECT_EQ(page.badge->second, BadgeStyle::Warning);
    EXPECT_EQ(page.actions[1].key, "Esc");
    // Esc runs nothing: it closes the page (no modifier, so no action key match).
    r.key("escape");
    EXPECT_FALSE(r.l->detail());
    // The page is gone, so this Return runs the row again and brings the page back; the next one
    // confirms.
    r.key("enter");
    r.settle();
    r.key("enter");  // Return on the page runs the confirming action
    r.settle();
    EXPECT_EQ(confirmed, 1);
    // The confirming handler has no keep_open, so the panel hides, although the row's own run kept
    // it up.
    EXPECT_FALSE(r.l->visible());
}

TEST(Runs, OutcomeKinds) {
    Rig r;
    auto dev = std::make_shared<FakeProvider>("devtools");
    r.engine->providers["devtools"] = dev;
    r.engine->scopes = {dev_scope()};
    // Sends one outcome through the normal run path. The row is pushed in each time because an
    // earlier outcome may have changed the list, while scope, page and reset mark carry over
    // between calls.
    auto run = [&](Outcome o) {
        ResultItem it = item("a:1", "A");
        it.handler = returning(o, true);
        r.l->apply_results(r.l->generation(), {it});
        r.l->activate_selected();
        r.settle();
    };
    r.show();
    run(Outcome::enter_scope("devtools"));
    EXPECT_EQ(r.l->scope()->id, "devtools");
    EXPECT_EQ(dev->entered.size(), 1u);
    run(Outcome::enter_scope_with("devtools", "md5"));
    EXPECT_EQ(r.l->query(), "md5");
    run(Outcome::open_settings_at(settings::Page::Models));
    EXPECT_EQ(r.host.settings_opened.back(), settings::Page::Models);
    // Opening the settings ends the current use of the panel, so the next summons starts with an
    // empty query.
    EXPECT_TRUE(r.l->reset_pending());
    run(Outcome::capture(CaptureMode::Ocr));
    EXPECT_EQ(r.host.captures.back(), CaptureMode::Ocr);
    run(Outcome::make_text("t"));
    EXPECT_TRUE(r.l->detail());
    // Dismiss needs a page to close; the text outcome just before it provides one.
    run(Outcome::dismiss());
    EXPECT_FALSE(r.l->detail());
}

TEST(Runs, DoubleClickOnClipboardRowRunsItsCopyAction) {
    Rig r;
    int copied = 0, opened = 0;
    ResultItem it = item("recent:clipboard:7", "x");
    it.handler = ItemHandler([&](const FormValues&) -> Result<Outcome> {
        ++opened;
        return Outcome::done();
    });
    it.actions.emplace_back("Copy", std::string("⌘C"), ItemHandler([&](const FormValues&) -> Result<Outcome> {
                                ++copied;
                                return Outcome::done();
                            }));
    r.show();
    // The clipboard row is second, so the single click has to move the selection.
    r.l->apply_results(r.l->generation(), {item("a:0", "0"), it});
    // The second argument is the click count. One click selects and posts no run; two clicks run
    // the row, which for a clipboard row means its ⌘C action and not its handler.
    r.l->on_row_click(1, 1);
    EXPECT_EQ(r.l->selected(), 1u);
    EXPECT_TRUE(r.bg.tasks.empty());
    r.l->on_row_click(1, 2);
    r.settle();
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(opened, 0);
}

TEST(FocusLoss, PopUpForResultTakesFocusBackOtherwiseHides) {
    Rig r;
    r.l->show(false);  // shown for a result
    // Stays false from here on, so the window still counts as inactive when the launcher looks
    // again after a focus loss.
    r.host.active = false;
    r.fg.advance(1000);
    r.l->on_window_activation(false);
    r.fg.advance(150);
    EXPECT_TRUE(r.l->visible());
    // show(false) was the first show and taking the focus back is the second.
    EXPECT_EQ(r.host.shows, 2);
    r.fg.advance(200);
    r.l->on_window_activation(false);
    // The focus was already taken back once, so this second loss shortly afterwards is accepted
    // and the panel hides.
    r.fg.advance(150);
    EXPECT_FALSE(r.l->visible());
    // Summoned by the user: hides on focus loss.
    r.show();
    r.l->on_window_activation(false);
    // The hide is delayed: the panel is still up 100 ms after the loss and gone at 150 ms.
    r.fg.advance(100);
    EXPECT_TRUE(r.l->visible());
    r.fg.advance(50);
    EXPECT_FALSE(r.l->visible());
}

TEST(Snapshot, FreshLauncherWithSearchFocus) {
    Rig r;
    // The panel has not been shown, so the focus is given by hand; otherwise no editor would hold
    // it.
    r.input->focus();
    EXPECT_EQ(r.l->state_snapshot(), "scope=None query=\"\" focus=search form= result=");
}

TEST(Placeholder, FollowsScopeAndIndexState) {
    English en;
    Rig r;
    r.engine->ready = false;
    // Called directly because changing the engine's ready flag does not notify the launcher.
    r.l->update_placeholder();
    EXPECT_EQ(r.input->placeholder(), "Indexing apps…");
    r.engine->ready = true;
    r.l->update_placeholder();
    EXPECT_EQ(r.input->placeholder(),
              "Search apps, agent sessions, clipboard, and commands… · Tab to open an extension");
    EXPECT_EQ(placeholder_text(std::string(), true), "");
}
