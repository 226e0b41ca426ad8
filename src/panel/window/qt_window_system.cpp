#include "panel/window/qt_window_system.hpp"

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

#include "platform/screen_coords.hpp"
#include "platform/x11_windows.hpp"

namespace tovra::panel {

namespace {
platform::Rect rect_of(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

platform::Rect primary_rect() {
    QScreen* p = QGuiApplication::primaryScreen();
    return p ? rect_of(p->geometry()) : platform::Rect{};
}
}  // namespace

bool QtWindowSystem::on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

xcb_connection_t* QtWindowSystem::toolkit_connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::vector<platform::ScreenFrames> QtWindowSystem::screens() {
    std::vector<platform::ScreenFrames> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return out;
    const platform::Rect p = rect_of(primary->geometry());
    auto frames = [&](QScreen* s) {
        return platform::ScreenFrames{platform::rect_from_toolkit(rect_of(s->geometry()), p),
                                      platform::rect_from_toolkit(rect_of(s->availableGeometry()), p)};
    };
    out.push_back(frames(primary));  // entry 0 is the primary screen
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary) out.push_back(frames(s));
    return out;
}

platform::Point QtWindowSystem::mouse_location() {
    const QPoint c = QCursor::pos();
    return platform::point_from_toolkit({double(c.x()), double(c.y())}, primary_rect());
}

int32_t QtWindowSystem::frontmost_pid() {
    if (!on_x11()) return 0;
    return platform::x11::active_window_pid(static_cast<int32_t>(::getpid()));
}

bool QtWindowSystem::activate_pid(int32_t pid) {
    if (!on_x11()) return false;
    return platform::x11::activate_pid(pid);
}

void QtWindowSystem::hide_app() {
    // Hiding every window of the program; the window manager then gives the
    // focus to the window that had it before. A window marked as one that
    // cannot be hidden (the "tovraCanHide" property false: pinned captures
    // and toasts) stays where it is.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const QVariant can_hide = w->property("tovraCanHide");
        if (can_hide.isValid() && !can_hide.toBool()) continue;
        if (w->isVisible()) w->hide();
    }
}

bool QtWindowSystem::app_active() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

bool QtWindowSystem::other_window_visible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == panel_.data() || !w->isVisible()) continue;
        const Qt::WindowType t = w->windowType();
        if (t == Qt::Window || t == Qt::Dialog) return true;  // a normal window, not a tool panel or popup
    }
    return false;
}

}  // namespace tovra::panel
