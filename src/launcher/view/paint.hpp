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
// A text icon (an emoji) is drawn in `text_color`, the palette's text colour
// when that is invalid.
void paint_icon(QPainter& p, const QRectF& rect, const Icon& icon, const theme::Palette& pal,
                QColor text_color = QColor());
// The SVG of a Lucide icon from the resources, in the given colour; a name the
// set does not have gives the neutral fallback glyph.
QPixmap symbol_pixmap(std::string_view name, int px, QColor color);
// Whether the resources hold the Lucide icon of that name.
bool has_symbol(std::string_view name);
// A program asset (":/<name>.svg", such as "AppIcon") at px by px; null when absent.
QPixmap asset_pixmap(std::string_view name, int px);
// A keycap or badge chip at (x, y), returns its width.
qreal paint_chip(QPainter& p, qreal x, qreal y, const QString& text, QColor bg, QColor fg, qreal height,
                 qreal radius, qreal pad, int weight, qreal size);

}  // namespace tovra::launcher::view
