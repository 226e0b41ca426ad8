/*
 * Shows the welcome window with a row for each permission, and holds the entry points that open it
 * or the launcher. g_welcome points to the current window, which open raises or creates.
 * permission_status is the update path, called by a one second timer, on activation and by the
 * guide panel; it calls render when the language, the shortcut registration or a permission state
 * has changed. render rebuilds the body from permissions_ and message_. Row buttons lead to
 * grant_clicked, while the footer buttons queue their work on the event loop.
 */
#include "onboarding/welcome.hpp"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

#include "config/store.hpp"
#include "config/switches.hpp"
#include "hotkey/keycaps.hpp"
#include "hotkey/registry.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/paint.hpp"
#include "onboarding/guide.hpp"
#include "platform/workspace.hpp"
#include "settings/desktop.hpp"
#include "settings/widgets.hpp"
#include "settings/window.hpp"
#include "trace/trace.hpp"
#include "util/lang.hpp"

namespace tovra::onboarding {

using settings::widgets::css;
using settings::widgets::qs;

namespace {
// Turns null when the window is deleted on close, after which open creates a new one.
QPointer<WelcomeWindow> g_welcome;
std::function<void()> g_show_launcher;

// Whether a permission's settings link opens anything: only the simulated
// platform plays the system settings app; a Linux desktop has no such pane.
bool opens_settings() { return platform::sim_selected() && platform::permissions().simulated(); }

// The window is shown first, because a hidden window cannot be activated.
void activate_app(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}
}  // namespace

WelcomeWindow* welcome_window() { return g_welcome.data(); }
void set_show_launcher(std::function<void()> show) { g_show_launcher = std::move(show); }

// The callback is read when the timer fires, not when this is called, so it may still be set in
// between. With qApp as the context the call does not depend on any window staying open.
void show_launcher_deferred() {
    QTimer::singleShot(0, qApp, [] {
        if (g_show_launcher) g_show_launcher();
        else std::fputs("tovra: 启动器还没创建\n", stderr);
    });
}

// The states and the layout must be in place before render at the end, which reads permissions_
// and adds the body to the layout. The acquire here is matched by the release in the destructor.
WelcomeWindow::WelcomeWindow() {
    setObjectName("welcome-window");
    setAttribute(Qt::WA_DeleteOnClose);
    // The welcome window keeps the app regular also in self-test mode.
    settings::dock_window_acquire();
    setWindowTitle(qs(tovra::tr("欢迎使用 Tovra", "Welcome to Tovra")));
    setFixedSize(640, 580);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    poll_ = new QTimer(this);
    poll_->setInterval(1000);
    connect(poll_, &QTimer::timeout, this, [this] { permission_status(); });
    poll_->start();
    permissions_ = current_states(platform::permissions());
    trace::log("引导页权限状态（初始）：" + debug(permissions_));
    language_generation_ = config::UI_LANGUAGE_GENERATION.load();
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    render();
}

WelcomeWindow::~WelcomeWindow() { settings::dock_window_release(); }

// Only stores the text; it appears in the footer with the next render.
void WelcomeWindow::set_status_line(std::optional<std::string> text) { message_ = std::move(text); }

void WelcomeWindow::changeEvent(QEvent* e) {
    // A user coming back from the system settings sees the new state at once instead of after up
    // to a second.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) permission_status();
    QWidget::changeEvent(e);
}

// Either check may rebuild the body. render stores both generation numbers, which ends the
// rebuilding until the next change.
void WelcomeWindow::permission_status() {
    // A new language, or the launcher's shortcut registered, taken or changed.
    if (config::UI_LANGUAGE_GENERATION.load() != language_generation_ || hotkey::registry_generation() != registry_generation_)
        render();
    States now = current_states(platform::permissions());
    if (now == permissions_) return;
    trace::log("引导页权限状态：" + debug(now));
    bool newly = false;
    // Only a change to Granted counts. A permission that was taken away redraws the rows without
    // bringing the window to the front.
    for (size_t i = 0; i < now.size(); ++i)
        if (permissions_[i] != PermissionState::Granted && now[i] == PermissionState::Granted) newly = true;
    if (newly) activate_app(this);
    // Must come before render, which reads the states from here.
    permissions_ = now;
    render();
}

// Builds header, permission card and footer from scratch, so no caller has to know which parts a
// change touches.
void WelcomeWindow::render() {
    if (config::UI_LANGUAGE_GENERATION.load() != language_generation_) {
        language_generation_ = config::UI_LANGUAGE_GENERATION.load();
        setWindowTitle(qs(tovra::tr("欢迎使用 Tovra", "Welcome to Tovra")));
    }
    // Noted on each render, as the intro text depends on the shortcut in force.
    registry_generation_ = hotkey::registry_generation();
    const theme::Palette pal = theme::palette(settings::desktop_prefers_dark());
    // Takes all widgets of the previous render with it, so no pointer to one of them may be kept
    // across a render.
    delete body_;
    body_ = new QWidget;
    body_->setObjectName("welcome-body");
    body_->setStyleSheet(QStringLiteral("QWidget#welcome-body { background:%1; } QLabel { color:%2; font-size:13px; }")
                             .arg(css(pal.surface), css(pal.text)));
    auto* root = new QVBoxLayout(body_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Header.
    auto* header = new QWidget;
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(40, 38, 40, 22);
    hl->setSpacing(8);
    QWidget* icon = settings::widgets::icon_tile("search", Tint::Blue, 72);
    icon->setObjectName("app-icon");
    hl->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(qs(tovra::tr("欢迎使用 Tovra", "Welcome to Tovra")));
    heading->setStyleSheet("font-size:22px; font-weight:700; margin-top:6px;");
    hl->addWidget(heading, 0, Qt::AlignHCenter);
    std::string intro;
    // Names the shortcut that really works at the moment. If there is none, the text explains how
    // to get one instead of naming a key that does nothing.
    if (auto in_force = hotkey::shortcut_in_force(hotkey::GlobalCommand::toggle(), *config::current()))
        intro = trf("按 {} 随时唤起 Tovra。下面的权限按需授予：不授权也能搜索应用、查看 Agent 会话和剪贴板历史。",
                    "Press {} to open Tovra anytime. Grant the permissions below as you need them; without them you can still "
                    "search apps, view Agent sessions and browse clipboard history.",
                    hotkey::shortcut_label(*in_force));
    else
        intro = tovra::tr("没有可用的快捷键：在设置里选一个，或在桌面的键盘设置里把 `tovra tovra://show` 绑定到一个键。"
                          "下面的权限按需授予。",
                          "No shortcut is active: choose one in Settings, or bind `tovra tovra://show` to a key in the "
                          "desktop's keyboard settings. Grant the permissions below as you need them.");
    auto* introl = new QLabel(qs(intro));
    introl->setObjectName("welcome-intro");
    introl->setWordWrap(true);
    introl->setAlignment(Qt::AlignCenter);
    // The font before the height for it: the lines of the text must all show.
    QFont intro_font = introl->font();
    intro_font.setPixelSize(13);
    introl->setFont(intro_font);
    introl->setFixedWidth(440);
    introl->setMinimumHeight(introl->heightForWidth(440));
    introl->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.text_secondary)));
    hl->addWidget(introl, 0, Qt::AlignHCenter);
    root->addWidget(header);
    // The permissions.
    auto* wrap = new QWidget;
    auto* wl = new QVBoxLayout(wrap);
    wl->setContentsMargins(32, 0, 32, 0);
    QFrame* card = settings::widgets::card_frame("permissions", pal);
    // The cast relies on card_frame giving its frame a QVBoxLayout.
    auto* cl = static_cast<QVBoxLayout*>(card->layout());
    for (const PermissionInfo& p : permission_table()) {
        // A separator goes above each row but the first, and the first is known by Accessibility
        // leading the table.
        if (p.permission != Permission::Accessibility) {
            auto* d = new QFrame;
            d->setFixedHeight(1);
            d->setStyleSheet(QStringLiteral("background:%1; border:none;").arg(css(pal.separator)));
            cl->addWidget(d);
        }
        auto* row = new QWidget;
        row->setMinimumHeight(64);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(16, 10, 16, 10);
        rl->setSpacing(14);
        QWidget* tile = settings::widgets::icon_tile(p.icon, p.tint, 36);
        tile->setStyleSheet(tile->styleSheet().replace("border-radius:9px", "border-radius:9px"));
        rl->addWidget(tile);
        auto* texts = new QWidget;
        auto* tl = new QVBoxLayout(texts);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(3);
        auto* t = new QLabel(qs(onboarding::title(p.permission)));
        t->setStyleSheet("font-weight:600;");
        tl->addWidget(t);
        auto* d = new QLabel(qs(description(p.permission)));
        d->setWordWrap(true);
        d->setStyleSheet(QStringLiteral("font-size:12px; color:%1;").arg(css(pal.text_secondary)));
        tl->addWidget(d);
        rl->addWidget(texts, 1);
        // Three endings for a row: a mark when granted, a plain note when the state is Unknown and
        // no settings pane can be opened, otherwise a button. Automation is always Unknown, so it
        // gets the note on a Linux desktop and the button on the simulated platform.
        PermissionState st = permissions_[static_cast<size_t>(p.permission)];
        if (st == PermissionState::Granted) {
            auto [bg, fg] = theme::badge_colors(3, pal.is_dark);
            (void)bg;
            auto* mark = new QLabel;
            mark->setPixmap(launcher::view::symbol_pixmap("circle-check", 15, launcher::view::qcolor(fg)));
            rl->addWidget(mark);
            auto* g = new QLabel(qs(tovra::tr("已授权", "Granted")));
            // The object name uses the fixed name from the table, not the title, so it stays the
            // same in both languages.
            g->setObjectName(qs("granted-" + std::string(p.name)));
            g->setStyleSheet(QStringLiteral("font-weight:600; color:%1;").arg(css(fg)));
            rl->addWidget(g);
        } else if (st == PermissionState::Unknown && !opens_settings()) {
            // Nothing here opens a settings pane for a permission this
            // desktop does not have: no button, just what it means.
            auto* n = new QLabel(qs(tovra::tr("无需授权", "Nothing to grant")));
            n->setObjectName(qs("not-needed-" + std::string(p.name)));
            n->setStyleSheet(QStringLiteral("color:%1;").arg(css(pal.text_secondary)));
            rl->addWidget(n);
        } else {
            // A permission known to be missing gets the prominent button; an Unknown one only
            // offers to open the settings.
            bool prominent = st == PermissionState::NotGranted;
            Permission perm = p.permission;
            QPushButton* b = settings::widgets::button(
                "grant-" + onboarding::title(p.permission),
                prominent ? tovra::tr("前往授权", "Grant Access") : tovra::tr("打开设置", "Open System Settings"),
                [this, perm] { grant_clicked(perm); }, pal, prominent);
            rl->addWidget(b);
        }
        cl->addWidget(row);
    }
    wl->addWidget(card);
    root->addWidget(wrap);
    root->addStretch(1);
    // Footer.
    auto* footer = new QWidget;
    auto* fl = new QHBoxLayout(footer);
    fl->setContentsMargins(24, 18, 24, 20);
    fl->setSpacing(10);
    // The message takes the free width on the left. Without one a stretch does, so the buttons
    // stay at the right edge either way.
    if (message_) {
        auto* m = new QLabel(qs(*message_));
        m->setObjectName("welcome-message");
        m->setWordWrap(true);
        m->setStyleSheet(QStringLiteral("font-size:12px; color:%1;").arg(css(pal.danger)));
        fl->addWidget(m, 1);
    } else {
        fl->addStretch(1);
    }
    fl->addWidget(settings::widgets::button("onboarding-skip", tovra::tr("关闭", "Close"), [this] { skip_clicked(); }, pal));
    fl->addWidget(settings::widgets::button("onboarding-continue", tovra::tr("打开 Tovra", "Open Tovra"), [this] { continue_clicked(); }, pal, true));
    root->addWidget(footer);
    layout()->addWidget(body_);
}

// Automation gets no guide panel: its button only opens the settings pane. The other two get the
// guide even where no pane opens, and it then explains what the desktop needs.
void WelcomeWindow::grant_clicked(Permission p) {
    // The simulated platform plays the system settings app; a Linux desktop has
    // no such pane, so nothing is opened there.
    if (opens_settings()) (void)platform::workspace().open(info(p).link);
    if (p == Permission::Accessibility || p == Permission::ScreenRecording) open_guide(p, this);
}

// The work is queued so that the click handler returns first. The timer is bound to this window
// and does not fire once it is gone. The guide is looked up when the timer fires and may be null.
void WelcomeWindow::skip_clicked() {
    QPointer<WelcomeWindow> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) config::mark_onboarding_done(*self, guide_window());
    });
}

// Marks the onboarding as done like the close button, then queues the launcher, whose timer does
// not need this window to live on.
void WelcomeWindow::continue_clicked() {
    skip_clicked();
    show_launcher_deferred();
}

// A window that is already open is only brought to the front, so its state and message stay.
void open() {
    if (g_welcome) {
        activate_app(g_welcome);
        return;
    }
    auto* w = new WelcomeWindow;
    // Stored before the window is shown, so welcome_window already finds it while it is being
    // activated.
    g_welcome = w;
    theme::apply_component_theme(settings::desktop_prefers_dark());
    // Half of the fixed 640x580 size, which centres the window. An available area of 1440x900 at
    // the origin has its centre at 719,449, so the window goes to 399,159.
    if (QScreen* s = QGuiApplication::primaryScreen()) w->move(s->availableGeometry().center() - QPoint(320, 290));
    activate_app(w);
}

// Until the onboarding is marked as done, reopening the app leads back to the welcome window
// instead of the launcher.
void on_reopen() {
    if (config::current()->onboarding_done) show_launcher_deferred();
    else open();
}

// Has an effect only while the welcome window exists, so open has to come first. The value must be
// "accessibility" or "screen"; anything else is ignored.
void open_guide_from_environment() {
    const char* v = std::getenv("TOVRA_ONBOARDING_GUIDE");
    if (!v || !g_welcome) return;
    std::string_view s(v);
    std::optional<Permission> p;
    if (s == "accessibility") p = Permission::Accessibility;
    else if (s == "screen") p = Permission::ScreenRecording;
    if (!p) return;
    // Takes the same path as a click on the row's button, including the settings pane where one
    // can be opened.
    g_welcome->grant_clicked(*p);
}

}  // namespace tovra::onboarding
