#include "panel/window/panel_window.hpp"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <xcb/xcb.h>

#include "config/store.hpp"
#include "panel/panel.hpp"
#include "panel/window/icon_renderer.hpp"
#include "panel/window/qt_window_system.hpp"
#include "platform/screen_coords.hpp"
#include "platform/x11_windows.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"

namespace tovra::panel {

std::atomic<bool> not_key_warned{false};

namespace {

// The widget class that takes the typed text and input-method composition.
constexpr const char* kInputClass = "QLineEdit";

void eprint(const std::string& text) { util::warn(text); }

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

bool on_main_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

platform::Rect primary_rect() {
    QScreen* p = QGuiApplication::primaryScreen();
    if (!p) return {};
    QRect r = p->geometry();
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

QWidget* find_input_view(QWidget* root, const char* class_name) {
    if (!root) return nullptr;
    for (const QMetaObject* m = root->metaObject(); m; m = m->superClass())
        if (std::strcmp(m->className(), class_name) == 0) return root;
    for (QObject* child : root->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            if (QWidget* found = find_input_view(w, class_name)) return found;
    return nullptr;
}

PanelWindow::PanelWindow(PanelOptions options)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), options_(std::move(options)) {
    setObjectName("launcher-window");
    if (options_.window_system) {
        ws_ = options_.window_system;
    } else {
        own_ws_ = std::make_unique<QtWindowSystem>();
        own_ws_->set_panel(this);
        ws_ = own_ws_.get();
    }
    setFixedSize(kWidth, kHeight);
    // Bounds of 720 by 520 centred on the primary screen until the first show places it.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - QPoint(kWidth / 2, kHeight / 2));

    launcher::view::WindowHooks hooks;
    QPointer<PanelWindow> self(this);
    hooks.show_panel = [self] {
        if (self) self->show_panel();
    };
    hooks.hide_panel = [self] { return self ? self->hide_panel() : false; };
    hooks.window_active = [self] { return self && self->isActiveWindow(); };
    hooks.open_settings = options_.open_settings;
    hooks.start_capture = options_.start_capture;
    // Which results each frame shows, for a benchmark timing key presses;
    // made at the first render, once the native window exists.
    if (QtWindowSystem::on_x11() && RenderMarks::wanted())
        hooks.rendering = [self](bool flushed) {
            if (!self) return;
            const auto window = static_cast<uint32_t>(self->winId());
            if (self->marks_window_ != window) {
                // The first render, or the first on a native window made anew.
                self->marks_window_ = window;
                self->marks_ = RenderMarks::on_x11(window);
            }
            if (!self->marks_) return;
            if (flushed) {
                self->marks_->end();
                return;
            }
            const auto& t = self->launcher().applied_times();
            self->marks_->begin(self->launcher().applied_query(), self->launcher().applied_generation(),
                                {t.key, t.posted, t.started, t.ended, t.answered, RenderMarks::now_us()});
        };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new launcher::view::LauncherView(options_.deps, std::move(hooks), this);
    layout->addWidget(view_);
    // What the first results and detail pane draw with is loaded while the
    // panel is still hidden, not on the first keystroke.
    QTimer::singleShot(0, view_, [] { launcher::view::warm_first_render(); });
    install_backdrop();
    schedule_refresh();
}

PanelWindow::~PanelWindow() = default;

void PanelWindow::install_backdrop() {
    if (!on_main_thread()) {
        eprint("无法取得 NSWindow，面板不使用毛玻璃");
        return;
    }
    // No glass or blur view exists here, so TOVRA_NO_LIQUID_GLASS makes no
    // difference. The window gets an alpha channel where the X server offers
    // one and a compositor blends it (apply_backdrop).
    match_window_to_desktop();
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    apply_backdrop();
    focus_input_view();
}

void PanelWindow::match_window_to_desktop() {
    // Without a compositor an alpha channel only costs: the toolkit clears
    // each frame's area to transparent before painting it, and the X server
    // copies a window of another depth than the screen's onto it after each
    // put. So the window has one only when a compositor blends it. Its visual
    // is chosen when the native window is made: a show that finds the
    // desktop changed makes the native window again, while still hidden.
    const bool composited = compositing_desktop();
    if (testAttribute(Qt::WA_TranslucentBackground) == composited) return;
    const bool made = testAttribute(Qt::WA_WState_Created);
    if (made) destroy();
    setAttribute(Qt::WA_TranslucentBackground, composited);
    setAttribute(Qt::WA_NoSystemBackground);
    if (!made) return;
    create();
    if (QtWindowSystem::on_x11()) {
        // What the show set on the window it replaces, from a connection of
        // its own: the new window must be on the server first.
        if (xcb_connection_t* c = QtWindowSystem::toolkit_connection()) xcb_flush(c);
        mark_for_window_manager();
    }
}

void PanelWindow::setVisible(bool visible) {
    if (visible && !isVisible()) match_window_to_desktop();
    QWidget::setVisible(visible);
}

namespace {
// Whether a compositor holds the screen's _NET_WM_CM_S<n> selection, asked on
// the toolkit's own connection: one round trip, where a connection of its own
// (as every show asks) costs milliseconds. None without that connection.
std::optional<bool> compositor_on_toolkit_connection() {
    xcb_connection_t* c = QtWindowSystem::toolkit_connection();
    if (!c || xcb_connection_has_error(c)) return std::nullopt;
    static xcb_connection_t* atom_for = nullptr;
    static xcb_atom_t selection = XCB_ATOM_NONE;
    if (atom_for != c) {
        // The screen the toolkit connected to: the one DISPLAY names.
        int screen = 0, display = 0;
        char* host = nullptr;
        const char* name = std::getenv("DISPLAY");
        if (!name || !xcb_parse_display(name, &host, &display, &screen)) screen = 0;
        std::free(host);
        const std::string atom = "_NET_WM_CM_S" + std::to_string(screen);
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(atom.size()), atom.data()), nullptr);
        if (!r) return std::nullopt;
        selection = r->atom;
        std::free(r);
        atom_for = c;
    }
    xcb_get_selection_owner_reply_t* o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!o) return std::nullopt;
    const bool owned = o->owner != XCB_NONE;
    std::free(o);
    return owned;
}
}  // namespace

bool compositing_desktop() {
    if (QtWindowSystem::on_x11()) {
        if (auto owned = compositor_on_toolkit_connection()) return *owned;
        return platform::x11::compositor_running();
    }
    // Wayland always composites; the offscreen platform never does.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void PanelWindow::apply_backdrop() {
    // Without a compositor the alpha channel is not blended: the corners would
    // show black and a see-through body grey. Then the body is opaque and the
    // window's shape (a mask of radius 24) cuts the corners. With one, the
    // rounded body lets little through, so text behind never shows in the rows.
    const bool composited = compositing_desktop();
    backdrop_ = composited ? Backdrop::Translucent : Backdrop::Opaque;
    view_->set_body(composited ? kComposedBodyAlpha : uint8_t{255}, !composited);
    if (composited) {
        shape_ = QRegion();
        clearMask();
        return;
    }
    QBitmap bits(size());
    bits.fill(Qt::color0);
    QPainter p(&bits);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.end();
    shape_ = QRegion(bits);
    // The offscreen platform shows nothing and has no window shapes.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) setMask(shape_);
}

void PanelWindow::showEvent(QShowEvent* event) {
    apply_backdrop();  // a compositor may have started or stopped since
    QWidget::showEvent(event);
}

void PanelWindow::focus_input_view() {
    QWidget* input = find_input_view(view_, kInputClass);
    if (!input) {
        eprint(fmt::format("面板里找不到 {}，文字输入可能不可用", kInputClass));
        return;
    }
    if (input->hasFocus() || QApplication::focusWidget() == input) return;
    input->setFocus(Qt::OtherFocusReason);
    trace::log(fmt::format("第一响应者改为 {}：{}", kInputClass, bool_text(input->hasFocus())));
}

std::string PanelWindow::focus_report() const {
    QWidget* f = QApplication::focusWidget();
    std::string responder = f ? f->metaObject()->className() : "none";
    bool input_context = f && f->testAttribute(Qt::WA_InputMethodEnabled);
    std::string active = on_main_thread() ? bool_text(QGuiApplication::applicationState() == Qt::ApplicationActive)
                                          : "unknown";
    return fmt::format("first_responder={} input_context={} app_active={}", responder, bool_text(input_context),
                       active);
}

void PanelWindow::show_panel() {
    trace::log(fmt::format("panel.show 前：is_key={}", bool_text(isActiveWindow())));
    update();
    if (!on_main_thread()) {
        eprint("不在主线程，面板不重新定位");
    } else if (auto p = placement(*ws_, config::current()->general.panel_screen, width(), height())) {
        platform::Point tl = platform::origin_to_toolkit(p->origin, height(), primary_rect());
        move(static_cast<int>(tl.x), static_cast<int>(tl.y));
    }
    focus_input_view();

    if (env_present("TOVRA_SELF_TEST") && !env_present("TOVRA_SELF_TEST_KEY_WINDOW")) {
        platform::Point tl = platform::origin_to_toolkit({-10000, -10000}, height(), primary_rect());
        move(static_cast<int>(tl.x), static_cast<int>(tl.y));
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        mark_for_window_manager();
        show();
        raise();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        trace::log(fmt::format("panel.show 自检：{}", focus_report()));
        return;
    }

    remember_front_app(*ws_);
    mark_for_window_manager();
    show();
    raise();
    activateWindow();
    take_focus_back();
    trace::log(fmt::format("panel.show 非激活方式后：is_key={} {}", bool_text(isActiveWindow()), focus_report()));
    // The window manager grants the focus asynchronously: look again shortly.
    if (!isActiveWindow()) {
        QPointer<PanelWindow> self(this);
        options_.deps.foreground->post_after(std::chrono::milliseconds(30), [self] {
            if (self && self->isVisible() && !self->isActiveWindow()) self->ask_window_manager_for_focus();
        });
        options_.deps.foreground->post_after(std::chrono::milliseconds(100), [self] {
            if (self) self->check_key();
        });
    }
}

void PanelWindow::mark_for_window_manager() {
    // Not a window of its own for the taskbar or the pager. The window
    // manager drops the state when the panel hides, so it is set before
    // every show (the toolkit keeps what it finds there).
    if (!isVisible() && QtWindowSystem::on_x11()) platform::x11::mark_skip_taskbar_and_pager(winId());
}

void PanelWindow::take_focus_back() {
    // Hidden and shown again at once (a run hides the panel, its outcome
    // brings it back) the X focus may never have left it: the toolkit then
    // still has it as its focus window but no longer as its active window,
    // and would miss the focus leaving it later. On X11 the server says
    // whether the focus really is here.
    QWindow* handle = windowHandle();
    if (!handle || !isVisible() || isActiveWindow() || QGuiApplication::focusWindow() != handle) return;
    if (!QtWindowSystem::on_x11() || platform::x11::has_input_focus(winId())) QApplication::setActiveWindow(this);
}

void PanelWindow::ask_window_manager_for_focus() {
    take_focus_back();
    if (isActiveWindow()) return;
    // A window manager may refuse the toolkit's own activation as focus
    // stealing (openbox does right after the focus went back to the window
    // in front, as when the panel comes back for an outcome): ask the way a
    // pager asks for the user.
    if (QtWindowSystem::on_x11()) platform::x11::activate_window(winId());
}

void PanelWindow::check_key() {
    take_focus_back();
    if (!isVisible() || isActiveWindow() || !launcher().visible()) return;
    if (!not_key_warned.exchange(true)) eprint("面板未能以非激活方式成为 key window，改为激活 App");
    raise();
    activateWindow();
    if (QWindow* w = windowHandle()) w->requestActivate();
    ask_window_manager_for_focus();
    trace::log(fmt::format("panel.show 激活 App 后：is_key={}", bool_text(isActiveWindow())));
}

bool PanelWindow::hide_panel() {
    hide();
    int32_t pid = return_app_pid.exchange(0);
    last_return_app_pid.store(pid);
    if (on_main_thread()) after_hide(*ws_, pid);
    return true;
}

void PanelWindow::show_launcher(bool reset_allowed) { launcher().show(reset_allowed); }
void PanelWindow::hide_launcher() { launcher().hide(); }
bool PanelWindow::toggle_hides() {
    if (!launcher().visible()) return false;
    // The self-test's off-screen panel is never made active: there a visible
    // panel counts as in front.
    const bool off_screen = env_present("TOVRA_SELF_TEST") && !env_present("TOVRA_SELF_TEST_KEY_WINDOW");
    return isActiveWindow() || off_screen;
}

void PanelWindow::toggle() {
    // A panel that shows but has lost the focus is brought to the front, not hidden.
    if (toggle_hides()) launcher().hide();
    else launcher().show(true);
}

void PanelWindow::refresh_step() { launcher().refresh(); }

void PanelWindow::schedule_refresh() {
    QPointer<PanelWindow> self(this);
    options_.deps.foreground->post_after(options_.refresh_interval, [self] {
        if (!self) return;  // the window is gone: the task ends
        self->refresh_step();
        self->schedule_refresh();
    });
}

bool PanelWindow::event(QEvent* event) {
    const bool frame = marks_ && event->type() == QEvent::UpdateRequest;
    if (frame) marks_->frame_begun();
    const bool taken = QWidget::event(event);
    if (frame) {
        const auto rows = view_->list_paint_times();
        marks_->frame_handled(rows.start, rows.end);
    }
    return taken;
}

void PanelWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !view_) return;
    bool active = isActiveWindow();
    if (active == last_active_) return;
    last_active_ = active;
    launcher().on_window_activation(active);
}

namespace {

// The toolkit reads the X connection on a thread of its own, which then
// wakes this one: two wakes one after the other between a key and its
// handling, each about 0.08 ms where the cores sleep. Woken by the same
// bytes as that reader, this thread waits here while the reader takes them
// off the socket (at most 0.3 ms, a few microseconds more for it to queue
// what it read): the event loop then finds the events queued and handles
// them without sleeping again. Bytes the reader leaves for longer turn the
// watch off for 5 ms, so that it never spins on them.
void wake_with_x_connection() {
    static bool watched = false;
    if (watched || !QtWindowSystem::on_x11()) return;
    xcb_connection_t* c = QtWindowSystem::toolkit_connection();
    const int fd = c ? xcb_get_file_descriptor(c) : -1;
    if (fd < 0) return;
    watched = true;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd] {
        using clock = std::chrono::steady_clock;
        const auto until = clock::now() + std::chrono::microseconds(300);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) break;
            if (clock::now() >= until) {
                notifier->setEnabled(false);
                QTimer::singleShot(5, notifier, [notifier] { notifier->setEnabled(true); });
                return;
            }
        }
        for (const auto queued = clock::now() + std::chrono::microseconds(10); clock::now() < queued;) {
        }
    });
}

}  // namespace

std::unique_ptr<PanelWindow> create_launcher_window(PanelOptions options) {
    wake_with_x_connection();
    install_icon_cache();
    auto w = std::make_unique<PanelWindow>(std::move(options));
    w->ensurePolished();
    w->winId();  // the native window exists from now on, hidden
    return w;
}

}  // namespace tovra::panel
