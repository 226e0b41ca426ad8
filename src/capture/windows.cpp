/*
 * Draws the overlay, the action row and the pin, and turns their input into capture actions.
 * Overlay pointer events go to the session's selection model, the session is notified, and the
 * returned code decides whether an action follows. refresh and paintEvent both derive what they
 * show from overlay_look, so the toolbar and the painted parts agree. A pin keeps its own copy of
 * the image and recomputes its place on screen before each action. Actions are deferred, so they
 * run after the event handler that asked for them has returned.
 */
#include "capture/windows.hpp"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "capture/native.hpp"
#include "launcher/theme.hpp"
#include "launcher/view/component_theme.hpp"
#include "launcher/view/paint.hpp"

namespace tovra::capture {

namespace {

using launcher::view::qcolor;
using launcher::view::qstr;

// Looked up on each call, so painting follows a theme change; the icon colours ActionBar sets in
// its constructor stay as they were when it was built.
theme::Palette current_palette() { return theme::palette(theme::component_theme_is_dark()); }
QColor accent() { return qcolor(current_palette().entry(14)); }

QRectF qrect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

Qt::CursorShape qt_cursor(CursorShape c) {
    switch (c) {
        case CursorShape::Crosshair: return Qt::CrossCursor;
        case CursorShape::ResizeDiagonalDown: return Qt::SizeFDiagCursor;
        case CursorShape::ResizeDiagonalUp: return Qt::SizeBDiagCursor;
        case CursorShape::ResizeHorizontal: return Qt::SizeHorCursor;
        case CursorShape::ResizeVertical: return Qt::SizeVerCursor;
        case CursorShape::OpenHand: return Qt::OpenHandCursor;
        case CursorShape::ClosedHand: return Qt::ClosedHandCursor;
    }
    return Qt::CrossCursor;
}

// Command is Control on Linux.
bool command_held(const QKeyEvent* e) { return e->modifiers() & Qt::ControlModifier; }

// A rounded box with white text, as the size label and the hint draw it.
void text_pill(QPainter& p, QPointF origin, const QString& text, double pad_x, double pad_y, double height,
               double radius, int alpha, double size, int weight, bool centre_x, double width_avail) {
    QFont f = p.font();
    // Font pixel sizes are whole numbers, so the size label's 11.5 becomes 12.
    f.setPixelSize(int(std::lround(size)));
    f.setWeight(QFont::Weight(weight));
    p.setFont(f);
    const QFontMetricsF m(f);
    const double w = m.horizontalAdvance(text) + 2 * pad_x;
    // A height of zero lets the font decide: the hint passes 0 with a vertical padding of 7, while
    // the size label passes 20 and its vertical padding has no effect.
    const double h = height > 0 ? height : m.height() + 2 * pad_y;
    QPointF o = origin;
    // Centring replaces only x; the origin's y still counts, which is why the hint passes (0, 48).
    if (centre_x) o.setX((width_avail - w) / 2);
    const QRectF box(o, QSizeF(w, h));
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, QColor(0, 0, 0, alpha));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

// ---- action buttons ---------------------------------------------------------

ActionBar::ActionBar(QWidget* parent, std::span<const ActionButton> buttons, CaptureAction def,
                     std::function<void(CaptureAction)> on_click)
    : QWidget(parent) {
    const int n = static_cast<int>(buttons.size());
    // Five buttons give 160 + 8 + 8 = 176, which must match TOOLBAR_WIDTH because toolbar_origin
    // places the overlay's row by that size; four give 142.
    setFixedSize(n * 32 + (n - 1) * 2 + 8, 40);
    setObjectName("capture-actions");
    const theme::Palette pal = current_palette();
    int x = 4;
    for (const auto& b : buttons) {
        auto* button = new QToolButton(this);
        button->setObjectName(qstr(fmt::format("capture-{}", action_name(b.action))));
        button->setToolTip(qstr(button_tooltip(b, def)));
        button->setAutoRaise(true);
        button->setGeometry(x, 4, 32, 32);
        button->setIconSize(QSize(18, 18));
        const QColor c = qcolor(b.action == def ? pal.entry(14) : pal.entry(4));
        button->setIcon(QIcon(launcher::view::symbol_pixmap(b.icon, 36, c)));
        button->setCursor(Qt::ArrowCursor);
        // The lambda outlives this loop, so it takes a copy of the action rather than a reference
        // into the caller's span.
        const CaptureAction a = b.action;
        connect(button, &QToolButton::clicked, this, [on_click, a] { on_click(a); });
        // Button width 32 plus gap 2, so buttons start at 4, 38, 72 and so on.
        x += 34;
    }
}

void ActionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::Palette pal = current_palette();
    QPainterPath path;
    // The half-pixel inset centres the 1-wide outline inside the widget, where its outer half
    // would otherwise be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, qcolor(pal.entry(1)));
    p.setPen(QPen(qcolor(pal.entry(6)), 1));
    p.drawPath(path);
}

// ---- overlay ------------------------------------------------------------------

OverlayView::OverlayView(Session* session, size_t index) : session_(session), index_(index) {
    setObjectName("capture-overlay");
    // Without tracking, Qt delivers moves only while a button is held, and neither the hover
    // rectangle nor the cursor shape would follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    toolbar_ = new ActionBar(this, OVERLAY_BUTTONS, default_action(session->mode),
                             [](CaptureAction a) { defer([a] { finish(a); }); });
    toolbar_->hide();
}

bool OverlayView::load_image(const fs::path& png) { return image_.load(qstr(png.string()), "PNG"); }

void OverlayView::refresh() {
    // A session whose selection has no entry for this screen leaves the view as it is; paintEvent
    // has the same guard and then draws just the image.
    if (index_ >= session_->selection.screens.size()) return;
    const auto& state = session_->selection.screens[index_].state;
    const OverlayLook look = overlay_look(state, session_->mode, session_->busy());
    if (look.toolbar && look.shown) {
        const PointF o = toolbar_origin(*look.shown, width(), height());
        toolbar_->move(int(std::lround(o.x)), int(std::lround(o.y)));
        toolbar_->show();
        toolbar_->raise();
    } else {
        toolbar_->hide();
    }
    setCursor(qt_cursor(cursor_for(state, pointer_)));
    update();
}

void OverlayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!image_.isNull()) p.drawPixmap(rect(), image_);
    if (index_ >= session_->selection.screens.size()) return;
    const auto& state = session_->selection.screens[index_].state;
    const FrozenScreen& fz = session_->screens[index_];
    const OverlayLook look = overlay_look(state, session_->mode, session_->busy());
    const QColor dim(0, 0, 0, 128);
    const double W = width(), H = height();
    if (!look.shown) {
        p.fillRect(rect(), dim);
    } else {
        const Rect& r = *look.shown;
        // Four bands that do not overlap, since a translucent fill applied twice would show
        // darker. On a 1000 x 800 screen with a selection at (200, 100) of 300 x 200, the top band
        // is 1000 x 100, the bottom 1000 x 500, the left 200 x 200 and the right 500 x 200.
        p.fillRect(QRectF(0, 0, W, r.y), dim);
        p.fillRect(QRectF(0, r.y + r.height, W, H - r.y - r.height), dim);
        p.fillRect(QRectF(0, r.y, r.x, r.height), dim);
        p.fillRect(QRectF(r.x + r.width, r.y, W - r.x - r.width, r.height), dim);
        const double bw = look.border;
        p.setPen(QPen(accent(), bw));
        p.setBrush(Qt::NoBrush);
        // A pen straddles its path, so insetting by half the border width keeps the whole stroke
        // inside the selection.
        p.drawRect(qrect(r).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2));
    }
    // Switched on only after the bands and border: with it, bands meeting at fractional
    // coordinates could show faint seams.
    p.setRenderHint(QPainter::Antialiasing);
    if (look.shown && look.size_label) {
        if (auto text = size_label_text(*look.shown, fz.scale, fz.pixel_width, fz.pixel_height)) {
            const PointF o = size_label_origin(*look.shown);
            text_pill(p, QPointF(o.x, o.y), qstr(*text), 6, 0, 20, 4, 184, 11.5, 500, false, W);
        }
    }
    if (look.shown && look.handles) {
        const Rect& r = *look.shown;
        const double xs[3] = {r.x, r.x + r.width / 2, r.x + r.width};
        const double ys[3] = {r.y, r.y + r.height / 2, r.y + r.height};
        p.setPen(QPen(accent(), 1));
        p.setBrush(Qt::white);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Skipping the centre of the 3 x 3 grid leaves the four corners and four edge
                // midpoints, each an 8 x 8 box centred on its point.
                if (i == 1 && j == 1) continue;
                p.drawRoundedRect(QRectF(xs[i] - 4, ys[j] - 4, 8, 8), 2, 2);
            }
    }
    if (look.hint) text_pill(p, QPointF(0, 48), qstr(hint_text(session_->mode)), 14, 7, 0, 16, 168, 13, 400, true, W);
}

// A completed selection acts by itself only in Ocr mode; in other modes it waits for the toolbar,
// a key or a double click. The default branch takes POINTER_CANCEL, and a code not listed here
// would close the capture too.
void OverlayView::pointer_result(int code) {
    Session* s = session_;
    switch (code) {
        case POINTER_COMPLETED:
            if (s->mode == CaptureMode::Ocr) defer([] { finish(CaptureAction::Recognize); });
            break;
        case POINTER_DEFAULT: {
            // Resolved now and captured by value, so the deferred call does not reach back into
            // the session for its mode.
            const CaptureAction a = default_action(s->mode);
            defer([a] { finish(a); });
            break;
        }
        case POINTER_NOTHING: break;
        default: defer([] { finish(CaptureAction::Close); });
    }
}

void OverlayView::mousePressEvent(QMouseEvent* e) {
    const PointF p{e->position().x(), e->position().y()};
    int code = POINTER_NOTHING;
    if (e->button() == Qt::LeftButton) {
        pointer_ = p;
        code = session_->selection.press(index_, p, 1);
    } else if (e->button() == Qt::RightButton) {
        code = session_->selection.clear_or_cancel();
    } else {
        // Other buttons change nothing, so the session is not notified.
        return;
    }
    session_->notify();
    pointer_result(code);
}

void OverlayView::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends a double-click event in place of the second press, so a quick second right click is
    // passed on as an ordinary press instead of being lost.
    if (e->button() != Qt::LeftButton) return mousePressEvent(e);
    pointer_ = {e->position().x(), e->position().y()};
    const int code = session_->selection.press(index_, pointer_, 2);
    session_->notify();
    pointer_result(code);
}

void OverlayView::mouseMoveEvent(QMouseEvent* e) {
    pointer_ = {e->position().x(), e->position().y()};
    // On a move event button() is always NoButton; the held buttons are in buttons().
    const int code = session_->selection.pointer_moved(index_, pointer_, e->buttons() & Qt::LeftButton);
    session_->notify();
    pointer_result(code);
}

void OverlayView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int code = session_->selection.release(index_, {e->position().x(), e->position().y()});
    session_->notify();
    pointer_result(code);
}

void OverlayView::keyPressEvent(QKeyEvent* e) {
    std::optional<CaptureAction> a;
    if (e->key() == Qt::Key_C && command_held(e)) a = CaptureAction::Copy;
    else if (e->key() == Qt::Key_S && command_held(e)) a = CaptureAction::Save;
    else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) a = default_action(session_->mode);
    else if (e->key() == Qt::Key_Escape) a = CaptureAction::Close;
    if (!a) {
        // An ignored key event goes on to the parent widget, if there is one.
        e->ignore();
        return;
    }
    e->accept();
    const CaptureAction act = *a;
    defer([act] { finish(act); });
}

// ---- pin ------------------------------------------------------------------------

PinView::PinView(CapturedImage image) : image_(std::move(image)) {
    setObjectName("capture-pin");
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    // Reads the member because the parameter has already been moved from. Without PNG data, or if
    // decoding fails, the pixmap stays null and has_image reports false.
    if (image_.png) pixmap_.loadFromData(reinterpret_cast<const uchar*>(image_.png->data()), uint(image_.png->size()));
    buttons_ = new ActionBar(this, PIN_BUTTONS, CaptureAction::Copy, [this](CaptureAction a) { run_action(a); });
    buttons_->hide();
}

void PinView::on_hover(bool hovered) {
    hovered_ = hovered;
    if (hovered_) {
        // Placed on each hover, 6 points from the bottom right corner, because the widget does not
        // have its final size in the constructor.
        buttons_->move(width() - buttons_->width() - 6, height() - buttons_->height() - 6);
        buttons_->show();
        buttons_->raise();
    } else {
        buttons_->hide();
    }
    update();
}

void PinView::enterEvent(QEnterEvent*) { on_hover(true); }
void PinView::leaveEvent(QEvent*) { on_hover(false); }

void PinView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!pixmap_.isNull()) p.drawPixmap(rect(), pixmap_);
    const theme::Palette pal = current_palette();
    p.setPen(QPen(hovered_ ? qcolor(pal.entry(14)) : qcolor(pal.entry(6)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void PinView::keyPressEvent(QKeyEvent* e) {
    std::optional<CaptureAction> a;
    if (e->key() == Qt::Key_C && command_held(e)) a = CaptureAction::Copy;
    else if (e->key() == Qt::Key_S && command_held(e)) a = CaptureAction::Save;
    else if (e->key() == Qt::Key_Escape) a = CaptureAction::Close;
    if (!a) {
        e->ignore();
        return;
    }
    e->accept();
    run_action(*a);
}

void PinView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    // The window system takes over the drag from here; with TOVRA_SELF_TEST set, a press only
    // moves the focus. windowHandle is null until a native window exists.
    if (!std::getenv("TOVRA_SELF_TEST"))
        if (QWindow* w = window()->windowHandle()) w->startSystemMove();
}

void PinView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    run_action(CaptureAction::Close);
}

void PinView::run_action(CaptureAction action) {
    CapturedImage img = image_;
    QWidget* win = window();
    const QRect g = win->geometry();
    // Where the pin is now, when it lies on a screen (an off-screen pin keeps
    // the place it was pinned at).
    if (QScreen* s = QGuiApplication::screenAt(g.center())) {
        const Rect wf = frame_of(g);
        const Rect sf = frame_of(s->geometry());
        const Rect vf = frame_of(s->availableGeometry());
        // Converts from a y that grows upwards to one measured down from the screen's top. With a
        // screen at origin 0 and 1080 high, a pin at y 600 and 200 high gets 1080 - 600 - 200 =
        // 280.
        img.rect = {wf.x - sf.x, sf.y + sf.height - wf.y - wf.height, wf.width, wf.height};
        img.screen_frame = sf;
        img.visible_frame = visible_relative(sf, vf);
    }
    // The deferred call holds a copy of the image and a QPointer, not this view, so it still works
    // if the pin is destroyed first.
    QPointer<QWidget> handle(win);
    defer([img, handle, action] { perform_pin_action(img, handle, action); });
}

void perform_pin_action(const CapturedImage& image, QPointer<QWidget> pin, CaptureAction action) {
    switch (action) {
        case CaptureAction::Save: save_image(image, false); return;
        case CaptureAction::Copy: copy_image(image); return;
        case CaptureAction::Recognize:
            if (services().open_result) services().open_result(image);
            return;
        // Save, Copy and Recognize return above and leave the pin open; Close, and Pin as well, go
        // on to remove it.
        default: break;
    }
    auto& pins = captures().pins;
    // Also sweeps out entries whose windows have already been destroyed, so the list does not
    // gather null pointers.
    std::erase_if(pins, [&](const QPointer<QWidget>& p) { return p == pin || p.isNull(); });
    if (pin) {
        pin->hide();
        pin->deleteLater();
    }
    trace("unpinned");
}

}  // namespace tovra::capture
