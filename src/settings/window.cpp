/*
 * Keeps one settings window with a fixed frame (sidebar and scroll area) around a page that is
 * thrown away and rebuilt at each draw. Fields, recorders and panes that must keep their text and
 * state are made once in the constructor and registered with keep(); each draw moves them to a
 * hidden parent before it deletes the old page. The refresh timer, the config listener and the
 * panes' callbacks ask for a draw through redraw(), which merges requests and waits for open
 * menus, while select_page() draws at once. A process-wide count of open windows drives the
 * activation policy, and g_window leads later calls to the window that is already open.
 */
#include "settings/window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/extensions.hpp"
#include "config/store.hpp"
#include "config/switches.hpp"
#include "engine/engine.hpp"
#include "hotkey/registry.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/paint.hpp"
#include "panel/window/app_deps.hpp"
#include "platform/login_item.hpp"
#include "platform/resources.hpp"
#include "settings/desktop.hpp"
#include "settings/hotkey.hpp"
#include "settings/page.hpp"
#include "settings/pages/mcp.hpp"
#include "settings/pages/pages.hpp"
#include "panel/window/app_deps.hpp"
#include "settings/pages/models.hpp"
#include "settings/pages/snippets.hpp"
#include "settings/plugins_pane/view.hpp"
#include "panel/window/app_deps.hpp"
#include "settings/ports.hpp"
#include "settings/widgets.hpp"
#include "util/lang.hpp"
#include "trace/trace.hpp"
#include "util/unicode.hpp"

namespace tovra::settings {

using widgets::css;
using widgets::qs;

// Only the steps from 0 to 1 and from 1 to 0 change the policy; the steps between leave it alone.
std::atomic<uint32_t> DOCK_WINDOW_COUNT{0};

namespace {
// Starts at 1, the value dock_window_release() sets again when the last window lets go.
std::atomic<int> g_policy{1};
std::function<void(int)> g_policy_hook;
// Turns null by itself when the window is destroyed, so testing it tells whether a window is
// there.
QPointer<SettingsWindow> g_window;

void set_policy(int p) {
    // Stored before the hook runs, so a hook that asks activation_policy() gets the new value.
    g_policy = p;
    if (g_policy_hook) g_policy_hook(p);
}

// The line is joined first and written in one call, so other stderr output in this process cannot
// land between its parts.
void say(const std::string& s) {
    std::string l = "tovra: " + s + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
}

// A sidebar tile: clicking selects its page.
class Tile final : public QFrame {
public:
    Tile(SettingsWindow* view, Page page) : view_(view), page_(page) { setCursor(Qt::PointingHandCursor); }

protected:
    void mousePressEvent(QMouseEvent*) override {
        // Selecting a page rebuilds the sidebar and deletes this very tile. The members are
        // therefore copied and the call waits until the press event is over; with the window as
        // the timer's context, the call is dropped if the window goes first.
        QPointer<SettingsWindow> v = view_;
        Page p = page_;
        QTimer::singleShot(0, v, [v, p] {
            if (v) v->select_page(p);
        });
    }

private:
    SettingsWindow* view_;
    Page page_;
};

}  // namespace

void dock_window_acquire() {
    // fetch_add() returns the count before the addition, so the first holder sees 0 and sets the
    // policy, while a second one sees 1 and changes nothing.
    if (DOCK_WINDOW_COUNT.fetch_add(1, std::memory_order_acq_rel) == 0) set_policy(0);
}
// Lowers the count without going below zero: a failed exchange reloads cur, and at 0 the loop
// stops. Afterwards cur is the count before this release: going from 2 to 1 leaves cur at 2 and
// the policy as it is, going from 1 to 0 sets it to 1, and a release at 0 does nothing.
void dock_window_release() {
    uint32_t cur = DOCK_WINDOW_COUNT.load(std::memory_order_acquire);
    while (cur > 0 && !DOCK_WINDOW_COUNT.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) {
    }
    if (cur == 1) set_policy(1);
}
int activation_policy() { return g_policy; }
// The hook is not called for the present value, only from the next policy change on.
void set_activation_policy_hook(std::function<void(int)> hook) { g_policy_hook = std::move(hook); }

// Only the presence of the variable counts; an empty value turns the mode on as well.
bool self_test_mode() { return std::getenv("TOVRA_SELF_TEST") != nullptr; }

SettingsWindow* current_window() { return g_window.data(); }

// The order matters: parking_ must exist before the first keep(), and the inputs, panes and frame
// before render_now(), which parks, finds or places them.
SettingsWindow::SettingsWindow() {
    setObjectName("settings-window");
    // Closing destroys the window, so the next open builds a new one from the current
    // configuration.
    setAttribute(Qt::WA_DeleteOnClose);
    // 1. The activation policy (not in self-test mode).
    if (!self_test_mode()) {
        dock_window_acquire();
        // Remembered so that the destructor gives back only what this window took.
        counted_ = true;
    }
    // The hidden parent of kept widgets that are on no page at the moment. As a child of the
    // window it also deletes them with it.
    parking_ = new QWidget(this);
    parking_->hide();
    // 2. The search field.
    search_input_ = new QLineEdit;
    search_input_->setObjectName("settings-search");
    search_input_->setPlaceholderText(qs(tovra::tr("搜索", "Search")));
    connect(search_input_, &QLineEdit::textChanged, this, [this](const QString& t) { on_search_changed(t); });
    // 3. The launcher's recorder (not clearable).
    summon_recorder = new RecorderWidget(hotkey::GlobalCommand::toggle(), false, false,
                                         [this](const hotkey::conflict::RecorderChange& c) {
                                             using K = hotkey::conflict::RecorderChange::Kind;
                                             if (c.kind == K::Set) config::update_hotkey(*this, config::ShortcutChange::recorded(c.text));
                                             else if (c.kind == K::RestoreDefault)
                                                 config::update_hotkey(*this, config::ShortcutChange::reset_to_default());
                                         });
    summon_recorder->on_repaint = [this] { redraw(); };
    keep(summon_recorder);
    // 5. One row per provider of the engine.
    const engine::Engine* engine = engine::EngineGlobal::get();
    if (!engine) {
        say("设置窗口找不到搜索引擎，扩展列表为空");
    } else {
        // The first keyword of a scope that is not blank becomes its default prefix: the keywords
        // " " and "f" give "f". A scope id met twice keeps its first prefix, because emplace()
        // does not overwrite.
        std::map<std::string, std::optional<std::string>> prefixes;
        for (const Scope& s : engine->scopes())
            for (const std::string& k : s.keywords)
                if (!util::trim(k).empty()) {
                    prefixes.emplace(s.id, util::trim_copy(k));
                    break;
                }
        auto cfg = config::current();
        for (const std::string& id : engine->provider_ids()) {
            ExtensionRow row;
            row.id = id;
            if (auto it = prefixes.find(id); it != prefixes.end()) row.default_prefix = it->second;
            std::string alias;
            if (auto it = cfg->extensions.find(id); it != cfg->extensions.end() && it->second.alias) alias = *it->second.alias;
            // The default prefix is shown as the placeholder, so an empty field still tells which
            // prefix the engine gives; a dash stands for none.
            row.alias_input = widgets::new_input(row.default_prefix ? *row.default_prefix : "—", alias);
            row.alias_input->setObjectName(qs("ext-alias-" + id));
            QLineEdit* input = row.alias_input;
            // Qt emits this on Return as well as on loss of focus, so an alias is saved at either
            // moment and not at each key.
            connect(input, &QLineEdit::editingFinished, this, [this, input, id] {
                config::update_extension_alias(*this, id, input->text().toStdString(), config::TextFieldEvent::FocusLost);
            });
            keep(input);
            row.recorder = RecorderWidget::create(id, [this, id](const hotkey::conflict::RecorderChange& c) {
                using K = hotkey::conflict::RecorderChange::Kind;
                config::update_extension_hotkey(*this, id,
                                                c.kind == K::Set       ? config::ShortcutChange::recorded(c.text)
                                                : c.kind == K::Clear   ? config::ShortcutChange::cleared()
                                                                       : config::ShortcutChange::reset_to_default());
            });
            // create() may give no recorder for an id; the row is still added, with its alias
            // field alone.
            if (row.recorder) {
                row.recorder->on_repaint = [this] { redraw(); };
                keep(row.recorder);
            }
            extension_rows.push_back(std::move(row));
        }
    }
    // 6. The capture shortcut.
    screenshot_recorder = RecorderWidget::create("screenshot-capture", [this](const hotkey::conflict::RecorderChange& c) {
        using K = hotkey::conflict::RecorderChange::Kind;
        config::update_extension_hotkey(*this, "screenshot-capture",
                                        c.kind == K::Set       ? config::ShortcutChange::recorded(c.text)
                                        : c.kind == K::Clear   ? config::ShortcutChange::cleared()
                                                               : config::ShortcutChange::reset_to_default());
    });
    if (screenshot_recorder) {
        screenshot_recorder->on_repaint = [this] { redraw(); };
        keep(screenshot_recorder);
    }
    // 7. The custom engine form.
    engine_name_input = widgets::new_input(tovra::tr("名称，如 知乎", "Name, e.g. DuckDuckGo"), "");
    engine_name_input->setObjectName("web-search-name");
    engine_url_input = widgets::new_input("https://example.com/search?q={query}", "");
    engine_url_input->setObjectName("web-search-url");
    // textEdited comes from the user's typing and not from setText(), so filling the field from
    // code leaves the form state untouched.
    connect(engine_name_input, &QLineEdit::textEdited, this,
            [this](const QString& t) { state_.engine_form.name_input = t.toStdString(); });
    connect(engine_url_input, &QLineEdit::textEdited, this,
            [this](const QString& t) { state_.engine_form.url_input = t.toStdString(); });
    keep(engine_name_input);
    keep(engine_url_input);
    // 9. The Snippets pane.
    {
        plugins_pane::Ports ports = plugins_pane::default_ports();
        ports.foreground = &panel::main_executor();
        ports.background = &panel::background_executor();
        ports.make_input = [this](const std::string& placeholder, const std::string& initial, bool secret,
                                  std::function<void(config::TextFieldEvent)> on_event) {
            // Fields the pane asks for later go through keep() too, so they outlive the page
            // rebuilds like those made here.
            return plugins_pane::make_line_input(placeholder, initial, secret, std::move(on_event),
                                                 [this](QWidget* w) { keep(w); });
        };
        plugins_pane = std::make_unique<plugins_pane::PluginsPane>(std::move(ports));
        plugins_pane->on_redraw = [this] { redraw(); };
    }
    snippets_pane = new SnippetsPane(this);
    snippets_pane->redraw = [this] { redraw(); };
    keep(snippets_pane);
    // The pane's inputs are registered one by one besides the pane itself, so parking takes each
    // out of whatever part of the page holds it before that part is deleted.
    keep(snippets_pane->name_input);
    keep(snippets_pane->keyword_input);
    keep(snippets_pane->tags_input);
    keep(snippets_pane->body_input);
    // 10. The MCP pane, repainted every 2 s while the window exists.
    {
        auto pane = std::make_shared<mcp_pane::McpPane>(panel::main_executor(), panel::background_executor());
        QPointer<SettingsWindow> self(this);
        // The refresh loop shares the pane, so the callback checks that the window still exists.
        // It draws only while the MCP page is shown, to spare the other pages a rebuild for each
        // poll.
        pane->on_repaint = [self] {
            if (self && self->page() == Page::Mcp) self->redraw();
        };
        mcp_page = new McpPage(this, pane, [this](QWidget* w) { keep(w); });
        keep(mcp_page);
        mcp_pane::refresh_loop(pane);
    }
    // 11. The Models pane: its inputs, their events, the form and the first probe.
    models_pane = new ModelsPaneWidget(this, panel::background_executor(), panel::main_executor());
    models_pane->redraw = [this] { redraw(); };
    keep(models_pane);
    keep(models_pane->name_input);
    keep(models_pane->base_url_input);
    keep(models_pane->api_key_input);
    keep(models_pane->model_input);
    // 12. The refresh loop.
    seen_registry_ = hotkey::registry_generation();
    seen_updates_ = updater().generation();
    refresh_ = new QTimer(this);
    refresh_->setInterval(250);
    connect(refresh_, &QTimer::timeout, this, [this] { refresh_tick(); });
    refresh_->start();
    // Quitting while a shortcut is recorded ends the recording too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // The cast gives null both for widgets already deleted and for those that are not
        // recorders, so one test skips both.
        for (auto& w : kept_)
            if (auto* r = dynamic_cast<RecorderWidget*>(w.data())) r->end_recording();
    });
    // 13. The file-search list inputs.
    auto cfg = config::current();
    auto list_input = [this](const std::vector<std::string>& list, const char* placeholder, const char* id,
                             config::ListSetter setter) {
        std::string joined;
        // The separator goes before each entry but the first: the entries "a" and "b" show as "a,
        // b", and an empty list leaves the field empty, with its placeholder showing.
        for (size_t i = 0; i < list.size(); ++i) joined += (i ? ", " : "") + list[i];
        QLineEdit* e = widgets::new_input(placeholder, joined);
        e->setObjectName(id);
        connect(e, &QLineEdit::editingFinished, this, [this, e, setter] {
            config::update_text(*this, setter, e->text().toStdString(), config::TextFieldEvent::FocusLost);
        });
        keep(e);
        return e;
    };
    file_excludes_input = list_input(cfg->files.excluded, "node_modules, target", "files-excluded", config::setters::files_excluded);
    file_roots_input = list_input(cfg->files.roots, "~", "files-roots", config::setters::files_roots);
    // 14. The first page.
    page_ = initial_page();
    // 15. The login item (only from the bundle).
    login_service = platform::make_xdg_login_item(resources::executable_path());
    if (resources::bundle_path()) state_.login_item_state = config::login_item_state(login_service->status());
    // 16.
    language_generation_ = config::UI_LANGUAGE_GENERATION.load();

    setWindowTitle(qs(tovra::tr("Tovra 设置", "Tovra Settings")));
    resize(840, 640);
    setMinimumSize(720, 520);
    build_frame();
    render_now();
    // Command-W (Control on Linux) closes the window from any of its fields.
    auto* close_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    close_key->setContext(Qt::WindowShortcut);
    connect(close_key, &QShortcut::activated, this, [this] { close(); });
    // Typing right away searches the pages.
    search_input_->setFocus(Qt::OtherFocusReason);
}

// The recordings are ended here because kept_ is still intact; the child widgets themselves are
// deleted later, by the QWidget base destructor.
SettingsWindow::~SettingsWindow() {
    // Recorders still recording end their suspension as they go.
    for (auto& w : kept_)
        if (auto* r = dynamic_cast<RecorderWidget*>(w.data())) r->end_recording();
    // A self-test window was not counted and must not lower the count that other windows hold.
    if (counted_) dock_window_release();
}

// Hands the widget to parking_ and lists it for parking at each draw. The entries are guarded
// pointers, so a widget deleted elsewhere leaves a null entry that the loops skip.
void SettingsWindow::keep(QWidget* w) {
    kept_.emplace_back(w);
    w->setParent(parking_);
}

// Asks the desktop at each call, so a switch between light and dark needs no more than a redraw.
theme::Palette SettingsWindow::palette_now() const { return theme::palette(desktop_prefers_dark()); }

// Runs once, before the first draw. The object names are more than style hooks: render_now() finds
// the sidebar and the search icon by them and uses the result without a null test, so a renamed
// widget must be renamed there too.
void SettingsWindow::build_frame() {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(8, 8, 0, 8);
    root->setSpacing(0);
    auto* sidebar = new QFrame;
    sidebar->setObjectName("settings-sidebar");
    sidebar->setFixedWidth(220);
    auto* sl = new QVBoxLayout(sidebar);
    sl->setContentsMargins(8, 40, 8, 10);
    sl->setSpacing(0);
    auto* search_box = new QFrame;
    search_box->setObjectName("settings-search-box");
    search_box->setFixedHeight(28);
    auto* sbl = new QHBoxLayout(search_box);
    sbl->setContentsMargins(8, 0, 8, 0);
    sbl->setSpacing(6);
    auto* icon = new QLabel;
    icon->setObjectName("settings-search-icon");
    sbl->addWidget(icon);
    // The search field belongs to the frame and not to the page, so it keeps its focus and cursor
    // while the pages are rebuilt as the user types.
    sbl->addWidget(search_input_, 1);
    sl->addWidget(search_box);
    sl->addSpacing(10);
    sidebar_tiles_ = new QWidget;
    tiles_layout_ = new QVBoxLayout(sidebar_tiles_);
    tiles_layout_->setContentsMargins(2, 0, 2, 0);
    tiles_layout_->setSpacing(1);
    sl->addWidget(sidebar_tiles_);
    sl->addStretch(1);
    root->addWidget(sidebar);
    content_scroll_ = new QScrollArea;
    content_scroll_->setObjectName("settings-content");
    // The page follows the width of the view, which it must, since the horizontal scroll bar is
    // switched off.
    content_scroll_->setWidgetResizable(true);
    content_scroll_->setFrameShape(QFrame::NoFrame);
    content_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(content_scroll_, 1);
}

// Merges requests: three calls in one handler lead to one draw. As the draw comes from the event
// loop, a page widget may call this from its own handler without being deleted under it.
void SettingsWindow::redraw() {
    if (redraw_pending_) return;
    redraw_pending_ = true;
    QPointer<SettingsWindow> self(this);
    QTimer::singleShot(0, this, [self] {
        // A direct render_now() in the meantime clears the flag, and this late call then has
        // nothing left to do.
        if (self && self->redraw_pending_) self->render_when_no_menu();
    });
}

// A popup counts only if its chain of parents reaches this window, so a page's menu needs a parent
// inside the page to hold the draw back.
bool SettingsWindow::menu_open() const {
    // A popup is a window of its own: follow its parents across windows.
    for (QWidget* w = QApplication::activePopupWidget(); w; w = w->parentWidget())
        if (w == this) return true;
    return false;
}

void SettingsWindow::render_when_no_menu() {
    // A menu of the page is open (a dropdown's): rebuilding the page would
    // delete the button that holds it and close it under the pointer. The
    // page is drawn once the menu has gone (its choice asks for a draw too).
    if (menu_open()) {
        QPointer<SettingsWindow> self(this);
        // The flag stays set during the wait, so further redraw() calls start no second chain of
        // timers; the menu is looked for again every 50 ms.
        QTimer::singleShot(50, this, [self] {
            if (self && self->redraw_pending_) self->render_when_no_menu();
        });
        return;
    }
    render_now();
}

// Draws at once, without looking for an open menu. The kept widgets must be parked before the old
// tiles and page are deleted, or they would be deleted along with their parents.
void SettingsWindow::render_now() {
    // Cleared first, so that a redraw() asked for while drawing schedules another draw instead of
    // being lost.
    redraw_pending_ = false;
    // 1. The language.
    if (config::UI_LANGUAGE_GENERATION.load() != language_generation_) {
        language_generation_ = config::UI_LANGUAGE_GENERATION.load();
        apply_language();
    }
    const theme::Palette pal = palette_now();
    // Style sheets re-polish everything under them: set them only when they change.
    auto set_sheet = [](QWidget* w, const QString& sheet) {
        if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
    };
    set_sheet(this, QStringLiteral("QWidget#settings-window { background:%1; } QLabel { color:%2; }")
                        .arg(css(pal.surface), css(pal.text)));
    set_sheet(findChild<QFrame*>("settings-sidebar"), QStringLiteral("QFrame#settings-sidebar { background:%1; border:1px solid %2; border-radius:14px; }"
                                       "QFrame#settings-search-box { background:%3; border-radius:7px; border:none; }"
                                       "QLineEdit#settings-search { background:transparent; border:none; font-size:13px; color:%4; }")
                            .arg(css(pal.sidebar), css(pal.separator), css(pal.hover), css(pal.text)));
    // Set anew at each draw because the colour is part of the pixmap and no style sheet can change
    // it.
    findChild<QLabel*>("settings-search-icon")
        ->setPixmap(widgets::cached_symbol("search", 13, launcher::view::qcolor(pal.text_secondary)));

    // Park the widgets that outlive the page, signals held back.
    // Guarded: the focused widget may be part of the page this rebuild deletes.
    QPointer<QWidget> focused(QApplication::focusWidget());
    // Stays true until the new page is in place, so it spans both moves of a recorder, into the
    // parking and out onto the page.
    RecorderWidget::parking = true;
    for (auto& w : kept_)
        if (w) {
            // Reparenting hides a field and takes its focus, which can emit editingFinished.
            // Without the blocker a mere redraw could save a half-typed alias or list.
            QSignalBlocker block(w.data());
            w->setParent(parking_);
        }
    // 4. The sidebar.
    while (QLayoutItem* it = tiles_layout_->takeAt(0)) {
        // takeAt() hands over the layout item but does not delete the widget in it, so both are
        // deleted here.
        delete it->widget();
        delete it;
    }
    for (const PageInfo& info : all_pages()) {
        if (!page_matches(info.page, search_text_)) continue;
        auto* tile = new Tile(this, info.page);
        tile->setObjectName(qs("nav-" + std::string(info.id)));
        tile->setFixedHeight(30);
        bool current = info.page == page_;
        tile->setStyleSheet(current ? QStringLiteral("QFrame { background:%1; border-radius:8px; } QLabel { color:%2; font-size:13px; background:transparent; }")
                                          .arg(css(pal.selection), css(pal.on_selection))
                                    : QStringLiteral("QFrame { background:transparent; border-radius:8px; } QFrame:hover { background:%1; }"
                                                     "QLabel { color:%2; font-size:13px; background:transparent; }")
                                          .arg(css(pal.hover), css(pal.text)));
        auto* tl = new QHBoxLayout(tile);
        tl->setContentsMargins(8, 0, 8, 0);
        tl->setSpacing(9);
        tl->addWidget(widgets::icon_tile(info.icon, info.tint, 20));
        tl->addWidget(new QLabel(qs(page_name(info.page))), 1);
        tiles_layout_->addWidget(tile);
        // A widget added to a parent that is already on screen starts out hidden; this shows the
        // tile without waiting for the layout to do it later.
        tile->show();
    }
    // 3. The content column.
    int scroll = content_scroll_->verticalScrollBar()->value();
    auto* content = new QWidget;
    content->setObjectName("settings-content-column");
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(28, 16, 28, 20);
    cl->setSpacing(0);
    if (page_ != Page::Models) {
        auto* heading = new QLabel(qs(page_name(page_)));
        heading->setObjectName("settings-heading");
        heading->setFixedHeight(28);
        heading->setStyleSheet(QStringLiteral("font-size:15px; font-weight:700; color:%1;").arg(css(pal.text)));
        cl->addWidget(heading);
        cl->addSpacing(18);
    }
    cl->addWidget(pages::render_page(*this, pal));
    if (state_.status_line) {
        cl->addSpacing(8);
        auto* status = new QLabel(qs(*state_.status_line));
        status->setObjectName("settings-status");
        status->setWordWrap(true);
        status->setStyleSheet(QStringLiteral("font-size:12px; color:%1;").arg(css(pal.text_secondary)));
        cl->addWidget(status);
    }
    cl->addStretch(1);
    // takeWidget() gives up the old page, which setWidget() would otherwise delete itself, so it
    // can go after the new one is in place. On the first draw it is null, and deleting null does
    // nothing.
    QWidget* old = content_scroll_->takeWidget();
    content_scroll_->setWidget(content);
    delete old;
    content_ = content;
    content_scroll_->verticalScrollBar()->setValue(scroll);
    // A plugin-install link: its listing comes into sight once it is drawn.
    if (page_ == Page::Plugins && plugins_pane && plugins_pane->scroll_to_offered && plugins_pane->offered) {
        if (QWidget* row = content->findChild<QWidget*>(qs("plugin-center-row-" + *plugins_pane->offered))) {
            // Cleared only once the row is found: a listing that has not arrived yet is looked for
            // again at the next draw, and later draws do not pull the user back to it.
            plugins_pane->scroll_to_offered = false;
            QPointer<QWidget> target(row);
            // The new page has not been laid out yet, so the row's position is known only on a
            // later turn of the event loop. Another draw may delete the row before then, hence the
            // guarded pointer.
            QTimer::singleShot(0, this, [this, target] {
                if (target) content_scroll_->ensureWidgetVisible(target);
            });
        }
    }
    RecorderWidget::parking = false;
    // The pointer is null if the focused widget went with the old page. A field that the new page
    // does not show stays hidden in the parking and gets no focus, and focus in another window is
    // left alone.
    if (focused && focused->window() == this && focused->isVisible()) {
        QSignalBlocker block(focused);
        focused->setFocus();
    }
    // Comes after the focus is restored, so a recorder in the middle of a recording wins and goes
    // on receiving the keys.
    for (auto& w : kept_)
        if (auto* r = dynamic_cast<RecorderWidget*>(w.data()); r && r->recording()) r->setFocus();
}

// Renews texts that were set once in the constructor. The headings and tile names need no entry
// here, as each draw makes them again.
void SettingsWindow::apply_language() {
    setWindowTitle(qs(tovra::tr("Tovra 设置", "Tovra Settings")));
    search_input_->setPlaceholderText(qs(tovra::tr("搜索", "Search")));
    engine_name_input->setPlaceholderText(qs(tovra::tr("名称，如 知乎", "Name, e.g. DuckDuckGo")));
}

// Draws before it returns and so deletes the current tiles and page; a handler of a widget on them
// must defer the call, as Tile does. Choosing the current page again changes nothing and keeps the
// scroll position.
void SettingsWindow::select_page(Page p) {
    if (p == page_) return;
    page_ = p;
    render_now();
    // render_now() carries the old page's scroll position over, so going to the top must come
    // after it.
    content_scroll_->verticalScrollBar()->setValue(0);
}

void SettingsWindow::on_search_changed(const QString& text) {
    search_text_ = text.toStdString();
    // The page changes at once and the drawing follows later, so page() may already name a page
    // that is not on screen yet.
    page_ = page_for_search(page_, search_text_);
    redraw();
}

void SettingsWindow::refresh_tick() {
    uint64_t r = hotkey::registry_generation(), u = updater().generation();
    // The counters are compared for any difference, so several changes between two ticks, say from
    // 7 to 9, cost one draw.
    if (r != seen_registry_ || u != seen_updates_) {
        seen_registry_ = r;
        seen_updates_ = u;
        redraw();
    }
}

void SettingsWindow::keyPressEvent(QKeyEvent* e) {
    // Command-W closes the window (Command is Control on Linux).
    if (e->key() == Qt::Key_W && (e->modifiers() & Qt::ControlModifier)) {
        e->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The destructor repeats this for a window deleted without being closed, so end_recording() has to
// accept recorders that are not recording.
void SettingsWindow::closeEvent(QCloseEvent* e) {
    for (auto& w : kept_)
        if (auto* r = dynamic_cast<RecorderWidget*>(w.data())) r->end_recording();
    QWidget::closeEvent(e);
}

void SettingsWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) redraw();
    QWidget::changeEvent(e);
}

namespace {
// A change saved elsewhere (the tray menu, the command line, another
// process) shows in the open window at its next draw.
void listen_for_changes() {
    // The listener is registered once for the process and reaches the window through g_window, so
    // it serves windows opened later as well.
    static bool once = false;
    if (once) return;
    once = true;
    config::on_change([](const config::Config&) {
        // Widgets may be touched only in the GUI thread, so the draw request is queued to the
        // application object's thread, whichever thread reports the change, and g_window is read
        // there.
        QMetaObject::invokeMethod(qApp, [] {
            if (g_window) g_window->redraw();
        }, Qt::QueuedConnection);
    });
}
}  // namespace

// Builds the window on the first call; while it exists, further calls renew the theme and bring it
// to the front, except in self-test mode, where it stays where it is.
void open_settings_window() {
    listen_for_changes();
    const bool self_test = self_test_mode();
    if (g_window) {
        theme::apply_component_theme(desktop_prefers_dark());
        if (!self_test) {
            g_window->show();
            g_window->raise();
            g_window->activateWindow();
        }
        return;
    }
    auto* w = new SettingsWindow;
    // Set once the constructor has returned, so current_window() does not yet give this window
    // while it is being built and drawn for the first time.
    g_window = w;
    trace::log(fmt::format("settings window opened at {}", page_identifier(w->page())));
    theme::apply_component_theme(desktop_prefers_dark());
    if (self_test) {
        // Off every screen and never the key window: the self-test drives the panel.
        QWidget* active = QApplication::activeWindow();
        // The attribute and the flag are set before show(), since they decide how the window is
        // shown, and changing a flag on a visible window would hide it.
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        w->move(-10000, -10000);
        w->show();
        // Some platforms activate every window they show; hand the focus back afterwards.
        QPointer<QWidget> back(active);
        // Waits for the event loop, as activation may arrive after show() returns. If no window
        // was active before, the pointer is null and nothing is handed back.
        QTimer::singleShot(0, [back] {
            if (back && QApplication::activeWindow() != back) back->activateWindow();
        });
    } else {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect g = s->availableGeometry();
            // Centres within the area free of panels and docks: with 1920 by 1080 free at the
            // origin, the centre is (959, 539), and an 840 by 640 window goes to (539, 219).
            w->move(g.center() - QPoint(w->width() / 2, w->height() / 2));
        }
        w->show();
        w->raise();
        w->activateWindow();
    }
}

// A new window first draws its initial page and then the one asked for; if they are the same,
// select_page() returns at once.
void show_settings(Page page) {
    open_settings_window();
    if (g_window) {
        g_window->select_page(page);
        trace::log(fmt::format("settings page {}", page_identifier(page)));
    }
}

void route_plugin_install(const std::string& id) {
    show_settings(Page::Plugins);
    // The page is chosen before the offer is made; once the pane has an offered id and the scroll
    // flag set, render_now() brings that listing into sight.
    if (g_window && g_window->plugins_pane) g_window->plugins_pane->offer_from_center(id);
}

}  // namespace tovra::settings
