/*
 * Sets up and shows capture windows in Qt terms. toolkit_rect and frame_of convert between
 * bottom-left points and Qt's top-left coordinates, both by way of the primary screen's geometry.
 * configure_native_window turns the kind into flags and properties and places the window;
 * show_native_window then shows, raises and, if asked, activates it. shape_rounded_window can be
 * called repeatedly, since its answer depends on whether the desktop is compositing at that
 * moment.
 */
#include "capture/native.hpp"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "panel/window/panel_window.hpp"
#include "platform/screen_coords.hpp"
#include "platform/x11_windows.hpp"

namespace tovra::capture {

namespace {

platform::Rect primary_rect() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {};
    const QRect g = s->geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

// The values of one window kind. All six end up as widget properties; only shadow and
// ignores_mouse also change what Qt does with the window.
struct KindSetup {
    int style_mask, level, collection;
    bool can_hide, shadow, ignores_mouse;
};

KindSetup setup_of(NativeWindowKind k) {
    switch (k) {
        case NativeWindowKind::Overlay: return {0, 1000, 337, true, false, false};
        case NativeWindowKind::ResultPanel: return {0, 101, 337, true, true, false};
        case NativeWindowKind::Pin: return {128, 101, 337, false, true, false};
        case NativeWindowKind::Toast: return {128, 101, 337, false, true, true};
    }
    return {0, 101, 337, true, true, false};
}

}  // namespace

bool offscreen_for_self_test() { return std::getenv("TOVRA_SELF_TEST") != nullptr; }

QRect toolkit_rect(const platform::Rect& f) {
    // The height is needed because the frame's origin is its bottom edge: on a primary screen 1000
    // high at the origin, a frame at y 100 and 200 high has its top at 700. Position and size are
    // rounded separately, so x 10.4 with width 20.4 gives 10 and 20.
    const platform::Point tl = platform::origin_to_toolkit({f.x, f.y}, f.height, primary_rect());
    return QRect(int(std::lround(tl.x)), int(std::lround(tl.y)), int(std::lround(f.width)), int(std::lround(f.height)));
}

platform::Rect frame_of(const QRect& r) {
    return platform::rect_from_toolkit({double(r.x()), double(r.y()), double(r.width()), double(r.height())},
                                       primary_rect());
}

void configure_native_window(QWidget* w, NativeWindowKind kind, const platform::Rect& frame, bool offscreen) {
    if (!w) {
        std::fputs("tovra: 截图窗口取不到 NSWindow，无法设置层级和位置\n", stderr);
        return;
    }
    const KindSetup s = setup_of(kind);
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    switch (kind) {
        case NativeWindowKind::Overlay:
            // Above panels and docks: the window manager leaves it alone.
            flags |= Qt::Window | Qt::X11BypassWindowManagerHint;
            break;
        case NativeWindowKind::ResultPanel: flags |= Qt::Tool; break;
        case NativeWindowKind::Pin: flags |= Qt::Tool; break;
        case NativeWindowKind::Toast:
            flags |= Qt::ToolTip | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;
            break;
    }
    if (s.shadow) flags &= ~Qt::NoDropShadowWindowHint;
    w->setWindowFlags(flags);
    w->setAttribute(Qt::WA_TranslucentBackground, true);
    // Written for each kind, false included, so a window set up again as an overlay or result
    // panel loses the value of a pin or toast.
    w->setAttribute(Qt::WA_ShowWithoutActivating, kind == NativeWindowKind::Pin || kind == NativeWindowKind::Toast);
    if (s.ignores_mouse) w->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    w->setProperty("tovraKind", int(kind));
    w->setProperty("tovraStyleMask", s.style_mask);
    w->setProperty("tovraLevel", s.level);
    w->setProperty("tovraCollection", s.collection);
    w->setProperty("tovraCanHide", s.can_hide);
    w->setProperty("tovraShadow", s.shadow);
    w->setProperty("tovraIgnoresMouse", s.ignores_mouse);
    QRect r = toolkit_rect(frame);
    // Moved after the conversion, so this point is in Qt coordinates and the size stays as
    // computed.
    if (offscreen) r.moveTopLeft(QPoint(-20000, -20000));
    w->setGeometry(r);
}

void show_native_window(QWidget* w, bool activate, bool offscreen) {
    if (!w) return;
    w->show();
    // The offscreen platform has no stacking order (and says so on every raise).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
    if (activate && !offscreen) {
        w->activateWindow();
        if (QWindow* h = w->windowHandle()) h->requestActivate();
        // A window manager may refuse the toolkit's own activation as focus
        // stealing (openbox does while another window of ours just had the
        // focus): when the window is not active shortly after, ask the way a
        // pager asks for the user.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QPointer<QWidget> p(w);
            // The window is the timer's context, so the call is dropped if the window is destroyed
            // within the 30 ms; one hidden or already active by then is left alone.
            QTimer::singleShot(30, w, [p] {
                if (p && p->isVisible() && !p->isActiveWindow()) platform::x11::activate_window(p->winId());
            });
        }
    }
    w->setFocus(Qt::OtherFocusReason);
}

uint8_t shape_rounded_window(QWidget* w, qreal radius, uint8_t composed_alpha) {
    if (panel::compositing_desktop()) {
        // A mask set while there was no compositor would still cut the blended corners, so it is
        // removed.
        if (!w->mask().isEmpty()) w->clearMask();
        w->setProperty("tovraShape", QVariant::fromValue(QRegion()));
        return composed_alpha;
    }
    QBitmap bits(w->size());
    bits.fill(Qt::color0);
    QPainter p(&bits);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRectF(w->rect()), radius, radius);
    p.end();
    const QRegion shape(bits);
    // Recorded before the platform test, so the shape can be read even where no mask is applied.
    // The mask is compared first so that repeated calls with the same shape don't set it again.
    w->setProperty("tovraShape", QVariant::fromValue(shape));
    // The offscreen platform shows nothing and has no window shapes.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && w->mask() != shape) w->setMask(shape);
    return 255;
}

}  // namespace tovra::capture
