#include "launcher/view/paint.hpp"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include "icons/icon_cache.hpp"
#include "shared/lucide_names.hpp"

namespace tovra::launcher::view {

namespace {

QByteArray symbol_svg(std::string_view name) {
    QFile f(QStringLiteral(":/icons/") + qstr(name) + QStringLiteral(".svg"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The fonts of an emoji: the colour emoji font first, then the text fonts
// (for symbols the emoji font lacks).
QFont emoji_font(const QFont& base, qreal px) {
    QFont f = base;
    QStringList families{QStringLiteral("Noto Color Emoji")};
    for (const QString& family : base.families().isEmpty() ? QStringList{base.family()} : base.families())
        if (!families.contains(family)) families << family;
    f.setFamilies(families);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    return f;
}

}  // namespace

bool has_symbol(std::string_view name) { return !symbol_svg(name).isEmpty(); }

QPixmap symbol_pixmap(std::string_view name, int px, QColor color) {
    QByteArray svg = symbol_svg(name);
    // A name the set lacks draws the neutral fallback glyph, never nothing.
    if (svg.isEmpty()) svg = symbol_svg(shared::icons::FALLBACK_SYMBOL);
    if (svg.isEmpty()) return {};
    svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
    QSvgRenderer r(svg);
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setOpacity(color.alphaF());
    r.render(&p, QRectF(0, 0, px, px));
    return pm;
}

QPixmap asset_pixmap(std::string_view name, int px) {
    QSvgRenderer r(QStringLiteral(":/") + qstr(name) + QStringLiteral(".svg"));
    if (!r.isValid()) return {};
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    r.render(&p, QRectF(0, 0, px, px));
    return pm;
}

void paint_icon(QPainter& p, const QRectF& r, const Icon& icon, const theme::Palette& pal, QColor text_color) {
    const qreal s = r.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon.kind) {
        case Icon::Kind::None: break;
        case Icon::Kind::Image: {
            QImage img(qstr(icon.text));
            if (!img.isNull()) {
                QPainterPath clip;
                clip.addRoundedRect(r, 0.2 * s, 0.2 * s);
                p.setClipPath(clip);
                p.drawImage(r, img);
            }
            break;
        }
        case Icon::Kind::File: {
            std::optional<std::filesystem::path> png;
            if (auto* cache = icons::IconCache::global()) png = cache->cached_icon(icon.text);
            QImage img;
            if (png) img.load(QString::fromStdString(png->string()));
            if (!img.isNull()) {
                p.drawImage(r, img);
            } else {
                QRectF tile = r.adjusted(0.07 * s, 0.07 * s, -0.07 * s, -0.07 * s);
                p.setPen(Qt::NoPen);
                p.setBrush(qcolor(pal.hover));
                p.drawRoundedRect(tile, 0.22 * s, 0.22 * s);
            }
            break;
        }
        case Icon::Kind::Named: {
            // An asset of the program (its own icon) is drawn as it is.
            const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            QPixmap pm = asset_pixmap(icon.text, static_cast<int>(std::ceil(s * dpr)));
            if (!pm.isNull()) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawPixmap(r, pm, QRectF(pm.rect()));
                break;
            }
            [[fallthrough]];  // a Lucide name: a tile like a symbol
        }
        case Icon::Kind::Symbol: {
            p.setPen(Qt::NoPen);
            p.setBrush(qcolor(theme::tint_color(icon.tint)));
            p.drawRoundedRect(r, 0.25 * s, 0.25 * s);
            qreal g = 0.58 * s;
            QPixmap pm = symbol_pixmap(icon.text, static_cast<int>(std::ceil(g * p.device()->devicePixelRatioF())),
                                       QColor(255, 255, 255));
            if (!pm.isNull()) p.drawPixmap(QRectF(r.center().x() - g / 2, r.center().y() - g / 2, g, g), pm,
                                           QRectF(pm.rect()));
            break;
        }
        case Icon::Kind::Text: {
            // The surrounding text colour: a caller may have left no pen set
            // after filling a background.
            p.setFont(emoji_font(p.font(), 0.82 * s));
            p.setPen(text_color.isValid() ? text_color : qcolor(pal.text));
            p.drawText(r, Qt::AlignCenter, qstr(icon.text));
            break;
        }
    }
    p.restore();
}

qreal paint_chip(QPainter& p, qreal x, qreal y, const QString& text, QColor bg, QColor fg, qreal height,
                 qreal radius, qreal pad, int weight, qreal size) {
    QFont f = p.font();
    f.setPixelSize(static_cast<int>(std::lround(size)));
    f.setWeight(static_cast<QFont::Weight>(weight));
    QFontMetricsF fm(f);
    qreal w = std::max(height, fm.horizontalAdvance(text) + 2 * pad);
    QRectF rect(x, y, w, height);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(rect, radius, radius);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
    return w;
}

}  // namespace tovra::launcher::view
