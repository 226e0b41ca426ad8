/*
 * Turns a capture window's kind into Qt flags and attributes, places it and brings it to the
 * front. configure_native_window comes first, as it replaces the window flags and, on X11, already
 * creates the native window; show_native_window then shows, raises and optionally activates it.
 * The kind is kept as a widget property, which native_window_kind reads back.
 */
#include "capture/native_window.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

#include "panel/window/qt_window_system.hpp"
#include "platform/screen_coords.hpp"
#include "platform/x11_windows.hpp"
#include "util/error.hpp"

namespace tovra::capture {

namespace {

constexpr const char* kKindProperty = "tovra_capture_kind";

platform::Rect primary_rect() {
    QScreen* p = QGuiApplication::primaryScreen();
    if (!p) return {};
    QRect r = p->geometry();
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

}  // namespace

// Only presence counts: TOVRA_SELF_TEST=0 turns the mode on as well.
bool self_test_mode() { return std::getenv("TOVRA_SELF_TEST") != nullptr; }

void configure_native_window(QWidget* window, NativeWindowKind kind, const platform::Rect& frame, bool off_screen) {
    if (!window) {
        util::warn("截图窗口取不到 NSWindow，无法设置层级和位置");
        return;
    }
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    switch (kind) {
    case NativeWindowKind::Overlay:
        // Over everything, the panels and docks included: the window manager
        // does not place, decorate or stack it.
        flags |= Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint | Qt::Tool;
        break;
    case NativeWindowKind::ResultPanel:
        flags |= Qt::Tool;
        break;
    case NativeWindowKind::Pin:
        flags |= Qt::Tool;
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        break;
    case NativeWindowKind::Toast:
        flags |= Qt::ToolTip | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        break;
    }
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_TranslucentBackground, true);
    window->setProperty(kKindProperty, static_cast<int>(kind));

    platform::Rect r = frame;
    if (off_screen) {
        // This origin is in global points and is converted below like any other frame, so the
        // window lands far to the left of the primary screen and far below it.
        r.x = -20000;
        r.y = -20000;
    }
    platform::Point tl = platform::origin_to_toolkit({r.x, r.y}, r.height, primary_rect());
    window->setGeometry(static_cast<int>(tl.x), static_cast<int>(tl.y), static_cast<int>(r.width),
                        static_cast<int>(r.height));
    // winId() creates the native window if there is none yet, so this follows setWindowFlags and
    // the hint is in place before the first show. Overlays bypass the window manager and are left
    // out.
    if (panel::QtWindowSystem::on_x11() && kind != NativeWindowKind::Overlay)
        platform::x11::mark_skip_taskbar_and_pager(window->winId());
}

void show_native_window(QWidget* window, bool activate, bool off_screen) {
    if (!window) return;
    // Set before show(), which is when Qt decides whether showing also activates.
    if (!activate || off_screen) window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    // The offscreen platform has no stacking order (and says so on every raise).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
    if (activate && !off_screen) {
        window->activateWindow();
        if (QWindow* h = window->windowHandle()) h->requestActivate();
        if (panel::QtWindowSystem::on_x11()) platform::x11::activate_window(window->winId());
    }
    window->setFocus(Qt::OtherFocusReason);
}

int native_window_kind(const QWidget* window) {
    if (!window) return -1;
    QVariant v = window->property(kKindProperty);
    return v.isValid() ? v.toInt() : -1;
}

}  // namespace tovra::capture
