#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListView>

#include "fixture.hpp"
#include "config/store.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/launcher_view.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "tovra-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole process: destroying it among the exit handlers races Qt's own statics.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

struct ViewRig {
    util::ManualExecutor fg;
    HeldExecutor bg{fg};
    ExecutorClock clock{fg};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::unique_ptr<view::LauncherView> v;
    ViewRig() {
        app();
        config::set_thread_ui_language(1);
        LauncherDeps d;
        d.engine = engine;
        d.foreground = &fg;
        d.background = &bg;
        d.monotonic = &clock;
        d.reset_after = [] { return 90; };
        v = std::make_unique<view::LauncherView>(std::move(d), view::WindowHooks{});
        v->resize(720, 520);
        v->show();
    }
    ~ViewRig() { config::set_thread_ui_language(2); }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            bg.run_all();
            fg.run_until_idle();
        }
        v->render_now();
        QApplication::processEvents();
    }
};

std::vector<ResultItem> sample() {
    ResultItem a("apps:safari", "Safari");
    a.subtitle = "/Applications/Safari.app";
    a.section = "Applications";
    a.icon = Icon::symbol("globe", Tint::Blue);
    a.accessories = {Accessory::plain("App"), Accessory::keycaps({"⌥", "S"})};
    ResultItem b("calculator:1", "2 + 2 = 4");
    b.section = "Calculator";
    b.icon = Icon::symbol("calculator", Tint::Orange);
    b.accessories = {Accessory::badge("Copy", BadgeStyle::Info)};
    ItemDetail bd;
    bd.heading = "4";
    bd.blocks = {DetailBlock::title("4", true), DetailBlock::note("2 + 2"), DetailBlock::code("0x4")};
    bd.rows = {{"Binary", "100"}, {"Hex", "0x4"}};
    b.detail = bd;
    ResultItem c("emoji:grin", "grinning face");
    c.section = "Emoji";
    c.icon = Icon::glyph_text("😀");
    c.actions.emplace_back("Copy", std::string("⌘C"), ItemHandler());
    ResultItem r1("recent:clipboard:1", "copied text");
    r1.icon = Icon::symbol("clipboard", Tint::Teal);
    r1.section = "Recent";
    ResultItem r2("recent:snippets:2", "signature");
    r2.icon = Icon::symbol("text-quote", Tint::Purple);
    r2.section = "Recent";
    return {r1, r2, a, b, c};
}

}  // namespace

TEST(LauncherView, ElementsByIdAndGeometry) {
    ViewRig r;
    auto* input = r.v->findChild<QLineEdit*>("search-input");
    ASSERT_TRUE(input);
    auto* bar = r.v->findChild<QWidget*>("search-bar");
    auto* footer = r.v->findChild<QWidget*>("footer");
    ASSERT_TRUE(bar && footer);
    r.v->launcher().show(true);
    r.settle();
    EXPECT_EQ(bar->height(), 60);
    EXPECT_EQ(footer->height(), 40);
    EXPECT_EQ(footer->geometry().bottom() + 1, 520);
    auto* empty = r.v->findChild<QLabel*>("empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "Type to search");
    // Typing into the real line edit reaches the launcher.
    r.engine->global = [](std::string_view) { return sample(); };
    input->setText("s");
    r.settle();
    EXPECT_EQ(r.v->launcher().query(), "s");
    EXPECT_FALSE(empty->isVisible());
    // A result carries a detail: split layout with a 310 wide list column.
    auto* col = r.v->findChild<QWidget*>("list-column");
    EXPECT_EQ(col->width(), 310);
    EXPECT_TRUE(r.v->findChild<QWidget*>("detail")->isVisible());
    // Rows: heading, strip, heading, row (48 with subtitle) ...
    const auto& m = r.v->list_model();
    ASSERT_EQ(m.children.size(), 8u);
    EXPECT_EQ(r.v->list_child_rect(3).height(), 48);
    EXPECT_EQ(r.v->list_child_rect(5).height(), 44);
    // Tabs of a scope are filter-0, filter-1.
    Scope s;
    s.id = "clipboard";
    s.title = "Clipboard";
    s.tabs = {"All", "Images"};
    r.v->launcher().enter_scope(s, "");
    r.settle();
    EXPECT_TRUE(r.v->findChild<QLabel*>("filter-0"));
    EXPECT_TRUE(r.v->findChild<QLabel*>("filter-1"));
    EXPECT_TRUE(r.v->findChild<QLabel*>("scope-chip")->isVisible());
}

TEST(LauncherView, RendersPanelToPng) {
    ViewRig r;
    r.engine->global = [](std::string_view) { return sample(); };
    r.v->launcher().show(true);
    r.settle();
    r.v->launcher().move_selection(3);  // the calculator row with its detail
    r.settle();
    QImage img(720, 520, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(120, 130, 150));
    r.v->render(&img);
    const QString out = QStringLiteral(TOVRA_BUILD_DIR "/launcher-panel.png");
    ASSERT_TRUE(img.save(out));
    // Something was drawn on the selection colour inside the list column.
    auto pal = r.v->palette_now();
    QRect row = r.v->list_child_rect(r.v->list_model().result_rows[3]);
    QColor px = img.pixelColor(row.left() + 43, row.center().y());  // between icon and title
    EXPECT_EQ(px.rgb(), QColor(pal.selection.r, pal.selection.g, pal.selection.b).rgb());
}

TEST(LauncherView, KeyEventsMapOntoLauncherKeys) {
    QKeyEvent ctrl_k(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, "\x0b");
    auto k = view::key_press_from(ctrl_k);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->key, "k");
    EXPECT_TRUE(k->command);
    EXPECT_FALSE(k->control);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    EXPECT_EQ(view::key_press_from(up)->key, "up");
    QKeyEvent meta_ret(QEvent::KeyPress, Qt::Key_Return, Qt::MetaModifier, "\r");
    auto m = view::key_press_from(meta_ret);
    EXPECT_EQ(m->key, "enter");
    EXPECT_TRUE(m->control);
}

// The list draws the rows it was built from: when the launcher's results are
// replaced by fewer ones, a paint before the queued render still shows the
// old rows (never an index past the new list), and the render shows the new.
TEST(LauncherView, ListPaintsItsOwnRowsUntilTheNextRender) {
    ViewRig r;
    r.engine->global = [](std::string_view) { return sample(); };
    r.v->launcher().show(true);
    r.settle();
    auto* list = r.v->findChild<QListView*>("results");
    ASSERT_TRUE(list);
    const size_t rows_before = r.v->list_model().children.size();
    ASSERT_GE(rows_before, 4u);
    QImage before = list->viewport()->grab().toImage();

    r.engine->global = [](std::string_view) {
        ResultItem only("apps:notes", "Notes");
        return std::vector<ResultItem>{only};
    };
    r.v->launcher().run_query();
    for (int i = 0; i < 5; ++i) {
        r.bg.run_all();
        r.fg.run_until_idle();
    }
    ASSERT_EQ(r.v->launcher().results().size(), 1u);
    // The render is still queued: the list has its old rows and paints them.
    EXPECT_EQ(r.v->list_model().children.size(), rows_before);
    EXPECT_EQ(list->viewport()->grab().toImage(), before);

    r.settle();
    EXPECT_LT(r.v->list_model().children.size(), rows_before);
    EXPECT_NE(list->viewport()->grab().toImage(), before);
}

TEST(ComponentTheme, FollowsTheAppearanceAndKeepsHighlightedTextWhite) {
    app();
    auto cfg = config::Config::default_config();
    cfg.appearance = config::Appearance::Dark;
    config::ConfigStore::global().reset_for_tests(cfg);
    theme::apply_component_theme(false);
    EXPECT_TRUE(theme::component_theme_is_dark());
    const QPalette dark = QApplication::palette();
    EXPECT_LT(dark.color(QPalette::Window).lightness(), 128);
    EXPECT_EQ(dark.color(QPalette::HighlightedText), QColor(255, 255, 255, 255));
    // The same appearance again changes nothing.
    EXPECT_FALSE(theme::apply_component_theme(false));

    cfg.appearance = config::Appearance::Light;
    config::ConfigStore::global().reset_for_tests(cfg);
    EXPECT_TRUE(theme::apply_component_theme(true));
    EXPECT_FALSE(theme::component_theme_is_dark());
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    // "system" follows the window's appearance.
    cfg.appearance = config::Appearance::System;
    config::ConfigStore::global().reset_for_tests(cfg);
    EXPECT_TRUE(theme::apply_component_theme(true));
    EXPECT_TRUE(theme::component_theme_is_dark());
    EXPECT_FALSE(theme::apply_component_theme(true));
}
