/*
 * Runs the floating panel that leads the user through one permission; g_guide points to the
 * current one. open_guide creates or restarts it, and a timer then calls tick, which polls the
 * permission and, on a simulated platform, passes the window list through window_entries, observe
 * and decide to show, move, hide or close the panel. render rebuilds the whole body from kind_,
 * granted_ and bundle_path_, so it has to run again when the permission or its state changes. The
 * mouse handlers give the panel the keyboard and start the drag of the app bundle.
 */
#include "onboarding/guide.hpp"

#include <unistd.h>

#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "launcher/view/component_theme.hpp"
#include "launcher/view/paint.hpp"
#include "onboarding/welcome.hpp"
#include "platform/resources.hpp"
#include "settings/desktop.hpp"
#include "settings/widgets.hpp"
#include "trace/trace.hpp"
#include "util/lang.hpp"

namespace tovra::onboarding {

using settings::widgets::css;
using settings::widgets::qs;

namespace {
// The panel deletes itself when closed, and the QPointer then turns null by itself, so no code has
// to reset it.
QPointer<GuidePanel> g_guide;

// The screens of the platform (simulated), else Qt's.
std::vector<platform::Permissions::Frame> screen_frames() {
    auto s = platform::permissions().screens();
    if (!s.empty()) return s;
    for (QScreen* q : QGuiApplication::screens()) {
        // The available geometry leaves out areas such as task bars, so the panel is not placed
        // under them.
        QRect r = q->availableGeometry();
        s.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
    }
    return s;
}
}  // namespace

GuidePanel* guide_window() { return g_guide.data(); }

// Any kind other than Accessibility gets the screen capture texts. The Wayland check affects only
// the granted capture text, and an empty WAYLAND_DISPLAY counts as not set.
std::string GuidePanel::desktop_text(Permission kind, bool granted) {
    const bool wayland = std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
    if (kind == Permission::Accessibility)
        return granted ? tovra::tr("这个桌面不需要单独授权：Tovra 通过 X 服务器的 XTest 扩展把内容粘贴进前台应用。",
                            "Nothing to allow on this desktop: Tovra pastes into the app in front through the X server's XTest extension.")
                       : tovra::tr("这个桌面不能让 Tovra 模拟按键（Wayland，或 X 服务器没有 XTest 扩展），所以剪贴板记录只会被复制，需要你自己粘贴。",
                            "This desktop doesn't let Tovra send key presses (Wayland, or an X server without the XTest extension), so "
                            "clipboard items are only copied and you paste them yourself.");
    if (!granted)
        return tovra::tr("这个桌面没有截图门户（xdg-desktop-portal），Tovra 不能截图。",
                  "This desktop has no screenshot portal (xdg-desktop-portal), so Tovra can't capture the screen.");
    return wayland ? tovra::tr("Wayland 下每次截图都由桌面门户询问你，不需要提前授权。",
                        "On Wayland the desktop portal asks you at each capture; there is nothing to allow beforehand.")
                   : tovra::tr("这个桌面不需要单独授权：X11 下 Tovra 可以直接读取屏幕。",
                        "Nothing to allow on this desktop: on X11 Tovra can read the screen directly.");
}

GuidePanel::GuidePanel(Permission kind, QPointer<WelcomeWindow> welcome) : kind_(kind), welcome_(welcome) {
    setObjectName("permission-guide");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // WindowDoesNotAcceptFocus keeps the keyboard with the application in front when the panel
    // appears; take_keyboard lifts it on a click.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // A click into the panel gives it the keyboard (take_keyboard), so Escape reaches it.
    setFocusPolicy(Qt::ClickFocus);
    // A permission already granted here never passes through the change that tick looks for, so
    // the panel does not close by timer in that case.
    granted_ = onboarding::granted(kind, platform::permissions());
    // Stays empty when the program does not run from an app bundle. Then no drag can start and the
    // tile shows the manual way instead.
    if (resources::bundle_path())
        if (auto b = resources::bundle_of(resources::executable_path())) bundle_path_ = b->string();
    language_generation_ = config::UI_LANGUAGE_GENERATION.load();
    tick_ = new QTimer(this);
    tick_->setInterval(500);
    connect(tick_, &QTimer::timeout, this, [this] { tick(); });
    tick_->start();
    // The layout must exist before render, which adds the body to it.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // The first frame: bottom centre of the first screen.
    auto vf = screen_visible_frame(std::nullopt, screen_frames());
    Rect r = vf ? place(std::nullopt, *vf) : Rect{0, 0, 560, 124};
    setGeometry(int(r.x), int(r.y), int(r.width), int(r.height));
    render();
}

Status GuidePanel::close() {
    // The qualified name is needed: this close hides QWidget's, and a plain call would call itself
    // without end.
    QWidget::close();
    return {};
}

bool GuidePanel::close_pending() const { return close_timer_ && close_timer_->isActive(); }

// Clears what was learned for the previous permission. A close timer still running would otherwise
// shut the panel in the middle of the new one, and the emptied last_frame_ makes the next show_at
// set the geometry again. visible_ stays, as the panel may be on screen.
void GuidePanel::restart(Permission kind) {
    kind_ = kind;
    granted_ = onboarding::granted(kind, platform::permissions());
    if (close_timer_) close_timer_->stop();
    saw_settings_ = false;
    misses_ = 0;
    last_frame_.reset();
    trace::log(fmt::format("guide restart {} granted={} drag_tile={}", info(kind).name, granted_, bundle_path_ && !granted_));
    render();
}

// Works in order: language, permission, then window placement. The permission part runs on both
// kinds of platform, the window tracking only on the simulated one.
void GuidePanel::tick() {
    platform::Permissions& perms = platform::permissions();
    if (config::UI_LANGUAGE_GENERATION.load() != language_generation_) {
        language_generation_ = config::UI_LANGUAGE_GENERATION.load();
        render();
    }
    // Runs once per grant, because granted_ then stays true until restart. That also keeps later
    // ticks from starting the close timer over again.
    if (!granted_ && onboarding::granted(kind_, perms)) {
        granted_ = true;
        // Lets the welcome window update at once instead of at its own next poll; it may have been
        // closed meanwhile.
        if (welcome_) welcome_->permission_status();
        if (!close_timer_) {
            close_timer_ = new QTimer(this);
            close_timer_->setSingleShot(true);
            connect(close_timer_, &QTimer::timeout, this, [this] { QWidget::close(); });
        }
        close_timer_->start(1500);
        render();
    }
    if (!perms.simulated()) {
        // A Linux desktop: no settings window to follow; say what this desktop needs.
        if (!visible_) show_at(std::nullopt);
        return;
    }
    auto list = perms.window_list();
    // Without a usable list the panel keeps its present state and the next tick tries again.
    if (!list) return;
    auto entries = window_entries(*list, perms);
    if (!entries) return;
    SettingsState s = observe(*entries, static_cast<int32_t>(::getpid()), perms.is_running(std::string(SETTINGS_BUNDLE)));
    // Gives the settings app time to bring up its window. misses_ runs from 0 to 6, so six ticks,
    // about 3 s, pass without a decision; the seventh goes on to decide even with no window seen.
    if (!s.settings && !saw_settings_ && misses_ <= 5) {
        ++misses_;
        return;
    }
    // Stays set until restart, so that decide can tell a settings app that quit from one that
    // never appeared.
    if (s.settings) saw_settings_ = true;
    GuideAction a = decide(s, saw_settings_);
    trace::log(fmt::format("guide tick：{} saw={} granted={} drag_tile={} → {}", debug(s), saw_settings_, granted_,
                           bundle_path_ && !granted_, debug(a)));
    switch (a.kind) {
        // Deletion on close is deferred to the event loop, so the object is still valid until this
        // call returns.
        case GuideAction::Kind::Close: QWidget::close(); return;
        case GuideAction::Kind::Hide:
            if (visible_) {
                hide();
                visible_ = false;
            }
            return;
        case GuideAction::Kind::Show: show_at(a.at); return;
    }
}

// The screen is chosen by the followed window's centre, or is the first one when nothing is
// followed. With no screen at all the geometry is left alone and the panel still shows.
void GuidePanel::show_at(const std::optional<Rect>& followed) {
    if (auto vf = screen_visible_frame(followed, screen_frames())) {
        Rect r = place(followed, *vf);
        // An empty last_frame_ differs from every rectangle, so the first call always applies one.
        // Later ticks with the same place neither move the panel nor write to the trace.
        if (last_frame_ != r) {
            trace::log("guide frame " + debug(r));
            setGeometry(int(r.x), int(r.y), int(r.width), int(r.height));
            last_frame_ = r;
        }
    }
    if (!visible_) {
        // Shown again after a hide: once more without taking the keyboard.
        if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        show();
        visible_ = true;
    }
}

// The flag must be cleared before activation, as a window marked as not accepting focus would not
// be given the keyboard.
void GuidePanel::take_keyboard() {
    if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    activateWindow();
    setFocus(Qt::MouseFocusReason);
}

// Rebuilds everything instead of updating labels, so texts, colours and the tile always fit the
// current state.
void GuidePanel::render() {
    const theme::Palette pal = theme::palette(settings::desktop_prefers_dark());
    auto [badge_bg, badge] = theme::badge_colors(3, pal.is_dark);
    (void)badge_bg;
    // Deleting the old body also takes it out of the layout. On the first render none is found,
    // and deleting null does nothing.
    delete findChild<QWidget*>("guide-body");
    auto* body = new QWidget;
    body->setObjectName("guide-body");
    body->setStyleSheet(QStringLiteral("QWidget#guide-body { background:%1; border-radius:24px; } QLabel { color:%2; }")
                            .arg(css(pal.background), css(pal.text)));
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 12, 16, 12);
    bl->setSpacing(8);
    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(8);
    auto* back = new QPushButton;
    back->setObjectName("guide-back");
    back->setFixedSize(32, 32);
    back->setCursor(Qt::PointingHandCursor);
    back->setIcon(QIcon(launcher::view::symbol_pixmap("arrow-left", 16, launcher::view::qcolor(pal.text))));
    back->setStyleSheet(QStringLiteral("QPushButton { background:%1; border:none; border-radius:16px; }").arg(css(pal.hover)));
    // Closing waits for the event loop, so the click handler of this button finishes first. The
    // lambdas capture nothing and thus do not depend on the panel still existing.
    connect(back, &QPushButton::clicked, this, [] { QTimer::singleShot(0, [] { back_to_welcome(); }); });
    hl->addWidget(back, 0, Qt::AlignTop);
    auto* mark = new QLabel;
    if (granted_) mark->setPixmap(launcher::view::symbol_pixmap("circle-check", 18, launcher::view::qcolor(badge)));
    else {
        mark->setText("↑");
        mark->setStyleSheet(QStringLiteral("font-size:24px; color:%1;").arg(css(pal.accent)));
    }
    hl->addWidget(mark, 0, Qt::AlignTop);
    // A real desktop gets its own text whatever the state. On the simulated platform granted comes
    // first, and screen recording adds that the app must be reopened.
    std::string l = title(kind_), text;
    if (!platform::permissions().simulated()) text = desktop_text(kind_, granted_);
    else if (granted_) text = trf("已授权「{}」", "{} access granted", l);
    else if (kind_ == Permission::ScreenRecording)
        text = trf("把 Tovra 拖进「{}」列表并打开开关（拖不进去就点列表下方的 + 手动添加）；之后需重新打开 Tovra 才生效",
                   "Drag Tovra into the {} list and turn it on (if it won't drop, use + below the list); then reopen Tovra to apply", l);
    else
        text = trf("把 Tovra 拖进「{}」列表，然后打开它的开关（拖不进去就点列表下方的 + 手动添加）",
                   "Drag Tovra into the {} list, then turn it on (if it won't drop, use + below the list)", l);
    auto* instruction = new QLabel(qs(text));
    instruction->setObjectName("guide-instruction");
    instruction->setWordWrap(true);
    instruction->setStyleSheet(granted_ ? QStringLiteral("font-size:13px; font-weight:600; color:%1;").arg(css(badge))
                                        : QStringLiteral("font-size:13px;"));
    hl->addWidget(instruction, 1);
    bl->addWidget(header);
    // The tile is there to be dragged into the settings list, so it is left out once granted and
    // on desktops without such a list.
    if (!granted_ && platform::permissions().simulated()) {
        auto* tile = new QFrame;
        tile->setObjectName("guide-tile");
        tile->setStyleSheet(QStringLiteral("QFrame#guide-tile { border:1px solid %1; border-radius:10px; background:%2; }")
                                .arg(css(pal.separator), css(pal.entry(12))));
        auto* tl = new QHBoxLayout(tile);
        tl->setContentsMargins(12, 4, 12, 4);
        tl->setSpacing(10);
        tl->addWidget(settings::widgets::icon_tile("search", Tint::Blue, 28));
        auto* lines = new QVBoxLayout;
        auto* one = new QLabel(qs(bundle_path_ ? std::string("Tovra")
                                               : tovra::tr("无法拖拽：当前不是从 Tovra.app 运行", "Can't drag: not running from Tovra.app")));
        auto* two = new QLabel(qs(bundle_path_ ? tovra::tr("或通过 + 选择应用", "Or click + to choose the app")
                                               : tovra::tr("请在列表下方点 + 手动选择", "Use + below the list instead")));
        two->setStyleSheet(QStringLiteral("font-size:11px; color:%1;").arg(css(pal.text_secondary)));
        lines->addWidget(one);
        lines->addWidget(two);
        tl->addLayout(lines, 1);
        tile->setCursor(bundle_path_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
        if (!bundle_path_) {
            auto* eff = new QGraphicsOpacityEffect(tile);
            eff->setOpacity(0.6);
            tile->setGraphicsEffect(eff);
        }
        bl->addWidget(tile);
    }
    layout()->addWidget(body);
}

// Escape is deferred like the back button, and it arrives only once a click has given the panel
// the keyboard.
void GuidePanel::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        QTimer::singleShot(0, [] { back_to_welcome(); });
        return;
    }
    QWidget::keyPressEvent(e);
}

void GuidePanel::mousePressEvent(QMouseEvent* e) {
    take_keyboard();
    dragging_ = false;
    press_ = e->pos();
}

void GuidePanel::mouseMoveEvent(QMouseEvent* e) {
    // One drag of the app bundle per press.
    if (dragging_ || !bundle_path_ || granted_ || !(e->buttons() & Qt::LeftButton)) return;
    // The distance is the sum of both axes: with a threshold of 10, moving 6 right and 5 down (11)
    // starts a drag, 5 and 4 (9) does not.
    if ((e->pos() - press_).manhattanLength() < QApplication::startDragDistance()) return;
    // Set before exec, which returns only when the drag is over, so that moves arriving meanwhile
    // do not start a second one.
    dragging_ = true;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(qs(*bundle_path_))});
    drag->setMimeData(mime);
    drag->setPixmap(launcher::view::symbol_pixmap("search", 48, QColor(255, 255, 255)));
    // The centre of the 48 pixel picture.
    drag->setHotSpot(QPoint(24, 24));
    drag->exec(Qt::CopyAction | Qt::LinkAction);
}

void GuidePanel::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// An open panel is reused, so a second request changes its permission instead of stacking another
// panel. A new one has no parent and lives until it is closed.
void open_guide(Permission kind, QPointer<WelcomeWindow> welcome) {
    if (g_guide) {
        g_guide->restart(kind);
        return;
    }
    auto* g = new GuidePanel(kind, welcome);
    g_guide = g;
    // Not on screen yet: the first tick decides whether and where.
}

// Works without a guide too: then it just opens or raises the welcome window.
void back_to_welcome() {
    if (g_guide) g_guide->QWidget::close();
    open();
}

}  // namespace tovra::onboarding
