#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QTest>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPixmapCache>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QVBoxLayout>
#include <QDir>
#include <QFile>

#include <future>
#include <random>
#include <thread>

#include "fixture.hpp"
#include "icons/icon_cache.hpp"
#include "config/store.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/launcher_view.hpp"
#include "launcher/view/paint.hpp"
#include "launcher/view/pane_label.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;

namespace {

// The PNG file an icon renderer would hand the icon cache for `img`.
std::string png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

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
    // Runs the searches and their results, without rendering.
    void run_tasks() {
        for (int i = 0; i < 20; ++i) {
            bg.run_all();
            fg.run_until_idle();
        }
    }
    // Shows the panel, types `query` and returns the result list once drawn.
    QListView* show_results_for(const QString& query) {
        v->launcher().show(true);
        v->findChild<QLineEdit*>("search-input")->setText(query);
        settle();
        return v->findChild<QListView*>("results");
    }
    void settle() {
        run_tasks();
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

std::vector<ResultItem> many_rows(size_t n, const std::string& prefix) {
    std::vector<ResultItem> out;
    for (size_t i = 0; i < n; ++i) {
        ResultItem it("apps:" + prefix + std::to_string(i), prefix + " " + std::to_string(i));
        it.subtitle = "subtitle " + std::to_string(i);
        it.icon = Icon::symbol("globe", Tint::Blue);
        out.push_back(std::move(it));
    }
    return out;
}

// Saves the panel as PNG under the build folder (to look at) and returns it.
QImage snapshot(view::LauncherView& v, const char* name) {
    QImage img(720, 520, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(120, 130, 150));
    v.render(&img);
    img.save(QStringLiteral(TOVRA_BUILD_DIR "/") + QLatin1String(name) + QStringLiteral(".png"));
    return img;
}

// Pixels that differ between two images of the same size.
int differing_pixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Expects two panels of the same size to be drawn alike; when they are not,
// both are saved in the build folder as launcher-<name>.png to look at.
void expect_same_pixels(const QImage& a, const char* a_name, const QImage& b, const char* b_name) {
    const int differ = differing_pixels(a, b);
    EXPECT_EQ(differ, 0) << a_name << " and " << b_name << " differ";
    if (differ) {
        a.save(QStringLiteral(TOVRA_BUILD_DIR "/launcher-%1.png").arg(QLatin1String(a_name)));
        b.save(QStringLiteral(TOVRA_BUILD_DIR "/launcher-%1.png").arg(QLatin1String(b_name)));
    }
}

// Pixels of `r` in `img` that are colourful (not grey and not `except`).
int colourful_pixels(const QImage& img, QRect r, QColor except) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            QColor c = img.pixelColor(x, y);
            if (c.rgb() == except.rgb()) continue;
            int hi = std::max({c.red(), c.green(), c.blue()}), lo = std::min({c.red(), c.green(), c.blue()});
            if (hi - lo > 60) ++n;
        }
    return n;
}

QColor rgb_of(theme::Rgba c) { return QColor(c.r, c.g, c.b); }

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

// The placeholder outside a scope, in both languages, fits the search field
// at the panel's size whole; typed text is 20 px again.
TEST(LauncherView, PlaceholderFitsTheSearchField) {
    for (int lang : {1, 0}) {
        ViewRig r;
        config::set_thread_ui_language(static_cast<uint8_t>(lang));
        r.v->launcher().reset();
        r.v->launcher().show(true);
        r.settle();
        auto* input = r.v->findChild<QLineEdit*>("search-input");
        ASSERT_TRUE(input);
        const QString expected = lang ? "Search apps, agent sessions, clipboard, and commands… · Tab to open an extension"
                                      : "搜索应用、Agent 会话、剪贴板、命令… · Tab 进入扩展";
        ASSERT_EQ(input->placeholderText(), expected);
        const int room = input->contentsRect().width() - 4;
        EXPECT_LE(QFontMetrics(input->font()).horizontalAdvance(expected), room)
            << "the placeholder is cut at " << input->font().pixelSize() << " px";
        EXPECT_GE(input->font().pixelSize(), 12);
        snapshot(*r.v, lang ? "launcher-placeholder" : "launcher-placeholder-zh");
        input->setText("x");
        EXPECT_EQ(input->font().pixelSize(), 20);
        input->setText("");
        EXPECT_LE(QFontMetrics(input->font()).horizontalAdvance(expected), room);
    }
}

// A long badge (a coding-agent session interrupted with a reason) in the
// split list leaves the title and the subtitle whole: where they are drawn,
// the row looks as the same row without a badge.
TEST(LauncherView, ALongBadgeLeavesTheTitleWhole) {
    auto draw = [](std::optional<std::string> badge, QRect* text_area) {
        ViewRig r;
        r.engine->global = [badge](std::string_view) {
            ResultItem a("agents:codex:1", "Fix flaky test");
            a.subtitle = "~/src/app · main";
            a.section = "Other";
            a.icon = Icon::symbol("sparkles", Tint::Purple);
            if (badge) a.accessories = {Accessory::badge(*badge, BadgeStyle::Neutral)};
            ItemDetail d;
            d.heading = "Fix flaky test";
            a.detail = d;
            return std::vector<ResultItem>{a};
        };
        r.v->launcher().show(true);
        r.v->findChild<QLineEdit*>("search-input")->setText("fix");
        r.settle();
        EXPECT_EQ(r.v->findChild<QWidget*>("list-column")->width(), 310);
        const QRect row = r.v->list_child_rect(r.v->list_model().result_rows[0]);  // in the view's coordinates
        EXPECT_TRUE(QRect(0, 0, 310, 520).contains(row));
        QFont f = QApplication::font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        // From the text's left edge to the end of the longer of the two lines.
        const int left = row.left() + 48;
        *text_area = QRect(left, row.top() + 2, QFontMetrics(f).horizontalAdvance("Fix flaky test") + 2, row.height() - 4);
        return snapshot(*r.v, badge ? "launcher-agent-badge" : "launcher-agent-no-badge");
    };
    QRect area;
    const QImage plain = draw(std::nullopt, &area);
    const QImage with_badge = draw("Interrupted (user cancelled because the build took too long)", &area);
    int differ = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) differ += plain.pixel(x, y) != with_badge.pixel(x, y);
    EXPECT_EQ(differ, 0) << "the badge cuts or covers the title";
}

// A row that stays through a change of the list's width draws its
// accessories for the new width, as a panel of that width draws them.
TEST(LauncherView, AccessoriesOfAKeptRowFollowTheListsWidth) {
    auto results = [](std::string_view) {
        ResultItem a("agents:codex:1", "Fix flaky test");
        a.section = "Other";
        a.icon = Icon::symbol("sparkles", Tint::Purple);
        a.accessories = {Accessory::plain("App"),
                         Accessory::badge("Interrupted (user cancelled because the build took too long)",
                                          BadgeStyle::Neutral),
                         Accessory::keycaps({"⌥", "S"})};
        return std::vector<ResultItem>{a, ResultItem("apps:b", "Other row")};
    };
    auto rows = [](ViewRig& r) {
        QApplication::processEvents();
        return r.v->findChild<QListView*>("results")->viewport()->grab().toImage();
    };
    ViewRig lived, fresh;
    lived.engine->global = results;
    fresh.engine->global = results;
    lived.show_results_for("fix");
    const QImage wide = rows(lived);
    lived.v->resize(560, 520);
    lived.settle();
    fresh.v->resize(560, 520);
    fresh.show_results_for("fix");
    const QImage narrow = rows(lived);
    ASSERT_NE(narrow.size(), wide.size());
    expect_same_pixels(narrow, "narrowed-list", rows(fresh), "narrow-list");
}

// The rows drawn from their texts' kept layouts and measurements are the
// rows drawn and measured afresh through drawText: titles (elided, CJK,
// emoji, right-to-left), subtitles, headings, plain accessories, badges and
// keycaps, selected or not, light and dark, at dpr 1 and 2; also after the
// list was narrower (its texts measured and elided for another width first).
TEST(LauncherView, RowsDrawnFromKeptTextLinesMatchDrawText) {
    auto results = [](std::string_view) {
        std::vector<ResultItem> out;
        auto add = [&](std::string id, std::string title, std::string subtitle, std::string section) {
            ResultItem r(std::move(id), std::move(title));
            r.subtitle = std::move(subtitle);
            r.section = std::move(section);
            r.icon = Icon::symbol("file", Tint::Blue);
            out.push_back(std::move(r));
            return &out.back();
        };
        add("apps:1", "Firefox Web Browser", "Browse the web", "Applications")->accessories = {
            Accessory::plain("App"), Accessory::keycaps({"⌘", "K"})};
        add("apps:2", std::string(12, 'W') + " a title far too long for the row it is drawn in, cut at its end", "",
            "Applications")
            ->accessories = {Accessory::badge("Interrupted (the build took far too long to finish)", BadgeStyle::Neutral)};
        add("files:1", "微信 操作系统 設定 and a subtitle that is also cut", "/home/user/文档/报告/一个很长的路径/文件.pdf",
            "Files");
        add("files:2", "Party 🎉 time 👩‍💻", "", "Files")->accessories = {Accessory::plain("2 days ago")};
        add("files:3", "שלום עולם", "abc مرحبا 123", "Files");
        add("clip:1", "  spaces at both ends  ", "cafe\u0301 office ffi", "Clipboard")->accessories = {
            Accessory::keycaps({"Ctrl", "Shift", "V"})};
        return out;
    };
    auto rows = [](QListView* list, qreal dpr) {
        QImage img((list->viewport()->size() * dpr), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        list->viewport()->render(&img);
        return img;
    };
    // Light and dark, behind a translucent body (a compositor's) and an
    // opaque one (which the rows' viewport fills itself).
    for (const bool dark : {false, true})
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(std::string(dark ? "dark" : "light") + (opaque ? ", opaque" : ", translucent"));
        auto cfg = config::Config::default_config();
        cfg.appearance = dark ? config::Appearance::Dark : config::Appearance::Light;
        config::ConfigStore::global().reset_for_tests(cfg);
        view::keep_text_lines(true);
        ViewRig kept;
        if (opaque) kept.v->set_body(255, true);
        kept.engine->global = results;
        kept.v->resize(560, 520);
        kept.show_results_for("a");
        kept.v->resize(720, 520);
        kept.settle();
        QListView* kept_list = kept.v->findChild<QListView*>("results");
        std::vector<QImage> from_kept;
        for (const qreal dpr : {1.0, 2.0}) {
            rows(kept_list, dpr);
            rows(kept_list, dpr);
            from_kept.push_back(rows(kept_list, dpr));  // drawn again from what the first two drew
        }
        EXPECT_GT(view::kept_text_lines(), 10u);
        EXPECT_GT(view::kept_text_pictures().pictures, 10u);
        view::keep_text_lines(false);
        ViewRig afresh;
        if (opaque) afresh.v->set_body(255, true);
        afresh.engine->global = results;
        QListView* afresh_list = afresh.show_results_for("a");
        ASSERT_GE(afresh_list->model()->rowCount(), 6);
        for (size_t i = 0; i < from_kept.size(); ++i) {
            SCOPED_TRACE("dpr " + std::to_string(i + 1));
            expect_same_pixels(rows(afresh_list, static_cast<qreal>(i + 1)), "rows-drawn-afresh", from_kept[i],
                               "rows-from-kept-lines");
        }
    }
    view::keep_text_lines(true);
    config::ConfigStore::global().reset_for_tests(config::Config::default_config());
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

// Whether a key is the search field's own (taken over any shortcut) is decided
// for the field the way a plain line edit decides it, plain characters
// included, whichever of the view or the editor answers.
TEST(LauncherView, TheSearchFieldTakesTheKeysALineEditTakesOverShortcuts) {
    ViewRig r;
    r.v->launcher().show(true);
    r.settle();
    auto* input = r.v->findChild<QLineEdit*>("search-input");
    ASSERT_TRUE(input);
    QLineEdit plain;
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_A, Qt::ShiftModifier, "A"},
        {Qt::Key_Space, Qt::NoModifier, " "},
        {Qt::Key_1, Qt::KeypadModifier, "1"},
        {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é")},
        {Qt::Key_NumberSign, Qt::ShiftModifier, "#"},
        {Qt::Key_A, Qt::ControlModifier, "\x01"},
        {Qt::Key_K, Qt::ControlModifier, "\x0b"},
        {Qt::Key_V, Qt::ControlModifier, "\x16"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, ""},
        {Qt::Key_X, Qt::AltModifier, "x"},
        {Qt::Key_A, Qt::MetaModifier, "a"},
        {Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier, "A"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b"},
        {Qt::Key_Up, Qt::NoModifier, ""},
        {Qt::Key_Backspace, Qt::NoModifier, "\b"},
        {Qt::Key_Backspace, Qt::ShiftModifier, "\b"},
        {Qt::Key_Backspace, Qt::ControlModifier, "\b"},
        {Qt::Key_Delete, Qt::NoModifier, "\x7f"},
        {Qt::Key_Delete, Qt::ShiftModifier, ""},
        {Qt::Key_Home, Qt::NoModifier, ""},
        {Qt::Key_Return, Qt::NoModifier, "\r"},
        {Qt::Key_F5, Qt::NoModifier, ""},
    };
    for (const auto& c : cases) {
        QKeyEvent ours(QEvent::ShortcutOverride, c.key, c.mods, c.text);
        ours.setAccepted(false);
        QCoreApplication::sendEvent(input, &ours);
        QKeyEvent theirs(QEvent::ShortcutOverride, c.key, c.mods, c.text);
        theirs.setAccepted(false);
        QCoreApplication::sendEvent(&plain, &theirs);
        EXPECT_EQ(ours.isAccepted(), theirs.isAccepted())
            << "key " << std::hex << c.key << " modifiers " << c.mods.toInt();
    }
    // Typed characters still reach the field and the launcher's query.
    input->setFocus();
    QTest::keyClicks(input, "ab#");
    EXPECT_EQ(input->text(), "ab#");
    EXPECT_EQ(r.v->launcher().query(), "ab#");
}

// A key press typed into the search field (a character, Backspace, Delete or
// another key) leaves it as it leaves a plain line edit in the same state; where the view knows that text ahead, the launcher
// has posted its search before the field reports the change, and either way
// one search follows each change of the text (none when it stays).
TEST(LauncherView, ATypedCharacterIsSearchedAheadOfTheFieldsOwnChange) {
    ViewRig r;
    Scope files;
    files.id = "files";
    files.title = "Files";
    files.keywords = {"f "};
    r.engine->scopes.push_back(files);
    r.v->launcher().show(true);
    r.settle();
    auto* input = r.v->findChild<QLineEdit*>("search-input");
    ASSERT_TRUE(input);
    input->setFocus();
    struct Case {
        QString text;
        int from, to;  // the selection, or the cursor where equal
        int key;
        Qt::KeyboardModifiers mods;
        QString typed;
        int max_length;
        bool read_only;
        bool ahead;  // the text is known before the field takes the key
    };
    const int unlimited = 32767;
    const Case cases[] = {
        {"", 0, 0, Qt::Key_A, Qt::NoModifier, "a", unlimited, false, true},
        {"ab", 1, 1, Qt::Key_X, Qt::ShiftModifier, "X", unlimited, false, true},
        {"hello", 0, 5, Qt::Key_Z, Qt::NoModifier, "z", unlimited, false, true},
        {"hello", 1, 3, Qt::Key_NumberSign, Qt::ShiftModifier, "#", unlimited, false, true},
        {"ab", 2, 2, Qt::Key_1, Qt::KeypadModifier, "1", unlimited, false, true},
        {"caf", 3, 3, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"), unlimited, false, true},
        {"ab", 2, 2, Qt::Key_Space, Qt::NoModifier, " ", unlimited, false, true},
        {"abc", 0, 3, Qt::Key_D, Qt::NoModifier, "d", 3, false, true},
        {"abc", 3, 3, Qt::Key_D, Qt::NoModifier, "d", 3, false, false},
        {"abc", 3, 3, Qt::Key_D, Qt::NoModifier, "d", unlimited, true, false},
        {"abc", 3, 3, Qt::Key_A, Qt::ControlModifier, "\x01", unlimited, false, false},
        {"abc", 3, 3, Qt::Key_X, Qt::AltModifier, "x", unlimited, false, false},
        {"abc", 3, 3, Qt::Key_Backspace, Qt::NoModifier, "\b", unlimited, false, true},
        {"abc", 0, 0, Qt::Key_Backspace, Qt::NoModifier, "\b", unlimited, false, false},
        {"abcd", 1, 3, Qt::Key_Backspace, Qt::NoModifier, "\b", unlimited, false, true},
        {QString::fromUtf8("a😀"), 3, 3, Qt::Key_Backspace, Qt::NoModifier, "\b", unlimited, false, true},
        {"a", 1, 1, Qt::Key_Backspace, Qt::NoModifier, "\b", unlimited, false, true},
        {"abc", 3, 3, Qt::Key_Backspace, Qt::ShiftModifier, "\b", unlimited, false, false},
        {"abc", 3, 3, Qt::Key_Backspace, Qt::NoModifier, "\b", unlimited, true, false},
        {"abc", 1, 1, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, false, true},
        {"abc", 3, 3, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, false, false},
        {"abcd", 1, 3, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, false, true},
        {QString::fromUtf8("😀a"), 0, 0, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, false, true},
        {QString::fromUtf8("e\u0301x"), 0, 0, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, false, true},
        {QString::fromUtf8("a👍🏽b"), 1, 1, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, false, true},
        {"abc", 1, 1, Qt::Key_Delete, Qt::ShiftModifier, "\x7f", unlimited, false, false},
        {"abc", 1, 1, Qt::Key_Delete, Qt::NoModifier, "\x7f", unlimited, true, false},
        {"abc", 3, 3, Qt::Key_Tab, Qt::NoModifier, "\t", unlimited, false, false},
    };
    auto place = [](QLineEdit& e, const Case& c) {
        e.setMaxLength(c.max_length);  // (which takes the selection away)
        e.setReadOnly(c.read_only);
        e.setText(c.text);
        if (c.from == c.to) e.setCursorPosition(c.from);
        else e.setSelection(c.from, c.to - c.from);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " + " + c.typed.toStdString());
        QLineEdit plain;
        place(plain, c);
        QKeyEvent theirs(QEvent::KeyPress, c.key, c.mods, c.typed);
        const auto known = view::text_after_typing(plain, theirs);
        QCoreApplication::sendEvent(&plain, &theirs);
        EXPECT_EQ(known.has_value(), c.ahead);
        if (known) {
            EXPECT_EQ(*known, plain.text());
        }

        place(*input, c);
        r.settle();
        const size_t searches = r.engine->searches.size();
        bool posted_first = false;
        auto seen = QObject::connect(input, &QLineEdit::textEdited, [&] { posted_first = !r.bg.tasks.empty(); });
        QKeyEvent ours(QEvent::KeyPress, c.key, c.mods, c.typed);
        QCoreApplication::sendEvent(input, &ours);
        QObject::disconnect(seen);
        r.settle();
        EXPECT_EQ(input->text(), plain.text());
        EXPECT_EQ(r.v->launcher().query(), input->text().toStdString());
        EXPECT_EQ(r.engine->searches.size() - searches, input->text() == c.text ? 0u : 1u);
        EXPECT_EQ(posted_first, c.ahead);
    }
    input->setMaxLength(unlimited);
    input->setReadOnly(false);

    // A keyword typed ahead enters its scope as the field's change does.
    input->clear();
    r.settle();
    QTest::keyClicks(input, "f q");
    r.settle();
    ASSERT_TRUE(r.v->launcher().scope());
    EXPECT_EQ(r.v->launcher().scope()->id, "files");
    EXPECT_EQ(input->text(), "q");
    EXPECT_EQ(r.v->launcher().query(), "q");
    EXPECT_EQ(r.engine->searches.back(), "s:files:q:");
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

// The list's model answers by role and follows the renders with row
// insertions, removals and changes, never a reset.
TEST(LauncherView, ModelRowsByRoleUpdatedInPlace) {
    ViewRig r;
    r.engine->global = [](std::string_view) { return sample(); };
    r.v->launcher().show(true);
    r.settle();
    auto* list = r.v->findChild<QListView*>("results");
    ASSERT_TRUE(list);
    QAbstractItemModel* m = list->model();
    ASSERT_EQ(m->rowCount(), static_cast<int>(r.v->list_model().children.size()));
    // heading "Recent", the strip, heading "Applications", the Safari row, ...
    auto at = [&](int row, int role) { return m->data(m->index(row, 0), role); };
    EXPECT_EQ(at(0, Qt::DisplayRole).toString(), "Recent");
    EXPECT_EQ(at(0, Qt::UserRole + 2).toString(), "heading");
    EXPECT_EQ(at(1, Qt::UserRole + 2).toString(), "recent");
    EXPECT_EQ(at(1, Qt::UserRole + 1).toString(), "recent:clipboard:1\nrecent:snippets:2");
    EXPECT_EQ(at(3, Qt::DisplayRole).toString(), "Safari");
    EXPECT_EQ(at(3, Qt::AccessibleTextRole).toString(), "Safari");
    EXPECT_EQ(at(3, Qt::AccessibleDescriptionRole).toString(), "/Applications/Safari.app");
    EXPECT_EQ(at(3, Qt::UserRole + 1).toString(), "apps:safari");
    EXPECT_FALSE(at(5, Qt::AccessibleDescriptionRole).isValid());  // no subtitle

    int resets = 0, removed = 0;
    std::vector<std::pair<int, int>> inserted, changed;
    QObject::connect(m, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(m, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(m, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a.row(), b.row()); });
    // A refresh with the same results changes no row.
    r.v->launcher().run_query();
    r.settle();
    EXPECT_TRUE(inserted.empty());
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(changed.empty());
    // Only the rows that draw differently are reported: a new subtitle, a new
    // badge, a selection moving within the Recent strip and then out of it.
    r.engine->global = [](std::string_view) {
        auto v = sample();
        v[2].subtitle = "/opt/Safari.app";
        return v;
    };
    r.v->launcher().run_query();
    r.settle();
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{3, 3}}));
    EXPECT_EQ(at(3, Qt::AccessibleDescriptionRole).toString(), "/opt/Safari.app");
    changed.clear();
    r.engine->global = [](std::string_view) {
        auto v = sample();
        v[2].subtitle = "/opt/Safari.app";
        v[3].accessories = {Accessory::badge("Copied", BadgeStyle::Info)};
        return v;
    };
    r.v->launcher().run_query();
    r.settle();
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{5, 5}}));
    changed.clear();
    r.v->launcher().move_selection(1);  // the strip's second tile
    r.settle();
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{1, 1}}));
    changed.clear();
    r.v->launcher().move_selection(1);  // Safari
    r.settle();
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}}));
    EXPECT_TRUE(inserted.empty());
    EXPECT_EQ(removed, 0);
    // One row more at the end: one insertion of one row.
    r.engine->global = [](std::string_view) {
        auto v = sample();
        ResultItem extra("apps:notes", "Notes");
        extra.section = "Emoji";
        v.push_back(extra);
        return v;
    };
    r.v->launcher().run_query();
    r.settle();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0], std::pair(m->rowCount() - 1, m->rowCount() - 1));
    EXPECT_EQ(at(m->rowCount() - 1, Qt::DisplayRole).toString(), "Notes");
    // Fewer results: rows are removed; nothing ever resets the model.
    r.engine->global = [](std::string_view) { return many_rows(2, "x"); };
    r.v->launcher().run_query();
    r.settle();
    EXPECT_GE(removed, 1);
    EXPECT_EQ(m->rowCount(), 2);
    EXPECT_EQ(at(1, Qt::DisplayRole).toString(), "x 1");
    EXPECT_EQ(resets, 0);
}

// The tab strip at its own size in the bar, the empty state's padding, a
// new query starting at the top of the list, rows showing the hover colour.
TEST(LauncherView, TabStripEmptyStateScrollAndHover) {
    ViewRig r;
    r.v->launcher().show(true);
    r.settle();
    auto* empty = r.v->findChild<QLabel*>("empty");
    ASSERT_TRUE(empty && empty->isVisible());
    // 20 on every side of the text: the label spans the list column and has 20 of margins.
    EXPECT_EQ(empty->mapTo(r.v.get(), QPoint(0, 0)), QPoint(0, 60));
    EXPECT_EQ(empty->contentsRect().topLeft(), QPoint(20, 20));
    EXPECT_EQ(empty->width(), 720);

    Scope s;
    s.id = "clipboard";
    s.title = "Clipboard";
    s.tabs = {"All", "Text", "Images", "Files"};
    r.engine->scoped = [](std::string_view, std::string_view, std::string_view) { return many_rows(40, "clip"); };
    r.v->launcher().enter_scope(s, "");
    r.settle();
    auto* tabs = r.v->findChild<QWidget*>("tabs");
    auto* tab0 = r.v->findChild<QLabel*>("filter-0");
    ASSERT_TRUE(tabs && tab0);
    EXPECT_EQ(tab0->height(), 24);
    EXPECT_EQ(tabs->height(), 28);                              // 24 and 2 of padding above and below
    EXPECT_EQ(tabs->geometry().center().y(), QRect(0, 0, 720, 60).center().y());  // centred in the bar
    EXPECT_EQ(tab0->mapTo(r.v.get(), QPoint(0, 0)).y(), 18);
    snapshot(*r.v, "launcher-clipboard-tabs");

    auto* list = r.v->findChild<QListView*>("results");
    ASSERT_TRUE(list);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_GT(list->verticalScrollBar()->value(), 0);
    // A re-search of the same query keeps the place...
    const int kept = list->verticalScrollBar()->value();
    r.v->launcher().run_query();
    r.settle();
    EXPECT_EQ(list->verticalScrollBar()->value(), kept);
    // ... a new query starts at the top.
    r.v->findChild<QLineEdit*>("search-input")->setText("cl");
    r.settle();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);

    // The pointer over a row that is not selected paints the hover colour.
    const auto pal = r.v->palette_now();
    QRect row2 = r.v->list_child_rect(2);
    QPoint inside = list->viewport()->mapFrom(r.v.get(), QPoint(row2.left() + 4, row2.center().y()));
    // Through the window system, as a real pointer: the viewport must track moves without a button.
    QTest::mouseMove(list->viewport(), inside);
    QApplication::processEvents();
    QImage img = snapshot(*r.v, "launcher-hover");
    QImage plain(1, 1, QImage::Format_ARGB32_Premultiplied);
    plain.fill(QColor(120, 130, 150));
    {
        // What the hover colour over the body over the backdrop gives.
        QPainter p(&plain);
        p.fillRect(0, 0, 1, 1, QColor(pal.background.r, pal.background.g, pal.background.b, pal.background.a));
        p.fillRect(0, 0, 1, 1, QColor(pal.hover.r, pal.hover.g, pal.hover.b, pal.hover.a));
    }
    EXPECT_EQ(img.pixelColor(row2.left() + 4, row2.center().y()).rgb(), plain.pixelColor(0, 0).rgb());
    QRect row3 = r.v->list_child_rect(3);
    EXPECT_NE(img.pixelColor(row3.left() + 4, row3.center().y()).rgb(), plain.pixelColor(0, 0).rgb());
}

// Emoji stay visible (and in colour) on the selected row and the selected
// Recent tile; an unknown symbol draws the fallback glyph; the program's own
// icon is an asset drawn as it is.
TEST(LauncherView, IconsOnSelectionFallbackAndAppIcon) {
    ViewRig r;
    r.engine->global = [](std::string_view) {
        ResultItem recent("recent:emoji:1", "grinning face");
        recent.icon = Icon::glyph_text("😀");
        recent.section = "Recent";
        ResultItem row("emoji:grin", "grinning face");
        row.icon = Icon::glyph_text("😀");
        row.section = "Emoji";
        return std::vector<ResultItem>{recent, row};
    };
    r.v->launcher().show(true);
    r.settle();
    const auto pal = r.v->palette_now();
    r.v->launcher().move_selection(1);  // the row
    r.settle();
    QImage img = snapshot(*r.v, "launcher-emoji-row");
    QRect row = r.v->list_child_rect(r.v->list_model().result_rows[1]);
    QRect icon(row.left() + 10, row.center().y() - 14, 28, 28);
    EXPECT_GT(colourful_pixels(img, icon, rgb_of(pal.selection)), 40);  // yellow face on blue
    r.v->launcher().move_selection(-1);  // the Recent tile
    r.settle();
    img = snapshot(*r.v, "launcher-emoji-tile");
    QRect strip = r.v->list_child_rect(r.v->list_model().result_rows[0]);
    QRect tile_icon(strip.left() + 4 + 52 - 22, strip.top() + 8, 44, 44);
    EXPECT_EQ(img.pixelColor(strip.left() + 8, strip.top() + 4).rgb(), rgb_of(pal.selection).rgb());
    EXPECT_GT(colourful_pixels(img, tile_icon, rgb_of(pal.selection)), 100);

    auto paint = [&](const Icon& shown) {
        QImage out(44, 44, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        view::paint_icon(p, QRectF(0, 0, 44, 44), shown, pal);
        p.end();
        return out;
    };
    EXPECT_FALSE(view::has_symbol("no-such-symbol"));
    EXPECT_TRUE(view::has_symbol("circle-dashed"));
    const QImage unknown = paint(Icon::symbol("no-such-symbol", Tint::Gray));
    EXPECT_EQ(unknown, paint(Icon::symbol("circle-dashed", Tint::Gray)));
    QImage tile(44, 44, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(theme::tint_color(Tint::Gray).r, theme::tint_color(Tint::Gray).g,
                          theme::tint_color(Tint::Gray).b));
        p.drawRoundedRect(QRectF(0, 0, 44, 44), 11, 11);
    }
    EXPECT_NE(unknown, tile);  // a glyph on the tile, not an empty tile
    const QImage app = paint(Icon::named("AppIcon"));
    EXPECT_GT(colourful_pixels(app, QRect(0, 0, 44, 44), QColor()), 400);
    EXPECT_EQ(app.pixelColor(22, 2).alpha(), 255);
}

// A page with a badge (the "can't be undone" confirmation) has the header of
// one without: icon, then the title at the same place, the badge under the
// title at its left edge and at its own width.
TEST(LauncherView, DetailHeaderWithBadgeLikeWithout) {
    auto header_of = [](bool with_badge, const char* png) {
        ViewRig r;
        r.engine->global = [with_badge](std::string_view) {
            ResultItem it("system:empty-trash", "Empty Trash");
            it.icon = Icon::symbol("trash", Tint::Red);
            ItemDetail d;
            d.heading = "Empty the Trash?";
            d.icon = it.icon;
            d.blocks = {DetailBlock::body("Every item in the Trash is deleted.")};
            if (with_badge) d.badge = std::pair(std::string("Can’t be undone"), BadgeStyle::Warning);
            it.detail = d;
            return std::vector<ResultItem>{it};
        };
        r.v->launcher().show(true);
        r.v->findChild<QLineEdit*>("search-input")->setText("trash");
        r.settle();
        snapshot(*r.v, png);
        auto* detail = r.v->findChild<QWidget*>("detail");
        EXPECT_TRUE(detail && detail->isVisible());
        std::map<std::string, QRect> out;
        for (auto* l : detail->findChildren<QLabel*>()) {
            QRect g(l->mapTo(detail, QPoint(0, 0)), l->size());
            if (l->text() == "Empty the Trash?") out["title"] = g;
            if (l->text() == "Can’t be undone") {
                out["badge"] = g;
                EXPECT_EQ(l->width(), l->sizeHint().width());
            }
            if (l->pixmap().width() > 0 && l->width() == 40) out["icon"] = g;
            if (l->text().startsWith("Every item")) out["body"] = g;
        }
        return out;
    };
    auto plain = header_of(false, "launcher-detail-plain");
    auto badged = header_of(true, "launcher-detail-badge");
    ASSERT_TRUE(plain.contains("title") && plain.contains("icon") && plain.contains("body"));
    ASSERT_TRUE(badged.contains("title") && badged.contains("badge") && badged.contains("icon"));
    EXPECT_EQ(plain["icon"].topLeft(), QPoint(26, 22));
    EXPECT_EQ(badged["icon"].left(), 26);
    // The icon is centred on the title and badge.
    EXPECT_NEAR(badged["icon"].center().y(), (badged["title"].top() + badged["badge"].bottom()) / 2, 1);
    EXPECT_EQ(badged["title"].left(), plain["title"].left());
    EXPECT_EQ(badged["title"].left(), 26 + 40 + 12);
    EXPECT_EQ(badged["badge"].left(), badged["title"].left());
    EXPECT_EQ(badged["badge"].top(), badged["title"].bottom() + 1 + 4);
    EXPECT_EQ(badged["badge"].height(), 20);
    // The body follows the header 16 below it in both.
    const int plain_header_bottom = std::max(plain["icon"].bottom(), plain["title"].bottom());
    EXPECT_EQ(plain["body"].top(), plain_header_bottom + 1 + 16);
}

// The pane's labels measure on a copy of the document: their hints, heights,
// and so the pane's geometry and pixels, are those of plain labels set up
// the same way, for new texts, texts set again and a new font.
TEST(LauncherView, PaneLabelsMeasureLikePlainLabels) {
    app();
    const QString texts[] = {
        QStringLiteral("Safari"),
        QString(),
        QStringLiteral("Every item in the Trash is deleted at once and cannot be brought back from anywhere afterwards, "
                       "not even by the application that made it."),
        QStringLiteral("中文输入法设置：拼音、双拼和五笔，每一种都可以在这里打开或者关闭，也可以调整候选词的数量。"),
        QStringLiteral("first line\nsecond line\n\nafter an empty one"),
        QStringLiteral("Supercalifragilisticexpialidocious-and-a-word-too-long-for-any-line-of-the-pane"),
        QStringLiteral("<b>Bold</b> and <i>italic</i> rich text that wraps over more than one line of the pane"),
        QStringLiteral("  spaces   around  "),
    };
    struct Font { qreal px; int weight; };
    const Font fonts[] = {{17, 600}, {15, 400}, {12.5, 400}, {20, 400}};
    auto setup = [](QLabel* l, const Font& f) {
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = QApplication::font();
        font.setPixelSize(static_cast<int>(f.px));
        if (f.px != static_cast<int>(f.px)) font.setPointSizeF(f.px * 0.75);
        font.setWeight(QFont::Weight(f.weight));
        l->setFont(font);
        l->setStyleSheet(QStringLiteral("color:#333;"));
    };
    // Two columns of the same labels, one of each kind.
    auto column = [&](bool pane, int width) {
        auto* w = new QWidget;
        w->setAttribute(Qt::WA_DontShowOnScreen);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(16, 12, 16, 12);
        v->setSpacing(6);
        for (size_t i = 0; i < std::size(texts); ++i) {
            QLabel* l = pane ? new view::PaneLabel(texts[i], w) : new QLabel(texts[i], w);
            setup(l, fonts[i % std::size(fonts)]);
            if (pane) view::PaneLabel::lay_out_when_drawn(*l);
            v->addWidget(l);
        }
        w->setFixedWidth(width);
        return w;
    };
    auto labels = [](QWidget* w) { return w->findChildren<QLabel*>(Qt::FindDirectChildrenOnly); };
    auto compare = [&](QWidget* a, QWidget* b, const char* step) {
        SCOPED_TRACE(step);
        for (auto* w : {a, b}) {
            w->layout()->activate();
            w->adjustSize();
            w->show();
            QApplication::processEvents();
        }
        EXPECT_EQ(a->size(), b->size());
        const auto la = labels(a), lb = labels(b);
        ASSERT_EQ(la.size(), lb.size());
        for (qsizetype i = 0; i < la.size(); ++i) {
            SCOPED_TRACE(la[i]->text().toStdString());
            EXPECT_EQ(la[i]->sizeHint(), lb[i]->sizeHint());
            EXPECT_EQ(la[i]->minimumSizeHint(), lb[i]->minimumSizeHint());
            // Widths about where the text's widest line stops breaking too.
            const QMargins m = lb[i]->contentsMargins();
            int widest = 0;
            for (const QString& line : lb[i]->text().split(QLatin1Char('\n')))
                widest = std::max(widest, static_cast<int>(std::ceil(QFontMetricsF(lb[i]->font()).horizontalAdvance(line))));
            const int line_height = static_cast<int>(std::ceil(QFontMetricsF(lb[i]->font()).height()));
            std::vector<int> widths{0, 1, 40, 120, 333, 600, QWIDGETSIZE_MAX};
            for (int d = -3; d <= 3; ++d)
                for (int from : {widest, widest + line_height}) widths.push_back(from + m.left() + m.right() + d);
            for (int width : widths)
                EXPECT_EQ(la[i]->heightForWidth(width), lb[i]->heightForWidth(width)) << width;
            EXPECT_EQ(la[i]->geometry(), lb[i]->geometry());
        }
        EXPECT_EQ(a->grab().toImage(), b->grab().toImage());
    };
    for (int width : {260, 520}) {
        std::unique_ptr<QWidget> pane(column(true, width)), plain(column(false, width));
        compare(pane.get(), plain.get(), "new texts");
        // The same labels given each other's texts, as a pane of the same shape is.
        const auto lp = labels(pane.get()), lq = labels(plain.get());
        for (qsizetype i = 0; i < lp.size(); ++i) {
            const QString t = texts[(i + 3) % std::size(texts)];
            view::PaneLabel::set_text(*lp[i], t);
            lq[i]->setText(t);
        }
        compare(pane.get(), plain.get(), "texts set again");
        // A label given a new text lays its own document out once, where it
        // is drawn; one clicked into first, there, and is drawn as laid out.
        for (qsizetype i = 0; i < lp.size(); ++i) {
            const QString t = texts[(i + 5) % std::size(texts)];
            view::PaneLabel::set_text(*lp[i], t);
            lq[i]->setText(t);
            auto* doc = lp[i]->findChild<QTextDocument*>();
            ASSERT_NE(doc, nullptr);
            int layouts = 0;
            QObject::connect(doc->documentLayout(), &QAbstractTextDocumentLayout::update, lp[i],
                             [&layouts] { ++layouts; });
            if (i % 2) {
                for (QLabel* l : {lp[i], lq[i]}) {
                    QTest::mousePress(l, Qt::LeftButton, {}, QPoint(2, 2));
                    QTest::mouseMove(l, QPoint(l->width() / 2, l->height() - 2));
                    QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(l->width() / 2, l->height() - 2));
                }
            }
            (void)lp[i]->grab();
            EXPECT_EQ(layouts, 1) << t.toStdString();
            QObject::disconnect(doc->documentLayout(), nullptr, lp[i], nullptr);
        }
        compare(pane.get(), plain.get(), "texts set and clicked into");
        for (qsizetype i = 0; i < lp.size(); ++i) {
            setup(lp[i], fonts[(i + 1) % std::size(fonts)]);
            setup(lq[i], fonts[(i + 1) % std::size(fonts)]);
        }
        compare(pane.get(), plain.get(), "new fonts");
    }
}

namespace {

// The panel drawn over a backdrop, after the queued renders and layouts.
QImage drawn(view::LauncherView& v) {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QImage img(v.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(120, 130, 150));
    v.render(&img);
    return img;
}

Scope tabbed_scope() {
    Scope s;
    s.id = "clipboard";
    s.title = "Clipboard";
    s.tabs = {"All", "Text", "Images"};
    return s;
}

// Rows whose panes have one shape and differ in their texts and icons.
std::vector<ResultItem> detailed_rows() {
    auto v = many_rows(3, "app");
    for (size_t i = 0; i < v.size(); ++i) {
        ItemDetail d;
        d.heading = "Application " + std::string(i + 1, 'x');
        d.icon = Icon::symbol(i == 1 ? "calculator" : "globe", i == 1 ? Tint::Orange : Tint::Blue);
        d.blocks = {DetailBlock::body(i == 1 ? "A longer body text that wraps onto a second line in the pane, at least" : "Short")};
        d.rows = {{"Location", "/usr/share/applications/" + std::to_string(i)}, {"Matched By", i ? "Prefix" : "Word"}};
        v[i].detail = d;
    }
    return v;
}

std::vector<ResultItem> changed_detail() {
    auto v = sample();
    ItemDetail d;
    d.heading = "5";
    d.blocks = {DetailBlock::title("5", true), DetailBlock::note("2 + 3")};
    d.rows = {{"Binary", "101"}};
    d.badge = std::pair(std::string("Exact"), BadgeStyle::Info);
    v[3].detail = d;
    return v;
}

// Rows whose panes show a picture (an image file) over their rows.
std::vector<ResultItem> pictured_rows(const std::string& file) {
    auto v = many_rows(3, "pic");
    for (auto& item : v) {
        ItemDetail d;
        d.heading = "Colour";
        d.blocks = {DetailBlock::image(file), DetailBlock::note("A note under the picture")};
        d.rows = {{"Hex", "#FF8800"}};
        item.detail = d;
    }
    return v;
}

// Rows whose panes have another shape than detailed_rows' (no body, a third row).
std::vector<ResultItem> other_shape_rows() {
    auto v = detailed_rows();
    for (auto& item : v) {
        item.detail->blocks.clear();
        item.detail->rows.emplace_back("Kind", "Folder");
    }
    return v;
}

}  // namespace

// A panel that renders change after change draws the pixels of a panel that
// renders the end state once: nothing kept from an earlier render is stale.
TEST(LauncherView, RenderAfterAChangeShowsWhatAFreshRenderShows) {
    app();
    QApplication::setCursorFlashTime(0);  // a steady caret in both panels
    struct Case {
        const char* name;
        std::function<void(ViewRig&)> before;  // the state the long-lived panel is in first
        std::function<void(ViewRig&)> change;  // applied to both panels
    };
    auto results = [](std::function<std::vector<ResultItem>()> make) {
        return [make](ViewRig& r) {
            r.engine->global = [make](std::string_view) { return make(); };
            r.engine->scoped = [make](std::string_view, std::string_view, std::string_view) { return make(); };
            r.v->launcher().run_query();
        };
    };
    auto select = [](int step) { return [step](ViewRig& r) { r.v->launcher().move_selection(step); }; };
    static QTemporaryDir pictures;
    auto picture = [&](const char* name, QSize size, QColor color) {
        QImage img(size, QImage::Format_ARGB32);
        img.fill(color);
        const QString path = pictures.filePath(QLatin1String(name));
        EXPECT_TRUE(img.save(path));
        return path.toStdString();
    };
    const std::string wide = picture("wide.png", {448, 64}, QColor(255, 136, 0)),
                      tall = picture("tall.png", {120, 300}, QColor(20, 90, 200, 160));
    const std::vector<Case> cases = {
        {"new results", results(sample), results([] { return many_rows(6, "n"); })},
        {"fewer results", results([] { return many_rows(30, "n"); }), results([] { return many_rows(2, "m"); })},
        {"selection into the detail row", results(sample), select(3)},
        {"selection between rows", [&](ViewRig& r) { results(sample)(r); r.run_tasks(); select(2)(r); }, select(2)},
        {"pane content changes", [&](ViewRig& r) { results(sample)(r); r.run_tasks(); select(3)(r); },
         [&](ViewRig& r) {
             results(changed_detail)(r);
         }},
        {"pane of the same shape", results(detailed_rows), select(1)},
        {"pane of the same shape back", [&](ViewRig& r) { results(detailed_rows)(r); r.run_tasks(); select(1)(r); },
         select(1)},
        {"picture of another file", results([&] { return pictured_rows(wide); }),
         results([&] { return pictured_rows(tall); })},
        {"picture of a missing file", results([&] { return pictured_rows(wide); }),
         results([&] { return pictured_rows(pictures.filePath("missing.png").toStdString()); })},
        {"empty results", results(sample), results([] { return std::vector<ResultItem>{}; })},
        {"scope entered", results(sample),
         [&](ViewRig& r) {
             results([] { return many_rows(8, "clip"); })(r);
             r.v->launcher().enter_scope(tabbed_scope(), "");
         }},
        {"tab changed", [&](ViewRig& r) {
             r.engine->scoped = [](std::string_view, std::string_view, std::string_view) { return many_rows(8, "clip"); };
             r.v->launcher().enter_scope(tabbed_scope(), "");
         },
         [](ViewRig& r) { r.v->launcher().on_tab_click(2); }},
        {"scope left", [&](ViewRig& r) {
             r.engine->global = [](std::string_view) { return sample(); };
             r.engine->scoped = [](std::string_view, std::string_view, std::string_view) { return many_rows(8, "clip"); };
             r.v->launcher().enter_scope(tabbed_scope(), "");
         },
         [](ViewRig& r) { r.v->launcher().leave_scope(); }},
        {"dark", results(sample), [](ViewRig& r) { r.v->set_dark(true); }},
        {"body alpha", results(sample), [](ViewRig& r) { r.v->set_body(200, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The end state the same way in both, the long-lived panel having
        // rendered its earlier state first.
        QImage a, b;
        size_t shown = 0;
        {
            ViewRig lived;
            lived.v->launcher().show(true);
            c.before(lived);
            lived.settle();
            (void)drawn(*lived.v);
            lived.settle();  // again at the laid-out sizes, as the next keystroke would
            c.change(lived);
            lived.settle();
            a = drawn(*lived.v);
            shown = lived.v->launcher().results().size();
        }
        {
            ViewRig fresh;
            fresh.v->launcher().show(true);
            c.before(fresh);
            fresh.run_tasks();  // the earlier state's searches, never rendered
            c.change(fresh);
            fresh.settle();
            b = drawn(*fresh.v);
            ASSERT_EQ(fresh.v->launcher().results().size(), shown);
        }
        ASSERT_FALSE(a.isNull());
        ASSERT_EQ(a.size(), b.size());
        expect_same_pixels(a, "lived", b, "fresh");
    }
}

// A long list of every kind of child: a Recent strip, headings, rows with
// and without subtitles and accessories. `tag` changes the titles.
std::vector<ResultItem> long_list(size_t n, const std::string& tag) {
    std::vector<ResultItem> out;
    for (int i = 0; i < 3; ++i) {
        ResultItem r("recent:apps:" + std::to_string(i), tag + " recent " + std::to_string(i));
        r.section = "Recent";
        r.icon = Icon::symbol("clock", Tint(i));
        out.push_back(std::move(r));
    }
    for (size_t i = 0; out.size() < n; ++i) {
        ResultItem r("apps:" + std::to_string(i), tag + " 应用 " + std::to_string(i));
        if (i % 2) r.subtitle = "/usr/share/applications/app-" + std::to_string(i) + ".desktop";
        r.section = i < 60 ? "Applications" : i < 130 ? "Files" : "Commands";
        r.icon = Icon::symbol(i % 3 ? "globe" : "file", Tint(i % 9));
        if (i % 4 == 1) r.accessories = {Accessory::plain("App")};
        if (i % 4 == 2) r.accessories = {Accessory::badge("New", BadgeStyle::Info), Accessory::keycaps({"⌘", "1"})};
        out.push_back(std::move(r));
    }
    return out;
}

// A list filled or changed after earlier rows shows, row by row and down to
// its last row, what a panel that only ever drew the end state shows: the
// same rows' pixels, scroll range and position, and the same texts by role.
TEST(LauncherView, AListAfterAFillOrAChangeIsTheListAFreshPanelDraws) {
    app();
    QApplication::setCursorFlashTime(0);  // a steady caret in both panels
    auto with_new_subtitles = [] {
        auto v = long_list(200, "a");
        for (size_t i = 3; i < v.size(); i += 5) v[i].subtitle = "moved " + std::to_string(i);
        return v;
    };
    auto three_more_on_top = [] {
        auto v = long_list(197, "a");
        std::vector<ResultItem> top;
        for (int i = 0; i < 3; ++i) top.emplace_back("apps:top" + std::to_string(i), "top " + std::to_string(i));
        v.insert(v.begin() + 3, top.begin(), top.end());
        return v;
    };
    struct Case {
        const char* name;
        std::function<std::vector<ResultItem>()> before, after;
    };
    const std::vector<Case> cases = {
        {"from no results", [] { return std::vector<ResultItem>{}; }, [] { return long_list(200, "a"); }},
        {"from a few rows", [] { return long_list(5, "a"); }, [] { return long_list(200, "a"); }},
        {"other titles", [] { return long_list(200, "a"); }, [] { return long_list(200, "b"); }},
        {"new subtitles", [] { return long_list(200, "a"); }, with_new_subtitles},
        {"rows inserted", [] { return long_list(200, "a"); }, three_more_on_top},
        {"fewer rows", [] { return long_list(200, "a"); }, [] { return long_list(40, "b"); }},
    };
    auto roles = [](view::LauncherView& v) {
        const QAbstractItemModel* m = v.findChild<QListView*>("results")->model();
        std::vector<std::vector<QVariant>> all;
        for (int row = 0; row < m->rowCount(); ++row) {
            auto& at = all.emplace_back();
            for (int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole), int(Qt::AccessibleDescriptionRole),
                             Qt::UserRole + 1, Qt::UserRole + 2})
                at.push_back(m->data(m->index(row, 0), role));
        }
        return all;
    };
    auto bar = [](view::LauncherView& v) {
        const QScrollBar* b = v.findChild<QListView*>("results")->verticalScrollBar();
        return std::tuple(b->isVisible(), b->minimum(), b->maximum(), b->pageStep(), b->value());
    };
    // Rendered from the event loop, as a keystroke is, the frame goes out
    // before the rows below its sight are made.
    auto check = [&](const Case& c, bool from_loop) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(from_loop ? "rendered from the event loop" : "rendered at once");
        ViewRig lived, fresh;
        lived.engine->global = [&](std::string_view q) { return q == "x" ? c.after() : c.before(); };
        fresh.engine->global = [&](std::string_view) { return c.after(); };
        lived.show_results_for("w");
        (void)drawn(*lived.v);
        if (from_loop) {
            lived.v->findChild<QLineEdit*>("search-input")->setText("x");
            lived.run_tasks();
            QApplication::processEvents();
            ASSERT_FALSE(lived.v->render_pending());
        } else {
            lived.show_results_for("x");
        }
        fresh.show_results_for("x");
        ASSERT_EQ(lived.v->launcher().results().size(), fresh.v->launcher().results().size());
        EXPECT_EQ(roles(*lived.v), roles(*fresh.v));
        // Down through the list one row at a time, compared at the top, where
        // the sight first scrolls, further down and at the last row.
        const size_t n = fresh.v->launcher().results().size();
        for (size_t sel = 0; sel < n; ++sel) {
            if (sel > 0)
                for (ViewRig* r : {&lived, &fresh}) {
                    r->v->launcher().move_selection(1);
                    r->settle();
                }
            if (sel > 12 && sel % 37 != 0 && sel + 1 != n) continue;
            SCOPED_TRACE(sel);
            ASSERT_EQ(bar(*lived.v), bar(*fresh.v));
            // The rows in sight (the search field's caret blinks in the panel
            // that has the focus; the bar is compared by its range above).
            auto rows = [](ViewRig& r) {
                (void)drawn(*r.v);
                return r.v->findChild<QListView*>("results")->viewport()->grab().toImage();
            };
            expect_same_pixels(rows(lived), "lived-list", rows(fresh), "fresh-list");
        }
        EXPECT_GT(std::get<4>(bar(*fresh.v)), 0) << "the last row is brought into sight";
    };
    for (const auto& c : cases)
        for (const bool from_loop : {false, true}) check(c, from_loop);
}

// A row that keeps its kind, id and title across a keystroke stays the
// list's row; whatever else it draws differently (its icon, subtitle,
// accessories, a badge's style, a Recent tile's icon, the selection) is
// drawn anew, as a panel that only ever drew the end state draws it.
TEST(LauncherView, ARowThatKeepsItsIdAndTitleDrawsWhatElseChanged) {
    app();
    QApplication::setCursorFlashTime(0);  // a steady caret in both panels
    struct Case {
        const char* name;
        std::function<void(std::vector<ResultItem>&)> change;  // applied to sample()'s rows
    };
    const std::vector<Case> cases = {
        {"icon", [](auto& v) { v[2].icon = Icon::symbol("folder", Tint::Green); }},
        {"subtitle", [](auto& v) { v[2].subtitle = "/opt/Safari.app"; }},
        {"accessory text", [](auto& v) { v[2].accessories[0] = Accessory::plain("Web"); }},
        {"keycaps", [](auto& v) { v[2].accessories[1] = Accessory::keycaps({"⌥", "T"}); }},
        {"badge style", [](auto& v) { v[3].accessories[0].style = BadgeStyle::Warning; }},
        {"accessory gone", [](auto& v) { v[2].accessories.pop_back(); }},
        {"a Recent tile's icon", [](auto& v) { v[1].icon = Icon::symbol("star", Tint::Red); }},
        // The Recent strip goes: the row under it, kept, becomes the selected one.
        {"selection", [](auto& v) { v.erase(v.begin(), v.begin() + 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = [&] {
            auto v = sample();
            c.change(v);
            return v;
        };
        ViewRig lived, fresh;
        lived.engine->global = [&](std::string_view q) { return q == "x" ? after() : sample(); };
        fresh.engine->global = [&](std::string_view) { return after(); };
        lived.show_results_for("w");
        (void)drawn(*lived.v);
        lived.show_results_for("x");
        fresh.show_results_for("x");
        ASSERT_EQ(lived.v->launcher().results().size(), fresh.v->launcher().results().size());
        auto rows = [](ViewRig& r) {
            (void)drawn(*r.v);
            return r.v->findChild<QListView*>("results")->viewport()->grab().toImage();
        };
        expect_same_pixels(rows(lived), "kept-row-lived", rows(fresh), "kept-row-fresh");
    }
}

// The render that switches the list to list and detail builds the pane at
// its laid-out width: the next render keeps its widgets.
TEST(LauncherView, PaneBuiltOnceWhenTheLayoutSwitches) {
    ViewRig r;
    r.v->launcher().show(true);
    r.engine->global = [](std::string_view) { return many_rows(3, "x"); };
    r.v->launcher().run_query();
    r.settle();
    auto* detail = r.v->findChild<QWidget*>("detail");
    ASSERT_NE(detail, nullptr);
    ASSERT_FALSE(detail->isVisible());
    r.engine->global = [](std::string_view) { return detailed_rows(); };
    r.v->launcher().run_query();
    r.settle();
    ASSERT_TRUE(detail->isVisible());
    std::vector<QPointer<QLabel>> built;
    for (auto* l : detail->findChildren<QLabel*>()) built.emplace_back(l);
    ASSERT_FALSE(built.empty());
    r.settle();
    QApplication::processEvents();
    for (const auto& l : built) EXPECT_FALSE(l.isNull());
    EXPECT_EQ(detail->findChildren<QLabel*>().size(), built.size());
}

// A pane hidden by a list without one, or by a pane of another shape, keeps
// its widgets: the next pane of its shape sets its texts on them and draws
// what a fresh panel draws.
TEST(LauncherView, HiddenPaneComesBackWithTheNextTexts) {
    app();
    QApplication::setCursorFlashTime(0);
    auto renamed = [] {
        auto v = detailed_rows();
        v[0].title = "other 0";
        v[0].detail->heading = "Another application, with a longer name";
        v[0].detail->rows[0].second = "/opt/other/share/applications/other.desktop";
        return v;
    };
    ViewRig lived;
    lived.v->launcher().show(true);
    auto* detail = lived.v->findChild<QWidget*>("detail");
    ASSERT_NE(detail, nullptr);
    auto show = [](ViewRig& r, std::function<std::vector<ResultItem>()> make) {
        r.engine->global = [make](std::string_view) { return make(); };
        r.v->launcher().run_query();
        r.settle();
    };
    show(lived, detailed_rows);
    ASSERT_TRUE(detail->isVisible());
    std::vector<QPointer<QLabel>> built;
    for (auto* l : detail->findChildren<QLabel*>()) built.emplace_back(l);
    ASSERT_FALSE(built.empty());
    // A pane of another shape in between: the first stays built beside it.
    show(lived, other_shape_rows);
    ASSERT_TRUE(detail->isVisible());
    (void)drawn(*lived.v);
    show(lived, [] { return many_rows(4, "plain"); });
    EXPECT_FALSE(detail->isVisible());
    (void)drawn(*lived.v);
    show(lived, renamed);
    ASSERT_TRUE(detail->isVisible());
    for (const auto& l : built) EXPECT_FALSE(l.isNull());
    const QImage a = drawn(*lived.v);

    ViewRig fresh;
    fresh.v->launcher().show(true);
    show(fresh, renamed);
    const QImage b = drawn(*fresh.v);
    ASSERT_EQ(a.size(), b.size());
    const int differ = differing_pixels(a, b);
    EXPECT_EQ(differ, 0);
}

namespace {

// Panels with a detail pane of each kind (an application's, a calculation's
// with its main text and code block, one with a badge, a picture's) and
// Chinese texts, drawn one under another.
QImage panels_of_each_pane() {
    QApplication::setCursorFlashTime(0);  // a steady caret in every process
    static QTemporaryDir pictures;
    const QString wide = pictures.filePath(QStringLiteral("wide.png"));
    QImage swatch(448, 64, QImage::Format_ARGB32);
    swatch.fill(QColor(255, 136, 0));
    EXPECT_TRUE(swatch.save(wide));
    auto chinese = [] {
        auto v = many_rows(4, "文件");
        v[0].title = "微信 WeChat";
        ItemDetail d;
        d.heading = "打开文件夹";
        d.icon = Icon::symbol("folder", Tint::Blue);
        d.blocks = {DetailBlock::body("在文件管理器中打开这个文件夹…")};
        d.rows = {{"位置", "/home/用户/文档"}, {"匹配", "拼音 wenjian"}};
        v[0].detail = d;
        return v;
    };
    const std::vector<std::pair<std::function<std::vector<ResultItem>()>, int>> cases = {
        {detailed_rows, 0},
        {sample, 3},
        {changed_detail, 3},
        {[&] { return pictured_rows(wide.toStdString()); }, 0},
        {chinese, 0},
    };
    QImage all(720, 520 * static_cast<int>(cases.size()), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&all);
    for (size_t i = 0; i < cases.size(); ++i) {
        ViewRig r;
        r.v->launcher().show(true);
        r.engine->global = [make = cases[i].first](std::string_view) { return make(); };
        r.v->launcher().run_query();
        r.settle();
        r.v->launcher().move_selection(cases[i].second);
        r.settle();
        p.drawImage(0, 520 * static_cast<int>(i), drawn(*r.v));
    }
    return all;
}

}  // namespace

// Draws the panels into TOVRA_WARM_UP_CHECK_PNG, after the warm-up when
// TOVRA_WARM_UP_CHECK_WARM is 1; run by WarmUpKeepsTheColdPixels, each way in
// a process of its own.
TEST(LauncherView, DrawsPanelsForTheWarmUpCheck) {
    const QString out = qEnvironmentVariable("TOVRA_WARM_UP_CHECK_PNG");
    if (out.isEmpty()) GTEST_SKIP() << "run by LauncherView.WarmUpKeepsTheColdPixels";
    app();
    if (qEnvironmentVariable("TOVRA_WARM_UP_CHECK_WARM") == QLatin1String("1")) {
        ASSERT_TRUE(view::warm_first_render());
    }
    ASSERT_TRUE(panels_of_each_pane().save(out));
}

// Panels drawn after the warm-up that loads fonts and glyphs ahead have the
// pixels of panels drawn in a process that loaded them as it drew.
TEST(LauncherView, WarmUpKeepsTheColdPixels) {
    app();
    QTemporaryDir dir;
    auto draw = [&](bool warm) {
        const QString png = dir.filePath(warm ? QStringLiteral("warm.png") : QStringLiteral("cold.png"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOVRA_WARM_UP_CHECK_PNG"), png);
        env.insert(QStringLiteral("TOVRA_WARM_UP_CHECK_WARM"), warm ? QStringLiteral("1") : QStringLiteral("0"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/proc/self/exe"),
                    {QStringLiteral("--gtest_filter=LauncherView.DrawsPanelsForTheWarmUpCheck")});
        EXPECT_TRUE(child.waitForFinished(90000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        return QImage(png);
    };
    const QImage cold = draw(false), warm = draw(true);
    ASSERT_FALSE(cold.isNull());
    ASSERT_EQ(cold.size(), warm.size());
    expect_same_pixels(cold, "cold", warm, "warm");
}

namespace {
// The regions a widget was asked to paint.
struct PaintRegions final : QObject {
    QRegion painted;
    int paints = 0;
    bool on = true;  // off while the test draws the panel itself
    bool eventFilter(QObject*, QEvent* e) override {
        if (on && e->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(e)->region();
            ++paints;
        }
        return false;
    }
};
}  // namespace

// Where a widget was each time it (or the part of it that paints) was painted.
namespace {
struct PaintedAt final : QObject {
    QWidget* widget = nullptr;
    std::vector<QRect> at;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) at.push_back(widget->geometry());
        return false;
    }
};
}  // namespace

// A key that empties the list, or brings results after none: the repaint the
// search field asked for as the key was typed draws the widget the render
// shows (the empty state, the list) where the layout puts it, never first
// where it was when last laid out.
TEST(LauncherView, WidgetShownByARenderPaintsOnlyAtItsLaidOutPlace) {
    struct Case {
        const char* name;
        size_t before, after;  // results for "a", then for "ab"
        bool list;             // the list is shown, else the empty state
    };
    for (const Case& c : {Case{"results to none", 3, 0, false}, Case{"none to results", 0, 3, true}}) {
        SCOPED_TRACE(c.name);
        ViewRig r;
        r.engine->global = [c](std::string_view q) { return many_rows(q == "a" ? c.before : c.after, "row"); };
        QListView* list = r.show_results_for("a");
        auto* empty = r.v->findChild<QLabel*>("empty");
        ASSERT_TRUE(list && empty);
        QWidget* shown = c.list ? static_cast<QWidget*>(list) : empty;
        ASSERT_FALSE(shown->isVisible());
        PaintedAt watch;
        watch.widget = shown;
        QWidget* painter = c.list ? list->viewport() : empty;
        painter->installEventFilter(&watch);
        r.v->findChild<QLineEdit*>("search-input")->setText("ab");
        r.run_tasks();  // the results are in: the view renders from the event loop, as it does
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        painter->removeEventFilter(&watch);
        ASSERT_TRUE(shown->isVisible());
        ASSERT_FALSE(watch.at.empty());
        for (const QRect& g : watch.at) EXPECT_EQ(g, shown->geometry());
        // The list column's whole inside, less the list's margins when it shows results.
        EXPECT_EQ(shown->geometry(), shown->parentWidget()->layout()->contentsRect());
        EXPECT_EQ(shown->width(), c.list ? 720 - 16 : 720);
    }
}

namespace {
// The parts of a widget its paint events were for.
struct PaintedRegion final : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};
}  // namespace

// A keystroke repaints only the rows that changed and those from the first
// row that moved down, and every pixel where the panel drawn afresh after it
// differs from the panel before it lies in what was repainted: the screen,
// which keeps the rest from frame to frame, shows the new panel whether rows
// changed in place, moved, went or came.
TEST(LauncherView, AKeystrokeRepaintsOnlyTheRowsThatChange) {
    struct Case {
        const char* name;
        size_t kept;          // rows of "a" kept at the top for "ab"
        size_t before, after;  // rows for "a", then for "ab"
        bool plain_after;     // the rows of "ab" below the kept ones have no subtitle (another height)
    };
    const Case cases[] = {
        {"changed in place below the top", 3, 12, 12, false},
        {"fewer rows, still more than the sight", 2, 30, 20, false},
        {"fewer rows, the list shorter than its sight", 2, 8, 4, false},
        {"more rows of another height", 2, 4, 7, true},
        {"rows in sight kept, those below changed", 12, 30, 30, false},
        {"every row replaced", 0, 8, 6, true},
    };
    for (const Case& c : cases)
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(opaque ? "square opaque body" : "rounded translucent body");
        ViewRig r;
        if (opaque) r.v->set_body(255, true);
        r.engine->global = [c](std::string_view q) {
            if (q == "a") return many_rows(c.before, "old");
            auto rows = many_rows(c.kept, "old");
            auto added = many_rows(c.after - c.kept, "new");
            for (auto& it : added) {
                it.id += "-" + std::to_string(rows.size());
                if (c.plain_after) it.subtitle.clear();
                rows.push_back(std::move(it));
            }
            return rows;
        };
        QListView* list = r.show_results_for("a");
        ASSERT_TRUE(list);
        QWidget* port = list->viewport();
        const QRect at(port->mapTo(r.v.get(), QPoint()), port->size());
        // Where the first row of "ab" that is not one of "a" begins (48 px rows with subtitles).
        const int first_changed = static_cast<int>(c.kept) * 48;
        auto drawn = [&] { return r.v->grab(at).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
        const QImage before = drawn();
        PaintedRegion painted;
        port->installEventFilter(&painted);
        r.v->findChild<QLineEdit*>("search-input")->setText("ab");
        r.run_tasks();  // the results are in: the view renders from the event loop, as it does
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        port->removeEventFilter(&painted);
        ASSERT_EQ(r.v->launcher().results().size(), c.after);
        // What the keystroke's frames left on the screen is the panel painted
        // whole. (The offscreen screen blends a translucent window's frames
        // over what it showed before, so only an opaque one shows a frame as
        // painted.)
        if (opaque) {
            auto on_screen = [&] {
                return r.v->screen()->grabWindow(r.v->winId()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            };
            const QImage frame = on_screen();
            r.v->repaint();
            expect_same_pixels(frame, "keystroke-frame", on_screen(), "whole-frame");
        }
        const QImage after = drawn();
        // The scroll bar neither comes nor goes: the rows keep their width.
        ASSERT_EQ(port->size(), at.size());
        int stale = 0;  // pixels that changed but were not repainted
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                stale += before.pixel(x, y) != after.pixel(x, y) && !painted.region.contains(QPoint(x, y));
        EXPECT_EQ(stale, 0);
        if (first_changed >= port->height()) {
            EXPECT_EQ(before, after);
            EXPECT_TRUE(painted.region.isEmpty()) << "the rows in sight were painted again";
        } else {
            EXPECT_NE(before, after);
            EXPECT_FALSE(painted.region.isEmpty());
            EXPECT_EQ(painted.region.boundingRect().top(), first_changed);
        }
    }
    {
        // The same query searched again with fewer rows: the list scrolled
        // to its end scrolls back as it is laid out, and all of it moves.
        SCOPED_TRACE("a search again that shortens a list scrolled to its end");
        ViewRig r;
        size_t n = 30;
        r.engine->global = [&n](std::string_view) { return many_rows(n, "row"); };
        QListView* list = r.show_results_for("a");
        ASSERT_TRUE(list);
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        const int scrolled = bar->value();
        QWidget* port = list->viewport();
        const QRect at(port->mapTo(r.v.get(), QPoint()), port->size());
        auto drawn = [&] { return r.v->grab(at).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
        const QImage before = drawn();
        PaintedRegion painted;
        port->installEventFilter(&painted);
        n = 12;
        r.v->launcher().run_query();
        r.run_tasks();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        port->removeEventFilter(&painted);
        ASSERT_LT(bar->value(), scrolled);
        ASSERT_EQ(port->size(), at.size());
        const QImage after = drawn();
        int stale = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                stale += before.pixel(x, y) != after.pixel(x, y) && !painted.region.contains(QPoint(x, y));
        EXPECT_NE(before, after);
        EXPECT_EQ(stale, 0);
    }
}

// The render that takes a keystroke's results lays the rows out itself: the
// list's first paint after it draws the rows it keeps, in the same frame as
// the detail pane of the new selection. Left to the list's own zero timer,
// that first paint drew the rows of the keystroke before, beside the new pane.
TEST(LauncherView, FirstPaintAfterTheRenderDrawsTheNewRows) {
    struct Case {
        const char* name;
        size_t before, after;
    };
    for (const Case& c : {Case{"rows added", 3, 7}, Case{"rows removed", 7, 2}, Case{"rows replaced", 5, 5}}) {
        SCOPED_TRACE(c.name);
        ViewRig r;
        r.engine->global = [c](std::string_view q) {
            auto rows = many_rows(q == "a" ? c.before : c.after, q == "a" ? "old" : "new");
            // One result with a detail, so that the split layout and its pane are drawn too.
            if (!rows.empty()) {
                ItemDetail d;
                d.heading = std::string(q);
                d.blocks = {DetailBlock::note("about " + std::string(q))};
                rows[0].detail = d;
            }
            return rows;
        };
        QListView* list = r.show_results_for("a");
        ASSERT_TRUE(list);
        const QImage old_rows = list->viewport()->grab().toImage();
        r.v->findChild<QLineEdit*>("search-input")->setText("ab");
        r.run_tasks();
        ASSERT_EQ(r.v->launcher().results().size(), c.after);
        r.v->render_now();
        const QImage first = list->viewport()->grab().toImage();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        const QImage kept = list->viewport()->grab().toImage();
        EXPECT_NE(kept, old_rows);
        expect_same_pixels(first, "first-paint-after-render", kept, "rows-kept");
    }
}

// A keystroke's render, run from the event loop, paints and flushes the new
// rows before it sets the detail pane's texts when the pane keeps its place
// beside the list; the pane follows at once, and the panel then shows what a
// render of the same state from scratch shows. When the layout switches (the
// pane appears), rows and pane come in one frame.
TEST(LauncherView, RowsReachTheScreenAheadOfThePaneThatKeepsItsPlace) {
    app();
    QApplication::setCursorFlashTime(0);  // a steady caret in both panels
    auto rows_for = [](std::string_view q) {
        auto rows = many_rows(q.size() + 2, std::string(q));
        for (size_t i = 0; i < rows.size(); ++i) {
            ItemDetail d;
            d.heading = "About " + std::string(q);
            d.blocks = {DetailBlock::body(q.size() > 1 ? "A longer body text of " + std::string(q) +
                                                             " that wraps onto a second line in the pane"
                                                       : "Short")};
            d.rows = {{"Query", std::string(q)}};
            if (i == 0 || q != "a") rows[i].detail = d;
        }
        return rows;
    };
    struct Case {
        const char* name;
        const char* before;  // "": nothing typed before
        const char* typed;
        bool pane_follows;  // the rows are painted while the pane still shows the earlier texts
    };
    for (const Case& c : {Case{"pane keeps its place", "a", "ab", true}, Case{"pane appears", "", "ab", false}}) {
        SCOPED_TRACE(c.name);
        ViewRig r;
        r.engine->global = [&](std::string_view q) { return q.empty() ? std::vector<ResultItem>{} : rows_for(q); };
        r.show_results_for(QString::fromLatin1(c.before));
        QListView* list = r.v->findChild<QListView*>("results");
        ASSERT_TRUE(list);
        // What the pane's heading says when the list's rows are painted.
        struct AtRowsPaint : QObject {
            view::LauncherView* v = nullptr;
            std::optional<QString> heading;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint && !heading) {
                    heading = QString();
                    for (auto* l : v->findChild<QWidget*>("detail")->findChildren<QLabel*>())
                        if (l->isVisible() && l->text().startsWith(QLatin1String("About"))) heading = l->text();
                }
                return false;
            }
        } watch;
        watch.v = r.v.get();
        list->viewport()->installEventFilter(&watch);
        r.v->findChild<QLineEdit*>("search-input")->setText(QString::fromLatin1(c.typed));
        r.run_tasks();  // the results applied; their render is queued on the event loop
        ASSERT_TRUE(r.v->render_pending());
        for (int i = 0; i < 3 && r.v->render_pending(); ++i) QApplication::processEvents();
        ASSERT_FALSE(r.v->render_pending());
        list->viewport()->removeEventFilter(&watch);
        ASSERT_TRUE(watch.heading.has_value()) << "the rows were not painted";
        EXPECT_EQ(*watch.heading, c.pane_follows ? QStringLiteral("About a") : QStringLiteral("About ab"));
        const QImage lived = drawn(*r.v);
        ViewRig fresh;
        fresh.engine->global = r.engine->global;
        fresh.show_results_for(QString::fromLatin1(c.typed));
        expect_same_pixels(lived, "pane-followed", drawn(*fresh.v), "pane-fresh");
    }
}

// The list's scroll bar, when only its range or position changes, is
// painted in a frame of its own right after the rows' frame; one that
// appears is painted with the rows, and one that did not change is not
// painted again. (What the screen then holds is checked under X.)
TEST(LauncherView, TheScrollBarFollowsTheRowsFrameWhereItOnlyMoves) {
    app();
    struct Case {
        const char* name;
        size_t before, after;  // rows of the query typed first and of the next
        enum { Follows, WithTheRows, NotPainted } bar;
    };
    for (const Case& c : {Case{"range changes", 30, 50, Case::Follows}, Case{"bar appears", 3, 50, Case::WithTheRows},
                          Case{"same range", 40, 40, Case::NotPainted}}) {
        SCOPED_TRACE(c.name);
        ViewRig r;
        r.engine->global = [c](std::string_view q) {
            return q.empty() ? std::vector<ResultItem>{} : many_rows(q.size() > 1 ? c.after : c.before, std::string(q));
        };
        QListView* list = r.show_results_for("a");
        ASSERT_TRUE(list);
        QScrollBar* bar = list->verticalScrollBar();
        ASSERT_EQ(bar->isVisible(), c.bar != Case::WithTheRows);
        // The frame (the window's update requests so far) each paint came in.
        struct Frames : QObject {
            QObject *window = nullptr, *rows = nullptr, *bar = nullptr;
            int frame = 0;
            std::vector<int> rows_at, bar_at;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (o == window && e->type() == QEvent::UpdateRequest) ++frame;
                if (e->type() == QEvent::Paint && o != window) (o == rows ? rows_at : bar_at).push_back(frame);
                return false;
            }
        } frames;
        frames.window = r.v.get();
        frames.rows = list->viewport();
        frames.bar = bar;
        for (QObject* o : {frames.window, frames.rows, frames.bar}) o->installEventFilter(&frames);
        r.v->findChild<QLineEdit*>("search-input")->setText("ab");
        r.run_tasks();
        ASSERT_TRUE(r.v->render_pending());
        for (int i = 0; i < 3 && r.v->render_pending(); ++i) QApplication::processEvents();
        ASSERT_FALSE(r.v->render_pending());
        for (QObject* o : {frames.window, frames.rows, frames.bar}) o->removeEventFilter(&frames);
        ASSERT_FALSE(frames.rows_at.empty()) << "the rows were not painted";
        EXPECT_TRUE(bar->isVisible());
        switch (c.bar) {
            case Case::Follows:
                ASSERT_EQ(frames.bar_at.size(), 1u);
                EXPECT_EQ(frames.bar_at[0], frames.rows_at[0] + 1) << "the bar is painted in the frame after the rows'";
                break;
            case Case::WithTheRows:
                ASSERT_FALSE(frames.bar_at.empty());
                EXPECT_EQ(frames.bar_at[0], frames.rows_at[0]) << "a bar that appears is painted with the rows";
                break;
            case Case::NotPainted: EXPECT_TRUE(frames.bar_at.empty()) << "a bar that did not change was painted"; break;
        }
    }
}

// A pane whose title and row values hold words longer than the pane is wide
// keeps the panel's width and the pane's share of it: the words are cut at
// the pane's edge, and the row labels keep their width.
TEST(LauncherView, LongWordsInThePaneDoNotWidenThePanel) {
    const std::string long_word = "/tmp/" + std::string(120, 'x') + "/org.example.account-70-6470.desktop";
    auto rows_with = [](std::string heading, std::string value) {
        return [heading, value](std::string_view) {
            auto v = detailed_rows();
            v[0].detail->heading = heading;
            v[0].detail->rows = {{"Location", value}, {"Kind", value}};
            return v;
        };
    };
    QRect pane_short, key_short;
    for (bool long_words : {false, true}) {
        SCOPED_TRACE(long_words ? "long words" : "short words");
        ViewRig r;
        r.engine->global = long_words ? rows_with(long_word, long_word) : rows_with("Weather", "/usr/share/x.desktop");
        ASSERT_TRUE(r.show_results_for("app"));
        QApplication::processEvents();
        auto* pane = r.v->findChild<QWidget*>("detail");
        auto* rows = r.v->findChild<QWidget*>("detail-rows");
        ASSERT_TRUE(pane && rows && pane->isVisible());
        QLabel* key = nullptr;
        for (auto* l : rows->findChildren<QLabel*>())
            if (l->text() == "Location" && l->isVisible()) key = l;
        ASSERT_TRUE(key);
        EXPECT_EQ(r.v->width(), 720);
        EXPECT_LE(r.v->minimumSizeHint().width(), 720);
        EXPECT_LE(pane->geometry().right(), pane->parentWidget()->width() - 1);
        const QRect key_at(key->mapTo(r.v.get(), QPoint(0, 0)), key->size());
        if (!long_words) {
            pane_short = pane->geometry();
            key_short = key_at;
        } else {
            EXPECT_EQ(pane->geometry(), pane_short);
            EXPECT_EQ(key_at.width(), key_short.width());
            EXPECT_EQ(key_at.left(), key_short.left());
        }
    }
}

// Image icons decoded after their rows were drawn repaint the rows showing
// them and no other, and the rows then draw the images.
TEST(LauncherView, ArrivingImagesRepaintOnlyTheirRows) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Large enough that decoding them outlasts the first paint.
    auto image = [&](const char* name, QColor colour) {
        QImage img(3000, 3000, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(img.save(path));
        return path.toStdString();
    };
    const std::string red = image("red.png", Qt::red), green = image("green.png", Qt::green);
    ViewRig r;
    r.engine->global = [&](std::string_view) {
        auto rows = many_rows(5, "row");
        rows[0].icon = Icon::image(red);
        rows[2].icon = Icon::image(green);
        return rows;
    };
    auto* list = r.show_results_for("row");
    ASSERT_TRUE(list);
    PaintRegions watch;
    list->viewport()->installEventFilter(&watch);
    auto pixel_at_icon = [&](size_t row) {
        QImage img(r.v->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        watch.on = false;
        r.v->render(&img);  // no event loop: what the rows draw now
        watch.on = true;
        const QRect rect = r.v->list_child_rect(r.v->list_model().result_rows[row]);
        return img.pixelColor(rect.left() + 10 + 14, rect.center().y());
    };
    ASSERT_NE(pixel_at_icon(0).rgb(), QColor(Qt::red).rgb()) << "decoded before the first paint";
    watch.painted = {};
    watch.paints = 0;
    QElapsedTimer waited;
    waited.start();
    while ((pixel_at_icon(0).rgb() != QColor(Qt::red).rgb() || pixel_at_icon(2).rgb() != QColor(Qt::green).rgb()) &&
           waited.elapsed() < 20000)
        QTest::qWait(20);
    EXPECT_EQ(pixel_at_icon(0).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(pixel_at_icon(2).rgb(), QColor(Qt::green).rgb());
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto row_rect = [&](size_t row) {
        return list->visualRect(list->model()->index(static_cast<int>(r.v->list_model().result_rows[row]), 0));
    };
    const QRegion showing = QRegion(row_rect(0)) + QRegion(row_rect(2));
    EXPECT_GE(watch.paints, 1);
    EXPECT_FALSE(watch.painted.isEmpty());
    EXPECT_TRUE((watch.painted - showing).isEmpty()) << "rows without those images were repainted: " << watch.painted.boundingRect().y() << "+" << watch.painted.boundingRect().height() << " rects " << watch.painted.rectCount() << " showing " << showing.boundingRect().y() << "+" << showing.boundingRect().height() << " paints " << watch.paints;
    list->viewport()->removeEventFilter(&watch);
}

// Image files of the same pixels (the icon cache's files of one file type)
// are kept as one pixmap; other pixels, another size or a file decoded after
// the first was dropped from the cache each get their own, drawn as decoded.
TEST(PaintHelpers, ImagesOfTheSamePixelsShareOnePixmap) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* name, QColor colour, int side) {
        QImage img(side, side, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        for (int y = 4; y < side - 4; ++y)
            for (int x = 4; x < side - 4; ++x) img.setPixelColor(x, y, colour);
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(img.save(path));
        return path;
    };
    const QString a = write("a.png", QColor(200, 10, 10, 180), 32), b = write("b.png", QColor(200, 10, 10, 180), 32),
                  c = write("c.png", QColor(10, 200, 10, 180), 32), d = write("d.png", QColor(200, 10, 10, 180), 40),
                  e = write("e.png", QColor(200, 10, 10, 180), 32);
    auto decoded = [](const QString& file) {
        QElapsedTimer waited;
        waited.start();
        std::optional<QPixmap> pm;
        while (!(pm = view::decoded_image(file, 64)) && waited.elapsed() < 10000) QTest::qWait(5);
        return pm.value_or(QPixmap());
    };
    qint64 first = 0;
    {
        const QPixmap pa = decoded(a), pb = decoded(b), pc = decoded(c), pd = decoded(d);
        ASSERT_FALSE(pa.isNull() || pb.isNull() || pc.isNull() || pd.isNull());
        EXPECT_EQ(pa.cacheKey(), pb.cacheKey());
        EXPECT_NE(pa.cacheKey(), pc.cacheKey());
        EXPECT_NE(pa.cacheKey(), pd.cacheKey());
        EXPECT_EQ(pc.toImage(), QPixmap::fromImage(QImage(c)).toImage());
        EXPECT_EQ(pd.size(), QSize(40, 40));
        EXPECT_EQ(pb.toImage(), QPixmap::fromImage(QImage(b)).toImage());
        // Decoded again while something holds the picture: shared.
        first = pa.cacheKey();
        QPixmapCache::clear();
        EXPECT_EQ(decoded(e).cacheKey(), first);
    }
    // Nothing holds it any more: a new pixmap of those pixels.
    QPixmapCache::clear();
    const QPixmap fresh = decoded(b);
    EXPECT_NE(fresh.cacheKey(), first);
    EXPECT_EQ(fresh.toImage(), QPixmap::fromImage(QImage(b)).toImage());
}

// Each file gets its own picture, whatever its path shares with another's:
// a path one byte longer (of either parity), a non-ASCII name beside its
// ASCII look-alike.
TEST(PaintHelpers, EachImageFileGetsItsOwnPicture) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* names[] = {"i.png", "i.pngx", "jj.png", "jj.pngx", "e.png", "\xc3\xa9.png", "e.pn"};
    std::vector<std::pair<QString, QImage>> files;
    for (size_t i = 0; i < std::size(names); ++i) {
        QImage img(24, 24, QImage::Format_ARGB32);
        img.fill(QColor(static_cast<int>(30 * i), 255 - static_cast<int>(30 * i), 90));
        const QString path = dir.filePath(QString::fromUtf8(names[i]));
        ASSERT_TRUE(img.save(path, "PNG"));
        files.emplace_back(path, img);
    }
    for (const auto& [file, img] : files) {
        QElapsedTimer waited;
        waited.start();
        std::optional<QPixmap> pm;
        while (!(pm = view::decoded_image(file, 64)) && waited.elapsed() < 10000) QTest::qWait(5);
        ASSERT_TRUE(pm.has_value()) << file.toStdString();
        EXPECT_EQ(pm->toImage().convertToFormat(QImage::Format_ARGB32), img) << file.toStdString();
    }
}

// A file's icon drawn as a placeholder while the icon cache renders it is
// drawn once it is rendered, without waiting for another render or paint.
TEST(LauncherView, FileIconRenderedAfterThePaintIsDrawn) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    static util::ThreadPool pool(1, "test-icons");
    icons::IconCache::install_global(std::make_unique<icons::IconCache>(
        [released](const std::string&) -> Result<std::string> {
            released.wait();
            QImage img(128, 128, QImage::Format_ARGB32);
            img.fill(Qt::red);
            return png_bytes(img);
        },
        [path = dir.path().toStdString()]() -> Result<std::filesystem::path> { return std::filesystem::path(path); },
        pool));
    const std::string file = dir.filePath(QStringLiteral("notes.txt")).toStdString();
    ViewRig r;
    r.engine->global = [&](std::string_view) {
        auto rows = many_rows(3, "row");
        rows[1].icon = Icon::file(file);
        return rows;
    };
    auto* list = r.show_results_for("row");
    ASSERT_TRUE(list);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    PaintRegions watch;
    list->viewport()->installEventFilter(&watch);
    auto pixel_at_icon = [&] {
        QImage img(r.v->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        watch.on = false;
        r.v->render(&img);
        watch.on = true;
        const QRect rect = r.v->list_child_rect(r.v->list_model().result_rows[1]);
        return img.pixelColor(rect.left() + 10 + 14, rect.center().y()).rgb();
    };
    release.set_value();
    const QRect row = list->visualRect(list->model()->index(static_cast<int>(r.v->list_model().result_rows[1]), 0));
    QElapsedTimer waited;
    waited.start();
    // Only the event loop runs: the icon must come by itself.
    while (waited.elapsed() < 20000 && (watch.paints < 2 || !watch.painted.contains(row))) QTest::qWait(20);
    EXPECT_TRUE(watch.painted.contains(row));
    EXPECT_EQ(pixel_at_icon(), QColor(Qt::red).rgb());
    list->viewport()->removeEventFilter(&watch);
    icons::IconCache::install_global(nullptr);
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

namespace {

// Threads of Qt's global pool (named so while idle or working) in this process.
int pooled_threads() {
    int n = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)") ++n;
    }
    return n;
}

}  // namespace

// Rounded fills drawn in pieces give the pixels of one drawRoundedRect: on
// whole and fractional pixels, under a translation and a clip, over clear,
// opaque and see-through backgrounds; and leave the painter's pen, brush,
// hints, clip and transformation as they found them (what is drawn after a
// fill, such as a row's title after its selection, draws with them).
TEST(PaintHelpers, RoundedFillMatchesDrawRoundedRect) {
    app();
    struct Shape {
        const char* name;
        QRectF rect;
        qreal radius;
    };
    const std::vector<Shape> shapes = {
        {"row", {8, 4, 540, 44}, 10},
        {"icon tile", {18, 12, 28, 28}, 7},
        {"placeholder", {19.96, 13.96, 24.08, 24.08}, 6.16},
        {"chip at a fractional x", {301.37, 14, 45.2, 20}, 10},
        {"keycap", {250.6, 14, 20, 20}, 5},
        {"panel", {0, 0, 720, 520}, 24},
        {"square panel", {0, 0, 720, 520}, 0},
        {"radius beyond half", {30, 30, 20, 20}, 15},
        {"odd height", {40, 60, 90, 27}, 13.5},
        {"large radius", {10, 100, 300, 200}, 60},
        {"recent tile", {4, 150, 104, 80}, 12},
        {"tile at a quarter pixel", {10.25, 12.75, 28, 28}, 7},
    };
    std::vector<QColor> colours = {QColor(10, 132, 255), QColor(0, 0, 0, 20), QColor(250, 250, 250, 235)};
    // What rows fill with in the light and the dark colours: the selection,
    // the hover, a keycap on the selection.
    for (const bool dark : {false, true}) {
        const auto pal = theme::palette_for(dark ? config::Appearance::Dark : config::Appearance::Light, dark);
        for (const theme::Rgba c : {pal.selection, pal.hover, pal.on_selection.with_alpha_factor(0.22f)})
            colours.push_back(QColor(c.r, c.g, c.b, c.a));
    }
    const std::vector<QColor> backdrops = {Qt::transparent, QColor(120, 130, 150), QColor(40, 200, 90, 128)};
    struct Setting {
        const char* name;
        QPoint offset;
        QRegion clip;
    };
    const std::vector<Setting> settings = {
        {"plain", {}, {}},
        {"translated", {3, 5}, {}},
        {"clipped", {}, QRegion(0, 0, 320, 30) + QRegion(100, 40, 700, 300)},
    };
    QImage want, got;  // drawn by drawRoundedRect and by fill_rounded_rect, at the dpr of the case
    for (const qreal dpr : {1.0, 2.0})
    for (const auto& shape : shapes)
        for (const auto& colour : colours)
            for (const auto& backdrop : backdrops)
                for (const auto& setting : settings) {
                    SCOPED_TRACE(std::string(shape.name) + " / " + setting.name + " / " +
                                 colour.name(QColor::HexArgb).toStdString() + " on " +
                                 backdrop.name(QColor::HexArgb).toStdString() + " at dpr " + std::to_string(dpr));
                    auto draw = [&](bool pieces, QImage& img) {
                        if (img.isNull() || img.devicePixelRatio() != dpr) {
                            img = QImage(static_cast<int>(730 * dpr), static_cast<int>(530 * dpr),
                                         QImage::Format_ARGB32_Premultiplied);
                            img.setDevicePixelRatio(dpr);
                        }
                        img.fill(backdrop);
                        QPainter p(&img);
                        p.setRenderHint(QPainter::Antialiasing);
                        p.setRenderHint(QPainter::SmoothPixmapTransform);
                        if (!setting.clip.isEmpty()) p.setClipRegion(setting.clip);
                        p.translate(setting.offset);
                        p.setPen(QPen(QColor(200, 0, 0), 3));
                        p.setBrush(QBrush(QColor(0, 200, 0), Qt::Dense4Pattern));
                        if (pieces) {
                            const QPen pen = p.pen();
                            const QBrush brush = p.brush();
                            const QPainter::RenderHints hints = p.renderHints();
                            const QRegion clip = p.clipRegion();
                            const QTransform transform = p.worldTransform();
                            view::fill_rounded_rect(p, shape.rect, shape.radius, colour);
                            if (p.pen() != pen || p.brush() != brush || p.renderHints() != hints ||
                                p.clipRegion() != clip || p.worldTransform() != transform)
                                ADD_FAILURE() << "the painter's state changed";
                        } else {
                            p.setPen(Qt::NoPen);
                            p.setBrush(colour);
                            p.drawRoundedRect(shape.rect, shape.radius, shape.radius);
                        }
                    };
                    draw(false, want);
                    draw(true, got);
                    if (want != got) ADD_FAILURE() << differing_pixels(want, got) << " pixels differ";
                }
}

// Past their budget the fills' pictures let the least lately copied go: a
// shape copied between many that come and go (chips of other widths) is
// drawn once, each of the others once, and the pictures stay in budget.
TEST(PaintHelpers, FillPicturesKeepTheShapesInUse) {
    app();
    QImage img(300, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(250, 250, 250));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tile(10, 132, 255), chip(0, 0, 0, 20);
    view::fill_rounded_rect(p, QRectF(10, 10, 28, 28), 7, tile);
    const size_t before = view::fill_pictures_drawn();
    constexpr int kChips = 150;  // about 1.4 MB of pictures
    for (int i = 0; i < kChips; ++i) {
        view::fill_rounded_rect(p, QRectF(50, 60, 40 + i, 20), 10, chip);
        view::fill_rounded_rect(p, QRectF(10, 10, 28, 28), 7, tile);
        ASSERT_LE(view::kept_fill_pictures().bytes, 256 * 1024) << i;
    }
    EXPECT_EQ(view::fill_pictures_drawn() - before, static_cast<size_t>(kChips));
}

// Lines drawn from their kept layouts give the pixels drawText gives: the
// rows' titles and subtitles (left, centred vertically, clipped where the
// line is wider than its rectangle), chips' centred texts, in CJK, emoji,
// right-to-left and combining text, at fractional positions, dpr 1 and 2,
// light and dark; drawn a second time from the kept layout, and for texts
// drawText lays out otherwise.
TEST(PaintHelpers, KeptTextLinesMatchDrawText) {
    app();
    const std::vector<QString> texts = {
        QStringLiteral("Firefox Web Browser"),
        QStringLiteral("Result number 12…"),
        QStringLiteral("  spaces at both ends  "),
        QStringLiteral("微信 操作系统 設定"),
        QStringLiteral("Party 🎉 time 👩‍💻"),
        QStringLiteral("שלום עולם"),
        QStringLiteral("abc مرحبا 123"),
        QStringLiteral("cafe\u0301 office ffi"),
        QStringLiteral("fj/WVAVfff"),
        QStringLiteral("⌘"),
        QStringLiteral("K"),
        QStringLiteral("two\nlines"),
        QStringLiteral("a\ttab"),
        QStringLiteral("long\u009cshort"),
        QStringLiteral("&Save"),
    };
    struct Style {
        int px, weight;
        bool italic = false;
    };
    const std::vector<Style> styles = {{13, 600}, {12, 400}, {12, 500}, {20, 400, true}};
    struct Place {
        const char* name;
        QRectF rect;
        int flags;
    };
    const std::vector<Place> places = {
        {"row title", {48, 4, 420, 36}, Qt::AlignVCenter},
        {"title over subtitle", {48, 6.5, 420, 16.25}, Qt::AlignVCenter},
        {"narrow title", {48.3, 52.7, 37, 19}, Qt::AlignVCenter},
        {"chip", {301.37, 14, 45.2, 20}, Qt::AlignCenter},
        {"narrow chip", {120.6, 80, 9, 20}, Qt::AlignCenter},
        {"tile title", {10, 110, 96, 16}, Qt::AlignCenter},
        {"top left", {5.25, 130.5, 300, 30}, Qt::AlignLeft | Qt::AlignTop},
        {"wrapped", {5, 160, 60, 40}, Qt::AlignLeft | Qt::TextWordWrap},
    };
    struct Colours {
        QColor backdrop, pen;
        QColor right_half = QColor();  // under the right half, where not plain
    };
    const std::vector<Colours> colours = {{Qt::transparent, QColor(29, 29, 31)},
                                          {QColor(236, 236, 236), QColor(0, 0, 0, 140)},
                                          {QColor(10, 132, 255), Qt::white},
                                          {QColor(30, 30, 32, 245), QColor(245, 245, 247)},
                                          {QColor(236, 236, 236), QColor(29, 29, 31), QColor(10, 132, 255)}};
    view::keep_text_lines(true);
    for (const qreal dpr : {1.0, 2.0})
        for (const auto& style : styles)
            for (const auto& colour : colours)
                for (const QPoint offset : {QPoint(), QPoint(3, 5)})
                    for (const auto& text : texts)
                        for (const auto& place : places) {
                            auto draw = [&](bool kept) {
                                QImage img(static_cast<int>(480 * dpr), static_cast<int>(210 * dpr),
                                           QImage::Format_ARGB32_Premultiplied);
                                img.setDevicePixelRatio(dpr);
                                img.fill(colour.backdrop);
                                QPainter p(&img);
                                if (colour.right_half.isValid()) p.fillRect(QRectF(60, 0, 420, 210), colour.right_half);
                                p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                                p.translate(offset);
                                QFont f = QApplication::font();
                                f.setPixelSize(style.px);
                                f.setWeight(static_cast<QFont::Weight>(style.weight));
                                f.setItalic(style.italic);
                                p.setFont(f);
                                p.setPen(colour.pen);
                                if (kept) view::draw_text_line(p, place.rect, place.flags, text);
                                else p.drawText(place.rect, place.flags, text);
                                p.end();
                                return img;
                            };
                            SCOPED_TRACE(text.toStdString() + " / " + place.name + " / " + std::to_string(style.px) +
                                         "px " + std::to_string(style.weight) + " / dpr " + std::to_string(dpr) +
                                         " / " + colour.pen.name(QColor::HexArgb).toStdString() + " on " +
                                         colour.backdrop.name(QColor::HexArgb).toStdString() +
                                         (colour.right_half.isValid() ? " and " + colour.right_half.name().toStdString()
                                                                      : std::string()) +
                                         " / offset " + std::to_string(offset.x()));
                            const QImage want = draw(false);
                            // Laid out and drawn as glyphs, kept from where it was drawn, copied.
                            for (const char* pass : {"laid out", "kept", "copied"}) {
                                const QImage got = draw(true);
                                if (got != want) ADD_FAILURE() << differing_pixels(want, got) << " pixels differ, " << pass;
                            }
                        }
    EXPECT_GT(view::kept_text_lines(), 0u);
    EXPECT_GT(view::kept_text_pictures().pictures, 0u);  // the copies were among what was compared
}

// A font in points is laid out at the dpi of the device it is drawn on: a
// line kept from a device of one dpi is not drawn or measured on another,
// one after the other and back (drawText and elidedText in the painter's
// font are what it must match).
TEST(PaintHelpers, KeptTextLinesFollowTheDevicesDpi) {
    app();
    view::keep_text_lines(false);
    view::keep_text_lines(true);
    const QString text = QStringLiteral("Firefox Web Browser");
    QFont font = QApplication::font();
    font.setPointSizeF(10);
    const auto dots_per_metre = [](int dpi) { return static_cast<int>(std::lround(dpi / 0.0254)); };
    // Fits where the text is laid out at 120 dpi or fewer.
    qreal width = 0;
    {
        QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(dots_per_metre(120));
        img.setDotsPerMeterY(dots_per_metre(120));
        QPainter p(&img);
        p.setFont(font);
        width = QFontMetricsF(p.font()).horizontalAdvance(text) + 0.5;
    }
    for (const int dpi : {96, 192, 96, 120, 144, 120, 192}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        auto draw = [&](bool kept, bool* fits = nullptr, bool* elision_keeps = nullptr) {
            QImage img(400, 60, QImage::Format_ARGB32_Premultiplied);
            img.setDotsPerMeterX(dots_per_metre(dpi));
            img.setDotsPerMeterY(dots_per_metre(dpi));
            img.fill(Qt::white);
            QPainter p(&img);
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            p.setFont(font);
            p.setPen(QColor(29, 29, 31));
            const QRectF rect(8, 6, 380, 48);
            if (kept) {
                *fits = view::text_line_fits(p, text, width);
                *elision_keeps = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, width) == text;
                view::draw_text_line(p, rect, Qt::AlignVCenter, text);
            } else {
                p.drawText(rect, Qt::AlignVCenter, text);
            }
            p.end();
            return img;
        };
        const QImage want = draw(false);
        bool fits = false, elision_keeps = false;
        const QImage got = draw(true, &fits, &elision_keeps);
        if (got != want) ADD_FAILURE() << differing_pixels(want, got) << " pixels differ";
        EXPECT_EQ(fits, elision_keeps);
        EXPECT_EQ(fits, dpi <= 120);
    }
}

// A line's kept picture is drawn again only where it would give the same
// pixels: one drawn over one colour, by one pen, at one offset within the
// device pixel and one dpr is not copied over another colour, for another
// pen or offset, or where what lies under the line is not one colour. Each
// is drawn three times (as glyphs, kept from where it is drawn or from a
// picture of its own where a clip cuts it, copied). The pictures stay within
// their bytes, and a line drawn again after many others is still right.
TEST(PaintHelpers, KeptLinePicturesAreCopiedOnlyWhereTheyGiveTheGlyphsPixels) {
    app();
    view::keep_text_lines(false);  // none kept from earlier tests
    view::keep_text_lines(true);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    struct Draw {
        const char* name;
        QColor backdrop, pen;
        QPointF at;
        qreal dpr = 1;
        QColor under_part = QColor();  // fills the line's left end when valid
        QRegion clip = QRegion();
    };
    const QColor white(255, 255, 255), blue(10, 132, 255), ink(29, 29, 31), glass(30, 30, 32, 245);
    const std::vector<Draw> draws = {
        {"over white", white, ink, {48, 10}},
        {"again", white, ink, {48, 10}},
        {"another row", white, ink, {48, 58}},
        {"over the selection", blue, white, {48, 10}},
        {"over white in white", white, white, {48, 10}},
        {"over glass", glass, white, {48, 10}},
        {"over nothing", Qt::transparent, white, {48, 10}},
        {"a quarter pixel on", white, ink, {48.25, 10}},
        {"half a pixel down", white, ink, {48, 10.5}},
        {"at dpr 2", white, ink, {48, 10}, 2},
        {"at dpr 2, a quarter pixel on", white, ink, {48.25, 10}, 2},
        {"partly over a tile", white, ink, {48, 10}, 1, blue},
        {"clipped", white, ink, {48, 10}, 1, QColor(), QRegion(0, 0, 100, 200)},
        {"clipped, first drawn so", white, QColor(200, 0, 0), {48, 10}, 1, QColor(), QRegion(0, 0, 100, 200)},
        {"over white once more", white, ink, {48, 10}},
    };
    const QString text = QStringLiteral("Firefox Web Browser — AV ffi 微信 🎉");
    auto draw = [&](const Draw& d, bool kept) {
        QImage img(static_cast<int>(400 * d.dpr), static_cast<int>(80 * d.dpr), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(d.dpr);
        img.fill(d.backdrop);
        QPainter p(&img);
        if (d.under_part.isValid()) p.fillRect(QRectF(40, 0, 30, 80), d.under_part);
        if (!d.clip.isEmpty()) p.setClipRegion(d.clip);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(d.pen);
        const QRectF rect(d.at, QSizeF(330, 20));
        if (kept) view::draw_text_line(p, rect, Qt::AlignVCenter, text);
        else p.drawText(rect, Qt::AlignVCenter, text);
        p.end();
        return img;
    };
    size_t pictures = 0;
    for (const Draw& d : draws) {
        SCOPED_TRACE(d.name);
        const QImage want = draw(d, false);
        for (const char* pass : {"first", "second", "third"}) {
            const QImage got = draw(d, true);
            if (got != want) ADD_FAILURE() << differing_pixels(want, got) << " pixels differ, " << pass;
        }
        const size_t now = view::kept_text_pictures().pictures;
        // Only a plain colour under the line makes a picture; each new
        // colour, pen, offset or dpr makes one of its own.
        const bool plain = !d.under_part.isValid();
        const bool seen = std::string_view(d.name) == "again" || std::string_view(d.name) == "another row" ||
                          std::string_view(d.name) == "clipped" || std::string_view(d.name) == "over white once more";
        EXPECT_EQ(now, pictures + (plain && !seen ? 1 : 0));
        pictures = now;
    }
    // Many more lines than the pictures' bytes hold, then the first again.
    for (int i = 0; i < 300; ++i) {
        QImage img(400, 40, QImage::Format_ARGB32_Premultiplied);
        img.fill(white);
        QPainter p(&img);
        p.setFont(font);
        p.setPen(ink);
        const QString title = QStringLiteral("Result number %1 with a title of some length").arg(i);
        view::draw_text_line(p, QRectF(8, 10, 380, 20), Qt::AlignVCenter, title);
        p.fillRect(QRect(0, 0, 400, 40), white);
        view::draw_text_line(p, QRectF(8, 10, 380, 20), Qt::AlignVCenter, title);  // kept the second time
    }
    EXPECT_LE(view::kept_text_pictures().bytes, 512 * 1024);
    EXPECT_GT(view::kept_text_pictures().bytes, 256 * 1024);
    if (draw(draws[0], true) != draw(draws[0], false)) ADD_FAILURE() << "the first line, drawn again, differs";
}

// A text is said to fit a width only where elidedText keeps it whole: at
// widths around its own advance, in steps finer than a 64th of a pixel; it
// fits the wider ones unless it is one that draws through drawText or whose
// length sends it to elidedText to find out.
TEST(PaintHelpers, TextLinesFitWhereElisionKeepsThemWhole) {
    app();
    view::keep_text_lines(true);
    const std::vector<QString> texts = {
        QStringLiteral("Firefox Web Browser"), QStringLiteral("  spaces at both ends  "),
        QStringLiteral("微信 操作系统 設定"),      QStringLiteral("Party 🎉 time 👩‍💻"),
        QStringLiteral("abc مرحبا 123"),         QStringLiteral("cafe\u0301 office ffi"),
        QStringLiteral("&Save"),                 QStringLiteral("x"),
        QStringLiteral("iiiiiiiiiiiiiiiiiiiiiii"), QStringLiteral("two\nlines"),
    };
    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    for (const auto& [px, weight] : {std::pair(13, 600), std::pair(12, 400)}) {
        QFont f = QApplication::font();
        f.setPixelSize(px);
        f.setWeight(static_cast<QFont::Weight>(weight));
        p.setFont(f);
        const QFontMetricsF fm(p.font());
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(px) + "px");
            const qreal advance = fm.horizontalAdvance(text);
            int fitted = 0, whole = 0;
            for (qreal w = std::floor(advance) - 1; w <= advance + 1; w += 1.0 / 128) {
                const bool kept_whole = fm.elidedText(text, Qt::ElideRight, w) == text;
                const bool fits = view::text_line_fits(p, text, w);
                if (fits && !kept_whole) ADD_FAILURE() << "said to fit " << w << " but elided there";
                fitted += fits;
                whole += kept_whole;
            }
            if (text.contains(QLatin1Char('\n')) || text.size() * 0.45 * px > advance + 1) {
                EXPECT_EQ(fitted, 0);
            } else if (text.size() > 1) {
                EXPECT_GT(fitted, 0) << "kept whole at " << whole << " of the widths";
            }
        }
    }
}

// Long texts are cut where elidedText cuts the whole of them: Latin, CJK and
// kana texts of many lengths at the rows' widths and fonts, followed by what
// would change their measure or cut had it come earlier (right-to-left and
// joining letters, combining marks, emoji, bidirectional controls, line
// feeds and tabs, a length variant), texts with those early, and texts of
// narrow characters whose beginning fits; and the same from the cut read
// off the kept line the fit test laid out, among ligatures (office, ffi,
// fl), kerned pairs and spaces at the ends, in texts short enough for it.
TEST(PaintHelpers, LongTextsAreElidedAsTheWholeTextIs) {
    app();
    view::keep_text_lines(true);
    const std::vector<QString> words = {
        QStringLiteral("Firefox"), QStringLiteral("report.pdf"), QStringLiteral("café"), QStringLiteral("naïve"),
        QStringLiteral("微信"),    QStringLiteral("操作系统"),   QStringLiteral("ひらがな"), QStringLiteral("カタカナ"),
        QStringLiteral("AVA"),     QStringLiteral("office"),     QStringLiteral("12:45"),  QStringLiteral("(x)"),
        QStringLiteral("ＡＢＣ"),  QStringLiteral("/home/user"), QStringLiteral("i"),      QStringLiteral("WWW"),
        QStringLiteral("ffi"),     QStringLiteral("fl"),         QStringLiteral("Ty"),     QStringLiteral("To."),
    };
    const std::vector<QString> tails = {
        QString(),
        QStringLiteral(" مرحبا بالعالم"),
        QStringLiteral(" שלום"),
        QStringLiteral(" e\u0301\u0301\u0301"),
        QStringLiteral(" 👩‍💻🎉"),
        QStringLiteral(" \u202eevil\u202c"),
        QStringLiteral("\nnext line\tand a tab"),
        QStringLiteral(" long\u009cshort"),
    };
    std::mt19937 random(7);
    std::vector<QString> texts;
    for (int i = 0; i < 150; ++i) {
        QString text;
        const int count = 5 + static_cast<int>(random() % 60);
        for (int w = 0; w < count; ++w) text += words[random() % words.size()] + QLatin1Char(' ');
        texts.push_back(text + tails[random() % tails.size()]);
        if (i % 6 == 0) texts.push_back(tails[1 + random() % (tails.size() - 1)] + text);  // the tail first
    }
    for (int i = 0; i < 150; ++i) {
        QString text = i % 5 == 0 ? QStringLiteral("  ") : QString();
        const int count = 1 + static_cast<int>(random() % 14);
        for (int w = 0; w < count; ++w) text += words[random() % words.size()] + QLatin1Char(random() % 3 ? ' ' : '-');
        if (i % 4 == 0) text.chop(1);
        texts.push_back(i % 7 == 0 ? text + tails[1 + random() % (tails.size() - 1)] : text);
    }
    texts.push_back(QString(400, QLatin1Char('i')) + QStringLiteral("WWWW"));
    texts.push_back(QString(300, QLatin1Char(' ')) + QStringLiteral("words after spaces"));
    texts.push_back(QStringLiteral("12345 ") + QString(200, QLatin1Char('.')));
    for (const auto& [px, weight] : {std::pair(13, 600), std::pair(12, 400), std::pair(12, 600)}) {
        QFont f = QApplication::font();
        f.setPixelSize(px);
        f.setWeight(static_cast<QFont::Weight>(weight));
        const QFontMetricsF fm(f);
        QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        p.setFont(f);
        for (const qreal width : {0.0, 8.0, 24.0, 96.0, 237.5, 333.33, 420.0, 603.25})
            for (const QString& text : texts) {
                const QString want = fm.elidedText(text, Qt::ElideRight, width);
                // As the rows ask: the fit test first, which keeps the line
                // of a text short enough to be laid out whole.
                const bool fits = view::text_line_fits(p, text, width);
                const std::pair<const char*, QString> got[] = {
                    {"", view::elided_right(fm, text, width)},
                    {" (from its kept line)", view::elided_right(f, fm, text, width, &p)},
                };
                for (const auto& [how, elided] : got)
                    if (elided != want)
                        ADD_FAILURE() << text.toStdString() << " at " << width << " in " << px << "px " << weight
                                      << how << ": '" << elided.toStdString() << "', not '" << want.toStdString()
                                      << "'";
                if (fits && want != text) ADD_FAILURE() << text.toStdString() << " said to fit " << width;
            }
    }
}

// Texts that begin alike (the paths of one folder) are cut as elidedText
// cuts each, whether the cut falls in the shared part, near its end or past
// it, whatever follows it: names, right-to-left and joining letters,
// combining marks, emoji, a tab, a line feed, bidirectional controls and a
// length variant; and a text seen before at another width or font.
TEST(PaintHelpers, TextsThatBeginAlikeAreElidedAsEachIs) {
    app();
    view::keep_text_lines(true);
    const QString folder = QStringLiteral("/home/user/Documents/Projects/launcher/build/share/applications/");
    const std::vector<QString> tails = {
        QStringLiteral("org.example.Editor.desktop"),
        QStringLiteral("org.example.Office-ffi.desktop"),
        QStringLiteral("مرحبا.desktop"),
        QStringLiteral("e\u0301\u0301 combining.desktop"),
        QStringLiteral("👩‍💻 emoji.desktop"),
        QStringLiteral("\ttab.desktop"),
        QStringLiteral("\nnext line"),
        QStringLiteral("\u202eevil\u202c.desktop"),
        QStringLiteral("long\u009cshort"),
        QStringLiteral("微信 操作系统.desktop"),
    };
    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    for (const auto& [px, weight] : {std::pair(12, 400), std::pair(13, 600)}) {
        QFont f = QApplication::font();
        f.setPixelSize(px);
        f.setWeight(static_cast<QFont::Weight>(weight));
        p.setFont(f);
        const QFontMetricsF fm(f);
        for (const qreal width : {60.0, 214.0, 300.0, 380.5, 460.0}) {
            // The folder's beginnings too: texts shorter than a kept cut's
            // beginning and texts that differ within it.
            std::vector<QString> texts;
            for (const QString& tail : tails) texts.push_back(folder + tail);
            for (const qsizetype cut : {20, 40, 55}) {
                texts.push_back(folder.left(cut));
                texts.push_back(folder.left(cut) + QStringLiteral("X") + folder.mid(cut + 1) + tails[0]);
            }
            for (const QString& text : texts) {
                const QString want = fm.elidedText(text, Qt::ElideRight, width);
                const bool fits = view::text_line_fits(p, text, width);
                const QString got = fits ? text : view::elided_right(f, fm, text, width, &p);
                if (got != want)
                    ADD_FAILURE() << text.toStdString() << " at " << width << " in " << px << "px " << weight << ": '"
                                  << got.toStdString() << "', not '" << want.toStdString() << "'";
            }
        }
    }
}

// A symbol's pixmap is drawn once per name, size and colour and found again;
// one the pixmap cache let go is drawn afresh with the same pixels.
TEST(PaintHelpers, SymbolPixmapsAreKeptPerNameSizeAndColour) {
    app();
    const QPixmap first = view::symbol_pixmap("file", 17, Qt::white);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(view::symbol_pixmap("file", 17, Qt::white).cacheKey(), first.cacheKey());
    struct Other {
        const char* name;
        int px;
        QColor colour;
    };
    for (const Other& o : {Other{"folder", 17, Qt::white}, Other{"file", 34, Qt::white},
                           Other{"file", 17, QColor(255, 255, 255, 153)}, Other{"file", 17, Qt::black}}) {
        SCOPED_TRACE(std::string(o.name) + " " + std::to_string(o.px) + " " + o.colour.name(QColor::HexArgb).toStdString());
        const QPixmap other = view::symbol_pixmap(o.name, o.px, o.colour);
        EXPECT_NE(other.cacheKey(), first.cacheKey());
        EXPECT_EQ(other.toImage(), view::render_symbol(o.name, o.px, o.colour).toImage());
    }
    QPixmapCache::clear();
    const QPixmap again = view::symbol_pixmap("file", 17, Qt::white);
    EXPECT_NE(again.cacheKey(), first.cacheKey());
    EXPECT_EQ(again.toImage(), first.toImage());
    EXPECT_EQ(view::symbol_pixmap("file", 17, Qt::white).cacheKey(), again.cacheKey());
}

// The separators, filled as one row of pixels, draw what a one-pixel line
// through the row's middle draws in the widget.
TEST(PaintHelpers, SeparatorRowMatchesALine) {
    for (const QColor& colour : {QColor(0, 0, 0, 26), QColor(255, 255, 255, 20), QColor(60, 60, 67)})
        for (const QColor& backdrop : {QColor(Qt::transparent), QColor(236, 236, 236, 245), QColor(30, 30, 30)}) {
            auto draw = [&](bool row) {
                QImage img(720, 120, QImage::Format_ARGB32_Premultiplied);
                img.fill(backdrop);
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                p.setClipRect(QRect(0, 0, 720, 120));  // the widget's own area
                if (row) {
                    p.fillRect(QRect(0, 59, 720, 1), colour);
                } else {
                    p.setPen(QPen(colour, 1));
                    p.drawLine(QPointF(0, 59.5), QPointF(720, 59.5));
                }
                return img;
            };
            EXPECT_EQ(draw(true), draw(false)) << colour.name(QColor::HexArgb).toStdString() << " on "
                                               << backdrop.name(QColor::HexArgb).toStdString();
        }
}

// The list column's right border, drawn by the column, has the pixels of a
// style sheet's one-pixel border, and the column's contents keep their place.
TEST(PaintHelpers, ColumnBorderMatchesAStyleSheetBorder) {
    app();
    struct Drawn final : QWidget {
        QColor border;
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            view::fill_rounded_rect(p, QRectF(width() - 1, 0, 1, height()), 0, border);
        }
    };
    for (const QColor& colour : {QColor(0, 0, 0, 26), QColor(255, 255, 255, 20)}) {
        auto column = [&](bool sheet) {
            auto w = std::make_unique<Drawn>();
            w->setObjectName("list-column");
            auto* layout = new QVBoxLayout(w.get());
            layout->setContentsMargins(8, 4, 8, 4);
            layout->addWidget(new QListView(w.get()));
            if (sheet) {
                w->setStyleSheet(QStringLiteral("#list-column{border-right:1px solid rgba(%1,%2,%3,%4);}")
                                     .arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF()));
                w->border = Qt::transparent;
            } else {
                w->border = colour;
            }
            w->resize(310, 400);
            w->show();
            QApplication::processEvents();
            QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(QColor(236, 236, 236, 245));
            w->render(&img, {}, {}, QWidget::DrawChildren);
            return std::pair(img, w->findChild<QListView*>()->geometry());
        };
        const auto [want, want_list] = column(true);
        const auto [got, got_list] = column(false);
        EXPECT_EQ(got, want) << colour.name(QColor::HexArgb).toStdString();
        EXPECT_EQ(got_list, want_list);
    }
}

// A paint of the panel and its rows hands no fill to Qt's thread pool (the
// paint would wait for the pool's threads to wake), where one large rounded
// fill does.
TEST(PaintHelpers, PanelPaintStaysOnItsThread) {
    app();
    if (pooled_threads() != 0) GTEST_SKIP() << "the pool has threads already";
    ViewRig r;
    r.engine->global = [](std::string_view) { return sample(); };
    ASSERT_TRUE(r.show_results_for("s"));
    r.v->launcher().move_selection(2);
    r.settle();
    QImage img(r.v->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    r.v->render(&img);
    r.v->repaint();
    EXPECT_EQ(pooled_threads(), 0);
    // The probe sees the pool when a paint does use it.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 100));
    p.drawRoundedRect(QRectF(0, 0, 720, 520), 24, 24);
    p.end();
    EXPECT_GT(pooled_threads(), 0);
}

namespace {

// Until the text icon worker has nothing queued or under way (10 s at most),
// handing its pictures over through the event loop.
void wait_for_text_worker() {
    QElapsedTimer waited;
    waited.start();
    while (view::text_icon_counts().in_flight > 0 && waited.elapsed() < 10000) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// Text icons are drawn once and then copied: the copy has the pixels that
// drawing the text straight onto the row gives, for colour emoji, sequences,
// glyphs that fall back to a text font and plain letters, on selected and
// plain rows, at whole and part-pixel places, at both pixel ratios, and again
// once taken from the cache.
TEST(PaintHelpers, TextIconCopyMatchesDrawnText) {
    app();
    const auto pal = theme::palette_for(config::Appearance::Light, false);
    const auto dark = theme::palette_for(config::Appearance::Dark, true);
    const char* texts[] = {"😀", "🎉", "👩‍💻", "👍🏽", "🇯🇵", "∑", "A", "✓"};
    struct Row {
        QColor backdrop, fill, pen;
    };
    const Row rows[] = {
        {rgb_of(pal.background), rgb_of(pal.selection), rgb_of(pal.on_selection)},
        {rgb_of(pal.background), QColor(Qt::transparent), rgb_of(pal.text)},
        {QColor(Qt::transparent), QColor(Qt::transparent), rgb_of(dark.text)},
    };
    const QRectF places[] = {QRectF(10, 8, 28, 28), QRectF(10.5, 7.25, 28, 28), QRectF(4, 4, 44, 44)};
    auto row = [&](const Row& rw, qreal dpr, const QRectF& at, const char* text, bool direct) {
        QImage img(QSize(120, 60) * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(rw.backdrop);
        QPainter p(&img);
        p.translate(3, 2);  // the row's place in the list
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        view::fill_rounded_rect(p, QRectF(0, 0, 110, 54), 10, rw.fill);
        if (direct) {
            // How the icon used to be drawn.
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            QFont f = p.font();
            QStringList families{QStringLiteral("Noto Color Emoji")};
            for (const QString& family : f.families().isEmpty() ? QStringList{f.family()} : f.families())
                if (!families.contains(family)) families << family;
            f.setFamilies(families);
            f.setPixelSize(static_cast<int>(std::lround(0.82 * at.width())));
            p.setFont(f);
            p.setPen(rw.pen);
            p.drawText(at, Qt::AlignCenter, QString::fromUtf8(text));
            p.restore();
        } else {
            view::paint_icon(p, at, Icon::glyph_text(text), pal, rw.pen);
        }
        p.end();
        return img;
    };
    for (qreal dpr : {1.0, 2.0})
        for (const QRectF& at : places)
            for (const char* text : texts)
                for (int pass = 0; pass < 2; ++pass)
                    for (const Row& rw : rows) {
                        const QImage want = row(rw, dpr, at, text, true);
                        EXPECT_EQ(row(rw, dpr, at, text, false), want)
                            << text << " at dpr " << dpr << " x " << at.x() << " pen " << rw.pen.name().toStdString()
                            << " pass " << pass;
                    }
    // Drawn ahead on the workers (whole-pixel places: where rows put icons),
    // all of a screenful at once: the paints take those pictures, drawing
    // none themselves, and lay down the same pixels.
    // (Larger glyphs are drawn as outlines, by the paint itself.)
    for (const auto& [dpr, at] : {std::pair(1.0, places[0]), std::pair(2.0, places[0]), std::pair(1.0, places[2])})
            for (const Row& rw : rows) {
                QPixmapCache::clear();
                for (const char* text : texts)
                    view::warm_icon(Icon::glyph_text(text), at.width(), dpr, QFont(), rw.pen);
                EXPECT_EQ(view::text_icon_counts().in_flight, std::size(texts));
                const size_t drawn = view::text_icon_counts().drawn_in_paint;
                wait_for_text_worker();
                ASSERT_EQ(view::text_icon_counts().in_flight, 0u);
                for (const char* text : texts)
                    EXPECT_EQ(row(rw, dpr, at, text, false), row(rw, dpr, at, text, true))
                        << text << " drawn ahead, at dpr " << dpr << " side " << at.width() << " pen "
                        << rw.pen.name().toStdString();
                EXPECT_EQ(view::text_icon_counts().drawn_in_paint, drawn);
            }
    // Painted at once, while the worker is still at them: each picture is
    // drawn once, by the paint that comes to it first or by the worker, and
    // the rows have the pixels of the text drawn in place; painting again
    // draws nothing.
    for (const Row& rw : rows) {
        QPixmapCache::clear();
        const view::TextIconCounts before = view::text_icon_counts();
        // Queued from the last row up, as the list queues them, and painted
        // from the first down.
        for (size_t i = std::size(texts); i-- > 0;)
            view::warm_icon(Icon::glyph_text(texts[i]), 28, 1.0, QFont(), rw.pen);
        std::vector<QImage> painted;
        for (const char* text : texts) painted.push_back(row(rw, 1.0, places[0], text, false));
        wait_for_text_worker();
        const view::TextIconCounts after = view::text_icon_counts();
        ASSERT_EQ(after.in_flight, 0u);
        EXPECT_EQ(after.drawn_in_paint - before.drawn_in_paint + after.drawn_ahead - before.drawn_ahead,
                  std::size(texts));
        for (size_t i = 0; i < std::size(texts); ++i)
            EXPECT_EQ(painted[i], row(rw, 1.0, places[0], texts[i], true)) << texts[i] << " painted while queued";
        for (const char* text : texts) (void)row(rw, 1.0, places[0], text, false);
        EXPECT_EQ(view::text_icon_counts().drawn_in_paint, after.drawn_in_paint);
        EXPECT_EQ(view::text_icon_counts().drawn_ahead, after.drawn_ahead);
    }
}

// Icons copied from their kept pixels are the pixels paint_icon draws
// afresh: each kind (a symbol on its tile, a Lucide name and the program's
// own asset, an image file clipped round, a file's icon and its
// placeholder, emoji) over a row, the selection, glass, nothing and a
// backdrop split under the icon, at dpr 1 and 2, at whole and fractional
// places and in another row, each drawn four times (noted, kept, copied,
// copied again) among the others.
TEST(PaintHelpers, KeptIconPicturesMatchTheIconsDrawnAfresh) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Soft colours and alpha, not square: scaled, stretched and clipped.
    QImage art(90, 70, QImage::Format_ARGB32);
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x)
            art.setPixelColor(x, y, QColor::fromHsv((x * 4 + y) % 360, 200, 230, 80 + (x + y) % 176));
    const QString image = dir.filePath(QStringLiteral("art.png"));
    ASSERT_TRUE(art.save(image));
    static util::ThreadPool pool(1, "test-file-icons");
    icons::IconCache::install_global(std::make_unique<icons::IconCache>(
        [](const std::string& path) -> Result<std::string> {
            if (path.ends_with(".broken")) return fail("no icon");
            QImage img(128, 128, QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            QPainter q(&img);
            q.setRenderHint(QPainter::Antialiasing);
            q.setBrush(QColor(220, 60, 40, 200));
            q.drawEllipse(QRectF(10, 14, 100, 96));
            q.end();
            return png_bytes(img);
        },
        [path = dir.path().toStdString()]() -> Result<std::filesystem::path> { return std::filesystem::path(path); },
        pool));
    const std::string file = dir.filePath(QStringLiteral("notes.txt")).toStdString();
    const std::string broken = dir.filePath(QStringLiteral("notes.broken")).toStdString();
    QElapsedTimer waited;
    waited.start();
    std::optional<std::filesystem::path> png;
    while (!(png = icons::IconCache::global()->cached_icon(file)) && waited.elapsed() < 10000) QTest::qWait(5);
    ASSERT_TRUE(png.has_value());
    while (icons::IconCache::global()->state(broken) != icons::IconCache::State::Failed && waited.elapsed() < 10000) {
        (void)icons::IconCache::global()->cached_icon(broken);
        QTest::qWait(5);
    }
    ASSERT_EQ(icons::IconCache::global()->state(broken), icons::IconCache::State::Failed);

    const auto pal = theme::palette_for(config::Appearance::Light, false);
    const std::vector<Icon> kinds = {Icon::symbol("globe", Tint::Blue),   Icon::symbol("calculator", Tint::Orange),
                                     Icon::named("AppIcon"),              Icon::named("clipboard"),
                                     Icon::image(image.toStdString()),    Icon::file(file),
                                     Icon::file(broken),                  Icon::glyph_text("😀"),
                                     Icon::glyph_text("✓")};
    struct Under {
        const char* name;
        QColor backdrop, fill, pen;
        QColor split = QColor();  // the left part of the image, where valid
    };
    const std::vector<Under> unders = {
        {"row", rgb_of(pal.background), Qt::transparent, rgb_of(pal.text)},
        {"selection", rgb_of(pal.background), rgb_of(pal.selection), rgb_of(pal.on_selection)},
        {"glass", QColor(30, 30, 32, 245), Qt::transparent, Qt::white},
        {"nothing", Qt::transparent, Qt::transparent, rgb_of(pal.text)},
        {"split", rgb_of(pal.background), Qt::transparent, rgb_of(pal.text), rgb_of(pal.hover)},
    };
    const std::vector<QRectF> places = {QRectF(10, 8, 28, 28), QRectF(10, 52, 28, 28), QRectF(10.25, 96.5, 28, 28),
                                        QRectF(60, 4, 44, 44), QRectF(70.5, 60.75, 16, 16)};
    for (const qreal dpr : {1.0, 2.0}) {
        // Decoded first: a paint draws an image once it is there.
        for (const qreal side : {16.0, 28.0, 44.0}) {
            const int px = static_cast<int>(std::ceil(side * dpr));
            for (const QString& f : {image, QString::fromStdString(png->string())})
                while (!view::decoded_image(f, px) && waited.elapsed() < 20000) QTest::qWait(5);
        }
        struct Case {
            const Icon* icon;
            const Under* under;
            QRectF at;
            QRect around;  // its device pixels and a margin
            QImage want;
        };
        auto draw = [&](const Case& c) {
            QImage img(QSize(120, 130) * dpr, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(c.under->backdrop);
            QPainter p(&img);
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            if (c.under->split.isValid()) p.fillRect(QRectF(0, 0, 22, 130), c.under->split);
            p.translate(3, 0);  // the row's place in the list
            view::fill_rounded_rect(p, QRectF(0, 0, 112, 128), 10, c.under->fill);
            view::paint_icon(p, c.at, *c.icon, pal, c.under->pen);
            p.end();
            return img.copy(c.around);
        };
        std::vector<Case> cases;
        view::keep_icon_pictures(false);  // as drawn before
        for (const Icon& icon : kinds)
            for (const Under& under : unders)
                for (const QRectF& at : places) {
                    Case c{&icon, &under, at, QRectF(at.translated(3, 0).topLeft() * dpr, at.size() * dpr)
                                                  .toAlignedRect()
                                                  .adjusted(-10, -10, 10, 10),
                           QImage()};
                    c.want = draw(c);
                    cases.push_back(std::move(c));
                }
        view::keep_icon_pictures(true);
        for (const char* pass : {"noted", "kept", "copied", "copied again"})
            for (const Case& c : cases) {
                const QImage got = draw(c);
                if (got != c.want)
                    ADD_FAILURE() << differing_pixels(got, c.want) << " pixels differ: " << c.icon->text << " over "
                                  << c.under->name << " at " << c.at.x() << "," << c.at.y() << " side "
                                  << c.at.width() << " dpr " << dpr << ", " << pass;
            }
        EXPECT_GT(view::kept_icon_pictures().pictures, 0u);  // the copies were among what was compared
        EXPECT_LE(view::kept_icon_pictures().bytes, 128 * 1024);
    }
    // Under a split backdrop an icon is drawn and kept nowhere; where it
    // is over one colour, kept once and copied.
    view::keep_icon_pictures(false);
    view::keep_icon_pictures(true);
    auto paint_over = [&](bool split) {
        QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(rgb_of(pal.background));
        QPainter p(&img);
        if (split) p.fillRect(QRect(0, 0, 20, 60), rgb_of(pal.hover));
        view::paint_icon(p, QRectF(10, 10, 28, 28), kinds[0], pal);
    };
    for (int i = 0; i < 4; ++i) paint_over(true);
    EXPECT_EQ(view::kept_icon_pictures().pictures, 0u);
    for (int i = 0; i < 4; ++i) paint_over(false);
    EXPECT_EQ(view::kept_icon_pictures().pictures, 1u);
    // Many more icons than the pictures' bytes hold (every glyph size a new
    // one), then the first again: still its own pixels.
    for (int px = 12; px < 140; ++px)
        for (int i = 0; i < 2; ++i) {
            QImage img(160, 160, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::white);
            QPainter p(&img);
            view::paint_icon(p, QRectF(4, 4, px, px), kinds[1], pal);
        }
    EXPECT_LE(view::kept_icon_pictures().bytes, 128 * 1024);
    EXPECT_GT(view::kept_icon_pictures().bytes, 64 * 1024);
    icons::IconCache::install_global(nullptr);
}

namespace {

int threads_named(const char* name) {
    int n = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) ++n;
    }
    return n;
}

}  // namespace

// The thread that draws text icons ahead ends once it has had nothing to
// draw for a while, taking its font engines with it; the next picture to
// draw starts it again, with the same pixels.
TEST(PaintHelpers, TheTextIconThreadEndsWhenIdleAndComesBack) {
    app();
    const auto pal = theme::palette_for(config::Appearance::Light, false);
    const QColor pen = rgb_of(pal.text);
    auto drawn_ahead = [&](const char* text) {
        const size_t before = view::text_icon_counts().drawn_ahead;
        view::warm_icon(Icon::glyph_text(text), 28, 1.0, QFont(), pen);
        wait_for_text_worker();
        return view::text_icon_counts().drawn_ahead == before + 1;
    };
    auto ended = [] {
        QElapsedTimer waited;
        waited.start();
        while (threads_named("tovra-icon-text") > 0 && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return threads_named("tovra-icon-text") == 0;
    };
    QPixmapCache::clear();
    ASSERT_TRUE(drawn_ahead("🦊"));
    EXPECT_TRUE(ended()) << "the text-icon thread stayed";
    ASSERT_TRUE(drawn_ahead("🍣"));
    QImage a(QSize(40, 40), QImage::Format_ARGB32_Premultiplied), b = a;
    a.fill(Qt::white);
    b.fill(Qt::white);
    {
        QPainter p(&a);
        view::paint_icon(p, QRectF(4, 4, 28, 28), Icon::glyph_text("🍣"), pal, pen);
    }
    QPixmapCache::clear();
    {
        QPainter p(&b);
        view::paint_icon(p, QRectF(4, 4, 28, 28), Icon::glyph_text("🍣"), pal, pen);
    }
    EXPECT_EQ(a, b) << "the picture drawn by the new thread differs from one drawn in the paint";
    EXPECT_TRUE(ended());
}

// The list draws its emoji icons ahead for the rows it is about to show,
// as its rows paint them (font, colour of plain and selected rows): showing
// them draws no picture on the painting thread, and gives the pixels of
// pictures drawn there.
TEST(LauncherView, EmojiRowsDrawnAheadPaintAsDrawnInPlace) {
    ViewRig r;
    r.engine->global = [](std::string_view q) {
        if (q != "face") return many_rows(20, "app");
        std::vector<ResultItem> out;
        const char* emoji[] = {"😀", "🎉", "👩‍💻", "👍🏽", "🇯🇵", "✓", "🦊", "🍣"};
        for (const char* e : emoji) {
            ResultItem it(std::string("emoji:") + e, std::string("face ") + e);
            it.section = "Emoji";
            it.icon = Icon::glyph_text(e);
            out.push_back(std::move(it));
        }
        return out;
    };
    ASSERT_NE(r.show_results_for("app"), nullptr);  // the list laid out and painted
    QPixmapCache::clear();
    const size_t drawn = view::text_icon_counts().drawn_in_paint;
    r.v->findChild<QLineEdit*>("search-input")->setText("face");
    r.run_tasks();
    r.v->render_now();  // the rows built, their icons queued; nothing painted yet
    const view::TextIconCounts queued = view::text_icon_counts();
    QElapsedTimer waited;
    waited.start();
    while (view::text_icon_counts().drawn_ahead < queued.drawn_ahead + queued.in_flight && waited.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QApplication::processEvents();  // the list lays out and paints its rows
    auto* list = r.v->findChild<QListView*>("results");
    ASSERT_NE(list, nullptr);
    const QImage ahead = list->viewport()->grab().toImage();
    EXPECT_EQ(view::text_icon_counts().drawn_in_paint, drawn);
    QPixmapCache::clear();  // the paint draws each picture itself now
    const QImage in_place = list->viewport()->grab().toImage();
    EXPECT_GE(view::text_icon_counts().drawn_in_paint, drawn + 8);
    EXPECT_EQ(ahead, in_place);
    EXPECT_GT(colourful_pixels(ahead, ahead.rect(), QColor()), 400);
}

// Each form shows its own tool's fields, however the user gets there: Tab
// from the list, a link, Escape and back, another scope in between. Return
// sends what the form shows.
TEST(LauncherView, EachFormShowsItsOwnFields) {
    ViewRig r;
    struct Tool {
        std::string id, title;
        std::vector<ItemFormField> fields;
    };
    auto field = [](std::string id, std::string def, ItemFieldKind kind = ItemFieldKind::text("")) {
        return ItemFormField{id, id, std::move(def), std::move(kind), false};
    };
    const std::vector<Tool> tools = {
        {"mcp:peer/get-sum", "Get Sum", {field("a", "1"), field("b", "2")}},
        {"mcp:peer/echo", "Echo Tool", {field("message", "", ItemFieldKind::text("", true))}},
        {"mcp:peer/pick", "Pick", {field("mode", "slow", ItemFieldKind::select({{"Fast", "fast"}, {"Slow", "slow"}})),
                                   field("note", "hi")}},
    };
    auto sent = std::make_shared<std::vector<FormValues>>();
    auto form_item = [&](const Tool& t) {
        ResultItem it(t.id, t.title);
        it.form = t.fields;
        it.handler = ItemHandler([sent](const FormValues& v) -> Result<Outcome> {
            sent->push_back(v);
            return Outcome::make_text("ran");
        });
        return it;
    };
    auto entry_item = [&](const Tool& t) {
        ResultItem it(t.id, t.title);
        it.scope = t.id;
        return it;
    };
    for (const auto& t : tools) {
        Scope s;
        s.id = t.id;
        s.title = t.title;
        r.engine->scopes.push_back(s);
    }
    Scope other;
    other.id = "devtools";
    other.title = "Dev";
    r.engine->scopes.push_back(other);
    r.engine->global = [&](std::string_view q) {
        std::vector<ResultItem> v;
        for (const auto& t : tools)
            if (t.title == q) v.push_back(entry_item(t));
        return v;
    };
    r.engine->scoped = [&](std::string_view id, std::string_view, std::string_view) {
        std::vector<ResultItem> v;
        for (const auto& t : tools)
            if (t.id == id) v.push_back(form_item(t));
        if (id == "devtools") v.push_back(item("devtools:uuid", "UUID"));
        return v;
    };
    const std::map<std::string, std::string> drawn = {
        {"mcp:peer/get-sum", R"([("a", input "1"), ("b", input "2")])"},
        {"mcp:peer/echo", R"([("message", text "")])"},
        {"mcp:peer/pick", R"([("mode", select "Slow"), ("note", input "hi")])"},
    };
    struct Step {
        const char* how;
        size_t tool;
    } steps[] = {{"tab", 0}, {"tab", 1}, {"link", 2}, {"tab", 0}, {"other scope", 1},
                 {"link", 0}, {"tab", 2}, {"other scope", 2}, {"tab", 1}};
    r.v->launcher().show(true);
    r.settle();
    for (const auto& st : steps) {
        const Tool& t = tools[st.tool];
        SCOPED_TRACE(std::string(st.how) + " to " + t.title);
        auto& l = r.v->launcher();
        if (std::string(st.how) == "link") {
            l.open_scope_from_link(t.id, "");
        } else {
            if (std::string(st.how) == "other scope") {
                l.open_scope("devtools", "");
                r.settle();
                EXPECT_EQ(r.v->drawn_form(), "");
                l.leave_scope();
            }
            l.set_query_text(t.title);
            r.settle();
            KeyPress tab;
            tab.key = "tab";
            ASSERT_TRUE(l.on_key(tab));
        }
        r.settle();
        ASSERT_TRUE(l.scope() && l.scope()->id == t.id);
        EXPECT_EQ(r.v->drawn_form(), drawn.at(t.id));
        // Return sends the values the form shows, keyed by its own fields.
        const size_t before = sent->size();
        KeyPress enter;
        enter.key = "enter";
        l.on_key(enter);
        r.settle();
        ASSERT_EQ(sent->size(), before + 1);
        FormValues want;
        for (const auto& f : t.fields) want[f.id] = f.default_value;
        EXPECT_EQ(sent->back(), want);
        // Escape closes the page, a second one leaves the scope.
        KeyPress esc;
        esc.key = "escape";
        l.on_key(esc);
        l.on_key(esc);
        r.settle();
        EXPECT_FALSE(l.scope());
    }
}
