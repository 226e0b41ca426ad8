/*
 * Checks what the launcher shows for a given state: list children and the row map, the empty text,
 * footer hints, the detail pane and theme colours. The list-building and theme tests call
 * functions on plain values. The others drive a Rig with typed text, keys and applied results,
 * then ask the layout functions again after each step, since each answer reflects the launcher at
 * that moment. Tests that compare interface wording hold an English guard first.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "launcher/layout.hpp"
#include "launcher/theme.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;

namespace {
// Sets the thread's UI language for one scope. It must be a named local, as a temporary would end
// at once. Declared before the Rig, it is destroyed after it, so the language holds for the Rig's
// whole life. The destructor sets 2 whatever was set before.
struct English {
    English() { config::set_thread_ui_language(1); }
    ~English() { config::set_thread_ui_language(2); }
};
}  // namespace

TEST(ListModel, HeadingsStripsAndRowMap) {
    std::vector<ResultItem> rs = {
        item("recent:a:1", "r1", "Recent"), item("recent:a:2", "r2", "Recent"), item("recent:a:3", "r3", "Recent"),
        item("recent:a:4", "r4", "Recent"), item("recent:a:5", "r5", "Recent"), item("apps:1", "x"),
        item("apps:2", "y", "Apps"),        item("b:1", "z"),                   item("apps:3", "w", "Apps"),
    };
    auto m = build_list(rs, false);
    // Nine results give eight children: heading, strip, x, heading, y, z, heading, w. The five
    // recents share one child.
    ASSERT_EQ(m.children.size(), 8u);
    EXPECT_EQ(m.children[0].heading, "Recent");
    EXPECT_EQ(m.children[1].kind, ListChild::Kind::RecentStrip);
    EXPECT_EQ(m.children[1].results.size(), 5u);
    // The map is indexed by result and holds child indices, so several results may point to the
    // same child.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(m.result_rows[i], 1u);
    EXPECT_EQ(m.result_rows[5], 2u);  // no heading between the strip and an unsectioned row
    EXPECT_EQ(m.children[3].heading, "Apps");
    EXPECT_EQ(m.children[6].heading, "Apps");  // separated by a row without section: two headings
    EXPECT_EQ(m.result_rows[8], 7u);
    auto scoped = build_list(rs, true);
    // The count covers the whole list, not the run below the heading: y and w make 2 though z
    // parts them, and x has no section.
    EXPECT_EQ(scoped.children[3].heading, "Apps · 2");
    EXPECT_EQ(scoped.children[0].heading, "Recent · 5");
}

// A list made into one that held another list (longer, with headings where
// the new one has rows and a strip) is the list made afresh.
TEST(ListModel, MadeIntoAnEarlierListIsMadeAfresh) {
    const std::vector<ResultItem> before = {
        item("x:1", "a", "S1"), item("x:2", "b", "S2"), item("x:3", "c", "S3"),
        item("x:4", "d", "S4"), item("x:5", "e", "S5"),
    };
    // Seven children replace the ten made from the first list, so three old ones must go as well.
    const std::vector<ResultItem> after = {
        item("apps:1", "x", "Apps"), item("recent:a:1", "r1", "Recent"), item("b:1", "z"), item("apps:3", "v", "Apps"),
    };
    for (bool scoped : {false, true}) {
        SCOPED_TRACE(scoped);
        // The earlier list is built in the opposite mode, so a heading count left behind would
        // differ from the fresh list.
        ListModel reused = build_list(before, !scoped);
        build_list(after, scoped, reused);
        const ListModel fresh = build_list(after, scoped);
        EXPECT_EQ(reused.result_rows, fresh.result_rows);
        ASSERT_EQ(reused.children.size(), fresh.children.size());
        for (size_t i = 0; i < fresh.children.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(reused.children[i].kind, fresh.children[i].kind);
            EXPECT_EQ(reused.children[i].heading, fresh.children[i].heading);
            EXPECT_EQ(reused.children[i].results, fresh.children[i].results);
        }
        // An empty input must still clear both vectors.
        build_list({}, scoped, reused);
        EXPECT_TRUE(reused.children.empty());
        EXPECT_TRUE(reused.result_rows.empty());
    }
}

TEST(ListModel, EmptyStates) {
    English en;
    Rig r;
    EXPECT_EQ(empty_text(*r.l), "Type to search");
    // A query of spaces alone counts as empty.
    r.type("   ");
    EXPECT_EQ(empty_text(*r.l), "Type to search");
    r.type("x");
    EXPECT_EQ(empty_text(*r.l), "No results");
    // Clearing the query first leaves the scope as the only difference from the first check:
    // inside a scope, an empty query reports no results.
    r.type("");
    Scope s;
    s.id = "s";
    r.l->enter_scope(s, "");
    EXPECT_EQ(empty_text(*r.l), "No results");
}

TEST(Footer, HintsFollowSelectionRunsAndPages) {
    English en;
    Rig r;
    r.show();
    EXPECT_FALSE(footer_hints(*r.l).primary_label);
    ResultItem it = item("a:1", "A");
    // An empty label falls back to "Run".
    it.action_label = "";
    r.l->apply_results(r.l->generation(), {it});
    auto f = footer_hints(*r.l);
    EXPECT_EQ(f.primary_label, "Run");
    EXPECT_FALSE(f.actions);
    it.action_label = "Launch";
    it.actions.emplace_back("Reveal", std::nullopt, ItemHandler());
    it.handler = ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::done(); }, true);
    // The braces copied the item earlier, so its new label, action and handler count only once
    // applied again.
    r.l->apply_results(r.l->generation(), {it});
    f = footer_hints(*r.l);
    EXPECT_EQ(f.primary_label, "Launch");
    EXPECT_TRUE(f.actions);
    r.key("enter");
    // Read before any settle call, while the run is still pending.
    EXPECT_TRUE(footer_hints(*r.l).running);
}

TEST(Pane, WhichDetailIsShown) {
    Rig r;
    r.show();
    ResultItem a = item("a:1", "A");
    a.subtitle = "sub";
    ResultItem b = item("b:1", "B");
    ItemDetail bd;
    bd.heading = "B's own";
    b.detail = bd;
    a.handler = ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::make_text("shown"); }, true);
    r.l->apply_results(r.l->generation(), {a, b});
    // One result with a detail is enough for the split, even though the selected one has none.
    EXPECT_EQ(body_layout(*r.l), BodyLayout::Split);  // b carries a detail
    auto p = pane_content(*r.l);
    EXPECT_EQ(p.detail.heading, "A");  // made from the result
    ASSERT_EQ(p.detail.blocks.size(), 1u);
    EXPECT_EQ(p.detail.blocks[0].text, "sub");
    r.key("enter");
    // The outcome's text reaches the pane only after settling; it then replaces the subtitle
    // block.
    r.settle();
    EXPECT_EQ(pane_content(*r.l).detail.blocks[0].text, "shown");
    r.key("down");
    EXPECT_EQ(pane_content(*r.l).detail.heading, "B's own");
    // The text stays with its result: moving to b and back brings it up again without a second
    // run.
    r.key("up");
    EXPECT_EQ(pane_content(*r.l).detail.blocks[0].text, "shown");
    r.l->apply_results(r.l->generation(), {});
    EXPECT_EQ(pane_content(*r.l).kind, PaneContent::Kind::Detail);  // the shown detail stays
}

TEST(Pane, RunningViewForFormWithPendingRun) {
    English en;
    Rig r;
    r.show();
    ResultItem t = item("translate:1", "Translate");
    t.action_label = "Translate";
    t.auto_run = true;
    t.form = std::vector<ItemFormField>{{"text", "Text", "hi", ItemFieldKind::text("", true), false}};
    r.l->apply_results(r.l->generation(), {t});
    EXPECT_EQ(body_layout(*r.l), BodyLayout::Form);
    // No key was pressed: auto_run alone makes the run pending, and the pane shows the action
    // label plus an ellipsis.
    auto p = pane_content(*r.l);
    EXPECT_EQ(p.kind, PaneContent::Kind::Running);
    EXPECT_EQ(p.running_text, "Translate…");
}

TEST(Theme, PaletteTintsAndBadges) {
    using theme::Rgba;
    auto light = theme::palette_for(config::Appearance::Light, true);
    EXPECT_FALSE(light.is_dark);
    EXPECT_EQ(light.background, (Rgba{0xF6, 0xF6, 0xF8, 189}));
    // The second argument decides only for System; Light above stays light with true.
    EXPECT_TRUE(theme::palette_for(config::Appearance::System, true).is_dark);
    EXPECT_FALSE(theme::palette_for(config::Appearance::System, false).is_dark);
    // The third argument lowers the background alpha, here 128 against 189 for the light palette
    // above.
    EXPECT_EQ(theme::palette_for(config::Appearance::Light, false, true).background.a, 128);
    EXPECT_EQ(theme::palette_for(config::Appearance::Dark, false, true).background.a, 153);
    EXPECT_EQ(theme::tint_color(Tint::Graphite), (Rgba{0x3A, 0x3A, 0x3C, 255}));
    EXPECT_EQ(theme::tint_color(Tint::Blue), light.selection);
    auto [bg, fg] = theme::badge_colors(1, true);
    EXPECT_EQ(bg, (Rgba{0x8A, 0x3B, 0x00, 89}));
    EXPECT_EQ(fg, (Rgba{0xFF, 0xC5, 0x8A, 255}));
    EXPECT_EQ(theme::badge_colors(9, false), theme::badge_colors(4, false));
    // Components run from 0 to 1. For pure red, lightness is (1 + 0) / 2 = 0.5.
    auto h = theme::to_hsla(Rgba{255, 0, 0, 255});
    EXPECT_FLOAT_EQ(h.h, 0.f);
    EXPECT_FLOAT_EQ(h.s, 1.f);
    EXPECT_FLOAT_EQ(h.l, 0.5f);
    // Only lightness is checked, as hue has no meaning for white.
    auto w = theme::to_hsla(Rgba{255, 255, 255, 255});
    EXPECT_FLOAT_EQ(w.l, 1.f);
}
