// The settings window on the offscreen platform: one window, pages, search,
// the keyboard, the Dock bookkeeping, the page controls' effects in
// config.json, the recorder's suspension, and a PNG of every page.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QImage>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "config/web_search.hpp"
#include "engine/engine.hpp"
#include "hotkey/registry.hpp"
#include "launcher/view/paint.hpp"
#include "platform/sim/sim.hpp"
#include "providers/snippets/provider.hpp"
#include "settings/hotkey.hpp"
#include "platform/keychain.hpp"
#include "settings/pages/models.hpp"
#include "settings/pages/snippets.hpp"
#include "settings/page.hpp"
#include "settings/plugins_pane/pane.hpp"
#include "settings/ports.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings;
namespace fs = std::filesystem;

namespace {

class ScopedProvider : public Provider {
public:
    ScopedProvider(std::string id, std::vector<std::string> keywords) : id_(std::move(id)), keywords_(std::move(keywords)) {}
    std::string_view id() const override { return id_; }
    std::vector<ResultItem> query(std::string_view, std::stop_token = {}) override { return {}; }
    std::optional<Scope> scope() override {
        // Without keywords there is no scope at all, which is how a row comes to have no default
        // prefix ("apps" below).
        if (keywords_.empty()) return std::nullopt;
        Scope s;
        s.id = id_;
        s.keywords = keywords_;
        return s;
    }

private:
    std::string id_;
    std::vector<std::string> keywords_;
};

// Builds the process's one QApplication and publishes the engine together, on first use, so that
// both exist before a settings window is drawn. argc, argv and the name are static because Qt
// keeps referring to them after the constructor returns.
QApplication& app() {
    static QApplication* a = [] {
        // Has to come before the constructor, which picks the platform plugin from it.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        auto* q = new QApplication(argc, argv);
        // The order matters: tests reach the rows by index, 0 for clipboard, 1 for apps and 2 for
        // snippets. The blank first keyword of snippets checks that a prefix is taken from the
        // first keyword with any text.
        std::vector<ProviderPtr> providers{std::make_shared<ScopedProvider>("clipboard", std::vector<std::string>{"cb "}),
                                           std::make_shared<ScopedProvider>("apps", std::vector<std::string>{}),
                                           std::make_shared<ScopedProvider>("snippets", std::vector<std::string>{"  ", "sn "})};
        engine::EngineGlobal::publish(engine::Engine(providers));
        return q;
    }();
    return *a;
}

// Lets queued work, such as a redraw asked for by a click, take place before a test looks at the
// result. The number of rounds is fixed, so timers that keep firing cannot hold a test here.
void pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Reads what really reached the disk, apart from the config held in memory. If the file doesn't
// exist the result is an empty string.
std::string config_text() {
    std::ifstream in(*config::data_dir() / "config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives a test the default config, English texts and no saved config or snippets, and closes the
// settings window after it. Tests change the global config store and a global window, so without
// both halves one test's outcome would depend on the one before.
struct Fixture : ::testing::Test {
    void SetUp() override {
        // First, since no widget can be made before the QApplication exists.
        app();
        config::set_thread_ui_language(1);
        // Resets the config in memory; the files go separately below. Both are needed: one test
        // checks that config.json does not come into being at all.
        config::ConfigStore::global().reset_for_tests(config::Config{});
        std::error_code ec;
        fs::remove(*config::data_dir() / "config.json", ec);
        fs::remove(*config::data_dir() / "snippets.json", ec);
    }
    void TearDown() override {
        // A test that stopped at a failed assertion leaves its window open. Closing it here also
        // gives back what the window holds, such as its place in the Dock count and a recorder's
        // suspension of the hot keys.
        if (SettingsWindow* w = current_window()) {
            w->close();
            pump();
        }
        config::set_thread_ui_language(2);
    }
    // Goes through show_settings() as the program does, then draws at once, so that the page's
    // controls exist when the test looks for them. With a window already open, that one is turned
    // to the page.
    SettingsWindow& open(Page p = Page::General) {
        show_settings(p);
        pump();
        SettingsWindow* w = current_window();
        EXPECT_NE(w, nullptr);
        w->render_now();
        return *w;
    }
    // Looks a control up by its object name and type. The result is null when there is none, which
    // tests also use to check that something is not shown. Look again after a redraw instead of
    // keeping the pointer: a page may build its controls anew.
    template <class T>
    T* find(SettingsWindow& w, const char* id) {
        return w.findChild<T*>(id);
    }
};

// Counts labels at any depth, hidden ones included, so a note drawn twice shows up as 2 where 1 is
// expected.
template <class Pred>
int count_labels(QWidget& w, Pred pred) {
    int n = 0;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (pred(l)) ++n;
    return n;
}

// How strongly a button's label stands out: the largest difference in
// lightness between its middle and the face beside the label.
int label_contrast(const QImage& img) {
    // The face is sampled 4 pixels in from the left at half height, beside the label and clear of
    // the button's edge.
    const int bg = qGray(img.pixel(4, img.height() / 2));
    int most = 0;
    // Scans the middle part alone, so that the border doesn't count as contrast. In a 20 by 20
    // image that is rows 4 to 15 and columns 5 to 14.
    for (int y = img.height() / 5; y < img.height() * 4 / 5; ++y)
        for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x) most = std::max(most, std::abs(qGray(img.pixel(x, y)) - bg));
    return most;
}

// Leaves the window at 840 by 640, which the code after a call has to reckon with. A failed
// assertion in here ends this helper, not the test that called it.
void save_png(SettingsWindow& w, const std::string& name) {
    fs::create_directories(TOVRA_RENDER_DIR);
    w.resize(840, 640);
    // The whole page, not just the visible part of the scroll area.
    QWidget* content = w.content_scroll()->widget();
    ASSERT_TRUE(w.grab().save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/settings-" + name + ".png")));
    ASSERT_TRUE(content->grab().save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/settings-" + name + "-full.png")));
}

// Every control of the page lies across inside the scroll area's viewport
// (the page scrolls down, never sideways), and every control of the frame
// (sidebar, search) inside the window. Controls inside a scrolling widget of
// their own (a text area) are that widget's to show.
void expect_fits(SettingsWindow& w, const std::string& what) {
    QScrollArea* scroll = w.content_scroll();
    QWidget* viewport = scroll->viewport();
    QWidget* page = scroll->widget();
    // The viewport's width, not the scroll area's: a vertical scroll bar takes its share of the
    // latter.
    const int width = viewport->width();
    EXPECT_LE(page->width(), width) << what << ": the page is wider than its viewport";
    // Climbs from the parent towards the page and stops before it. The page's own scroll area lies
    // above the page, so it is not found and doesn't exempt everything.
    auto inside_own_scroller = [&](QWidget* c) {
        for (QWidget* p = c->parentWidget(); p && p != page; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(p)) return true;
        return false;
    };
    for (QWidget* c : page->findChildren<QWidget*>()) {
        // isVisibleTo() asks whether the control would show if the window did, so this works
        // without the window on screen. Controls with no width have nothing to cut.
        if (!c->isVisibleTo(&w) || c->width() == 0 || inside_own_scroller(c)) continue;
        // Positions are taken in the viewport's coordinates, however deep the control is nested.
        // In a view 600 wide, one starting at 450 and 200 wide ends at 650 and fails.
        const QPoint at = c->mapTo(viewport, QPoint(0, 0));
        EXPECT_GE(at.x(), 0) << what << ": " << c->objectName().toStdString() << " starts left of the view";
        EXPECT_LE(at.x() + c->width(), width) << what << ": " << c->metaObject()->className() << " \""
                                               << c->objectName().toStdString() << "\" ends at " << at.x() + c->width()
                                               << " in a view " << width << " wide";
    }
    // Nothing cut by the widget that holds it (the page itself scrolls in its viewport).
    for (QWidget* c : page->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(&w) || c->width() == 0 || inside_own_scroller(c)) continue;
        // geometry() is in the parent's coordinates, as is the parent's rect(), so no mapping is
        // needed. This catches a control that lies inside the view but is clipped by the box
        // around it.
        EXPECT_TRUE(c->parentWidget()->rect().contains(c->geometry()))
            << what << ": " << c->metaObject()->className() << " \"" << c->objectName().toStdString() << "\" leaves "
            << c->parentWidget()->objectName().toStdString();
    }
    // No text cut: a wrapped label is as high as its lines.
    for (QLabel* l : page->findChildren<QLabel*>()) {
        // Rich text (fixed line heights) is laid out by its document; plain text is measured here.
        if (!l->isVisibleTo(&w) || !l->wordWrap() || l->text().isEmpty() || inside_own_scroller(l) ||
            (l->textFormat() != Qt::PlainText && Qt::mightBeRichText(l->text())))
            continue;
        // Measures the text wrapped at the label's present width. The height of 100000 is room to
        // spare, so the result is the height the text needs, not a limit put on it.
        const int needs = QFontMetrics(l->font())
                              .boundingRect(QRect(0, 0, l->contentsRect().width(), 100000),
                                            Qt::TextWordWrap | int(l->alignment()), l->text())
                              .height();
        // One pixel of slack: a line of Chinese is measured with its fallback font's height.
        EXPECT_GE(l->contentsRect().height() + 1, needs) << what << ": " << l->text().toStdString();
    }
    // Now the frame. The scroll area and what is in it are left out, because a long page rightly
    // reaches below the window.
    for (QWidget* c : w.findChildren<QWidget*>()) {
        if (!c->isVisibleTo(&w) || c == scroll || scroll->isAncestorOf(c) || c->width() == 0) continue;
        // Both position and size are compared here, down as well as across, since the frame itself
        // does not scroll.
        const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
        EXPECT_TRUE(w.rect().contains(r)) << what << ": " << c->objectName().toStdString() << " leaves the window";
    }
}

// A label shows its whole text: it is at least as wide as it needs for its
// longest word and, when it does not wrap, for all of it.
void expect_label_whole(QLabel* l, const std::string& what) {
    // A label that was not found ends the helper here with the caller's description, before it is
    // used.
    ASSERT_TRUE(l) << what;
    const QFontMetrics fm(l->font());
    // Text that doesn't wrap has to fit on its one line, so its whole advance is the least width.
    if (!l->wordWrap()) {
        EXPECT_GE(l->width(), fm.horizontalAdvance(l->text())) << what << ": " << l->text().toStdString();
    }
    // The height needed is that of the wrapped text at the label's width or, without wrapping,
    // that of one line.
    const int needs = l->wordWrap() ? fm.boundingRect(QRect(0, 0, l->contentsRect().width(), 100000),
                                                      Qt::TextWordWrap | int(l->alignment()), l->text())
                                          .height()
                                    : fm.height();
    EXPECT_GE(l->contentsRect().height(), needs) << what << ": " << l->text().toStdString();
}

// The colour of the recorder box at its left padding (background) and on its top edge (border).
QColor box_pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

}  // namespace

TEST_F(Fixture, OneWindowAtATimeAndTheDockCount) {
    // The count is compared with its value beforehand, so the test doesn't rely on it starting at
    // zero.
    uint32_t before = DOCK_WINDOW_COUNT.load();
    SettingsWindow& w = open();
    EXPECT_EQ(DOCK_WINDOW_COUNT.load(), before + 1);
    // The policy is 0 while a settings window is open and 1 again once the last one has closed.
    EXPECT_EQ(activation_policy(), 0);
    EXPECT_EQ(w.windowTitle().toStdString(), "Tovra Settings");
    EXPECT_EQ(w.minimumSize(), QSize(720, 520));
    // A second request must turn the open window to the page, not make another window.
    show_settings(Page::Clipboard);
    pump();
    EXPECT_EQ(current_window(), &w);
    EXPECT_EQ(w.page(), Page::Clipboard);
    // Closing destroys the window, so w may not be used from here on.
    w.close();
    pump();
    EXPECT_EQ(current_window(), nullptr);
    EXPECT_EQ(DOCK_WINDOW_COUNT.load(), before);
    EXPECT_EQ(activation_policy(), 1);
    // A new window starts fresh.
    SettingsWindow& again = open();
    EXPECT_EQ(again.page(), Page::General);
    EXPECT_EQ(again.search_text(), "");
}

TEST_F(Fixture, SelfTestWindowIsOffScreenAndLeavesThePolicyAlone) {
    test::EnvGuard env;
    // An empty value is enough: the variable counts by being set.
    env.set("TOVRA_SELF_TEST", "");
    uint32_t before = DOCK_WINDOW_COUNT.load();
    SettingsWindow& w = open();
    EXPECT_EQ(w.pos(), QPoint(-10000, -10000));
    // The self-test window stays out of the Dock count, and with it out of the policy that follows
    // from the count.
    EXPECT_EQ(DOCK_WINDOW_COUNT.load(), before);
}

TEST_F(Fixture, SearchTilesClicksAndTheScrollPosition) {
    SettingsWindow& w = open(Page::Extensions);
    auto* search = find<QLineEdit>(w, "settings-search");
    ASSERT_TRUE(search);
    // A low window makes the page longer than its view, so there is something to scroll.
    w.resize(840, 400);
    w.render_now();
    w.content_scroll()->verticalScrollBar()->setValue(120);
    // setValue() clamps to the bar's range. On a page too short for 120, the check after the click
    // would compare the wrong number.
    ASSERT_EQ(w.content_scroll()->verticalScrollBar()->value(), 120);
    // Clicking the current tile changes nothing, not even the scroll.
    QTest::mouseClick(find<QWidget>(w, "nav-Extensions"), Qt::LeftButton);
    pump();
    EXPECT_EQ(w.content_scroll()->verticalScrollBar()->value(), 120);
    // General doesn't match "import", so the window moves to Mcp. The sidebar keeps the tiles that
    // match, Snippets among them, and drops the others.
    search->setText("import");
    pump();
    EXPECT_EQ(w.page(), Page::Mcp);
    EXPECT_TRUE(find<QWidget>(w, "nav-Snippets"));
    EXPECT_FALSE(find<QWidget>(w, "nav-General"));
    search->setText("zzz");
    pump();
    // With no match the sidebar is empty, but the page stays, so the content doesn't vanish while
    // someone is typing.
    EXPECT_EQ(w.page(), Page::Mcp);
    for (const PageInfo& p : all_pages()) EXPECT_FALSE(find<QWidget>(w, ("nav-" + std::string(p.id)).c_str()));
    search->setText("");
    pump();
    // Scrolled on one page, then turned to another: the new page starts at the top, unlike the
    // click on the current tile above.
    w.content_scroll()->verticalScrollBar()->setValue(50);
    QTest::mouseClick(find<QWidget>(w, "nav-Extensions"), Qt::LeftButton);
    pump();
    EXPECT_EQ(w.page(), Page::Extensions);
    EXPECT_EQ(w.content_scroll()->verticalScrollBar()->value(), 0);
}

TEST_F(Fixture, ControlWClosesOtherKeysDoNot) {
    SettingsWindow& w = open();
    // The search field has the focus: typing switches the page.
    QTest::keyClicks(QApplication::focusWidget(), "snip");
    pump();
    EXPECT_EQ(w.page(), Page::Snippets);
    // A QPointer turns null when the window is destroyed, which lets the test tell an open window
    // from a closed one without touching freed memory.
    QPointer<SettingsWindow> p(&w);
    // Neither W alone nor W with Meta may close the window; both are sent before the one check
    // below.
    QTest::keyClick(&w, Qt::Key_W);
    QTest::keyClick(&w, Qt::Key_W, Qt::MetaModifier);
    pump();
    ASSERT_TRUE(p);
    // Sent to the search field, not to the window: the shortcut has to work while a control inside
    // has the focus.
    QTest::keyClick(find<QLineEdit>(w, "settings-search"), Qt::Key_W, Qt::ControlModifier);
    pump();
    EXPECT_FALSE(p);
}

TEST_F(Fixture, GeneralPageSavesThroughTheStore) {
    SettingsWindow& w = open();
    auto* menubar = find<QCheckBox>(w, "show-menubar-icon");
    ASSERT_TRUE(menubar);
    EXPECT_TRUE(menubar->isChecked());
    menubar->click();
    pump();
    // The click is checked twice, in the config in memory and in the text on disk, since either
    // could change without the other.
    EXPECT_FALSE(config::current()->general.show_menubar_icon);
    EXPECT_NE(config_text().find("\"show_menubar_icon\": false"), std::string::npos);
    auto* reset = find<QPushButton>(w, "reset-after");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text().toStdString(), "After 90 seconds");
    // Option 4 is "Never", stored as the largest uint64_t, the value the label function turns back
    // into that word.
    widgets::run_dropdown_option(reset, 4);
    pump();
    EXPECT_EQ(config::current()->general.reset_after_secs, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(find<QPushButton>(w, "reset-after")->text().toStdString(), "Never");
    // A value in no row shows its own text and ticks nothing.
    config::update([](config::Config& c) { c.general.reset_after_secs = 45; });
    // The config was changed behind the page's back. The next draw must show it, so the page may
    // not keep a copy of its own.
    w.render_now();
    QPushButton* b = find<QPushButton>(w, "reset-after");
    EXPECT_EQ(b->text().toStdString(), "After 45 seconds");
    // The menu fills when it is about to open, so the signal is sent by hand before the ticks are
    // read.
    emit b->menu()->aboutToShow();
    for (QAction* a : b->menu()->actions()) EXPECT_FALSE(a->isChecked());
    // Not run from a bundle: only the bare-executable note.
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("this is the bare binary"); }), 1);
}

TEST_F(Fixture, LaunchAtLoginFromTheBareBinaryIsRefusedWithItsReason) {
    SettingsWindow& w = open();
    // The reason goes to stderr as well as to the page, so the output is captured around the click
    // and the events that follow it.
    testing::internal::CaptureStderr();
    find<QCheckBox>(w, "launch-at-login")->click();
    pump();
    std::string err = testing::internal::GetCapturedStderr();
    // The setting must not be saved when the system refused it, or the switch would claim
    // something that isn't so.
    EXPECT_FALSE(config::current()->general.launch_at_login);
    ASSERT_TRUE(w.state_.login_item_note);
    EXPECT_NE(w.state_.login_item_note->find("isn't running from Tovra.app"), std::string::npos) << *w.state_.login_item_note;
    // The log line is in Chinese although the UI is English: it doesn't follow the UI language,
    // while the note on the page does.
    EXPECT_NE(err.find("tovra: 设置开机自动启动失败："), std::string::npos) << err;
    // Looked up again after the redraw; the click had ticked the box, and the redraw has to take
    // the tick back.
    EXPECT_FALSE(find<QCheckBox>(w, "launch-at-login")->isChecked());
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("isn't running from Tovra.app"); }), 1);
}

TEST_F(Fixture, ADropdownChoiceAfterTheWindowClosedSavesNothing) {
    SettingsWindow& w = open();
    QPushButton* language = find<QPushButton>(w, "language");
    ASSERT_TRUE(language);
    // Fills the menu, so that there is an action to keep.
    emit language->menu()->aboutToShow();
    QAction* en = language->menu()->actions().at(2);
    QMenu* menu = language->menu();
    // The menu is a child of the button and would be destroyed with the window. Taken out, it
    // belongs to the test, which deletes it at the end.
    menu->setParent(nullptr);  // keep the menu past the window
    w.close();
    pump();
    testing::internal::CaptureStderr();
    // The handler runs although its window is gone. It has to notice that, log it and leave the
    // language at System.
    en->trigger();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovra: 设置窗口已关闭，未保存：entity released"), std::string::npos);
    EXPECT_EQ(config::current()->general.language, config::UiLanguage::System);
    delete menu;
}

TEST_F(Fixture, ExtensionsPageRowsAliasSwitchAndFolders) {
    SettingsWindow& w = open(Page::Extensions);
    ASSERT_EQ(w.extension_rows.size(), 3u);
    // The prefix is the scope's keyword without its trailing space: "cb " gives "cb". Snippets
    // lists a blank keyword first, which is passed over for "sn".
    EXPECT_EQ(w.extension_rows[0].default_prefix, "cb");
    EXPECT_EQ(w.extension_rows[1].default_prefix, std::nullopt);
    EXPECT_EQ(w.extension_rows[2].default_prefix, "sn");
    EXPECT_TRUE(w.extension_rows[0].recorder);   // the clipboard has a quick command
    EXPECT_FALSE(w.extension_rows[1].recorder);
    auto* sw = find<QCheckBox>(w, "ext-enabled-apps");
    ASSERT_TRUE(sw);
    EXPECT_TRUE(sw->isChecked());
    // The config had no entry for apps; the click makes one. The at() calls below rely on that, as
    // they throw for an absent key.
    sw->click();
    pump();
    EXPECT_FALSE(config::current()->extensions.at("apps").enabled);
    // The alias saves when editing ends, not on every keystroke.
    QLineEdit* alias = find<QLineEdit>(w, "ext-alias-apps");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->placeholderText().toStdString(), "—");
    // setText() does not send editingFinished, so the alias is still unset after it, and the test
    // sends the signal itself.
    alias->setText("ap");
    EXPECT_FALSE(config::current()->extensions.at("apps").alias);
    emit alias->editingFinished();
    pump();
    EXPECT_EQ(config::current()->extensions.at("apps").alias, "ap");
    QLineEdit* roots = find<QLineEdit>(w, "files-roots");
    roots->setText("~/src, /opt ,");
    emit roots->editingFinished();
    pump();
    // Split at the commas, with the pieces trimmed and the empty one after the last comma dropped.
    // "~" is stored as typed, not expanded.
    EXPECT_EQ(config::current()->files.roots, (std::vector<std::string>{"~/src", "/opt"}));
    // The custom engine form: a blank name is rejected, a valid form adds custom-1.
    w.engine_name_input->setText("  ");
    // The address is valid, so the blank name alone must be what gets the form refused.
    w.engine_url_input->setText("https://example.com/?q={query}");
    find<QPushButton>(w, "web-search-submit")->click();
    pump();
    EXPECT_TRUE(config::current()->web_search.custom.empty());
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("Enter a name"); }), 1);
    // Only the name is entered again. That the form now goes through shows that the address
    // outlived the refusal.
    w.engine_name_input->setText(" Example ");
    find<QPushButton>(w, "web-search-submit")->click();
    pump();
    ASSERT_EQ(config::current()->web_search.custom.size(), 1u);
    EXPECT_EQ(config::current()->web_search.custom[0].id, "custom-1");
    EXPECT_EQ(config::current()->web_search.custom[0].name, "Example");
    // Once the engine is added the form is empty again, ready for another.
    EXPECT_EQ(w.engine_name_input->text(), "");
    // Script folders through the scripted path prompt.
    test::TempDir folder;
    auto prompt = std::make_shared<ScriptedPrompt>();
    // The scripted prompt gives its answers in order: this one to "Add", the failure to the import
    // further down. The path ends in a slash to check that it is stored without one.
    prompt->answers.push_back({PromptAnswer::Kind::Paths, {folder.path().string() + "/"}, {}});
    prompt->answers.push_back({PromptAnswer::Kind::Failed, {}, "no portal"});
    set_path_prompt(prompt);
    // Nothing is selected yet, so there is nothing to remove; clicking the folder's row below
    // enables the button.
    EXPECT_FALSE(find<QPushButton>(w, "script-dir-remove")->isEnabled());
    find<QPushButton>(w, "script-dir-add")->click();
    pump();
    // The prompt records what it was asked, which lets the test check the button text and that
    // folders, not files, could be picked.
    ASSERT_EQ(prompt->asked.size(), 1u);
    EXPECT_EQ(prompt->asked[0].prompt, "Add");
    EXPECT_TRUE(prompt->asked[0].directories && !prompt->asked[0].files);
    EXPECT_EQ(config::current()->script_dirs, std::vector<std::string>{folder.path().string()});
    find<QPushButton>(w, "import-raycast")->click();
    pump();
    // A file picker that fails is told in the status line instead of being taken for a cancelled
    // choice.
    EXPECT_EQ(w.state_.status_line, "Couldn't open the file picker: no portal");
    QWidget* row = find<QWidget>(w, ("script-dir-" + folder.path().string()).c_str());
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    pump();
    // Looked up again, because selecting a row draws the page anew.
    ASSERT_TRUE(find<QPushButton>(w, "script-dir-remove")->isEnabled());
    find<QPushButton>(w, "script-dir-remove")->click();
    pump();
    EXPECT_TRUE(config::current()->script_dirs.empty());
    // The prompt is global; without this the next test would get this one's used-up script.
    set_path_prompt(nullptr);
}

// An arrow that cannot move its engine looks disabled: the first row's ↑ is
// drawn fainter than the ↑ of the row below it, and the last row's ↓ than the one above.
TEST_F(Fixture, WebSearchArrowsThatDoNothingLookDisabled) {
    SettingsWindow& w = open(Page::Extensions);
    w.show();
    pump();
    // The same list the page draws, in the same order. It gives the ids for the object names and
    // tells which rows come first and last.
    const auto engines = config::search_engines(config::current()->web_search);
    ASSERT_GE(engines.size(), 3u);
    auto arrow = [&](const char* dir, size_t i) { return find<QPushButton>(w, ("web-search-" + std::string(dir) + "-" + engines[i].id).c_str()); };
    struct Case { const char* dir; size_t idle, active; };
    // With 3 engines the cases compare up on row 0 with up on row 1, and down on row 2 with down
    // on row 1. Both arrows of a pair have the same sign, so only the drawing can differ.
    for (const Case& c : {Case{"up", 0, 1}, Case{"down", engines.size() - 1, engines.size() - 2}}) {
        QPushButton* idle = arrow(c.dir, c.idle);
        QPushButton* active = arrow(c.dir, c.active);
        ASSERT_TRUE(idle && active) << c.dir;
        EXPECT_FALSE(idle->isEnabled()) << c.dir;
        EXPECT_TRUE(active->isEnabled()) << c.dir;
        const QImage a = idle->grab().toImage(), b = active->grab().toImage();
        // label_contrast() picks its area by the image's size, so the two numbers compare only for
        // images of one size.
        ASSERT_EQ(a.size(), b.size()) << c.dir;
        // Being disabled is not enough; the arrow must look it. The enabled one has to stand out
        // by at least 40 of 255 grey levels more.
        EXPECT_GE(label_contrast(b) - label_contrast(a), 40) << c.dir << ": a disabled arrow is drawn like an enabled one";
    }
}

TEST_F(Fixture, ClipboardPageStatisticsIgnoredAppsAndClearing) {
    // The same id twice: the page has to draw both rows, and removing the one selected takes both
    // entries out.
    config::update([](config::Config& c) { c.clipboard.ignore_apps = {"org.example.Gone", "org.example.Gone"}; });
    SettingsWindow& w = open(Page::Clipboard);
    QLabel* stats = find<QLabel>(w, "clip-stats");
    ASSERT_TRUE(stats);
    // The size after the dot is left open, so the test holds whatever an empty store takes on
    // disk.
    EXPECT_TRUE(stats->text().contains("0 items · ")) << stats->text().toStdString();
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("org.example.Gone (not installed)"); }), 2);
    EXPECT_FALSE(w.icon_refresh_pending);  // an app that is not installed waits for no icon
    auto* remove = find<QPushButton>(w, "ignored-app-remove");
    EXPECT_FALSE(remove->isEnabled());
    // Both rows have this object name; the first one found will do, since the removal goes by the
    // id.
    QTest::mouseClick(find<QWidget>(w, "ignored-org.example.Gone"), Qt::LeftButton);
    pump();
    ASSERT_TRUE(find<QPushButton>(w, "ignored-app-remove")->isEnabled());
    find<QPushButton>(w, "ignored-app-remove")->click();
    pump();
    EXPECT_TRUE(config::current()->clipboard.ignore_apps.empty());
    // With the entry gone the selection is gone too, so a second click could remove nothing.
    EXPECT_FALSE(find<QPushButton>(w, "ignored-app-remove")->isEnabled());
    auto* images = find<QCheckBox>(w, "clip-images");
    images->click();
    pump();
    EXPECT_FALSE(config::current()->clipboard.record_images);
    QPushButton* retention = find<QPushButton>(w, "clip-retention");
    // Option 1 is 7 days.
    widgets::run_dropdown_option(retention, 1);
    pump();
    EXPECT_EQ(config::current()->clipboard.retention_days, 7u);
    // Clear: cancel changes nothing, confirm empties the store.
    find<QPushButton>(w, "clip-clear")->click();
    pump();
    // The click returned with the dialog still open, so the dialog does not block. That is what
    // allows the test to find it as the window's child and press its button.
    auto* dialog = w.findChild<QMessageBox*>("clip-clear-dialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->text().toStdString(), "Clear all clipboard history?");
    dialog->findChild<QPushButton*>("clip-clear-confirm")->click();
    pump();
    // A status line would carry a failure to clear; none means that it went through.
    EXPECT_FALSE(w.state_.status_line);
}

TEST_F(Fixture, RecorderSavesAShortcutAndClosingEndsTheSuspension) {
    SettingsWindow& w = open(Page::Extensions);
    RecorderWidget* r = w.extension_rows[0].recorder;  // clipboard
    ASSERT_TRUE(r);
    // Recording suspends the global hot keys, or pressing one already in use would run its command
    // instead of being recorded. The count is compared with its value beforehand.
    uint32_t before = hotkey::SUSPEND_COUNT.load();
    QTest::mouseClick(r, Qt::LeftButton);
    pump();
    ASSERT_TRUE(r->recording());
    EXPECT_EQ(hotkey::SUSPEND_COUNT.load(), before + 1);
    // Shift-V alone needs a modifier; recording goes on.
    QTest::keyClick(r, Qt::Key_V, Qt::ShiftModifier);
    EXPECT_TRUE(r->recording());
    // A refused key leaves a message and keeps the recorder listening, so the user can try again
    // without another click.
    ASSERT_TRUE(r->status_message());
    EXPECT_EQ(r->status_message()->text, "Include Ctrl, Alt or Super (F1–F20 work alone). Try again.");
    // Control-Alt-K: saved as cmd-alt-k (Control is "cmd" on Linux).
    QTest::keyClick(r, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    pump();
    EXPECT_FALSE(r->recording());
    EXPECT_EQ(hotkey::SUSPEND_COUNT.load(), before);
    // Stored with its modifiers in a fixed order, alt before cmd, whichever was pressed first.
    EXPECT_EQ(config::current()->extensions.at("clipboard").hotkey, "alt-cmd-k");
    // Start again and close the window mid-recording: the hot keys come back.
    QTest::mouseClick(w.extension_rows[0].recorder, Qt::LeftButton);
    pump();
    EXPECT_EQ(hotkey::SUSPEND_COUNT.load(), before + 1);
    // No key ends this recording, so closing the window itself has to undo the suspension.
    // Otherwise the hot keys would stay off with no window left to turn them on.
    w.close();
    pump();
    EXPECT_EQ(hotkey::SUSPEND_COUNT.load(), before);
}

namespace {
// Gives the page one agent in each state: connected, connected to another copy of the program,
// and, for other ids, a status that can't be read. Installing fails for one id, so that the
// failure can be seen on the page.
class FakeConnector : public AgentConnector {
public:
    Result<ConnectStatus> status(std::string_view agent) override {
        if (agent == "claude") return ConnectStatus{ConnectStatus::Kind::Connected, {}};
        if (agent == "codex") return ConnectStatus{ConnectStatus::Kind::ConnectedElsewhere, "/opt/old/tovra"};
        return fail("unreadable");
    }
    std::optional<std::filesystem::path> config_path(std::string_view agent) override {
        if (agent == "cursor") return std::nullopt;
        return std::filesystem::path("/cfg") / std::string(agent);
    }
    Result<std::string> install(std::string_view agent) override {
        if (agent == "cursor") return fail("no cursor here");
        return std::string("installed");
    }
};
}  // namespace

TEST_F(Fixture, AgentsPageConnectButtonsFollowTheStatus) {
    // Set before the window opens, because the first draw already asks for each status.
    set_agent_connector(std::make_shared<FakeConnector>());
    config::update([](config::Config& c) { c.extensions["agents"].enabled = false; });
    SettingsWindow& w = open(Page::Agents);
    EXPECT_EQ(find<QPushButton>(w, "mcp-connect-claude")->text().toStdString(), "Connected");
    // Nothing is left to do for an agent that is connected, so its button is off. The one
    // connected elsewhere can still be pointed here.
    EXPECT_FALSE(find<QPushButton>(w, "mcp-connect-claude")->isEnabled());
    EXPECT_EQ(find<QPushButton>(w, "mcp-connect-codex")->text().toStdString(), "Reconnect");
    EXPECT_TRUE(find<QPushButton>(w, "mcp-connect-codex")->isEnabled());
    EXPECT_EQ(find<QPushButton>(w, "mcp-connect-cursor")->text().toStdString(), "Connect");  // an error counts as not connected
    EXPECT_TRUE(find<QCheckBox>(w, "agents.claude")->isChecked());  // the sources still draw
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("turned off in Extensions"); }), 1);
    find<QPushButton>(w, "mcp-connect-cursor")->click();
    // The outcome doesn't come with the click, so the test runs the event loop for up to 10
    // seconds until its label appears. The window is looked up anew on each try.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* o = current_window() ? current_window()->findChild<QWidget*>("mcp-connect-outcome") : nullptr;
        return o != nullptr;
    }, 10000));
    auto* outcome = find<QLabel>(w, "mcp-connect-outcome");
    EXPECT_TRUE(outcome->text().contains("no cursor here"));
    // Takes the global connector back out, so later tests don't meet these made-up agents.
    set_agent_connector(nullptr);
}

TEST_F(Fixture, LauncherRecorderCannotBeClearedAndRestoreRemovesAQuickCommandKey) {
    SettingsWindow& w = open();
    RecorderWidget* r = w.summon_recorder;
    QTest::mouseClick(r, Qt::LeftButton);
    // Backspace means clear. The launcher's own shortcut refuses that, as its recorder must end up
    // with a shortcut, and stays in recording.
    QTest::keyClick(r, Qt::Key_Backspace);
    pump();
    EXPECT_TRUE(r->recording());
    ASSERT_TRUE(r->status_message());
    EXPECT_EQ(r->status_message()->text, "The launcher shortcut can’t be cleared. Press a new one, or Esc to cancel.");
    // The shortcut already set ends the recording without a save.
    QTest::keyClick(r, Qt::Key_Space, Qt::AltModifier);
    pump();
    EXPECT_FALSE(r->recording());
    // The fixture removed config.json, so its absence now proves that pressing the same shortcut
    // again wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(*config::data_dir() / "config.json"));
    QTest::mouseClick(r, Qt::LeftButton);
    QTest::keyClick(r, Qt::Key_Escape);
    pump();
    EXPECT_FALSE(r->recording());
    // Escape ends the recording and leaves no message behind.
    EXPECT_FALSE(r->status_message());
    // A quick command: Backspace stores "", restore removes the key.
    w.select_page(Page::Extensions);
    pump();
    // Belongs to the clipboard row, which exists only once the Extensions page has been drawn.
    RecorderWidget* clip = w.extension_rows[0].recorder;
    QTest::mouseClick(clip, Qt::LeftButton);
    QTest::keyClick(clip, Qt::Key_Backspace);
    pump();
    // An empty string and no value differ: "" means the user cleared the shortcut, no value means
    // the default applies. Restoring therefore has to remove the key, not store a shortcut.
    EXPECT_EQ(config::current()->extensions.at("clipboard").hotkey, "");
    QPushButton* reset = clip->findChild<QPushButton*>("hotkey-reset");
    ASSERT_TRUE(reset);
    reset->click();
    pump();
    EXPECT_FALSE(config::current()->extensions.at("clipboard").hotkey);
}

TEST_F(Fixture, ScreenshotAndAppearancePages) {
    // With a single language ticked, its switch is the last one and must not go off.
    config::update([](config::Config& c) { c.screenshot.ocr_languages = {"en-US"}; });
    SettingsWindow& w = open(Page::Screenshot);
    EXPECT_TRUE(w.screenshot_recorder);
    // The tooltip tells why this switch won't move. A language that isn't ticked can be turned on,
    // so it has none.
    EXPECT_EQ(find<QCheckBox>(w, "ocr-en-US")->toolTip().toStdString(), "Keep at least one recognition language");
    EXPECT_TRUE(find<QCheckBox>(w, "ocr-ja-JP")->toolTip().isEmpty());
    find<QCheckBox>(w, "ocr-en-US")->click();
    pump();
    // The click is refused, and the list in the config stays as it was.
    EXPECT_EQ(config::current()->screenshot.ocr_languages, std::vector<std::string>{"en-US"});
    // The reset button exists only while a folder of the user's own is set: absent here, there
    // after the pick, and without effect on the default once pressed.
    EXPECT_FALSE(find<QPushButton>(w, "shot-dir-reset"));
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("/screenshots"); }), 1);
    auto prompt = std::make_shared<ScriptedPrompt>();
    prompt->answers.push_back({PromptAnswer::Kind::Paths, {"/tmp/shots"}, {}});
    set_path_prompt(prompt);
    find<QPushButton>(w, "shot-dir-pick")->click();
    pump();
    EXPECT_EQ(prompt->asked.at(0).prompt, "Choose");
    EXPECT_EQ(config::current()->screenshot.save_dir, "/tmp/shots");
    ASSERT_TRUE(find<QPushButton>(w, "shot-dir-reset"));
    find<QPushButton>(w, "shot-dir-reset")->click();
    pump();
    // Resetting removes the value instead of storing the default path.
    EXPECT_FALSE(config::current()->screenshot.save_dir);
    set_path_prompt(nullptr);
    w.select_page(Page::Appearance);
    pump();
    QTest::mouseClick(find<QWidget>(w, "appearance-Dark"), Qt::LeftButton);
    pump();
    EXPECT_EQ(config::current()->appearance, config::Appearance::Dark);
    EXPECT_TRUE(find<QWidget>(w, "appearance-System") && find<QWidget>(w, "appearance-Light"));
}

// The self-test opens the settings window by a page's Chinese name and aims
// the key script at it: a click at the Dark tile saves the appearance, and a
// snapshot pictures the settings window, not the launcher.
TEST_F(Fixture, SelfTestKeyScriptDrivesTheSettingsWindow) {
    // Where the Dark tile lies in a window of the default size.
    SettingsWindow& w = open(Page::Appearance);
    // The same size as the window the self-test opens, so that a point measured here hits the tile
    // there.
    w.resize(840, 640);
    w.render_now();
    pump();
    QWidget* tile = find<QWidget>(w, "appearance-Dark");
    ASSERT_TRUE(tile);
    // The tile's centre in window coordinates, which the click token takes.
    const QPoint at = tile->mapTo(&w, tile->rect().center());
    // Only the point is needed from this window; the rest of the test runs in a process of its
    // own.
    w.close();
    pump();

    test::TempDir t("tovra-settings-selftest");
    fs::create_directories(t / "data");
    // With onboarding marked as done, the program goes on to the settings page it was asked for.
    std::ofstream(t / "data/config.json") << R"({"onboarding_done": true})";
    const std::string click = "click:" + std::to_string(at.x()) + "," + std::to_string(at.y());
    // Runs the real program with its own data folder and no display. The page name has spaces
    // around it, since page names are trimmed. If the run hangs, timeout ends it with a status
    // other than 0, which fails the assertion below.
    std::string cmd = "cd " + t.path().string() +
                      " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen LANG=en_US.UTF-8 TOVRA_DATA_DIR=" +
                      (t / "data").string() + " TOVRA_SELF_TEST=1 TOVRA_SELF_TEST_SETTINGS=' 外观 ' TOVRA_SNAPSHOT_DIR=" +
                      t.path().string() + " TOVRA_SELF_TEST_KEYS='" + click + " snap:settings' timeout 60 " +
                      TOVRA_BINARY + " >out.txt 2>err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream out_in(t / "out.txt");
    std::stringstream out;
    out << out_in.rdbuf();
    // These two messages stand for an unknown page name and a window that didn't open. They are
    // checked first, as either would explain the failures further down.
    EXPECT_EQ(out.str().find("self-test 没有这个设置页"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("self-test 设置窗口没有打开"), std::string::npos) << out.str();
    // A pointer token aimed at another window than the launcher reports the captures.
    EXPECT_NE(out.str().find("self-test key " + click + ": capture=overlays=0"), std::string::npos) << out.str();
    std::ifstream cfg_in(t / "data/config.json");
    std::stringstream cfg;
    cfg << cfg_in.rdbuf();
    // Read from the file the other process wrote, so the click must have gone all the way to a
    // save.
    EXPECT_NE(cfg.str().find(R"("appearance": "dark")"), std::string::npos) << cfg.str();
    QImage shot(QString::fromStdString((t / "settings.png").string()));
    ASSERT_FALSE(shot.isNull()) << out.str();
    // The size tells the settings window's picture from the launcher's.
    EXPECT_EQ(shot.size(), QSize(840, 640));
}

TEST_F(Fixture, AboutRevealsTheDataFolderThroughTheFileManagerOrTheWorkspace) {
    test::EnvGuard env;
    env.set("TOVRA_PLATFORM", "sim");
    // A bus address that leads nowhere makes the call to the file manager fail, which sends the
    // request on to the simulated workspace.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovra-no-bus");
    // The workspace is shared by the whole process; calls from earlier tests would spoil the count
    // below.
    platform::sim::workspace().reset();
    SettingsWindow& w = open(Page::About);
    find<QPushButton>(w, "reveal-data-dir")->click();
    auto calls = platform::sim::workspace().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "reveal");
    // The whole data folder is revealed, not a file in it.
    EXPECT_EQ(calls[0].target, config::data_dir()->string());
    EXPECT_TRUE(find<QPushButton>(w, "update-check")->isEnabled());  // no check is running
}

namespace {
// An updater whose state the test sets through snap. The page reads snapshot() when it draws, so a
// change shows after the next render_now(). generation() stays at 0 and so never announces one by
// itself.
struct ScriptedUpdater final : Updater {
    UpdateSnapshot snap;
    int installs = 0;
    UpdateSnapshot snapshot() override { return snap; }
    void start_check(bool) override {}
    void start_install() override { ++installs; }
    uint64_t generation() override { return 0; }
};
}  // namespace

TEST_F(Fixture, AboutOffersTheInstallInPlaceOrAsADiskImage) {
    auto u = std::make_shared<ScriptedUpdater>();
    u->snap.status_text = "Version 0.5.0 is available";
    u->snap.installable = true;
    // Sizes here use decimal megabytes: 12,345,678 bytes are 12.3 MB.
    u->snap.zip_size = 12'345'678;
    u->snap.notes = "Faster search";
    set_updater(u);
    SettingsWindow& w = open(Page::About);
    auto* install = find<QPushButton>(w, "update-install");
    ASSERT_TRUE(install);
    EXPECT_EQ(install->text().toStdString(), "Download and Install");
    EXPECT_EQ(count_labels(w, [](QLabel* l) {
                  return l->text().contains(
                      "Tovra verifies the download's signature, then quits, replaces itself and reopens. About 12.3 MB.");
              }),
              1);
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text().contains("What's New"); }), 1);
    install->click();
    // The click starts the install directly, so no events need to run in between.
    EXPECT_EQ(u->installs, 1);
    save_png(w, "About-install");
    // A reason for the disk image turns the button from installing in place into a download. idle
    // = false then disables it, whichever label it has.
    u->snap.dmg_reason = "Tovra isn't in an Applications folder (/opt/Tovra.app); to avoid replacing a dev build or a temporary copy, install it manually";
    u->snap.idle = false;
    u->snap.install_message = "Done.";
    w.render_now();
    // Fetched again, as the redraw may have replaced the button.
    install = find<QPushButton>(w, "update-install");
    EXPECT_EQ(install->text().toStdString(), "Download dmg");
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(find<QLabel>(w, "update-install-message")->text().contains("Done."));
    // The updater is global, like the prompt and the connector, and has to be put back.
    set_updater(nullptr);
}

TEST_F(Fixture, SnippetsPaneSavesEditsDeletesAndTakesTheLaunchersEditRequest) {
    SettingsWindow& w = open(Page::Snippets);
    SnippetsPane* pane = w.snippets_pane;
    pane->name_input->setText("Sig");
    pane->keyword_input->setText("sg");
    pane->body_input->setPlainText("Best, {clipboard}");
    find<QPushButton>(w, "snippet-save")->click();
    pump();
    ASSERT_EQ(pane->model.snippets.size(), 1u);
    // The id is made by the save, so the test reads it from the model to build the row's object
    // name.
    std::string id = pane->model.snippets[0].id;
    // After a save the form goes on editing that snippet; saving again changes it instead of
    // adding another.
    EXPECT_EQ(pane->model.editing_id, id);
    EXPECT_TRUE(find<QPushButton>(w, "snippet-new"));
    EXPECT_EQ(count_labels(w, [](QLabel* l) { return l->text() == "Edit “Sig”"; }), 1);
    // New, then the row brings the snippet back into the form.
    find<QPushButton>(w, "snippet-new")->click();
    pump();
    // New empties the form and ends the editing, so there is nothing the remove button could act
    // on.
    EXPECT_EQ(pane->name_input->text(), "");
    EXPECT_FALSE(find<QPushButton>(w, "snippets-remove")->isEnabled());
    QTest::mouseClick(find<QWidget>(w, ("snippet-" + id).c_str()), Qt::LeftButton);
    pump();
    EXPECT_EQ(pane->name_input->text(), "Sig");
    // The launcher's edit request is taken at the next draw.
    find<QPushButton>(w, "snippet-new")->click();
    pump();
    // Left for the pane to collect: the launcher does not touch the window itself. With no draw
    // the request would just wait.
    providers::snippets::set_pending_edit(id);
    w.render_now();
    pump();
    EXPECT_EQ(pane->model.editing_id, id);
    // Delete asks first.
    find<QPushButton>(w, "snippets-remove")->click();
    pump();
    // The first click only brings up the question; the snippet goes with the second.
    ASSERT_TRUE(find<QPushButton>(w, "snippet-delete-confirm"));
    find<QPushButton>(w, "snippet-delete-confirm")->click();
    pump();
    EXPECT_TRUE(pane->model.snippets.empty());
    EXPECT_FALSE(pane->model.editing_id);
    // Import through the path prompt (files and folders).
    std::filesystem::path src = *config::data_dir() / "export.json";
    std::ofstream(src) << R"([{"name":"a","text":"1"}])";
    auto prompt = std::make_shared<ScriptedPrompt>();
    prompt->answers.push_back({PromptAnswer::Kind::Paths, {src}, {}});
    set_path_prompt(prompt);
    find<QPushButton>(w, "snippet-import")->click();
    pump();
    // An export may be a single file or a folder, so the prompt has to allow both.
    EXPECT_TRUE(prompt->asked.at(0).files && prompt->asked.at(0).directories);
    EXPECT_EQ(pane->model.message, "Imported 1 snippets, skipped 0 duplicates");
    // The list was empty after the deletion, so the one snippet is the imported one.
    EXPECT_EQ(pane->model.snippets.size(), 1u);
    set_path_prompt(nullptr);
}

namespace {
std::string label_text(QWidget* w) {
    auto* l = w ? w->findChild<QLabel*>("dropdown-label") : nullptr;
    return l ? l->text().toStdString() : std::string("<none>");
}
}  // namespace

TEST_F(Fixture, ModelsPageEmptyStateAndAddingTheFirstModel) {
    // A fresh simulated keychain holds no key from another test and keeps the real one out of it.
    platform::set_keychain(std::make_shared<platform::SimKeychain>());
    SettingsWindow& w = open(Page::Models);
    EXPECT_TRUE(find<QWidget>(w, "models-empty"));
    // Without a model there is nothing to edit or test, so neither the form nor the test button is
    // drawn.
    EXPECT_FALSE(find<QWidget>(w, "model-form-heading"));
    EXPECT_FALSE(find<QWidget>(w, "model-test"));
    auto* remove = find<QPushButton>(w, "model-remove");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());
    // With no model to choose, the dropdown says so instead of being blank.
    EXPECT_EQ(label_text(find<QWidget>(w, "translate-model")), "No Models");
    EXPECT_EQ(label_text(find<QWidget>(w, "translate-target")), "Auto (Chinese ↔ English)");
    save_png(w, "Models-empty");
    QTest::mouseClick(find<QPushButton>(w, "model-add"), Qt::LeftButton);
    pump();
    w.render_now();
    // Keeps the config as it was right after the click. The check at the end asks for the current
    // one again, because typing makes a new one.
    const auto cfg = config::current();
    ASSERT_EQ(cfg->models.size(), 1u);
    const std::string id = cfg->models[0].id;
    EXPECT_TRUE(find<QWidget>(w, ("model-" + id).c_str()));
    EXPECT_FALSE(find<QWidget>(w, "models-empty"));
    EXPECT_EQ(find<QLabel>(w, "model-form-heading")->text().toStdString(), "New Model");
    EXPECT_EQ(find<QLineEdit>(w, "model-base-url")->text().toStdString(), "https://api.openai.com/v1");
    // The key must not be readable over someone's shoulder.
    EXPECT_EQ(find<QLineEdit>(w, "model-api-key")->echoMode(), QLineEdit::Password);
    for (const char* input : {"model-name", "model-model", "model-base-url", "model-api-key"}) {
        // The size belongs to the box around the input, not to the input, so it is checked on the
        // parent.
        QWidget* box = find<QLineEdit>(w, input)->parentWidget();
        EXPECT_EQ(box->size(), QSize(300, 24)) << input;
        EXPECT_EQ(box->layout()->contentsMargins(), QMargins(8, 0, 8, 0)) << input;
    }
    EXPECT_EQ(find<QLineEdit>(w, "model-name")->placeholderText().toStdString(), "e.g. DeepSeek");
    // The one model translates, so its row carries "Default".
    EXPECT_EQ(find<QWidget>(w, ("model-" + id).c_str())->findChild<QLabel*>("model-badge-text")->text().toStdString(), "Default");
    // Typing in the name saves each change.
    QTest::keyClicks(find<QLineEdit>(w, "model-name"), "!");
    // There is no button to save a model: the "!" lands after "New Model" and is in the config at
    // once.
    EXPECT_EQ(config::current()->models[0].name, "New Model!");
}

TEST_F(Fixture, ModelsPageRowsDropdownsAndTheConnectionTest) {
    platform::set_keychain(std::make_shared<platform::SimKeychain>());
    // The test's error is made on a background thread, in the app's language.
    const bool english = config::UI_IS_ENGLISH.load() == 1;
    // This flag holds for the whole process, while set_thread_ui_language() reaches just the
    // calling thread. The fixture resets only the latter, so the flag's old value is put back at
    // the end.
    config::store_ui_is_english(true);
    ASSERT_TRUE(config::update([](config::Config& c) {
        // The models differ in kind on purpose: m1 has no model name, which makes its test fail
        // before any request; m2 gets a probe; m3 is the one that translates.
        c.models = {{"m1", "deepseek", config::ModelKind::OpenAiCompatible, "https://api.deepseek.com", ""},
                    {"m2", "Home GPU", config::ModelKind::Ollama, "http://192.0.2.1:11434", "qwen"},
                    {"m3", "Claude", config::ModelKind::Anthropic, "", "claude-x"}};
        c.translate.model_id = "m3";
        // No option has this code, so the dropdown has to show the code itself and tick nothing.
        c.translate.target = "pt-BR";
    }));
    SettingsWindow& w = open(Page::Models);
    // The Ollama row: another machine, no local mark; the probe answers offline.
    for (int i = 0; i < 1000 && !w.models_pane->pane->s.probes.count("m2"); ++i) {
        // The probe answers from the background, so up to 1000 rounds of 10 ms, about 10 seconds,
        // are allowed. The address is from a range reserved for documentation, where no server
        // answers.
        pump();
        QTest::qWait(10);
    }
    w.render_now();
    auto* ollama = find<QWidget>(w, "model-m2");
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->findChild<QLabel*>("model-subtitle")->text().toStdString(), "Ollama · 192.0.2.1:11434");
    EXPECT_EQ(ollama->findChild<QLabel*>("model-badge-text")->text().toStdString(), "Offline");
    // The tile shows the name's first letter as a capital: "deepseek" gives "D".
    EXPECT_EQ(find<QWidget>(w, "model-m1")->findChild<QLabel*>("model-tile")->text().toStdString(), "D");
    EXPECT_EQ(find<QWidget>(w, "model-m3")->findChild<QLabel*>("model-badge-text")->text().toStdString(), "Default");
    EXPECT_EQ(label_text(find<QWidget>(w, "translate-model")), "Claude");
    EXPECT_EQ(label_text(find<QWidget>(w, "translate-target")), "pt-BR");  // a code no option has
    // Open the target menu: ten options, none ticked; the kind menu closes it.
    QTest::mouseClick(find<QWidget>(w, "translate-target"), Qt::LeftButton);
    pump();
    ASSERT_TRUE(find<QWidget>(w, "translate-target-menu"));
    // Options are numbered from 0, so 9 being there and 10 not means ten.
    EXPECT_TRUE(find<QWidget>(w, "translate-target-opt-9"));
    EXPECT_FALSE(find<QWidget>(w, "translate-target-opt-10"));
    for (QLabel* t : find<QWidget>(w, "translate-target-menu")->findChildren<QLabel*>("option-tick")) EXPECT_EQ(t->text(), "");
    save_png(w, "Models-menu");
    // Option 4 is Japanese; choosing it saves the code and closes the menu.
    QTest::mouseClick(find<QWidget>(w, "translate-target-opt-4"), Qt::LeftButton);
    pump();
    EXPECT_EQ(config::current()->translate.target, "ja");
    EXPECT_FALSE(find<QWidget>(w, "translate-target-menu"));
    // A press outside an open menu closes it.
    QTest::mouseClick(find<QWidget>(w, "model-kind"), Qt::LeftButton);
    pump();
    ASSERT_TRUE(find<QWidget>(w, "model-kind-menu"));
    // The scrim covers the page under the menu. The press goes to its corner, because one at the
    // centre could land on the menu.
    QTest::mouseClick(find<QWidget>(w, "model-kind-scrim"), Qt::LeftButton, {}, QPoint(2, 2));
    pump();
    EXPECT_FALSE(find<QWidget>(w, "model-kind-menu"));
    // The test: "Testing…" without a handler, then the client's setup error.
    auto* test = find<QPushButton>(w, "model-test");
    ASSERT_TRUE(test);
    QTest::mouseClick(test, Qt::LeftButton);
    pump();
    w.render_now();
    // Waits up to 3 seconds. The labels are checked only while the test is still running; one that
    // ends at once skips the loop and goes straight to the error.
    for (int i = 0; i < 300 && w.models_pane->pane->s.status.kind == models::pane::PaneStatus::Kind::Testing; ++i) {
        EXPECT_EQ(find<QPushButton>(w, "model-test")->text().toStdString(), "Testing…");
        EXPECT_EQ(find<QLabel>(w, "model-status")->text().toStdString(), "Connecting…");
        pump();
        QTest::qWait(10);
        w.render_now();
    }
    // The page opened on the first model, so the error names m1 and the empty model name it was
    // given.
    EXPECT_EQ(find<QLabel>(w, "model-status")->text().toStdString(), "Enter a model name for “deepseek”");
    save_png(w, "Models-error");
    // The Ollama form has no API key row.
    QTest::mouseClick(find<QWidget>(w, "model-m2"), Qt::LeftButton);
    pump();
    w.render_now();
    // The input still exists but is hidden, so its visibility is checked, not whether it can be
    // found.
    EXPECT_FALSE(find<QLineEdit>(w, "model-api-key")->isVisibleTo(&w));
    EXPECT_EQ(find<QLineEdit>(w, "model-base-url")->text().toStdString(), "http://192.0.2.1:11434");
    config::set_thread_ui_language(0);
    // Both languages are changed: the thread's for the texts drawn here, the global one so that
    // the pane sees the change and renews its placeholders.
    config::store_ui_is_english(false);  // a new language generation
    w.render_now();
    EXPECT_EQ(find<QLineEdit>(w, "model-name")->placeholderText().toStdString(), "如 DeepSeek");
    save_png(w, "Models-ollama-zh");
    config::store_ui_is_english(english);
}

TEST_F(Fixture, ModelsPageKeyTypedAcrossARedrawIsStoredWhenTheFocusLeaves) {
    auto keychain = std::make_shared<platform::SimKeychain>();
    platform::set_keychain(keychain);
    ASSERT_TRUE(config::update([](config::Config& c) {
        c.models = {{"m1", "Claude", config::ModelKind::Anthropic, "", "claude-x"}};
    }));
    SettingsWindow& w = open(Page::Models);
    // Keyboard focus needs a window that is shown and active; without these two calls hasFocus()
    // would stay false.
    w.show();
    w.activateWindow();
    pump();
    auto* key = find<QLineEdit>(w, "model-api-key");
    ASSERT_TRUE(key);
    key->setFocus();
    pump();
    ASSERT_TRUE(key->hasFocus());
    // The key is not stored at each keystroke, unlike the name: that would put half-typed keys
    // into the keychain.
    QTest::keyClicks(key, "sk-typed");
    // The page is rebuilt while the key is typed (a probe result, another
    // writer's change); the window hands the focus back.
    w.render_now();
    pump();
    // The same input must still have the focus after the redraw. Had it been replaced, the text
    // typed so far would be lost.
    ASSERT_TRUE(key->hasFocus());
    // Moving the focus to another field is what stores the key.
    find<QLineEdit>(w, "model-name")->setFocus();
    pump();
    const auto items = keychain->items();
    // Entries are found by a pair: the service name and "model:" with the model's id.
    ASSERT_TRUE(items.count({"dev.tovra.launcher", "model:m1"}));
    EXPECT_EQ(items.at({"dev.tovra.launcher", "model:m1"}), "sk-typed");
    EXPECT_EQ(w.models_pane->pane->s.status.text(), "Key saved to the keyring");
    // Leaving the page while typing takes the focus away as well.
    key->setFocus();
    pump();
    ASSERT_TRUE(key->hasFocus());
    // The field still holds the first key, so "-2" is added to it and "sk-typed-2" is stored,
    // replacing the old entry.
    QTest::keyClicks(key, "-2");
    w.select_page(Page::General);
    pump();
    EXPECT_EQ(keychain->items().at({"dev.tovra.launcher", "model:m1"}), "sk-typed-2");
}

TEST_F(Fixture, ModelsPageShowsNamesAndErrorsAsTheyAre) {
    platform::set_keychain(std::make_shared<platform::SimKeychain>());
    ASSERT_TRUE(config::update([](config::Config& c) {
        // A name that would turn bold if a label took it for markup.
        c.models = {{"m1", "<b>GPU</b> box", config::ModelKind::OpenAiCompatible, "", "x"}};
    }));
    SettingsWindow& w = open(Page::Models);
    // A server's HTML error page is part of the error text, not markup.
    w.models_pane->pane->s.status =
        models::pane::PaneStatus::failed("Server error; try again later (HTTP 503): <html><body><h1>down</h1></body></html>");
    w.render_now();
    for (const char* id : {"model-form-heading", "model-status"}) {
        auto* label = find<QLabel>(w, id);
        ASSERT_TRUE(label) << id;
        // Qt guesses the format of a label's text unless told. Plain text has to be set, or the
        // tags would be interpreted instead of shown.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << id;
    }
    EXPECT_EQ(find<QLabel>(w, "model-form-heading")->text().toStdString(), "<b>GPU</b> box");
    for (QLabel* l : find<QWidget>(w, "model-m1")->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
}

// Every page in both languages, light and dark, drawn into build/renders for
// a look, at the window's default size with every control inside the view.
struct PageRender : Fixture, ::testing::WithParamInterface<std::tuple<int, int, bool>> {};

TEST_P(PageRender, RendersWithItsHeadingAndFitsItsWindow) {
    const auto [index, lang, dark] = GetParam();
    const PageInfo& p = all_pages()[static_cast<size_t>(index)];
    // Set before the window opens, so the first draw is already in this language: 1 for English, 0
    // for Chinese.
    config::set_thread_ui_language(static_cast<uint8_t>(lang));
    if (dark) {
        ASSERT_TRUE(config::update([](config::Config& c) { c.appearance = config::Appearance::Dark; }));
    }
    SettingsWindow& w = open(p.page);
    w.resize(840, 640);
    pump();
    // The resize changes the layout, so the page is drawn again and its events handled before
    // anything is measured.
    w.render_now();
    pump();
    ASSERT_EQ(w.page(), p.page);
    auto* heading = find<QLabel>(w, "settings-heading");
    // The Models page has its own layout and no common heading; the other pages show their
    // translated name.
    if (p.page == Page::Models) {
        EXPECT_FALSE(heading);
    } else {
        ASSERT_TRUE(heading) << p.id;
        EXPECT_EQ(heading->text().toStdString(), page_name(p.page));
    }
    ASSERT_TRUE(find<QWidget>(w, ("nav-" + std::string(p.id)).c_str()));
    // Names the picture after its case, so the cases don't overwrite each other: General in
    // Chinese and dark becomes "General-zh-dark".
    const std::string name = std::string(p.id) + (lang ? "" : "-zh") + (dark ? "-dark" : "");
    // Checked before the pictures are saved, on the layout as the window made it.
    expect_fits(w, name);
    save_png(w, name);
}

// Crosses each page with two languages and two appearances, PAGE_COUNT × 4 cases. The range
// follows PAGE_COUNT, so a new page is covered without a change here.
INSTANTIATE_TEST_SUITE_P(AllPages, PageRender,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(PAGE_COUNT)), ::testing::Values(1, 0),
                                            ::testing::Bool()));

// Settings › Plugins with a long status (an install, a plugin-center link)
// stays inside the view in both languages: the status wraps under the buttons.
TEST_F(Fixture, PluginsPageWithALongStatusFitsItsWindow) {
    for (int lang : {1, 0}) {
        config::set_thread_ui_language(static_cast<uint8_t>(lang));
        SettingsWindow& w = open(Page::Plugins);
        w.resize(840, 640);
        // Set directly in the pane, since no real install is run. The long words without spaces
        // are the hard part, as a line can break only in a few places.
        w.plugins_pane->status = {plugins_pane::PaneStatus::Kind::Error,
                                  "Couldn't install com.example.weather 2.0.0 from the plugin center: the download of "
                                  "plugins/com.example.weather/plugin.json stopped after 30 s (HTTP 503 Service Unavailable)"};
        w.render_now();
        pump();
        expect_fits(w, lang ? "plugins-status" : "plugins-status-zh");
        auto* status = find<QLabel>(w, "plugins-status");
        ASSERT_TRUE(status);
        // Fitting the view is not enough: a label cut to one line would fit as well, so its height
        // is checked too.
        expect_label_whole(status, "the status");
        save_png(w, lang ? "Plugins-status" : "Plugins-status-zh");
        // Closed inside the loop, so the second language starts with a new window.
        w.close();
        pump();
    }
}

// The About page's header: the icon, the name and the text one under the
// other, none over another; the text names the launcher's shortcut as the
// keyboard labels it.
TEST_F(Fixture, AboutHeaderStacksAndNamesTheShortcutTheLinuxWay) {
    hotkey::RegistryState registered;
    // The page reads the shortcut in force from the registry, not from the config. "cmd" is
    // labelled Ctrl, hence Ctrl+Shift+Space below.
    registered.active[hotkey::GlobalCommand::toggle()] = *hotkey::parse_shortcut("cmd-shift-space");
    hotkey::commit(registered);
    SettingsWindow& w = open(Page::About);
    w.resize(840, 640);
    pump();
    auto* icon = find<QWidget>(w, "app-icon");
    auto* name = find<QLabel>(w, "about-name");
    auto* text = find<QLabel>(w, "about-text");
    ASSERT_TRUE(icon && name && text);
    // The three may have different parents, so their tops are compared in the window's
    // coordinates.
    auto top_of = [&](QWidget* x) { return x->mapTo(&w, QPoint(0, 0)).y(); };
    EXPECT_LE(top_of(icon) + icon->height(), top_of(name)) << "the icon overlaps the name";
    EXPECT_LE(top_of(name) + name->height(), top_of(text));
    expect_label_whole(name, "the name");
    expect_label_whole(text, "the text");
    EXPECT_TRUE(text->text().contains("Press Ctrl+Shift+Space to search")) << text->text().toStdString();
    EXPECT_FALSE(text->text().contains(QStringLiteral("⌥")));
    EXPECT_EQ(find<QPushButton>(w, "reveal-data-dir")->text(), "Show in File Manager");
    // No shortcut in force (the desktop holds it): the text names none.
    hotkey::commit({});
    // The registry changed while the window was open; the next draw has to drop the shortcut from
    // the text.
    w.render_now();
    text = find<QLabel>(w, "about-text");
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->text().contains("Press")) << text->text().toStdString();
    EXPECT_TRUE(text->text().contains("Search apps, agent sessions")) << text->text().toStdString();
}

// In the dark appearance the recorder's box is dark, also when the
// appearance changed while the window was open; once a recording is saved
// and registered, its border is the plain one at the next draw, not the
// registration problem's red.
TEST_F(Fixture, RecorderFollowsTheAppearanceAndTheRegistry) {
    SettingsWindow& w = open(Page::General);
    w.resize(840, 640);
    RecorderWidget* r = w.summon_recorder;
    ASSERT_TRUE(r);
    // Changed after the window opened, so colours picked when the recorder was made would show up
    // here as a light box.
    ASSERT_TRUE(config::update([](config::Config& c) { c.appearance = config::Appearance::Dark; }));
    w.render_now();
    pump();
    const theme::Palette dark = w.palette_now();
    ASSERT_TRUE(dark.is_dark);
    // Three pixels in at half height is inside the padding, left of the keycaps, so the pixel is
    // background.
    EXPECT_LT(box_pixel(r, 3, r->height() / 2).lightnessF(), 0.5) << "the box stays light in the dark appearance";

    // The launcher's shortcut failed to register: the border is red.
    hotkey::RegistryState failed;
    hotkey::RegistrationState st;
    st.kind = hotkey::RegistrationState::Kind::Failed;
    // The shortcut that was wanted but not obtained; no active entry is set, so nothing is in
    // force.
    st.wanted = *hotkey::parse_shortcut("alt-space");
    failed.states[hotkey::GlobalCommand::toggle()] = st;
    hotkey::commit(failed);
    w.render_now();
    pump();
    const QColor danger = launcher::view::qcolor(dark.danger);
    auto is_danger = [&](QColor c) {
        // Allows less than 24 of 255 per channel, as blending at the edge can shift the drawn
        // colour a little from the palette's.
        return std::abs(c.red() - danger.red()) < 24 && std::abs(c.green() - danger.green()) < 24 &&
               std::abs(c.blue() - danger.blue()) < 24;
    };
    // The middle of the top row lies on the border, away from the rounded corners.
    EXPECT_TRUE(is_danger(box_pixel(r, r->width() / 2, 0)));

    // A new shortcut recorded and saved; the hot key task registers it.
    QTest::mouseClick(r, Qt::LeftButton);
    pump();
    ASSERT_TRUE(r->recording());
    QTest::keyClick(r, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    pump();
    ASSERT_FALSE(r->recording());
    EXPECT_EQ(config::current()->general.hotkey, "alt-cmd-k");
    // Plays the hot key task's part: a state with the new shortcut active and no failure. Saving
    // alone does not clear the red, since the border follows the registry.
    hotkey::RegistryState ok;
    ok.active[hotkey::GlobalCommand::toggle()] = *hotkey::parse_shortcut("alt-cmd-k");
    hotkey::commit(ok);
    w.render_now();  // what the refresh tick does when the registry moved
    pump();
    EXPECT_FALSE(is_danger(box_pixel(r, r->width() / 2, 0))) << "the border stays red after a successful recording";
    // Keycaps as the keyboard labels the keys, one per cap.
    std::vector<std::string> caps;
    // Hidden or empty labels are skipped, so caps holds only what a user sees, in the order found.
    for (QLabel* l : r->findChildren<QLabel*>())
        if (l->isVisibleTo(r) && !l->text().isEmpty()) caps.push_back(l->text().toStdString());
    EXPECT_EQ(caps, (std::vector<std::string>{"Ctrl", "Alt", "K"}));
    // Leaves an empty registry, as it is global and later tests draw from it.
    hotkey::commit({});
}

// Settings switches are switches: a rounded track with a knob on the side of
// the state, the accent colour when on; a click toggles them.
TEST_F(Fixture, SwitchesDrawATrackAndAKnob) {
    SettingsWindow& w = open(Page::General);
    auto* sw = find<QCheckBox>(w, "show-menubar-icon");
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->size(), QSize(34, 20));
    const bool was = sw->isChecked();
    // Samples two points 7 pixels either side of the middle of the 34-pixel track, at 10 and 24.
    // The knob covers exactly one of them, so the pair tells the side.
    auto knob_side = [&] {
        const QImage img = sw->grab().toImage();
        // The knob is white; the track is not.
        const bool left_white = img.pixelColor(10, 10).lightnessF() > 0.95;
        const bool right_white = img.pixelColor(24, 10).lightnessF() > 0.95;
        return std::pair(left_white, right_white);
    };
    EXPECT_EQ(knob_side(), was ? std::pair(false, true) : std::pair(true, false));
    const QColor accent = launcher::view::qcolor(w.palette_now().accent);
    if (was) {
        // With the switch on, the knob is at the right and the left end shows the bare track in
        // the accent colour.
        EXPECT_EQ(sw->grab().toImage().pixelColor(8, 10).rgb(), accent.rgb());
    }
    // The click goes to the middle of the track, not to the knob, since the whole switch has to
    // react.
    QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(17, 10));
    pump();
    EXPECT_EQ(config::current()->general.show_menubar_icon, !was);
    w.render_now();
    // knob_side holds sw by reference, so after this assignment it looks at the switch as redrawn.
    sw = find<QCheckBox>(w, "show-menubar-icon");
    EXPECT_EQ(knob_side(), !was ? std::pair(false, true) : std::pair(true, false));
}
