// Settings › MCP on the offscreen platform: the page's elements and their
// ids, clicks and typing going through to the pane, and PNGs of the page
// with rows, details, the form and the add panels.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QImage>
#include <QTextEdit>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "engine/engine.hpp"
#include "platform/keychain.hpp"
#include "providers/mcp/settings.hpp"
#include "settings/mcp_pane/pane.hpp"
#include "settings/pages/mcp.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings;
using namespace tovra::settings::mcp_pane;
namespace fs = std::filesystem;

namespace {

// Builds the one QApplication of the process on the first call and keeps it for the rest of the
// run; Qt allows no second one beside it.
QApplication& app() {
    static QApplication* a = [] {
        // Read while QApplication is being constructed, so it has to be set before.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must live as long as it does;
        // locals would dangle.
        static int argc = 1;
        static char name[] = "tovra-test";
        static char* argv[] = {name, nullptr};
        auto* q = new QApplication(argc, argv);
        engine::EngineGlobal::publish(engine::Engine({}));
        return q;
    }();
    return *a;
}

// Several rounds, because handling one event can post others, such as a redraw after a click. It
// doesn't wait for work that ends later; tests use `qWaitFor` for that.
void pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Stands in for the real client and answers from the server's name, so no process is started and
// the rows look the same on each run.
struct Client final : McpClient {
    std::vector<PaneServer> plugins;
    // Configured servers come from the config passed in, followed by those a test put into
    // `plugins`.
    std::vector<PaneServer> effective_servers(const config::Config& c) override {
        auto l = configured_servers(c);
        l.insert(l.end(), plugins.begin(), plugins.end());
        return l;
    }
    // Names other than these two get a default status.
    ServerStatusView server_status(const std::string& n) override {
        if (n == "broken") return {RunState::Error, "Couldn't start nope: No such file or directory", std::nullopt};
        if (n == "github") return {RunState::Running, std::nullopt, "2025-11-25"};
        return {};
    }
    // nullopt means the tools haven't been read. The second tool has no title and a false flag, so
    // the page shows its plain name with a warning mark.
    std::optional<std::vector<ToolView>> cached_tools(const PaneServer& s) override {
        if (s.name != "github") return std::nullopt;
        return std::vector<ToolView>{{"search_repositories", "Search Repositories", true, {}, {}}, {"create_issue", {}, false, {}, {}}};
    }
    // The page turns this answer into the "[dry-run] mcp-start" status that a test waits for.
    RestartResult restart(const PaneServer&) override { return {RestartResult::Kind::DryRunBlocked, {}}; }
    void stop_server(const std::string&) override {}
    void forget_server(const std::string&) override {}
    Result<fs::path> log_path(const std::string& n) override { return fs::path("/nonexistent") / (n + ".log"); }
    Status open_target(const std::string&) override { return {}; }
};

struct McpPageTest : ::testing::Test {
    // Puts the process-wide state back to a known start before a window opens: language, config
    // store, config file, keychain and client. Tests count the configured servers, so one left
    // over from an earlier test would break them.
    void SetUp() override {
        app();
        config::set_thread_ui_language(1);
        config::ConfigStore::global().reset_for_tests(config::Config{});
        std::error_code ec;
        // With the error code, a missing file doesn't throw.
        fs::remove(*config::data_dir() / "config.json", ec);
        platform::set_keychain(std::make_shared<platform::SimKeychain>());
        client = std::make_shared<Client>();
        set_mcp_client(client);
    }
    void TearDown() override {
        // The window closes and its events are handled while the client is still set, so the page
        // doesn't lose it midway.
        if (SettingsWindow* w = current_window()) {
            w->close();
            pump();
        }
        set_mcp_client(nullptr);
        config::set_thread_ui_language(2);
    }
    // Draws the page before returning, so a test can look for widgets at once. The reference is
    // good until the window closes.
    SettingsWindow& open() {
        show_settings(Page::Mcp);
        pump();
        SettingsWindow* w = current_window();
        EXPECT_NE(w, nullptr);
        w->render_now();
        return *w;
    }
    // Draws first, so the widget found belongs to the current page. A later draw can replace it,
    // so look it up again after a click instead of keeping the pointer. Returns null when nothing
    // has this id and type.
    template <class T>
    T* find(SettingsWindow& w, const std::string& id) {
        w.render_now();
        return w.findChild<T*>(QString::fromStdString(id));
    }
    // Presses the button through its own `click`, which needs no shown window, then lets the
    // redraw happen. A failed ASSERT leaves this helper but not the calling test.
    void click(SettingsWindow& w, const std::string& id) {
        auto* b = find<QPushButton>(w, id);
        ASSERT_TRUE(b) << id;
        ASSERT_TRUE(b->isEnabled()) << id;
        b->click();
        pump();
    }
    // Grabs the scrolled content rather than the window, so the picture also holds what lies below
    // the fold. The window stays at 840 x 640 afterwards.
    void save_png(SettingsWindow& w, const std::string& name) {
        fs::create_directories(TOVRA_RENDER_DIR);
        w.resize(840, 640);
        w.render_now();
        QWidget* content = w.content_scroll()->widget();
        content->adjustSize();
        ASSERT_TRUE(content->grab().save(QString::fromStdString(std::string(TOVRA_RENDER_DIR) + "/settings-mcp-" + name + ".png")));
    }
    // Shared with the page, so what a test adds to `plugins` before opening shows up as rows.
    std::shared_ptr<Client> client;
};

// How strongly a button's label stands out: the largest difference in
// lightness between its middle and the face beside the label.
int label_contrast(const QImage& img) {
    // Four pixels in at mid height: the button's face, left of the label.
    const int bg = qGray(img.pixel(4, img.height() / 2));
    int most = 0;
    // The middle half of the width and three fifths of the height keep borders out. For 100 x 30
    // that is columns 25 to 74 and rows 6 to 23.
    for (int y = img.height() / 5; y < img.height() * 4 / 5; ++y)
        for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x) most = std::max(most, std::abs(qGray(img.pixel(x, y)) - bg));
    return most;
}

// One label per line, hidden ones included, for searching the page by text.
std::string label_texts(QWidget& w) {
    std::string all;
    for (QLabel* l : w.findChildren<QLabel*>()) all += l->text().toStdString() + "\n";
    return all;
}

}  // namespace

TEST_F(McpPageTest, EmptyPageAndTheFeaturedBlock) {
    SettingsWindow& w = open();
    EXPECT_TRUE(find<QWidget>(w, "mcp-empty"));
    for (const char* id : {"mcp-add-manual", "mcp-add-import", "mcp-add-paste", "mcp-docs", "mcp-catalog-filesystem", "mcp-catalog-context7"})
        EXPECT_TRUE(find<QPushButton>(w, id)) << id;
    // No plugin servers, so their heading is left out.
    EXPECT_EQ(label_texts(w).find("From Plugins"), std::string::npos);
    EXPECT_FALSE(find<QWidget>(w, "mcp-extension-off"));
    click(w, "mcp-catalog-filesystem");
    auto* preview = find<QTextEdit>(w, "mcp-catalog-preview");
    ASSERT_TRUE(preview);
    // The mark at the end holds the place of the folder until one is typed.
    EXPECT_EQ(preview->toPlainText().toStdString(), "npx -y @modelcontextprotocol/server-filesystem <…>");
    // Typing goes into the pane's input; the next draw previews it.
    auto* value = w.findChild<QLineEdit*>();
    // Picked by placeholder and visibility, since the page has other line edits too; `value` above
    // just helps the failure message.
    QLineEdit* typed = nullptr;
    for (QLineEdit* e : w.findChildren<QLineEdit*>())
        if (e->placeholderText() == "Folder to allow" && e->isVisible()) typed = e;
    ASSERT_TRUE(typed) << (value ? value->placeholderText().toStdString() : "");
    QTest::keyClicks(typed, "/my docs");
    // The space makes the preview quote the folder.
    EXPECT_EQ(find<QTextEdit>(w, "mcp-catalog-preview")->toPlainText().toStdString(), "npx -y @modelcontextprotocol/server-filesystem '/my docs'");
    save_png(w, "featured");
    click(w, "mcp-catalog-confirm");
    ASSERT_EQ(config::current()->mcp.servers.size(), 1u);
    // The quotes belong to the preview; the stored argument is the bare path.
    EXPECT_EQ(std::get<config::StdioTransport>(config::current()->mcp.servers[0].transport).args.back(), "/my docs");
    // Looked up anew, as the page was drawn again. Disabled, it can't add the same server twice.
    auto* added = find<QPushButton>(w, "mcp-catalog-filesystem");
    EXPECT_EQ(added->text().toStdString(), "Added");
    EXPECT_FALSE(added->isEnabled());
    EXPECT_TRUE(find<QWidget>(w, "mcp-details-filesystem")) << "the new server's details open";
    auto* status = find<QLabel>(w, "mcp-status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().startsWith("Added “filesystem”."));

    // The API key of context7 is typed masked.
    click(w, "mcp-catalog-context7");
    QLineEdit* key = nullptr;
    for (QLineEdit* e : w.findChildren<QLineEdit*>())
        if (e->placeholderText() == "API key (optional, raises limits)" && e->isVisible()) key = e;
    ASSERT_TRUE(key);
    // The key shows as dots while it is typed.
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
}

TEST_F(McpPageTest, RowsDetailsAndTheForm) {
    ASSERT_TRUE(config::save_mcp_server(std::nullopt,
                                        {"github", true, false, config::StdioTransport{"npx", {"-y", "@modelcontextprotocol/server-github"}, {}, {}},
                                         {}, {}},
                                        {}));
    // Saved as disabled. The client reports an error for this name, yet the row says "Disabled":
    // being off outranks the run state.
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, {"broken", false, false, config::StdioTransport{"nope", {}, {}, {}}, {}, {}}, {}));
    // Turns the whole extension off. A notice appears, and the rows are still drawn.
    ASSERT_TRUE(config::update([](config::Config& c) { c.extensions["mcp"].enabled = false; }));
    // Widget ids use the full "demo/files", not the short "files".
    client->plugins.push_back({"demo/files", "files", {}, std::pair<std::string, std::string>{"demo", "Demo"},
                               config::StdioTransport{"./server", {}, {}, {}}, true, false});
    SettingsWindow& w = open();
    EXPECT_TRUE(find<QWidget>(w, "mcp-extension-off"));
    EXPECT_EQ(find<QLabel>(w, "mcp-state-github")->text().toStdString(), "Running");
    EXPECT_EQ(find<QLabel>(w, "mcp-state-broken")->text().toStdString(), "Disabled");
    // The client has no cached tools for this server, hence "not read yet".
    EXPECT_EQ(find<QLabel>(w, "mcp-meta-demo/files")->text().toStdString(), "Tools not read yet · ./server · Plugin “Demo”");
    EXPECT_TRUE(find<QCheckBox>(w, "mcp-enabled-github"));
    // A plugin's server can't be switched on or off here, so it has no checkbox.
    EXPECT_FALSE(find<QCheckBox>(w, "mcp-enabled-demo/files"));
    EXPECT_NE(label_texts(w).find("From Plugins"), std::string::npos);

    // Details of the plugin server: only Restart and View Log.
    QTest::mouseClick(find<QWidget>(w, "mcp-row-demo/files"), Qt::LeftButton);
    pump();
    EXPECT_TRUE(find<QPushButton>(w, "mcp-restart-demo/files"));
    EXPECT_TRUE(find<QPushButton>(w, "mcp-log-demo/files"));
    EXPECT_FALSE(find<QPushButton>(w, "mcp-edit-demo/files"));
    EXPECT_FALSE(find<QPushButton>(w, "mcp-delete-demo/files"));
    QTest::mouseClick(find<QWidget>(w, "mcp-row-github"), Qt::LeftButton);
    pump();
    std::string texts = label_texts(w);
    // The first tool shows its title, the second falls back to its name.
    EXPECT_NE(texts.find("Tools: Search Repositories, create_issue ⚠︎"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Protocol 2025-11-25"), std::string::npos);
    // A click on a selectable text gives it the focus; the next draw replaces
    // the label, and the window must not touch it afterwards.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->text() == "Protocol 2025-11-25") QTest::mouseClick(l, Qt::LeftButton);
    pump();
    ASSERT_TRUE(find<QWidget>(w, "mcp-details-github"));
    // A click on the row's texts opens and closes the details too.
    QTest::mouseClick(find<QLabel>(w, "mcp-meta-github"), Qt::LeftButton);
    pump();
    EXPECT_FALSE(find<QWidget>(w, "mcp-details-github")) << "a click on the meta line closes the details";
    QTest::mouseClick(find<QLabel>(w, "mcp-state-github"), Qt::LeftButton);
    pump();
    ASSERT_TRUE(find<QWidget>(w, "mcp-details-github")) << "a click on the state word opens them";
    save_png(w, "servers");
    // The first click just asks: the button is still there with a new label, and the server stays.
    click(w, "mcp-delete-github");
    EXPECT_EQ(find<QPushButton>(w, "mcp-delete-github")->text().toStdString(), "Click again to delete");
    // The answer arrives later, so the test polls for up to 5 seconds and looks the label up anew
    // in each round.
    click(w, "mcp-restart-github");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        pump();
        auto* s = find<QLabel>(w, "mcp-status");
        return s && s->text() == "[dry-run] mcp-start github";
    }, 5000));

    // Edit: the form fills from the server; the kind dropdown switches rows.
    click(w, "mcp-edit-github");
    EXPECT_NE(label_texts(w).find("Edit “github”"), std::string::npos);
    EXPECT_TRUE(find<QPushButton>(w, "mcp-form-save"));
    auto* kind = find<QPushButton>(w, "mcp-form-kind");
    ASSERT_TRUE(kind);
    // Picks the second option by index without opening the menu, whose own event loop would hold
    // the test up.
    settings::widgets::run_dropdown_option(kind, 1);
    pump();
    EXPECT_NE(label_texts(w).find("Headers, one Name: value per line:"), std::string::npos);
    save_png(w, "edit-form");
    click(w, "mcp-form-cancel");
    EXPECT_FALSE(find<QPushButton>(w, "mcp-form-save"));
}

// Restart does nothing for a disabled server, and looks so.
TEST_F(McpPageTest, RestartOfADisabledServerLooksDisabled) {
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, {"on", true, false, config::StdioTransport{"npx", {}, {}, {}}, {}, {}}, {}));
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, {"off", false, false, config::StdioTransport{"npx", {}, {}, {}}, {}, {}}, {}));
    SettingsWindow& w = open();
    w.show();
    QImage shots[2];
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "on" : "off";
        // Opens the details through the pane's state instead of a click; `find` then draws them.
        w.mcp_page->pane->expanded = name;
        pump();
        // Found after the events are taken: a status that arrives meanwhile
        // draws the rows again, and the button found before would be gone.
        auto* restart = find<QPushButton>(w, "mcp-restart-" + name);
        ASSERT_TRUE(restart) << name;
        EXPECT_EQ(restart->isEnabled(), i == 0) << name;
        shots[i] = restart->grab().toImage();
    }
    // Equal sizes mean both pictures are measured over the same area.
    ASSERT_EQ(shots[0].size(), shots[1].size());
    // On a grey scale from 0 to 255, the enabled label has to stand out by at least 40 more than
    // the disabled one.
    EXPECT_GE(label_contrast(shots[0]) - label_contrast(shots[1]), 40) << "Restart of a disabled server is drawn like an enabled one";
}

TEST_F(McpPageTest, PasteAndImportPanels) {
    test::TempDir home("tovra-home");
    test::EnvGuard env;
    // Importing looks for other apps' settings under HOME, so a temporary folder keeps those of
    // whoever runs the test out. The two variables below are cleared for the same reason.
    env.set("HOME", home.path().c_str());
    env.set("CLAUDE_CONFIG_DIR", nullptr);
    env.set("CODEX_HOME", nullptr);
    fs::create_directories(home.path() / ".cursor");
    // One server in one settings file, which is why the button below counts 1.
    std::ofstream(home.path() / ".cursor" / "mcp.json") << R"({"mcpServers": {"memory": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-memory"]}}})";
    SettingsWindow& w = open();
    click(w, "mcp-add-import");
    // The search ends some time after the click, so the first checkbox has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        pump();
        return find<QCheckBox>(w, "mcp-import-0") != nullptr;
    }, 5000));
    // Servers found start out ticked, so they can be imported without another click.
    EXPECT_TRUE(find<QCheckBox>(w, "mcp-import-0")->isChecked());
    EXPECT_EQ(find<QPushButton>(w, "mcp-import-go")->text().toStdString(), "Import Selected (1)");
    save_png(w, "import");
    click(w, "mcp-import-go");
    ASSERT_EQ(config::current()->mcp.servers.size(), 1u);
    EXPECT_EQ(find<QLabel>(w, "mcp-status")->text().toStdString(), "Imported 1 servers");

    click(w, "mcp-add-paste");
    QPlainTextEdit* json = nullptr;
    for (QPlainTextEdit* e : w.findChildren<QPlainTextEdit*>())
        if (e->isVisible() && e->placeholderText().startsWith("{\"mcpServers\"")) json = e;
    ASSERT_TRUE(json);
    // Without the "mcpServers" wrapper: a bare map from name to server is accepted too.
    json->setPlainText(R"({"remote": {"url": "https://r.example/mcp"}})");
    save_png(w, "paste");
    click(w, "mcp-paste-add");
    EXPECT_EQ(find<QLabel>(w, "mcp-status")->text().toStdString(), "Added: remote");
    // The pasted server joins the imported one.
    ASSERT_EQ(config::current()->mcp.servers.size(), 2u);
}

// The pane repaints every 2 s: a repaint while the Type menu is open leaves
// the menu open, so a slow choice still counts, and one while a field is
// being typed in leaves the focus and the caret where they were.
TEST_F(McpPageTest, RefreshesKeepAnOpenMenuAndTheFieldBeingTypedIn) {
    SettingsWindow& w = open();
    w.show();
    w.activateWindow();
    // Keyboard focus needs an active window, so the checks below would mean nothing without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    click(w, "mcp-add-manual");
    QLineEdit* name = nullptr;
    for (QLineEdit* e : w.findChildren<QLineEdit*>())
        if (e->isVisible() && e->placeholderText() == "e.g. github") name = e;
    ASSERT_TRUE(name);
    name->setFocus();
    QTest::keyClicks(name, "memory");
    // Caret in the middle of six letters: filling the field again would move it to the end and be
    // noticed.
    name->setCursorPosition(3);
    // Kept for a comparison of addresses. If the page weren't rebuilt, the focus checks would pass
    // without testing anything.
    QWidget* drawn = w.content_scroll()->widget();
    for (int i = 0; i < 3; ++i) {
        w.mcp_page->pane->repaint();
        QTest::qWait(50);
    }
    EXPECT_NE(w.content_scroll()->widget(), drawn) << "the repaints drew the page again";
    // The very same field still has the focus, so it was carried over into the new page rather
    // than built again.
    EXPECT_EQ(QApplication::focusWidget(), name);
    EXPECT_EQ(name->text().toStdString(), "memory");
    EXPECT_EQ(name->cursorPosition(), 3);

    auto* kind = find<QPushButton>(w, "mcp-form-kind");
    ASSERT_TRUE(kind);
    // Turns null if the menu is destroyed, so the lambda can tell after each wait whether the menu
    // still exists.
    QPointer<QMenu> menu;
    bool open_through_refreshes = false;
    // Queued before the menu opens, because `showMenu` doesn't return until the menu has closed;
    // the lambda runs in between.
    QTimer::singleShot(0, [&] {
        // Inside the menu's own event loop.
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Three repaints with 300 ms after each give a redraw time to close the menu, if it were
        // going to.
        for (int i = 0; i < 3; ++i) {
            w.mcp_page->pane->repaint();
            QTest::qWait(300);
        }
        open_through_refreshes = menu && menu->isVisible();
        if (!menu) return;
        QAction* http = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Remote URL (HTTP)") http = a;
        // Clicks the entry where it is drawn, so the choice takes the same path as a user's.
        if (http) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(http).center());
        if (menu && menu->isVisible()) menu->close();
    });
    // Blocks until the lambda has made its choice or closed the menu, so the results can be read
    // right after.
    kind->showMenu();
    EXPECT_TRUE(open_through_refreshes);
    ASSERT_TRUE(w.mcp_page->pane->form);
    EXPECT_EQ(w.mcp_page->pane->form->kind, FormKind::Http);
    // Drawn again once the menu has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label_texts(w).find("Headers, one Name: value per line:") != std::string::npos; }, 5000));
}

// The add buttons with a long status line, and the buttons of a server's
// details, stay inside the page: they go on to the next line instead of
// widening it (the add buttons however narrow the window).
TEST_F(McpPageTest, ButtonRowsFitTheWindow) {
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, {"github", true, false, config::StdioTransport{"npx", {}, {}, {}}, {}, {}}, {}));
    SettingsWindow& w = open();
    w.show();
    // A long status beside the add buttons is what would push the row past the edge.
    w.mcp_page->pane->set_error("two: The legacy HTTP+SSE transport isn't supported yet (stdio and Streamable HTTP only)");
    w.mcp_page->pane->expanded = "github";
    // Puts the delete button into its longer "Click again to delete" form, which makes the row of
    // details wider.
    w.mcp_page->pane->confirm_delete = "github";
    for (QSize size : {QSize(840, 640), QSize(720, 520)}) {
        w.resize(size);
        w.render_now();
        pump();
        QScrollArea* scroll = w.content_scroll();
        // Measured after the resize and on the viewport, so the space a scroll bar takes up is
        // already gone.
        const int width = scroll->viewport()->width();
        // The whole page has to fit at 840. At 720 just the add buttons and the status are
        // checked, as the rows may then be wider than the window.
        if (size.width() == 840) {
            EXPECT_LE(scroll->widget()->width(), width);
        }
        std::vector<const char*> ids{"mcp-add-manual", "mcp-docs", "mcp-status"};
        if (size.width() == 840) ids.push_back("mcp-resident-github");
        for (const char* id : ids) {
            auto* x = scroll->widget()->findChild<QWidget*>(id);
            ASSERT_TRUE(x) << id;
            // Maps the widget's right edge into the viewport: a button at x 600 that is 150 wide
            // ends at 750, which has to be within the width.
            EXPECT_LE(x->mapTo(scroll->viewport(), QPoint(x->width(), 0)).x(), width) << id << " at " << size.width();
        }
    }
}

// With a long launch line (one long word), its details open, a featured
// block open and a status, the page fits the window at its default size and
// wider, in both languages: nothing reaches past the scroll area's viewport.
TEST_F(McpPageTest, ALongLaunchLineWrapsWithinTheWindow) {
    // No spaces, so wrapping between words alone can't make it fit.
    const std::string folder = "/home/someone/projects/a-rather-long-folder-name/with/many/levels/of/nesting/for/this/server";
    ASSERT_TRUE(config::save_mcp_server(std::nullopt,
                                        {"files", true, false,
                                         config::StdioTransport{"/home/someone/.local/share/node/versions/v22.11.0/bin/npx",
                                                                {"-y", "@modelcontextprotocol/server-filesystem", folder}, {}, {}},
                                         {}, {}},
                                        {}));
    SettingsWindow& w = open();
    w.show();
    // A second handle on the page's own pane: what is set through it shows at the next draw.
    PanePtr pane = w.mcp_page->pane;
    pane->expanded = "files";
    // Opens the featured block directly, without a click on its button.
    select_featured(*pane, "filesystem");
    pane->set_error("files: Couldn't start /home/someone/.local/share/node/versions/v22.11.0/bin/npx: No such file or directory");
    for (int lang : {0, 1})
        for (int width : {840, 900}) {
            // Set before `render_now`, which draws the page in the new language; Chinese and
            // English labels differ in width. TearDown sets the language again.
            config::set_thread_ui_language(lang);
            w.resize(width, 640);
            w.render_now();
            pump();
            QScrollArea* scroll = w.content_scroll();
            const int room = scroll->viewport()->width();
            EXPECT_LE(scroll->widget()->width(), room) << "language " << lang << " at " << width;
            for (const char* id : {"mcp-enabled-files", "mcp-status", "mcp-restart-files", "mcp-resident-files", "mcp-catalog-filesystem",
                                   "mcp-catalog-context7", "mcp-catalog-confirm"}) {
                auto* x = scroll->widget()->findChild<QWidget*>(id);
                ASSERT_TRUE(x) << id;
                EXPECT_LE(x->mapTo(scroll->viewport(), QPoint(x->width(), 0)).x(), room) << id << " in language " << lang << " at " << width;
            }
            // Goes past the named ids to every visible descendant, so a label or container without
            // an id can't stick out unnoticed. Hidden and zero-width widgets take up no room and
            // are skipped.
            for (QWidget* x : scroll->widget()->findChildren<QWidget*>()) {
                if (!x->isVisible() || x->width() == 0) continue;
                EXPECT_LE(x->mapTo(scroll->viewport(), QPoint(x->width(), 0)).x(), room)
                    << x->metaObject()->className() << " " << x->objectName().toStdString() << " in language " << lang << " at " << width;
            }
            // `save_png` resizes the window to 840, so the picture is taken at that width and
            // after the checks.
            if (width == 840) save_png(w, lang == 1 ? "long-line-en" : "long-line-zh");
        }
}
