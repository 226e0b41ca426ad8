#pragma once
// Drawing helpers of the launcher view: colours, icons, chips.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

#include "shared/result.hpp"
#include "launcher/theme.hpp"

namespace tovra::launcher::view {

inline QColor qcolor(theme::Rgba c) { return QColor(c.r, c.g, c.b, c.a); }
inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Draws an icon into a square of side `rect.width()` (an empty square for none).
// A text icon (an emoji) is drawn in `text_color`, the palette's text colour
// when that is invalid.
//
// On a raster image of premultiplied pixels at dpr 1 or 2 (the backing
// store), translated by whole pixels, opaque, composing over and unclipped,
// where every pixel of the icon's box is one colour, an icon drawn a second
// time as before keeps its finished pixels over that colour (by what is
// drawn, the square's size, its offset within the device pixel, the dpr,
// the render hints and the colour) and is copied from them afterwards: the
// very pixels it gives there (at most 128 KB of pictures in all).
void paint_icon(QPainter& p, const QRectF& rect, const Icon& icon, const theme::Palette& pal,
                QColor text_color = QColor());
// Pictures a cache keeps: how many, and their bytes.
struct KeptPictures {
    size_t pictures = 0;
    qsizetype bytes = 0;
};
// Whether paint_icon keeps icons' pixels (on unless turned off, which a test
// does to draw them afresh); and the pictures kept.
void keep_icon_pictures(bool on);
KeptPictures kept_icon_pictures();
// The SVG of a Lucide icon from the resources, in the given colour; a name the
// set does not have gives the neutral fallback glyph. Drawn once per name,
// size and colour, then taken from the pixmap cache.
QPixmap symbol_pixmap(std::string_view name, int px, QColor color);
// The same, drawn afresh (no cache).
QPixmap render_symbol(std::string_view name, int px, QColor color);
// A picture that was painted on keeps the painter's engine (its rasterizer,
// stroker and span buffers: 3.5 KB after a fill, 8 KB after an SVG) for as
// long as it lives. A picture kept after painting outside the pixmap cache
// (which lets the engine go itself) keeps this copy of its pixels instead.
QImage pixels_only(const QImage& painted);
// Icons of image files (files' icons, images) are decoded on a worker
// thread, never while painting: until one is ready the paint draws a
// placeholder, and the surfaces registered here hear when it arrives. The
// arrivals of one event-loop pass are told at once, as the image files
// they came from (see icon_image_file): `arrived` repaints what shows them;
// without one the whole surface repaints.
using ArrivedFiles = std::set<QString>;
void repaint_when_icons_arrive(QWidget* surface, std::function<void(const ArrivedFiles&)> arrived = {});
// The image file paint_icon draws for `icon` (a file's icon: its cached PNG
// once rendered), or none for icons drawn without one.
std::optional<QString> icon_image_file(const Icon& icon);
// The image file at `px` device pixels (aspect kept) if it is decoded by
// now; otherwise it is queued and the surfaces repaint once it is ready.
// Files of the same pixels share one pixmap.
std::optional<QPixmap> decoded_image(const QString& file, int px);
// Prepares what paint_icon will need for `icon` in a square of `side` at
// `dpr` (symbols drawn into the cache, image files queued for decoding). A
// text icon (given the painter's font, `text_color` and render hints, for a
// square at a whole pixel) is queued for the worker; a paint that comes to
// it first draws it itself, and one that finds it being drawn waits for it
// a few milliseconds at most.
void warm_icon(const Icon& icon, qreal side, qreal dpr, const QFont& font = QFont(), QColor text_color = QColor(),
               QPainter::RenderHints hints = QPainter::TextAntialiasing);
// Text icon pictures drawn so far by paints themselves and by the worker,
// those the worker has not handed over yet (queued, being drawn, or drawn
// and waiting for the event loop), and the paints that stopped waiting and
// drew the text instead: for tests and benchmarks.
struct TextIconCounts {
    size_t drawn_in_paint = 0;
    size_t in_flight = 0;
    size_t drawn_ahead = 0;
    size_t drawn_as_text = 0;
};
TextIconCounts text_icon_counts();
// Whether the resources hold the Lucide icon of that name.
bool has_symbol(std::string_view name);
// A program asset (":/<name>.svg", such as "AppIcon") at px by px; null when absent.
QPixmap asset_pixmap(std::string_view name, int px);
// Fills `rect` with rounded corners of `radius` in `color`, antialiased: the
// pixels drawRoundedRect gives, in pieces small enough that the raster engine
// fills each on the calling thread (a fill of many spans is handed to Qt's
// thread pool, and the paint waits for its threads to wake). On a raster
// image of premultiplied pixels, small shapes and the corners of large ones
// are copied from pictures of them drawn once.
void fill_rounded_rect(QPainter& p, const QRectF& rect, qreal radius, const QColor& color);
// The fills' pictures kept (at most 256 KB, the least lately copied let go
// first), and how many were drawn since the start.
KeptPictures kept_fill_pictures();
size_t fill_pictures_drawn();
// Draws `text` as p.drawText(rect, flags, text) draws it in the painter's
// font, pen and direction, from a layout of the line kept by text and font
// (a few screens of rows' texts, main thread only): the line is shaped once
// and drawn again from its glyphs. Flags other than alignments, texts of
// more than one line or with tabs or length variants, decorated fonts and a
// right-to-left painter draw through drawText.
//
// On a raster image of premultiplied pixels at dpr 1 or 2 (the backing
// store), translated by whole pixels, opaque, composing over with a solid
// pen, where every pixel under the line's ink is one colour, the line's
// finished pixels over that colour are kept too (by pen, render hints, dpr,
// the origin's offset within the device pixel and the colour) and copied
// again where the same lies under it: the very pixels its glyphs give there
// (at most 512 KB of pictures in all).
void draw_text_line(QPainter& p, const QRectF& rect, int flags, const QString& text);
// Whether draw_text_line keeps its layouts and the rows keep their texts'
// measurements across rows (on unless turned off, which a test does to draw
// and measure the same texts afresh); and how many lines are kept.
void keep_text_lines(bool on);
bool text_lines_kept();
size_t kept_text_lines();
// The kept lines' pictures of their pixels.
KeptPictures kept_text_pictures();
// Whether `text` fits in `width` as QFontMetricsF(p.font()).elidedText
// measures it, so that elidedText(text, Qt::ElideRight, width) is the text
// itself: told by its kept line's advance (laying the line out if need be,
// the line draw_text_line then draws). False for texts draw_text_line hands
// to drawText, while lines are not kept, and for a text of more characters
// than would fit in common glyphs (not laid out for the question).
bool text_line_fits(QPainter& p, const QString& text, qreal width);
// fm.elidedText(text, Qt::ElideRight, width), the same text: one far longer
// than fits (a long clip, a path) is cut from a beginning of it that does
// not fit either, where that beginning's characters are measured and cut
// alike in it and in the whole (Latin, CJK and kana, none that joins,
// combines or turns the direction), the cut comes well before its end, and
// the rest holds nothing elidedText keeps past the cut or looks for first.
QString elided_right(const QFontMetricsF& fm, const QString& text, qreal width);
// The same, with fm = QFontMetricsF(font), without elidedText where a
// recent text in the font at the width began alike up to its cut and 16
// characters past it (those characters, as above: the same cut; the latest
// 16 cuts kept while lines are), or else from the text's kept line in `p`
// (text_line_fits laid it out) where `p` is given, draws in `font` and
// keeps one, the text holds only those characters and the cut falls at a
// character drawn by glyphs of its own (not within a ligature).
QString elided_right(const QFont& font, const QFontMetricsF& fm, const QString& text, qreal width,
                     QPainter* p = nullptr);
// QFontMetricsF(p.font()).horizontalAdvance(text), kept with the text's line.
qreal text_advance(QPainter& p, const QString& text);
// A keycap or badge chip at (x, y), returns its width.
qreal paint_chip(QPainter& p, qreal x, qreal y, const QString& text, QColor bg, QColor fg, qreal height,
                 qreal radius, qreal pad, int weight, qreal size);

}  // namespace tovra::launcher::view
