#pragma once
// Drawing helpers of the launcher view: colours, icons, chips.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "shared/result.hpp"
#include "launcher/theme.hpp"

namespace tovra::launcher::view {

inline QColor qcolor(theme::Rgba c) { return QColor(c.r, c.g, c.b, c.a); }
inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Draws an icon into a square of side `rect.width()` (an empty square for none).
void paint_icon(QPainter& p, const QRectF& rect, const Icon& icon, const theme::Palette& pal);
// The SVG of a Lucide icon from the resources, in the given colour; null when unknown.
QPixmap symbol_pixmap(std::string_view name, int px, QColor color);
// A keycap or badge chip at (x, y), returns its width.
qreal paint_chip(QPainter& p, qreal x, qreal y, const QString& text, QColor bg, QColor fg, qreal height,
                 qreal radius, qreal pad, int weight, qreal size);

}  // namespace tovra::launcher::view
