/*
 * Exercises result rows and what hangs on them: handlers, detail pages, action labels, outcomes,
 * failure pages and tint names. Much of it is about copying, as a copied row must share its
 * callable, its kept labels and a lazily made page, yet change its own page without touching the
 * other row. The rest fixes the exact text produced for the command line and for errors in both
 * interface languages.
 */
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shared/result.hpp"
#include "util/lang.hpp"

using namespace tovra;

// The label is chosen at construction, so a row must be built while the wanted language is active.
// The default handler simply reports Done.
TEST(ResultItem, DefaultsFollowTheCallingThreadsLanguage) {
    config::with_ui_language(1, [] {
        ResultItem item;
        EXPECT_EQ(item.action_label, "Open");
        auto o = item.handler();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->kind, Outcome::Kind::Done);
    });
    config::with_ui_language(0, [] { EXPECT_EQ(ResultItem().action_label, "打开"); });
}

TEST(ResultItem, ScopeEntryCarriesItsTextsIconScoreAndHandler) {
    // The handler is passed in ready-made, so the scope to enter is its own and isn't taken from
    // the row id.
    ResultItem e = scope_entry("files:open", "Search Files", "By name", "Commands", "进入", Icon::symbol("file", Tint::Blue),
                               912, actions::enter_scope("files"));
    EXPECT_EQ(e.id, "files:open");
    EXPECT_EQ(e.title, "Search Files");
    EXPECT_EQ(e.subtitle, "By name");
    EXPECT_EQ(e.section, "Commands");
    EXPECT_EQ(e.action_label, "进入");
    EXPECT_EQ(e.icon, Icon::symbol("file", Tint::Blue));
    EXPECT_EQ(e.score, 912u);
    EXPECT_FALSE(e.handler.keep_open);
    auto o = e.handler();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Outcome::Kind::EnterScope);
    EXPECT_EQ(o->scope, "files");
    EXPECT_TRUE(e.accessories.empty());
    EXPECT_FALSE(e.detail || e.form || e.scope);
}

TEST(ResultItem, RunsPrimaryActionStandsForTheResultsHandler) {
    ResultItem item("x:1", "X");
    item.handler = ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::make_text("primary"); },
                               /*keep_open=*/true);
    ItemAction again("Run Again", std::nullopt, ItemHandler([](const FormValues&) -> Result<Outcome> {
                         return Outcome::make_text("action");
                     }, false, /*runs_primary=*/true));
    ItemAction other("Other", "⌘C", actions::text_outcome("other"));
    const ItemHandler& h = handler_to_run(item, &again);
    EXPECT_TRUE(h.same_as(item.handler));
    EXPECT_TRUE(h.keep_open);
    EXPECT_EQ(h()->text, "primary");
    EXPECT_EQ(handler_to_run(item, &other)()->text, "other");
    // Copies share the callable.
    ResultItem copy = item.clone();
    EXPECT_TRUE(copy.handler.same_as(item.handler));
}

TEST(ResultItem, APageMadeLaterIsMadeOnceAndSharedUntilARowChangesIt) {
    // Counts how often the page is made. The counter is mutable because `make` is const, and
    // atomic because the page is first read from several threads.
    struct Counting final : DetailMaker {
        mutable std::atomic<int> made{0};
        ItemDetail make() const override {
            ++made;
            ItemDetail d;
            d.heading = "made";
            return d;
        }
    };
    auto maker = std::make_shared<Counting>();
    ResultItem a("x:1", "X");
    a.detail = DetailSlot(maker);
    ASSERT_TRUE(a.detail);
    const ResultItem b = a;
    EXPECT_EQ(maker->made, 0);  // neither building, copying nor asking whether there is a page makes it
    std::atomic<int> right{0};
    std::vector<std::thread> readers;
    // Four threads may ask for the page first at the same moment, yet it has to be made once and
    // seen complete by all of them.
    for (int i = 0; i < 4; ++i) readers.emplace_back([&] { right += b.detail->heading == "made"; });
    for (auto& t : readers) t.join();
    EXPECT_EQ(right, 4);
    // Read through a const view, since access through a non-const row is treated as a change and
    // gives the row its own page.
    EXPECT_EQ(std::as_const(a).detail->heading, "made");
    EXPECT_EQ(maker->made, 1);
    // A change goes to the row's own copy of the page.
    a.detail->heading = "own";
    EXPECT_FALSE(a.detail.made_later());
    EXPECT_EQ(a.detail->heading, "own");
    EXPECT_EQ(b.detail->heading, "made");
    // The row's own copy was taken from the page already made, so the maker isn't called again.
    EXPECT_EQ(maker->made, 1);
    a.detail = DetailSlot(maker);
    a.detail = std::nullopt;
    EXPECT_FALSE(a.detail);
    // Reading an emptied slot throws just as an empty std::optional does.
    EXPECT_THROW((void)std::as_const(a).detail.value(), std::bad_optional_access);
}

TEST(ResultItem, ARowsOwnPageIsCopiedWithTheRowAndReplacedFromItself) {
    ResultItem a("x:1", "X");
    ItemDetail page;
    page.heading = "own";
    page.rows = {{"Kind", "PNG"}};
    a.detail = page;
    ResultItem b = a.clone();
    // Non-const access edits the page of b alone; a must keep its heading.
    b.detail->heading = "changed";
    EXPECT_EQ(a.detail->heading, "own");
    EXPECT_EQ(b.detail->rows, a.detail->rows);
    b = a;
    EXPECT_EQ(b.detail->heading, "own");
    const ResultItem moved = std::move(b);
    EXPECT_EQ(moved.detail->heading, "own");
    // A page made from the row's own page: read before the old one goes.
    a.detail.emplace(*std::as_const(a).detail);
    EXPECT_EQ(a.detail->heading, "own");
    // Assigning an empty optional clears the slot, like assigning nullopt.
    a.detail = std::optional<ItemDetail>{};
    EXPECT_FALSE(a.detail);
}

TEST(ItemAction, AKeptLabelIsReadInPlaceByEveryCopyAndAnOwnOneIsCopied) {
    // Static because a kept label refers to this string instead of copying it, so the string has
    // to outlive every label made from it.
    static const std::string kept = "Show in File Manager";
    ResultItem item("x:1", "X");
    item.actions.emplace_back(Label::kept(kept), "⌘↵", actions::done());
    item.actions.emplace_back(std::string("Copy a rather long label"), std::nullopt, actions::done());
    const ResultItem copy = item.clone();
    // Addresses are compared, not text: the same address proves that the kept string is shared,
    // and a different one below proves that the other label was copied.
    EXPECT_EQ(&copy.actions[0].label.str(), &kept);
    EXPECT_NE(&copy.actions[1].label.str(), &item.actions[1].label.str());
    EXPECT_EQ(copy.actions[1].label, "Copy a rather long label");
    EXPECT_EQ(fmt::format("[{}] {}", copy.actions[0].label, "Actions: " + copy.actions[1].label),
              "[Show in File Manager] Actions: Copy a rather long label");
    // A label given a text of its own no longer reads the kept one.
    item.actions[0].label = "Reveal";
    EXPECT_EQ(item.actions[0].label, "Reveal");
    EXPECT_EQ(kept, "Show in File Manager");
    EXPECT_FALSE(item.actions[0].label.is_kept());
}

// The text is built in a fixed order: heading, blocks, rows, then the action labels joined by " /
// ".
TEST(Outcome, CommandLineRendering) {
    config::with_ui_language(1, [] {
        EXPECT_EQ(render_outcome(Outcome::done()), "done");
        EXPECT_EQ(render_outcome(Outcome::open_settings_at(settings::Page::Mcp)), "open settings: Mcp");
        EXPECT_EQ(render_outcome(Outcome::capture(CaptureMode::Ocr)), "open capture: ocr");
        EXPECT_EQ(render_outcome(Outcome::enter_scope_with("translate", "hi")), "enter scope translate: hi");
        EXPECT_EQ(render_outcome(Outcome::enter_scope("clipboard")), "enter scope clipboard");
        ItemDetail d;
        d.heading = "H";
        d.blocks = {DetailBlock::body("body"), DetailBlock::field("Size", "3"), DetailBlock::image("/tmp/a.png")};
        d.rows = {{"Kind", "PNG"}};
        d.actions = {ItemAction("Copy", std::nullopt, actions::done()), ItemAction("Save", std::nullopt, actions::done())};
        EXPECT_EQ(render_outcome(Outcome::make_detail(d)),
                  "H\nbody\nSize: 3\n[Image /tmp/a.png]\nKind: PNG\nActions: Copy / Save");
    });
    // The image tag and the colon between label and value are localized, and no action line
    // appears when there are no actions.
    config::with_ui_language(0, [] {
        ItemDetail d;
        d.heading = "H";
        d.blocks = {DetailBlock::image("/a.png"), DetailBlock::field("大小", "3")};
        EXPECT_EQ(render_detail(d), "H\n[图片 /a.png]\n大小：3");
    });
}

TEST(FailurePage, ShowsWholeChainOutermostFirst) {
    ResultItem item("x:1", "Build");
    Error e("No such file or directory (os error 2)");
    // Context wraps the error from outside, so it is printed before the original message.
    e.context("读取 /tmp/x");
    config::with_ui_language(0, [&] {
        ItemDetail page = failure_page(item, e);
        EXPECT_EQ(page.heading, "「Build」执行失败");
        ASSERT_EQ(page.blocks.size(), 1u);
        EXPECT_EQ(page.blocks[0].kind, DetailBlock::Kind::Code);
        EXPECT_EQ(page.blocks[0].text, "读取 /tmp/x: No such file or directory (os error 2)");
    });
    config::with_ui_language(1, [&] { EXPECT_EQ(failure_page(item, e).heading, "“Build” failed"); });
}

TEST(Tint, NamesRoundTripAndUnknownNamesAreErrors) {
    // Walks the tint values 0 to 8 by number; a tint added after them isn't covered until this
    // bound is raised.
    for (int i = 0; i <= 8; ++i) {
        auto t = static_cast<Tint>(i);
        EXPECT_EQ(*tint_from_name(tint_name(t)), t);
    }
    EXPECT_EQ(tint_rgb(Tint::Gray), 0x8E8E93u);
    // Names are matched exactly, so lowercase "gray" fails here, and the error must list the
    // accepted names.
    auto bad = tint_from_name("gray");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("`Graphite`"), std::string::npos);
}
