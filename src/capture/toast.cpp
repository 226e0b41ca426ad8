/*
 * Sizes, places and paints a small confirmation window and arranges for it to close. show
 * estimates a width from the message, has frame_for turn the capture's region into a global frame,
 * hands that to the native window helpers and posts a delayed close. The width comes from
 * character counts rather than font metrics, so paintEvent measures the real text again and
 * shortens it if it does not fit.
 */
#include "capture/toast.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>

#include <fmt/format.h>

#include "capture/native.hpp"
#include "launcher/view/paint.hpp"
#include "util/unicode.hpp"

namespace tovra::capture::toast {

// Twenty ASCII characters give 64 + 150 = 214 and twenty others 64 + 280 = 344; an empty message
// gives 64, which is raised to 160.
double width_for(std::string_view message) {
    double w = 64;
    for (char32_t c : util::decode_utf8(message)) w += c < 0x80 ? 7.5 : 14;
    return std::clamp(w, 160.0, 480.0);
}

// The region and the visible frame count y downwards from the screen's top, so the last step flips
// it. On a 1080-high screen at origin 0, a region with y 100 and height 200 gives y 180 and a
// global y of 1080 - 180 - 40 = 860.
platform::Rect frame_for(double width, const CapturedImage& image) {
    const platform::Rect& r = image.rect;
    const platform::Rect& v = image.visible_frame;
    const platform::Rect& s = image.screen_frame;
    double x = r.x + r.width / 2 - width / 2;
    double y = r.y + r.height / 2 - 20;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // forbids; a toast wider than the visible frame sits at its left edge.
    x = std::clamp(x, v.x, std::max(v.x, v.x + v.width - width));
    y = std::clamp(y, v.y, std::max(v.y, v.y + v.height - kHeight));
    return {x + s.x, s.y + s.height - y - kHeight, width, kHeight};
}

Toast::Toast(std::string message, QWidget* parent) : QWidget(parent), message_(std::move(message)) {
    setObjectName("capture-toast");
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void Toast::paintEvent(QPaintEvent*) {
    // Black at 78 % where a compositor blends it; else the colour it gives
    // over a light desktop, opaque, inside the window's rounded shape.
    const uint8_t alpha = shape_rounded_window(this, 10, static_cast<uint8_t>(0.78 * 255 + 0.5));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(body, alpha == 255 ? QColor(56, 56, 56) : QColor(0, 0, 0, alpha));

    QFont font = p.font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    const QString text = launcher::view::qstr(message_);
    const QFontMetricsF fm(font);
    const qreal icon = 16, gap = 8;
    const qreal content = icon + gap + fm.horizontalAdvance(text);
    const qreal x0 = std::max<qreal>(12, (width() - content) / 2);
    const qreal cy = height() / 2.0;
    p.drawPixmap(QRectF(x0, cy - icon / 2, icon, icon), launcher::view::symbol_pixmap("check", 32, Qt::white),
                 QRectF());
    p.setPen(Qt::white);
    const QRectF text_rect(x0 + icon + gap, 0, width() - (x0 + icon + gap) - 12, height());
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(text, Qt::ElideMiddle, text_rect.width()));
}

void show(const std::string& message, const CapturedImage& image) {
    trace(fmt::format("toast {}", message));
    if (!QApplication::instance()) {
        util::warn(fmt::format("打开提示失败：{}", "no application"));
        return;
    }
    const double w = width_for(message);
    auto* window = new Toast(message);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    const bool off_screen = offscreen_for_self_test();
    configure_native_window(window, NativeWindowKind::Toast, frame_for(w, image), off_screen);
    show_native_window(window, false, off_screen);
    // WA_DeleteOnClose may have destroyed the toast before the timer fires; the QPointer is null
    // by then and the callback does nothing.
    QPointer<Toast> handle(window);
    services().foreground->post_after(kLifetime, [handle] {
        if (handle && !QApplication::closingDown()) handle->close();
    });
}

}  // namespace tovra::capture::toast
