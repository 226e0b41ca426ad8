#include "launcher/view/paint.hpp"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHashFunctions>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QRawFont>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTextOption>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "icons/icon_cache.hpp"
#include "launcher/view/image_file.hpp"
#include "shared/lucide_names.hpp"
#include "util/executor.hpp"
#include "util/thread.hpp"

namespace tovra::launcher::view {

namespace {

QByteArray symbol_svg(std::string_view name) {
    QFile f(QStringLiteral(":/icons/") + qstr(name) + QStringLiteral(".svg"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The fonts of an emoji: the colour emoji font first, then the text fonts
// (for symbols the emoji font lacks).
QFont make_emoji_font(const QFont& base, qreal px) {
    QFont f = base;
    QStringList families{QStringLiteral("Noto Color Emoji")};
    for (const QString& family : base.families().isEmpty() ? QStringList{base.family()} : base.families())
        if (!families.contains(family)) families << family;
    f.setFamilies(families);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    return f;
}

// The same, made once per base font and size (a font made afresh looks its
// font engines up again on every paint).
QFont emoji_font(const QFont& base, qreal px) {
    struct Made {
        QFont base;
        int px;
        QFont font;
    };
    static std::vector<Made> made;  // main thread only; a few sizes of one or two fonts
    const int size = std::max(1, static_cast<int>(std::lround(px)));
    for (const Made& m : made)
        if (m.px == size && m.base == base && m.base.resolveMask() == base.resolveMask()) return m.font;
    if (made.size() >= 16) made.erase(made.begin());
    made.push_back({base, size, make_emoji_font(base, px)});
    return made.back().font;
}

// Pixmaps of icons by what is drawn, its size in device pixels and its
// colour, kept in the process's pixmap cache (main thread only).
QString pixmap_key(char kind, std::string_view text, int px, QRgb color = 0) {
    return QStringLiteral("tovra:%1:%2:%3:").arg(QLatin1Char(kind)).arg(px).arg(color, 8, 16, QLatin1Char('0')) +
           qstr(text);
}

// Text icons (emoji) drawn once into a transparent picture and copied on
// each paint: a colour emoji comes from a bitmap strike far larger than the
// icon, which drawText scales afresh every time. The picture keeps the
// text's offset within the device pixel, so copying it at a whole-pixel
// position lays down the very pixels drawText would.
//
// The picture is the square widened by the same margin on both sides, so
// its size tells where it goes; the margins leave room for whatever the
// glyphs draw outside the square.
struct TextPicture {
    QFont font;
    QColor pen;
    QPainter::RenderHints hints;
    qreal dpr = 1;
    QSizeF side;   // the square, in the painter's units
    QPointF frac;  // its top left's offset within the device pixel
    QString text;

    int base_w() const { return static_cast<int>(std::ceil(frac.x() + side.width() * dpr)); }
    int base_h() const { return static_cast<int>(std::ceil(frac.y() + side.height() * dpr)); }

    QString key() const {
        return QStringLiteral("tovra:t:%1:%2:%3:%4:%5:%6:%7:%8:")
                   .arg(font.key() + font.families().join(QLatin1Char(',')))
                   .arg(pen.rgba(), 8, 16, QLatin1Char('0'))
                   .arg(dpr, 0, 'g', 17)
                   .arg(side.width() * dpr, 0, 'g', 17)
                   .arg(side.height() * dpr, 0, 'g', 17)
                   .arg(frac.x(), 0, 'g', 17)
                   .arg(frac.y(), 0, 'g', 17)
                   .arg(static_cast<int>(hints)) +
               text;
    }

    // Drawn into an image, on any thread (each thread has its own font
    // engines); null for a picture too large to keep. The text is drawn with
    // room around the square and the picture then cut to its ink: measuring
    // a colour glyph first would decode its bitmap once more.
    QImage render() const {
        const int bw = base_w(), bh = base_h();
        const int room = std::max(bw, bh) / 2 + 4;
        if ((bw + 2 * room) * (bh + 2 * room) > 512 * 512) return {};
        QImage img(bw + 2 * room, bh + 2 * room, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        {
            QPainter q(&img);
            q.setRenderHints(~QPainter::RenderHints(), false);
            q.setRenderHints(hints);
            q.setFont(font);
            q.setPen(pen);
            q.drawText(QRectF((frac.x() + room) / dpr, (frac.y() + room) / dpr, side.width(), side.height()),
                       Qt::AlignCenter, text);
        }
        // The ink's extent, in pixels of the picture.
        int left = img.width(), right = -1, top = img.height(), bottom = -1;
        for (int y = 0; y < img.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(line[x]) != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        }
        // Ink that reaches the edge may have been cut: too large to keep.
        if (right >= 0 && (left == 0 || top == 0 || right == img.width() - 1 || bottom == img.height() - 1))
            return {};
        // The same margin on both sides of the square, wide enough for the ink.
        const int mx = (right < 0 ? 0 : std::max({room - left, right + 1 - room - bw, 0})) + 2;
        const int my = (right < 0 ? 0 : std::max({room - top, bottom + 1 - room - bh, 0})) + 2;
        if ((bw + 2 * mx) * (bh + 2 * my) > 256 * 256) return {};
        QImage cut = img.copy(room - mx, room - my, bw + 2 * mx, bh + 2 * my);
        cut.setDevicePixelRatio(dpr);
        return cut;
    }
};

// Pictures of text icons queued for or being drawn on the worker, by key
// (main thread only). The worker hands each one over through the event loop
// to the pixmap cache; a paint that needs one before then draws it itself if
// the worker has not begun it, or waits for it a little.
struct TextJob {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;  // the worker is drawing it
    bool taken = false;    // a paint draws it itself: the worker leaves it
    bool done = false;
    QImage img;
};
std::unordered_map<QString, std::shared_ptr<TextJob>>& text_jobs() {
    static auto* jobs = new std::unordered_map<QString, std::shared_ptr<TextJob>>;
    return *jobs;
}

size_t text_drawn_in_paint = 0;     // pictures a paint drew itself (main thread only)
size_t text_drawn_as_text = 0;      // paints that gave up waiting and drew the text (main thread only)
std::atomic<size_t> text_drawn_ahead{0};  // pictures the worker drew

// How long a paint waits for a picture being drawn before drawing it itself.
constexpr auto kTextWait = std::chrono::milliseconds(8);

// How long the text-icon thread stays once it has nothing to draw. It ends
// with its font engines and allocator cache (about half a megabyte after a
// few dozen queries of emoji); the next picture to draw starts it again.
constexpr int kTextThreadExpiryMs = 1000;

QThreadPool& text_pool() {
    // One thread: each thread that draws text keeps font engines of its own,
    // and the paint draws alongside it.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(kTextThreadExpiryMs);
        p->setObjectName(QStringLiteral("tovra-icon-text"));
        return p;
    }();
    return *pool;
}

QPixmap keep_text_picture(const QString& key, const QImage& img) {
    QPixmap pm = QPixmap::fromImage(img);
    QPixmapCache::insert(key, pm);
    return pm;
}

// Queues the picture for the worker unless it is kept or under way.
void warm_text_picture(TextPicture pic) {
    QString key = pic.key();
    QPixmap pm;
    if (QPixmapCache::find(key, &pm) || text_jobs().contains(key)) return;
    auto job = std::make_shared<TextJob>();
    text_jobs().emplace(key, job);
    // A font of its own, sharing no engine data with the main thread's.
    pic.font.setPixelSize(pic.font.pixelSize());
    text_pool().start([pic = std::move(pic), job, key = std::move(key)] {
        util::set_thread_name("tovra-icon-text");
        {
            std::lock_guard lock(job->m);
            if (job->taken) return;
            job->started = true;
        }
        QImage img = pic.render();
        text_drawn_ahead.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(job->m);
            job->img = std::move(img);
            job->done = true;
        }
        job->cv.notify_all();
        QMetaObject::invokeMethod(
            qApp,
            [job, key] {
                auto& jobs = text_jobs();
                auto it = jobs.find(key);
                if (it == jobs.end() || it->second != job) return;  // taken by a paint
                jobs.erase(it);
                if (!job->img.isNull()) keep_text_picture(key, job->img);
            },
            Qt::QueuedConnection);
    });
}

// The picture of `pic`: kept, drawn by the worker (waited for briefly), or
// drawn now; null when too large to keep or not ready in time.
QPixmap text_picture(const TextPicture& pic) {
    const QString key = pic.key();
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    auto& jobs = text_jobs();
    if (auto it = jobs.find(key); it != jobs.end()) {
        const std::shared_ptr<TextJob> job = it->second;
        std::unique_lock lock(job->m);
        if (job->started) {
            if (!job->cv.wait_for(lock, kTextWait, [&] { return job->done; })) {
                ++text_drawn_as_text;
                return {};
            }
            jobs.erase(it);
            return job->img.isNull() ? QPixmap() : keep_text_picture(key, job->img);
        }
        // Still queued: drawn here, while the worker draws others.
        job->taken = true;
        lock.unlock();
        jobs.erase(it);
    }
    ++text_drawn_in_paint;
    const QImage img = pic.render();
    return img.isNull() ? QPixmap() : keep_text_picture(key, img);
}

// A text icon's picture and where it goes (its top left, in the painter's
// units): only for a plain translate-and-scale painter, opaque, composing
// over; otherwise (or for a picture too large to keep, or one still being
// drawn) none and the caller draws the text itself.
struct PlacedText {
    QPixmap pm;
    QPointF at;
};
std::optional<PlacedText> placed_text_picture(QPainter& p, const QRectF& r, const QString& text) {
    QPaintDevice* dev = p.device();
    if (!dev || text.isEmpty()) return std::nullopt;
    const qreal dpr = dev->devicePixelRatioF();
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr) return std::nullopt;
    if (p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return std::nullopt;
    const QRectF dr = t.mapRect(r);
    const QPointF origin(std::floor(dr.left()), std::floor(dr.top()));
    const TextPicture pic{p.font(), p.pen().color(), p.renderHints(), dpr, r.size(), dr.topLeft() - origin, text};
    QPixmap pm = text_picture(pic);
    if (pm.isNull()) return std::nullopt;
    const int left = -(pm.width() - pic.base_w()) / 2;
    const int top = -(pm.height() - pic.base_h()) / 2;
    // Back to the painter's own coordinates: a whole device pixel.
    const QPointF at((origin.x() + left - t.dx()) / dpr, (origin.y() + top - t.dy()) / dpr);
    return PlacedText{std::move(pm), at};
}

// Image files decoded on a worker thread: a paint only draws what is ready.
struct Decodes {
    std::set<QString> pending;  // keys being decoded
    std::set<QString> failed;   // keys whose file could not be read
    struct Surface {
        QPointer<QWidget> widget;
        std::function<void(const ArrivedFiles&)> arrived;
    };
    std::vector<Surface> surfaces;
    ArrivedFiles arrived;  // files decoded since the surfaces were last told
    bool tell_queued = false;
    // Decoded pictures by a hash of their pixels, for sharing (see shared_pixmap).
    std::unordered_multimap<size_t, QPixmap> alike;
};

Decodes& decodes() {
    static Decodes* d = new Decodes;  // lives as long as the process (it ends with _exit)
    return *d;
}

util::Executor& decode_pool() {
    static util::ThreadPool* pool = new util::ThreadPool(1, "tovra-icon-decode");
    return *pool;
}

void tell_surfaces();

// `file` can be drawn now: the surfaces hear of it with the pass's other arrivals.
void note_arrived(const QString& file) {
    Decodes& d = decodes();
    d.arrived.insert(file);
    if (d.tell_queued) return;
    // One repaint for all the images that arrive in this pass of the event loop.
    d.tell_queued = true;
    QMetaObject::invokeMethod(qApp, [] { tell_surfaces(); }, Qt::QueuedConnection);
}

// The icon cache's files drawn with a placeholder so far are told as they
// are rendered: the paint that meets them then decodes them.
icons::IconCache* cache_heard() {
    auto* cache = icons::IconCache::global();
    static icons::IconCache* heard = nullptr;  // main thread only
    if (cache && cache != heard) {
        heard = cache;
        cache->set_ready_listener([](const std::filesystem::path& png) {
            QString file = QString::fromStdString(png.string());
            QMetaObject::invokeMethod(qApp, [file] { note_arrived(file); }, Qt::QueuedConnection);
        });
    }
    return cache;
}

void tell_surfaces() {
    Decodes& d = decodes();
    d.tell_queued = false;
    const ArrivedFiles files = std::exchange(d.arrived, {});
    if (files.empty()) return;
    std::erase_if(d.surfaces, [](const Decodes::Surface& w) { return w.widget.isNull(); });
    for (const auto& w : std::vector(d.surfaces)) {
        if (w.widget.isNull()) continue;
        if (w.arrived) w.arrived(files);
        else w.widget->update();
    }
}

// The pixmap of `img`, shared with an earlier one of the same pixels: the
// icon cache holds one file per path, and the files of one type all show
// the type's icon, which is then kept in memory once.
QPixmap shared_pixmap(const QImage& img) {
    Decodes& d = decodes();
    QPixmap pm = QPixmap::fromImage(img);
    const QImage drawn = pm.toImage();  // the pixmap's own pixels, not copied
    if (drawn.isNull()) return pm;
    // A picture no cache entry shares any more is not kept for sharing.
    std::erase_if(d.alike, [](const auto& e) { return e.second.isDetached(); });
    const size_t hash = qHashBits(drawn.constBits(), static_cast<size_t>(drawn.sizeInBytes()),
                                  static_cast<size_t>(drawn.format()) << 32 ^ static_cast<size_t>(drawn.width()));
    auto [first, last] = d.alike.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (it->second.toImage() == drawn) return it->second;
    d.alike.emplace(hash, pm);
    return pm;
}

// Fills of fewer spans than this stay on the painting thread.
constexpr int kSerialSpans = 96;

// Whether v is a whole number (within what device coordinates resolve).
bool whole(qreal v) { return std::abs(v - std::round(v)) < 1e-9; }

}  // namespace

static void fill_in_bands(QPainter& p, const QRectF& rect, qreal radius, const QColor& color, bool from_pictures,
                          qreal dpr);

namespace {

// Small rounded fills drawn once into a transparent picture and copied on
// each paint: rasterizing the outline is most of what a small fill costs,
// and rows draw the same few shapes (icon tiles, keycaps, the selection's
// corners) over and over. Drawn over a transparent picture, a pixel of the
// fill is the colour times its coverage; copying it over the destination
// composes that as the fill itself does (source plus destination times one
// less the source's alpha), so the pixels are the fill's own. The picture
// keeps the shape's offset within the device pixel, and is copied at a whole
// device pixel.
struct FillPictureKey {
    qreal w, h, radius, fx, fy, dpr;
    QRgb rgba;
    bool operator==(const FillPictureKey&) const = default;
};
struct FillPictureHash {
    size_t operator()(const FillPictureKey& k) const {
        return qHashMulti(0, k.w, k.h, k.radius, k.fx, k.fy, k.dpr, k.rgba);
    }
};
struct FillPicture {
    QImage img;
    uint64_t used = 0;  // when last copied, on `FillPictures::clock`
};
struct FillPictures {
    std::unordered_map<FillPictureKey, FillPicture, FillPictureHash> by_key;
    qsizetype bytes = 0;
    uint64_t clock = 0;
    size_t drawn = 0;  // pictures drawn in all
};
FillPictures& fill_pictures() {
    static auto* pictures = new FillPictures;  // main thread only
    return *pictures;
}

// The largest picture kept, in device pixels, and all of them together, in bytes.
constexpr int kFillPictureArea = 64 * 64;
constexpr qsizetype kFillPictureBytes = 256 * 1024;

// The picture of `size` (the painter's units) with its top left at `frac`
// within the device pixel; null when too large to keep.
const QImage* fill_picture(QSizeF size, qreal radius, const QColor& color, QPointF frac, qreal dpr) {
    const int w = static_cast<int>(std::ceil(frac.x() + size.width() * dpr)) + 1;
    const int h = static_cast<int>(std::ceil(frac.y() + size.height() * dpr)) + 1;
    if (w * h > kFillPictureArea) return nullptr;
    FillPictures& pics = fill_pictures();
    const FillPictureKey key{size.width(), size.height(), radius, frac.x(), frac.y(), dpr, color.rgba()};
    if (auto it = pics.by_key.find(key); it != pics.by_key.end()) {
        it->second.used = ++pics.clock;
        return &it->second.img;
    }
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        q.setPen(Qt::NoPen);
        q.setBrush(color);
        fill_in_bands(q, QRectF(QPointF(frac.x() / dpr, frac.y() / dpr), size), radius, color, false, dpr);
    }
    img = pixels_only(img);
    ++pics.drawn;
    // The least lately copied make room: a keystroke's rows copy a few
    // shapes over and over, among more that come and go (chips of other
    // widths and places).
    while (!pics.by_key.empty() && pics.bytes + img.sizeInBytes() > kFillPictureBytes) {
        const auto oldest = std::min_element(pics.by_key.begin(), pics.by_key.end(),
                                             [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        pics.bytes -= oldest->second.img.sizeInBytes();
        pics.by_key.erase(oldest);
    }
    pics.bytes += img.sizeInBytes();
    return &pics.by_key.emplace(key, FillPicture{std::move(img), ++pics.clock}).first->second.img;
}

// Whether fills may be copied from pictures on `p`: a raster image of
// premultiplied pixels, drawn on at one or two device pixels to the unit
// without rotation, opaque and composing over.
bool fills_from_pictures(QPainter& p, qreal& dpr) {
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return false;
    QPaintDevice* target = engine->paintDevice();
    if (!target || target->devType() != QInternal::Image ||
        static_cast<QImage*>(target)->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (dpr != 1.0 && dpr != 2.0) return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr || !whole(t.dx()) || !whole(t.dy()))
        return false;
    return p.opacity() == 1.0 && p.compositionMode() == QPainter::CompositionMode_SourceOver;
}

}  // namespace

// The cache key of an image file's picture at `px`. Every file seen keeps
// one (in the pixmap cache and the decode sets), and icon-cache paths are
// long, so the path's UTF-8 bytes are packed two to a character: a key
// about half the size of one that spells the path out. The packing is
// one-to-one: an odd last byte goes in with 0xff, which no UTF-8 text has.
static QString image_key_of(const char* bytes, qsizetype n, int px) {
    // Written in place: a paint makes the key of every image it draws.
    QString key(3 + (n + 1) / 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(key.data());
    const auto size = static_cast<uint32_t>(px);
    *out++ = u'f';
    *out++ = static_cast<char16_t>(size >> 16);
    *out++ = static_cast<char16_t>(size & 0xffff);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    for (qsizetype i = 0; i + 1 < n; i += 2) *out++ = static_cast<char16_t>(in[i] << 8 | in[i + 1]);
    if (n % 2) *out++ = static_cast<char16_t>(in[n - 1] << 8 | 0xff);
    return key;
}

static QString image_key(const QString& file, int px) {
    const QByteArray bytes = file.toUtf8();
    return image_key_of(bytes.constData(), bytes.size(), px);
}

// The picture under `key` (image_key of the file at `px`) if it is decoded
// by now; otherwise the file (`file_of()`) is queued.
template <typename File>
static std::optional<QPixmap> decoded_with_key(const QString& key, int px, File&& file_of) {
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    Decodes& d = decodes();
    if (d.failed.contains(key) || !d.pending.insert(key).second) return std::nullopt;
    decode_pool().post([file = file_of(), px, key] {
        util::lower_thread_priority();
        QImage img = read_image_file(file);
        if (!img.isNull() && px > 0 && (img.width() > px || img.height() > px))
            img = img.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QMetaObject::invokeMethod(
            qApp,
            [img = std::move(img), key, file] {
                Decodes& dd = decodes();
                dd.pending.erase(key);
                if (img.isNull()) {
                    dd.failed.insert(key);
                    return;
                }
                QPixmapCache::insert(key, shared_pixmap(img));
                note_arrived(file);
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

std::optional<QPixmap> decoded_image(const QString& file, int px) {
    return decoded_with_key(image_key(file, px), px, [&] { return file; });
}

// A file icon's PNG (in the icon cache) as decoded_image gives it, its key
// made from the path's bytes where they are ASCII: not turned into a Qt
// string and back on each paint.
static std::optional<QPixmap> decoded_png(const std::filesystem::path& png, int px) {
    const std::string& bytes = png.native();
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return decoded_with_key(image_key_of(bytes.data(), static_cast<qsizetype>(bytes.size()), px), px,
                                [&] { return QString::fromStdString(bytes); });
    return decoded_image(QString::fromStdString(bytes), px);
}

// Fills `rect` on a painter set to fill it (no pen, the colour's brush,
// antialiased) that is translated by whole pixels only.
static void fill_in_bands(QPainter& p, const QRectF& rect, qreal radius, const QColor& color, bool from_pictures,
                          qreal dpr) {
    const QTransform& t = p.worldTransform();
    // The raster engine hands a fill of many spans (runs of pixels of one
    // coverage in a row) to its thread pool, counting the spans of the rows
    // drawn across the whole shape. So the shape is drawn in bands of rows
    // clipped out of it, each of fewer spans; rows inside a shape on whole
    // pixels are plain rectangles.
    const qreal rad = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
    const int dx = static_cast<int>(std::lround(t.dx())), dy = static_cast<int>(std::lround(t.dy()));
    const QRectF dev = rect.translated(dx, dy);
    const bool on_pixels = whole(dev.left()) && whole(dev.top()) && whole(dev.right()) && whole(dev.bottom());
    const int top = static_cast<int>(std::floor(dev.top())), bottom = static_cast<int>(std::ceil(dev.bottom()));
    const int left = static_cast<int>(std::floor(dev.left())) - 1, right = static_cast<int>(std::ceil(dev.right())) + 1;
    // How far in from the corner the arc is at depth u below the edge.
    auto arc = [&](qreal u) {
        u = std::clamp<qreal>(u, 0, rad);
        return rad - std::sqrt(std::max<qreal>(0, rad * rad - (rad - u) * (rad - u)));
    };
    // Whether row y lies below the corners; and the spans it can have: per
    // side the pixels the arc crosses in it (each partly covered, a span of
    // its own) and those of an edge between pixels, and one inside.
    auto straight = [&](int y) { return y >= dev.top() + rad && y + 1 <= dev.bottom() - rad; };
    auto row_spans = [&](int y) {
        if (straight(y)) return on_pixels ? 3 : 5;  // a clip of several rectangles splits rows too
        const qreal depth = std::min(y + 1 - dev.top(), dev.bottom() - y);  // of the row's far side from the edge
        const qreal extent = arc(depth - 1) - arc(depth);
        return 2 * (static_cast<int>(std::ceil(extent)) + 3) + 1;
    };
    const int c = static_cast<int>(std::ceil(rad));
    const int piece = 2 * c + 2;
    const bool pieces = on_pixels && c > 0 && rect.width() >= 2 * piece && rect.height() >= piece;
    int y = top;
    while (y < bottom) {
        int end = y, spans = 0;
        const bool plain = on_pixels && straight(y);
        while (end < bottom && (on_pixels && straight(end)) == plain && spans + row_spans(end) < kSerialSpans)
            spans += row_spans(end++);
        end = std::max(end, y + 1);
        if (plain) {
            p.fillRect(QRect(left + 1 - dx, y - dy, right - left - 2, end - y), color);
        } else if (pieces) {
            // A row of corners: each corner drawn from a small rounded
            // square with the same corner (its pixels there are the large
            // shape's), the run between them a plain rectangle.
            const bool at_top = y < dev.top() + rad;
            const int x0 = left + 1 - dx, x1 = right - 1 - dx, y0 = y - dy, rows = end - y;
            const qreal piece_top = at_top ? rect.top() : rect.bottom() - piece;
            const QRectF at_left(rect.left(), piece_top, piece, piece), at_right(rect.right() - piece, piece_top, piece, piece);
            for (const auto& [clip, shape] : {std::pair(QRect(x0, y0, c, rows), at_left),
                                              std::pair(QRect(x1 - c, y0, c, rows), at_right)}) {
                if (from_pictures)
                    if (const QImage* pic = fill_picture(shape.size(), radius, color, QPointF(), dpr)) {
                        // The corner's rows of the small square's picture.
                        const QPointF at = clip.topLeft() - shape.topLeft();
                        p.drawImage(QRectF(clip), *pic,
                                    QRectF(at.x() * dpr, at.y() * dpr, clip.width() * dpr, clip.height() * dpr));
                        continue;
                    }
                p.save();
                p.setClipRect(clip, Qt::IntersectClip);
                p.drawRoundedRect(shape, radius, radius);
                p.restore();
            }
            p.fillRect(QRect(x0 + c, y0, x1 - x0 - 2 * c, rows), color);
        } else {
            p.save();
            p.setClipRect(QRect(left - dx, y - dy, right - left, end - y), Qt::IntersectClip);
            p.drawRoundedRect(rect, radius, radius);
            p.restore();
        }
        y = end;
    }
}

KeptPictures kept_fill_pictures() { return {fill_pictures().by_key.size(), fill_pictures().bytes}; }

size_t fill_pictures_drawn() { return fill_pictures().drawn; }

namespace {

// Sets a painter to fill with a colour and, when it goes, sets back the pen,
// brush and smooth transformation it found: a row's fills (its tile, chips and
// selection) each cost a save and restore of the painter's whole state
// otherwise, where only these change.
class FillState {
public:
    FillState(QPainter& p, const QColor& color)
        : p_(p), pen_(p.pen()), brush_(p.brush()), smooth_(p.testRenderHint(QPainter::SmoothPixmapTransform)) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    }
    ~FillState() {
        p_.setPen(pen_);
        p_.setBrush(brush_);
        p_.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
    }
    FillState(const FillState&) = delete;
    FillState& operator=(const FillState&) = delete;

private:
    QPainter& p_;
    const QPen pen_;
    const QBrush brush_;
    const bool smooth_;
};

}  // namespace

void fill_rounded_rect(QPainter& p, const QRectF& rect, qreal radius, const QColor& color) {
    if (rect.isEmpty()) return;
    const FillState state(p, color);
    const QTransform& t = p.worldTransform();
    if (!p.testRenderHint(QPainter::Antialiasing) || t.type() > QTransform::TxTranslate || !whole(t.dx()) ||
        !whole(t.dy())) {
        p.drawRoundedRect(rect, radius, radius);
        return;
    }
    qreal dpr = 1;
    const bool from_pictures = fills_from_pictures(p, dpr);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // copied pixel for pixel
    if (from_pictures) {
        const QTransform d = p.deviceTransform();
        const QRectF dr = d.mapRect(rect);
        const QPointF origin(std::floor(dr.left()), std::floor(dr.top()));
        if (const QImage* pic = fill_picture(rect.size(), radius, color, dr.topLeft() - origin, dpr)) {
            // In bands of rows, each of fewer spans than go to the thread
            // pool where a clip of a few rectangles splits its rows.
            const QPointF at((origin.x() - d.dx()) / dpr, (origin.y() - d.dy()) / dpr);
            constexpr int kBand = kSerialSpans / 4;
            for (int y = 0; y < pic->height(); y += kBand) {
                const int rows = std::min(kBand, pic->height() - y);
                p.drawImage(QRectF(at.x(), at.y() + y / dpr, pic->width() / dpr, rows / dpr), *pic,
                            QRectF(0, y, pic->width(), rows));
            }
            return;
        }
    }
    fill_in_bands(p, rect, radius, color, from_pictures, dpr);
}

void repaint_when_icons_arrive(QWidget* surface, std::function<void(const ArrivedFiles&)> arrived) {
    auto& list = decodes().surfaces;
    std::erase_if(list, [](const Decodes::Surface& w) { return w.widget.isNull(); });
    list.push_back({surface, std::move(arrived)});
}

std::optional<QString> icon_image_file(const Icon& icon) {
    if (icon.kind == Icon::Kind::Image) return qstr(icon.text);
    if (icon.kind != Icon::Kind::File) return std::nullopt;
    auto* cache = cache_heard();
    if (!cache) return std::nullopt;
    auto png = cache->cached_icon(icon.text);
    if (!png) return std::nullopt;
    return QString::fromStdString(png->string());
}

TextIconCounts text_icon_counts() {
    return {text_drawn_in_paint, text_jobs().size(), text_drawn_ahead.load(std::memory_order_relaxed),
            text_drawn_as_text};
}

void warm_icon(const Icon& icon, qreal side, qreal dpr, const QFont& font, QColor text_color,
               QPainter::RenderHints hints) {
    // Glyphs larger than this are drawn as outlines, which do not give the
    // same pixels when several threads draw them at once.
    constexpr qreal kLargestGlyph = 60;
    if (icon.kind == Icon::Kind::Text && !icon.text.empty() && text_color.isValid() &&
        0.82 * side * dpr <= kLargestGlyph) {
        // As a row paints it: at a whole pixel.
        warm_text_picture({emoji_font(font, 0.82 * side), text_color, hints | QPainter::Antialiasing, dpr,
                           QSizeF(side, side), QPointF(), qstr(icon.text)});
        return;
    }
    const int px = static_cast<int>(std::ceil(side * dpr));
    switch (icon.kind) {
        case Icon::Kind::File:
            if (auto* cache = cache_heard())
                if (auto png = cache->cached_icon(icon.text)) (void)decoded_png(*png, px);
            break;
        case Icon::Kind::Image: (void)decoded_image(qstr(icon.text), px); break;
        case Icon::Kind::Named: (void)asset_pixmap(icon.text, px); [[fallthrough]];
        case Icon::Kind::Symbol:
            (void)symbol_pixmap(icon.text, static_cast<int>(std::ceil(0.58 * side * dpr)), QColor(255, 255, 255));
            break;
        default: break;
    }
}

bool has_symbol(std::string_view name) {
    static std::map<std::string, bool, std::less<>> known;  // main thread only
    if (auto it = known.find(name); it != known.end()) return it->second;
    const bool has = !symbol_svg(name).isEmpty();
    known.emplace(std::string(name), has);
    return has;
}

QPixmap symbol_pixmap(std::string_view name, int px, QColor color) {
    // The pixmap cache's keys of the symbols drawn so far by name, size and
    // colour, so that a paint finds its pixmap without spelling out a text
    // key (main thread only; the few dozen symbols the windows show).
    struct Drawn {
        int px;
        QRgb rgba;
        QPixmapCache::Key key;
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static std::unordered_map<std::string, std::vector<Drawn>, NameHash, std::equal_to<>> drawn;
    const QRgb rgba = color.rgba();
    auto it = drawn.find(name);
    if (it == drawn.end()) it = drawn.emplace(std::string(name), std::vector<Drawn>()).first;
    Drawn* kept = nullptr;
    for (Drawn& d : it->second)
        if (d.px == px && d.rgba == rgba) kept = &d;
    QPixmap pm;
    if (kept && QPixmapCache::find(kept->key, &pm)) return pm;
    pm = render_symbol(name, px, color);
    if (pm.isNull()) return pm;
    if (!kept) kept = &it->second.emplace_back(Drawn{px, rgba, {}});
    kept->key = QPixmapCache::insert(pm);
    return pm;
}

QPixmap render_symbol(std::string_view name, int px, QColor color) {
    QByteArray svg = symbol_svg(name);
    // A name the set lacks draws the neutral fallback glyph, never nothing.
    if (svg.isEmpty()) svg = symbol_svg(shared::icons::FALLBACK_SYMBOL);
    if (svg.isEmpty()) return {};
    svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
    QImage drawn(px, px, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QSvgRenderer r(svg);
        QPainter p(&drawn);
        p.setOpacity(color.alphaF());
        r.render(&p, QRectF(0, 0, px, px));
    }
    svg = QByteArray();
    // The picture kept is made once the document's blocks are free, in the
    // room they leave, not between them.
    return QPixmap::fromImage(pixels_only(drawn));
}

QImage pixels_only(const QImage& painted) { return painted.copy(); }

QPixmap asset_pixmap(std::string_view name, int px) {
    const QString key = pixmap_key('a', name, px);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    static std::set<std::string, std::less<>> missing;  // main thread only
    if (missing.contains(name)) return {};
    QSvgRenderer r(QStringLiteral(":/") + qstr(name) + QStringLiteral(".svg"));
    if (!r.isValid()) {
        missing.emplace(name);
        return {};
    }
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        r.render(&p, QRectF(0, 0, px, px));
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

namespace {

// Kept pixels: the icons' and the text lines' finished pixels, taken from
// where they were drawn on the backing store and copied there afterwards.

// The backing store a painter draws on as kept pixels need it: a raster
// image of premultiplied pixels at dpr 1 or 2, translated by whole pixels,
// opaque and composing over.
struct KeptPixelsTarget {
    const QImage* dst = nullptr;
    qreal dpr = 1;
    QTransform t;
};
std::optional<KeptPixelsTarget> kept_pixels_target(QPainter& p) {
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return std::nullopt;
    QPaintDevice* target = engine->paintDevice();
    if (!target || target->devType() != QInternal::Image) return std::nullopt;
    const QImage& dst = *static_cast<QImage*>(target);
    if (dst.format() != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (dpr != 1.0 && dpr != 2.0) return std::nullopt;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr || !whole(t.dx()) || !whole(t.dy()))
        return std::nullopt;
    if (p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return std::nullopt;
    return KeptPixelsTarget{&dst, dpr, t};
}

// The one colour of every pixel of `box` in `dst`, if they are all alike:
// each row compared with a row of that colour (main thread only).
std::optional<QRgb> plain_colour(const QImage& dst, const QRect& box) {
    static std::vector<QRgb> row;
    const QRgb colour = reinterpret_cast<const QRgb*>(dst.constScanLine(box.top()))[box.left()];
    const auto w = static_cast<size_t>(box.width());
    if (row.size() < w || row[0] != colour) row.assign(std::max(w, row.size()), colour);
    for (int y = box.top(); y <= box.bottom(); ++y)
        if (std::memcmp(reinterpret_cast<const QRgb*>(dst.constScanLine(y)) + box.left(), row.data(),
                        w * sizeof(QRgb)) != 0)
            return std::nullopt;
    return colour;
}

// Whether the pixels of the picture's outermost ring are all the fill it
// was drawn over: no ink reached its edge.
bool ring_untouched(const QImage& img, QRgb fill) {
    const int w = img.width(), h = img.height();
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        if (y == 0 || y == h - 1) {
            for (int x = 0; x < w; ++x)
                if (line[x] != fill) return false;
        } else if (line[0] != fill || line[w - 1] != fill) {
            return false;
        }
    }
    return true;
}

// A picture drawn over `under`, to keep: null where ink reached its
// outermost ring. Over an opaque colour every pixel is opaque: drawn as a
// copy.
QImage kept_picture(QImage img, QRgb under) {
    if (!ring_untouched(img, under)) return {};
    if (qAlpha(under) == 255) img.reinterpretAsFormat(QImage::Format_RGB32);
    return img;
}

// Draws a kept picture made over `under` with its top left at `corner`
// (the painter's units): over a translucent colour its pixels replace what
// is there, which is that colour.
void draw_kept_picture(QPainter& p, QPointF corner, const QImage& img, QRgb under) {
    if (qAlpha(under) == 255) {
        p.drawImage(corner, img);
        return;
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(corner, img);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Whether all of `at` (device pixels) is painted: no clip of the painter's
// own and the system clip (the paint's region) holding it.
bool paints_all_of(QPainter& p, const QRect& at) {
    if (p.hasClipping()) return false;
    const QRegion system = p.paintEngine()->systemClip();
    return system.isEmpty() || QRegion(at).subtracted(system).isEmpty();
}

// Lets the least lately drawn of the owners' pictures go until `room` more
// bytes fit within `limit` (`entry_of` gives an owner's entry, whose
// `pictures` each have `used` and `img`).
template <typename Entry, typename Owners, typename EntryOf>
void forget_oldest_pictures(Owners& owners, EntryOf entry_of, qsizetype& bytes, size_t& count, qsizetype limit,
                            qsizetype room) {
    while (count > 0 && bytes + room > limit) {
        Entry* owner = nullptr;
        size_t at = 0;
        for (auto& kept : owners) {
            Entry& entry = entry_of(kept);
            for (size_t i = 0; i < entry.pictures.size(); ++i)
                if (!owner || entry.pictures[i].used < owner->pictures[at].used) {
                    owner = &entry;
                    at = i;
                }
        }
        bytes -= owner->pictures[at].img.sizeInBytes();
        owner->pictures.erase(owner->pictures.begin() + static_cast<std::ptrdiff_t>(at));
        --count;
    }
}


// What decides an icon's finished pixels, but for the colour under it: what
// is drawn (the pixmap drawn, by its cache key, so that a picture decoded or
// drawn afresh is a new one; the tile's colour), the square's size, its top
// left's offset within the device pixel, the dpr and the render hints.
struct IconDrawn {
    Icon::Kind kind = Icon::Kind::None;
    qint64 pixmap = 0;  // none: 0
    QRgb tile = 0;      // none: 0
    QSizeF size;
    QPointF frac;
    qreal dpr = 1;
    QPainter::RenderHints hints;
    bool operator==(const IconDrawn&) const = default;
};
struct IconDrawnHash {
    size_t operator()(const IconDrawn& k) const {
        return qHashMulti(0, static_cast<int>(k.kind), k.pixmap, k.tile, k.size.width(), k.size.height(), k.frac.x(),
                          k.frac.y(), k.dpr, static_cast<int>(k.hints));
    }
};
// The icon's pixels over one colour (premultiplied), as the device pixels of
// its box from the pixel holding the square's top left.
struct IconPicture {
    QRgb under = 0;
    QImage img;
    uint64_t used = 0;
};
struct IconEntry {
    QRect box;  // in device pixels from the pixel holding the square's top left
    bool drawn_only = false;  // its ink left the box: always drawn
    std::vector<IconPicture> pictures;
    uint64_t used = 0;
};
struct IconPictures {
    std::unordered_map<IconDrawn, IconEntry, IconDrawnHash> by_drawn;
    uint64_t clock = 0;
    bool on = true;
    qsizetype bytes = 0;  // of all the pictures
    size_t pictures = 0;
};
IconPictures& icon_pictures() {
    static auto* pictures = new IconPictures;  // main thread only
    return *pictures;
}

// Icons seen (drawn once or kept), and the pictures' bytes: some four
// screens of rows' icons at dpr 1, one at dpr 2 (a 28-point icon over one
// colour takes 3.6 KB at dpr 1 and 13.5 KB at dpr 2); the least lately drawn
// go first.
constexpr size_t kIconsSeen = 256;
constexpr qsizetype kIconPictureBytes = 128 * 1024;
constexpr qsizetype kLargestIconPicture = 32 * 1024;

void forget_icon_picture(IconPictures& pics, IconEntry& entry, size_t at) {
    pics.bytes -= entry.pictures[at].img.sizeInBytes();
    --pics.pictures;
    entry.pictures.erase(entry.pictures.begin() + static_cast<std::ptrdiff_t>(at));
}

// Draws an icon by `draw` (which draws it as ever), or copies its finished
// pixels where they were kept: `kind`, `pixmap` and `tile` are what is
// drawn (see IconDrawn), `r` the square and
// `ink` (the painter's units) what it draws outside the square, if anything.
//
// On the backing store (a raster image of premultiplied pixels at dpr 1 or
// 2, translated by whole pixels, opaque, composing over, unclipped), where
// every pixel of the icon's box is one colour, an icon drawn there before
// at the same offset within the device pixel keeps the pixels it gave from
// where it is drawn the second time, and is copied from them afterwards:
// what the tile, the scaled glyph and the clipped image give a pixel
// depends on the pixel under it, so a picture holds the icon over that very
// colour. The first time only its place in the list is made.
template <typename Draw>
void draw_icon_kept(QPainter& p, const QRectF& r, Icon::Kind kind, qint64 pixmap, QRgb tile, const QRectF& ink,
                    Draw&& draw) {
    IconPictures& pics = icon_pictures();
    const std::optional<KeptPixelsTarget> target =
        pics.on && !p.hasClipping() ? kept_pixels_target(p) : std::nullopt;
    if (!target) {
        draw();
        return;
    }
    const QImage& dst = *target->dst;
    const qreal dpr = target->dpr;
    const QTransform& t = target->t;
    const QRectF dr = t.mapRect(r);
    const QPoint pixel(static_cast<int>(std::floor(dr.left())), static_cast<int>(std::floor(dr.top())));
    const IconDrawn as{kind, pixmap, tile, r.size(), dr.topLeft() - QPointF(pixel), dpr, p.renderHints()};
    auto found = pics.by_drawn.find(as);
    if (found == pics.by_drawn.end()) {
        // Drawn once: only noted.
        if (pics.by_drawn.size() >= kIconsSeen) {
            auto oldest = pics.by_drawn.begin();
            for (auto it = pics.by_drawn.begin(); it != pics.by_drawn.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            while (!oldest->second.pictures.empty()) forget_icon_picture(pics, oldest->second, 0);
            pics.by_drawn.erase(oldest);
        }
        IconEntry& entry = pics.by_drawn[as];
        entry.used = ++pics.clock;
        // Its pixels and a ring around them, for what antialiasing adds.
        const QRectF drawn = ink.isEmpty() ? dr : dr | t.mapRect(ink);
        entry.box = drawn.toAlignedRect().translated(-pixel).adjusted(-1, -1, 1, 1);
        draw();
        return;
    }
    IconEntry& entry = found->second;
    entry.used = ++pics.clock;
    const QRect at = entry.box.translated(pixel);
    if (entry.drawn_only || !dst.rect().contains(at) || qsizetype{4} * at.width() * at.height() > kLargestIconPicture) {
        draw();
        return;
    }
    const std::optional<QRgb> under = plain_colour(dst, at);
    if (!under) {
        draw();
        return;
    }
    const QPointF corner((at.x() - t.dx()) / dpr, (at.y() - t.dy()) / dpr);
    for (IconPicture& kept : entry.pictures)
        if (kept.under == *under) {
            kept.used = pics.clock;
            draw_kept_picture(p, corner, kept.img, *under);
            return;
        }
    // Drawn in place, and its pixels kept from there.
    const bool in_place = paints_all_of(p, at);
    draw();
    if (!in_place) return;
    QImage drawn = dst.copy(at);
    drawn.setDevicePixelRatio(dpr);
    QImage img = kept_picture(std::move(drawn), *under);
    if (img.isNull()) {
        entry.drawn_only = true;
        return;
    }
    const qsizetype bytes = img.sizeInBytes();
    forget_oldest_pictures<IconEntry>(
        pics.by_drawn, [](auto& kept) -> IconEntry& { return kept.second; }, pics.bytes, pics.pictures,
        kIconPictureBytes, bytes);
    pics.bytes += bytes;
    ++pics.pictures;
    entry.pictures.push_back({*under, std::move(img), pics.clock});
}

}  // namespace

void keep_icon_pictures(bool on) {
    IconPictures& pics = icon_pictures();
    pics.on = on;
    if (!on) {
        pics.by_drawn.clear();
        pics.bytes = 0;
        pics.pictures = 0;
    }
}

KeptPictures kept_icon_pictures() { return {icon_pictures().pictures, icon_pictures().bytes}; }

void paint_icon(QPainter& p, const QRectF& r, const Icon& icon, const theme::Palette& pal, QColor text_color) {
    const qreal s = r.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon.kind) {
        case Icon::Kind::None: break;
        case Icon::Kind::Image: {
            const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            if (auto pm = decoded_image(qstr(icon.text), static_cast<int>(std::ceil(s * dpr)))) {
                draw_icon_kept(p, r, icon.kind, pm->cacheKey(), 0, QRectF(), [&] {
                    QPainterPath clip;
                    clip.addRoundedRect(r, 0.2 * s, 0.2 * s);
                    p.setClipPath(clip);
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    p.drawPixmap(r, *pm, QRectF(pm->rect()));
                });
            }
            break;
        }
        case Icon::Kind::File: {
            const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            std::optional<std::filesystem::path> png;
            if (auto* cache = cache_heard()) png = cache->cached_icon(icon.text);
            std::optional<QPixmap> pm;
            if (png) pm = decoded_png(*png, static_cast<int>(std::ceil(s * dpr)));
            if (pm) {
                draw_icon_kept(p, r, icon.kind, pm->cacheKey(), 0, QRectF(), [&] {
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    p.drawPixmap(r, *pm, QRectF(pm->rect()));
                });
            } else {
                const QColor placeholder = qcolor(pal.hover);
                draw_icon_kept(p, r, icon.kind, 0, placeholder.rgba(), QRectF(), [&] {
                    QRectF tile = r.adjusted(0.07 * s, 0.07 * s, -0.07 * s, -0.07 * s);
                    fill_rounded_rect(p, tile, 0.22 * s, placeholder);
                });
            }
            break;
        }
        case Icon::Kind::Named: {
            // An asset of the program (its own icon) is drawn as it is.
            const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            QPixmap pm = asset_pixmap(icon.text, static_cast<int>(std::ceil(s * dpr)));
            if (!pm.isNull()) {
                draw_icon_kept(p, r, icon.kind, pm.cacheKey(), 0, QRectF(), [&] {
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    p.drawPixmap(r, pm, QRectF(pm.rect()));
                });
                break;
            }
            [[fallthrough]];  // a Lucide name: a tile like a symbol
        }
        case Icon::Kind::Symbol: {
            const QColor tile = qcolor(theme::tint_color(icon.tint));
            qreal g = 0.58 * s;
            QPixmap pm = symbol_pixmap(icon.text, static_cast<int>(std::ceil(g * p.device()->devicePixelRatioF())),
                                       QColor(255, 255, 255));
            draw_icon_kept(p, r, Icon::Kind::Symbol, pm.cacheKey(), tile.rgba(), QRectF(), [&] {
                fill_rounded_rect(p, r, 0.25 * s, tile);
                if (!pm.isNull()) p.drawPixmap(QRectF(r.center().x() - g / 2, r.center().y() - g / 2, g, g), pm,
                                               QRectF(pm.rect()));
            });
            break;
        }
        case Icon::Kind::Text: {
            // The surrounding text colour: a caller may have left no pen set
            // after filling a background.
            p.setFont(emoji_font(p.font(), 0.82 * s));
            p.setPen(text_color.isValid() ? text_color : qcolor(pal.text));
            const QString text = qstr(icon.text);
            if (const auto placed = placed_text_picture(p, r, text)) {
                draw_icon_kept(p, r, icon.kind, placed->pm.cacheKey(), 0,
                               QRectF(placed->at, placed->pm.deviceIndependentSize()),
                               [&] { p.drawPixmap(placed->at, placed->pm); });
            } else {
                p.drawText(r, Qt::AlignCenter, text);
            }
            break;
        }
    }
    p.restore();
}

namespace {

// A line's finished pixels where it was drawn: its glyphs over one colour
// (`under`, premultiplied), drawn with its origin at `frac` within the
// device pixel, by one pen and render hints, at one dpr (the picture covers
// picture_box of the line's ink).
struct LineDrawn {
    QRgb pen = 0;
    QRgb under = 0;
    QPainter::RenderHints hints;
    qreal dpr = 1;
    QPointF frac;
    bool operator==(const LineDrawn&) const = default;
};
struct LinePicture {
    LineDrawn as;
    QImage img;
    uint64_t used = 0;
};

// A line of text laid out as drawText lays out one (see draw_text_line).
struct TextLine {
    QString text;
    QFont font;  // the painter's, as drawText takes it
    int dpi = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    std::unique_ptr<QTextLayout> layout;  // none: drawText draws the text itself
    qreal height = 0;   // of the line's ascent and descent
    qreal natural = 0;  // its natural width, where the clip is chosen
    qreal advance = 0;  // its advance, where a centred line goes
    std::optional<qreal> measured;  // QFontMetricsF's horizontal advance of the text
    // The glyphs' ink, in the painter's units from where the line is drawn
    // (found when a picture of the line is first wanted; empty: none).
    std::optional<QRectF> ink;
    std::vector<LinePicture> pictures;
    // How it was drawn once without a picture (pen, hints, dpr and offset;
    // no colour under it): a picture is made when it is drawn so again
    // (most lines of new results are drawn once).
    std::vector<LineDrawn> drawn_once;
    uint64_t used = 0;
};
struct TextLines {
    std::unordered_multimap<size_t, std::unique_ptr<TextLine>> by_hash;
    uint64_t clock = 0;
    bool on = true;
    qsizetype picture_bytes = 0;  // of all the lines' pictures
    size_t pictures = 0;
    // The fonts new lines were laid out in, by dpi, the latest first: a
    // painter's font is made anew by each setFont and finds its font engine
    // when first laid out, where one laid out before has it.
    std::vector<std::pair<QFont, int>> fonts;
};
TextLines& text_lines() {
    static auto* lines = new TextLines;  // main thread only
    return *lines;
}
// About three screens of rows' titles and subtitles, with their accessories
// (a kept line of some thirty characters takes about 2 KB).
constexpr size_t kKeptTextLines = 64;

// Whether drawText lays `text` out as one line of its own characters (it
// breaks lines at line feeds and separators, turns tabs and carriage
// returns into spaces and picks among length variants).
bool one_plain_line(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x9c || u == QChar::LineSeparator || u == QChar::ParagraphSeparator) return false;
    }
    return true;
}

size_t text_line_hash(const QString& text, const QFont& font, int dpi, Qt::LayoutDirection direction) {
    return qHashMulti(0, text, font.pixelSize(), font.weight(), dpi, static_cast<int>(direction));
}

// What a kept line is found by: the text, the painter's font and the dpi it
// is laid out at, and the painter's direction.
struct TextLineKey {
    const QFont& font;
    int dpi;
    Qt::LayoutDirection direction;
    size_t hash;
};
TextLineKey text_line_key(QPainter& p, const QString& text) {
    const QFont& font = p.font();
    // The painter's font holds the dpi of its device (the painter resolves
    // each font set on it against the device), and a layout of the font is
    // made at that dpi; reading it from the font costs nothing, where asking
    // a widget for its dpi finds its screen.
    const int dpi = static_cast<int>(QFontMetricsF(font).fontDpi());
    const Qt::LayoutDirection direction = p.layoutDirection();
    return {font, dpi, direction, text_line_hash(text, font, dpi, direction)};
}

// The kept line of `text` by its key, if there is one.
TextLine* kept_text_line(const QString& text, const TextLineKey& key) {
    TextLines& lines = text_lines();
    auto [first, last] = lines.by_hash.equal_range(key.hash);
    for (auto it = first; it != last; ++it) {
        TextLine& line = *it->second;
        if (line.dpi == key.dpi && line.direction == key.direction && line.text == text && line.font == key.font) {
            line.used = ++lines.clock;
            return &line;
        }
    }
    return nullptr;
}

// The kept line of `text` in the painter's font, if there is one.
TextLine* kept_text_line(QPainter& p, const QString& text) { return kept_text_line(text, text_line_key(p, text)); }

// A font equal to `font` at `dpi` that new lines were laid out in before
// (an equal font at that dpi lays a text out alike), else `font`, kept.
const QFont& layout_font(TextLines& lines, const QFont& font, int dpi) {
    constexpr size_t kKeptFonts = 8;
    auto it = std::find_if(lines.fonts.begin(), lines.fonts.end(),
                           [&](const auto& kept) { return kept.second == dpi && kept.first == font; });
    if (it == lines.fonts.end()) {
        if (lines.fonts.size() >= kKeptFonts) lines.fonts.pop_back();
        it = lines.fonts.emplace(lines.fonts.begin(), font, dpi);
    }
    std::rotate(lines.fonts.begin(), it, it + 1);
    return lines.fonts.front().first;
}

// The kept line of `text` in the painter's font, laid out now if need be.
TextLine& text_line(QPainter& p, const QString& text) {
    const TextLineKey key = text_line_key(p, text);
    if (TextLine* kept = kept_text_line(text, key)) return *kept;
    TextLines& lines = text_lines();
    const QFont& font = key.font;
    const int dpi = key.dpi;
    const Qt::LayoutDirection direction = key.direction;
    const size_t hash = key.hash;
    if (lines.by_hash.size() >= kKeptTextLines) {
        auto oldest = lines.by_hash.begin();
        for (auto it = lines.by_hash.begin(); it != lines.by_hash.end(); ++it)
            if (it->second->used < oldest->second->used) oldest = it;
        for (const LinePicture& pic : oldest->second->pictures) lines.picture_bytes -= pic.img.sizeInBytes();
        lines.pictures -= oldest->second->pictures.size();
        lines.by_hash.erase(oldest);
    }
    auto line = std::make_unique<TextLine>();
    line->text = text;
    line->font = font;
    line->dpi = dpi;
    line->direction = direction;
    line->used = ++lines.clock;
    if (one_plain_line(text) && direction != Qt::RightToLeft && !font.underline() && !font.overline() &&
        !font.strikeOut()) {
        // As drawText does: the painter's direction, left aligned (the
        // alignment is applied to the line), a line too wide to wrap.
        auto layout = std::make_unique<QTextLayout>(text, layout_font(lines, font, dpi));
        QTextOption option;
        option.setTextDirection(direction);
        option.setAlignment(Qt::AlignLeft);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine l = layout->createLine();
        bool one = l.isValid();
        if (one) {
            l.setLineWidth(0x01000000);
            l.setPosition(QPointF(0, 0));
            line->height = l.ascent() + l.descent();
            line->natural = l.naturalTextWidth();
            line->advance = l.horizontalAdvance();
            one = !layout->createLine().isValid();
        }
        layout->endLayout();
        if (one) line->layout = std::move(layout);
    }
    return *lines.by_hash.emplace(hash, std::move(line))->second;
}

// The kept lines' pictures together stay within this many bytes (a screen
// and a half of rows' titles, subtitles and accessories at dpr 1); the least
// lately drawn go first. A line whose picture would be larger than the last
// (a long one at dpr 2) is drawn as glyphs.
constexpr qsizetype kLinePictureBytes = 512 * 1024;
constexpr qsizetype kLargestLinePicture = 96 * 1024;

// The glyphs' ink of a line from where it is drawn, in the painter's units:
// each glyph's bounding box at its place.
QRectF line_ink(const QTextLine& l) {
    QRectF ink;
    for (const QGlyphRun& run : l.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < places.size(); ++i)
            ink |= font.boundingRect(glyphs[i]).translated(places[i]);
    }
    return ink;
}

// The device pixels a line's picture covers, from the pixel holding its
// origin (at `frac` within it): its ink and two pixels around it, for what
// antialiasing and hinting add.
QRect picture_box(const QRectF& ink, QPointF frac, qreal dpr) {
    const QRectF dev(frac + ink.topLeft() * dpr, ink.size() * dpr);
    return dev.toAlignedRect().adjusted(-2, -2, 2, 2);
}

// The line's glyphs drawn by `p`'s pen, hints and direction into a picture
// of `box` (device pixels from the one holding the line's origin, which is
// at `frac` in it) over `under`; null when ink reached its edge.
QImage draw_line_picture(QPainter& p, const TextLine& line, const QRect& box, QPointF frac, qreal dpr, QRgb under) {
    QImage img(box.size(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(under);
    {
        QPainter q(&img);
        q.setRenderHints(~QPainter::RenderHints(), false);
        q.setRenderHints(p.renderHints());
        q.setFont(p.font());
        q.setPen(p.pen());
        q.setLayoutDirection(p.layoutDirection());
        // A whole number of 64ths of a pixel, as the layout places a line.
        line.layout->lineAt(0).draw(&q, QPointF((frac.x() - box.x()) / dpr, (frac.y() - box.y()) / dpr));
    }
    // Kept without the paint engine it was drawn with (a null picture copies as null).
    return pixels_only(kept_picture(std::move(img), under));
}

// Draws `line` at `origin` (the painter's units), from a kept picture of its
// pixels where there is one; false (nothing drawn) where the caller is to
// draw its glyphs.
//
// What a glyph gives a pixel depends on the pixel (the raster engine blends
// over an opaque one with gamma correction, over a translucent one without,
// and a glyph overlapping another meets what that one left), so a picture
// holds the glyphs over the very colour under the line, where every pixel
// under it is that one colour, and is copied in its place. The first time a
// line is drawn so it is drawn as glyphs; the second its pixels are kept
// from where they were drawn (or from a picture of its own where a clip cuts
// them). The layout takes the line's origin in whole 64ths of a unit (cut
// toward zero); a picture keeps that origin's offset within the device pixel
// and goes to a whole one.
bool draw_line_from_picture(QPainter& p, TextLine& line, QPointF origin) {
    const std::optional<KeptPixelsTarget> target = kept_pixels_target(p);
    if (!target || p.pen().brush().style() != Qt::SolidPattern) return false;
    const QImage& dst = *target->dst;
    const qreal dpr = target->dpr;
    const QTransform& t = target->t;
    if (line.ink && line.ink->isEmpty()) return false;
    const auto fixed = [](qreal v) { return std::trunc(v * 64) / 64; };
    const QPointF dev = t.map(QPointF(fixed(origin.x()), fixed(origin.y())));
    const QPoint pixel(static_cast<int>(std::floor(dev.x())), static_cast<int>(std::floor(dev.y())));
    const QPointF frac = dev - QPointF(pixel);
    // Drawn so before (over whatever colour)? If not, only noted: nothing
    // is measured or looked at for a line drawn once.
    LineDrawn as{p.pen().color().rgba(), 0, p.renderHints(), dpr, frac};
    const auto alike = [&](const LineDrawn& d) {
        return d.pen == as.pen && d.hints == as.hints && d.dpr == as.dpr && d.frac == as.frac;
    };
    const bool pictured = std::any_of(line.pictures.begin(), line.pictures.end(),
                                      [&](const LinePicture& kept) { return alike(kept.as); });
    const auto once = std::find_if(line.drawn_once.begin(), line.drawn_once.end(), alike);
    if (!pictured && once == line.drawn_once.end()) {
        if (line.drawn_once.size() >= 4) line.drawn_once.erase(line.drawn_once.begin());
        line.drawn_once.push_back(as);
        return false;
    }
    if (!line.ink) line.ink = line_ink(line.layout->lineAt(0));
    if (line.ink->isEmpty()) return false;
    const QRect box = picture_box(*line.ink, frac, dpr);
    const QRect at = box.translated(pixel);
    if (!dst.rect().contains(at) || qsizetype{4} * box.width() * box.height() > kLargestLinePicture) return false;
    const std::optional<QRgb> under = plain_colour(dst, at);
    if (!under) return false;
    as.under = *under;
    TextLines& lines = text_lines();
    const LinePicture* pic = nullptr;
    for (LinePicture& kept : line.pictures)
        if (kept.as == as) {
            kept.used = ++lines.clock;
            pic = &kept;
            break;
        }
    const QPointF corner((at.x() - t.dx()) / dpr, (at.y() - t.dy()) / dpr);
    if (!pic) {
        if (once != line.drawn_once.end()) line.drawn_once.erase(once);
        const bool in_place = paints_all_of(p, at);
        QImage img;
        if (in_place) {
            // Drawn in place, and its pixels kept from there.
            line.layout->lineAt(0).draw(&p, origin);
            QImage drawn = dst.copy(at);
            drawn.setDevicePixelRatio(dpr);
            img = kept_picture(std::move(drawn), *under);
            if (img.isNull()) {
                line.ink = QRectF();  // ink beyond its glyphs' boxes: drawn as glyphs from now on
                return true;
            }
        } else {
            img = draw_line_picture(p, line, box, frac, dpr, *under);
            if (img.isNull()) {
                line.ink = QRectF();
                return false;
            }
        }
        const qsizetype bytes = img.sizeInBytes();
        forget_oldest_pictures<TextLine>(
            lines.by_hash, [](auto& kept) -> TextLine& { return *kept.second; }, lines.picture_bytes,
            lines.pictures, kLinePictureBytes, bytes);
        lines.picture_bytes += bytes;
        ++lines.pictures;
        pic = &line.pictures.emplace_back(LinePicture{as, std::move(img), ++lines.clock});
        if (in_place) return true;
    }
    draw_kept_picture(p, corner, pic->img, *under);
    return true;
}

}  // namespace

void keep_text_lines(bool on) {
    TextLines& lines = text_lines();
    lines.on = on;
    if (!on) {
        lines.by_hash.clear();
        lines.fonts.clear();
        lines.picture_bytes = 0;
        lines.pictures = 0;
    }
}

bool text_lines_kept() { return text_lines().on; }

size_t kept_text_lines() { return text_lines().by_hash.size(); }

KeptPictures kept_text_pictures() { return {text_lines().pictures, text_lines().picture_bytes}; }

qreal text_advance(QPainter& p, const QString& text) {
    if (!text_lines().on) return QFontMetricsF(p.font()).horizontalAdvance(text);
    TextLine& line = text_line(p, text);
    if (!line.measured) line.measured = QFontMetricsF(line.font).horizontalAdvance(text);
    return *line.measured;
}

namespace {

// Characters each shaped, measured and cut as a left-to-right run of their
// own that reaches no further than its neighbours: printable ASCII, Latin
// letters, CJK punctuation, kana and ideographs, the full-width forms (no
// combining, joining, bidirectional or length-variant character: not the
// soft hyphen, the ideographic tone marks or the kana voicing marks).
bool stays_local(char16_t u) {
    return (u >= 0x20 && u < 0x7f) || (u >= 0xa0 && u < 0x250 && u != 0xad) || (u >= 0x3000 && u < 0x302a) ||
           (u >= 0x3030 && u < 0x3099) || (u >= 0x309b && u < 0x3100) || (u >= 0x4e00 && u < 0xa000) ||
           (u >= 0xff01 && u < 0xff61);
}

// Whether every character of `s` stays local and a left-to-right letter
// among them sets the paragraph's direction: a text so is measured and cut
// alike in any text it begins.
bool measured_alone(QStringView s) {
    bool letter = false;
    for (const QChar c : s) {
        if (!stays_local(c.unicode())) return false;
        letter = letter || c.isLetter();
    }
    return letter;
}

// Characters at least between the cut and the end of the beginning it is
// made in (shaping and script runs reach a few characters).
constexpr qsizetype kElisionSlack = 16;

// Whether the text holds a character elidedText looks for in the whole of
// it: a length variant's separator, or a bidirectional embedding, override
// or isolate (kept after the cut).
bool elision_looks_beyond(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x9c || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)) return true;
    }
    return false;
}

}  // namespace

QString elided_right(const QFontMetricsF& fm, const QString& text, qreal width) {
    // Enough characters for the width unless most are narrow (then it fits,
    // and the whole text is elided).
    const qsizetype head = static_cast<qsizetype>(std::max<qreal>(0, width) / (0.3 * fm.height())) + kElisionSlack;
    if (text.size() > head && !elision_looks_beyond(text)) {
        const QStringView begin = QStringView(text).left(head);
        if (measured_alone(begin)) {
            QString cut = fm.elidedText(begin.toString(), Qt::ElideRight, width);
            if (cut.endsWith(QChar(0x2026)) && cut.size() - 1 <= head - kElisionSlack) return cut;
        }
    }
    return fm.elidedText(text, Qt::ElideRight, width);
}

namespace {

// Whether character `at` of the laid-out line begins a glyph cluster of its
// own: the glyphs drawn for the character before it and for it differ (a
// ligature gives both the one glyph; a glyph of no advance is not told
// apart from the next one and counts as shared).
bool cluster_starts_at(const QTextLayout& layout, int at) {
    if (at <= 0) return true;
    const QList<QGlyphRun> before = layout.glyphRuns(at - 1, 1), after = layout.glyphRuns(at, 1);
    if (before.isEmpty() || after.isEmpty()) return false;
    const QList<QPointF> ends = before.back().positions(), starts = after.front().positions();
    return !ends.isEmpty() && !starts.isEmpty() && starts.front().x() > ends.back().x();
}

// The advance of elidedText's ellipsis in `font`, in 64ths of a pixel: the
// ellipsis character of the font's first face; none where that face lacks
// it (elidedText then draws three dots).
std::optional<long long> ellipsis_advance(const QFont& font, const QFontMetricsF& fm) {
    static auto* kept = new std::vector<std::pair<QFont, std::optional<long long>>>;  // main thread only
    for (const auto& [f, advance] : *kept)
        if (f == font) return advance;
    std::optional<long long> advance;
    if (QRawFont::fromFont(font).supportsCharacter(QChar(0x2026)))
        advance = std::llround(fm.horizontalAdvance(QChar(0x2026)) * 64);
    if (kept->size() >= 16) kept->erase(kept->begin());
    return kept->emplace_back(font, advance).second;
}

}  // namespace

namespace {

// The cut elidedText made at a width in a font, by the beginning it depends
// on: the characters up to the one past the cut, measured alike in any text
// that begins so (none of them joins, combines or turns the direction, and
// a left-to-right letter among them sets the paragraph's), and the slack
// of elided_right's beginnings after them. A text that begins so and holds
// nothing elidedText looks for in the whole of it is cut there too (its
// characters after the cut reach past the ellipsis). Listed paths share
// their folders: the rows beside a pane show many of one folder, cut in
// the folder's part. Main thread only; the few latest.
struct KeptCut {
    QFont font;
    qreal width = 0;
    QString beginning;
    QString elided;
};
std::vector<KeptCut>& kept_cuts() {
    static auto* cuts = new std::vector<KeptCut>;
    return *cuts;
}
QString elided_right_from_line(const QFont& font, const QFontMetricsF& fm, const QString& text, qreal width,
                               QPainter* p);

}  // namespace

QString elided_right(const QFont& font, const QFontMetricsF& fm, const QString& text, qreal width, QPainter* p) {
    std::vector<KeptCut>& cuts = kept_cuts();
    const bool cuts_kept = text_lines().on;
    if (!cuts_kept) cuts.clear();
    for (auto it = cuts.begin(); it != cuts.end(); ++it)
        if (it->width == width && text.startsWith(it->beginning) && it->font == font && !elision_looks_beyond(text)) {
            QString elided = it->elided;
            std::rotate(cuts.begin(), it, it + 1);
            return elided;
        }
    QString elided = elided_right_from_line(font, fm, text, width, p);
    const qsizetype ends = elided.size() - 1 + kElisionSlack;
    if (cuts_kept && elided.endsWith(QChar(0x2026)) && ends <= text.size() && !elision_looks_beyond(text)) {
        const QStringView beginning = QStringView(text).left(ends);
        if (measured_alone(beginning) && QStringView(text).left(elided.size() - 1) == QStringView(elided).chopped(1)) {
            if (cuts.size() >= 16) cuts.pop_back();
            cuts.insert(cuts.begin(), KeptCut{font, width, beginning.toString(), elided});
        }
    }
    return elided;
}

namespace {

QString elided_right_from_line(const QFont& font, const QFontMetricsF& fm, const QString& text, qreal width,
                               QPainter* p) {
    // A text the rows' fit test laid out and found too wide: its line is
    // kept (in the painter's direction, left to right or found from the
    // text, as these characters are laid out either way), and elidedText
    // would shape it again. elidedText sums the advances of the glyphs of
    // each character until the next would reach past the width less the
    // ellipsis's; where every character up to the cut is a cluster of its
    // own glyphs, the line's cursor positions are those sums (at a
    // ligature's characters they are not: the cut, found by a binary search,
    // is taken only at a cluster's start). A line laid out only for the cut
    // would cost what elidedText does.
    const TextLine* kept = p && text_lines().on && text.size() >= 2 && width >= 0 && p->font() == font &&
                                   p->layoutDirection() != Qt::RightToLeft
                               ? kept_text_line(*p, text)
                               : nullptr;
    if (!kept || !kept->layout || elision_looks_beyond(text)) return elided_right(fm, text, width);
    const std::optional<long long> ellipsis = measured_alone(text) ? ellipsis_advance(font, fm) : std::nullopt;
    if (!ellipsis) return elided_right(fm, text, width);
    const QTextLine line = kept->layout->lineAt(0);
    const auto x = [&](qsizetype at) { return std::llround(line.cursorToX(static_cast<int>(at)) * 64); };
    // elidedText compares in whole 64ths, the width cut toward zero.
    const auto w = static_cast<long long>(width * 64);
    const qsizetype n = text.size();
    if (x(n) <= w) return text;
    const long long room = w - *ellipsis;
    if (room < 0) return QString();
    qsizetype lo = 0, hi = n - 1;  // the first character the room does not hold
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (x(mid + 1) >= room) hi = mid;
        else lo = mid + 1;
    }
    if (!cluster_starts_at(*kept->layout, static_cast<int>(lo))) return elided_right(fm, text, width);
    return text.left(lo) + QChar(0x2026);
}

}  // namespace

bool text_line_fits(QPainter& p, const QString& text, qreal width) {
    if (!text_lines().on) return false;
    // A text this long would fit only in glyphs far narrower than most:
    // not laid out for the question (elidedText cuts it).
    if (static_cast<qreal>(text.size()) * 0.45 * p.font().pixelSize() > width) return false;
    const TextLine& line = text_line(p, text);
    if (!line.layout) return false;
    // elidedText keeps a text whole when its advance in 64ths of a pixel is
    // at most the width's, cut toward zero.
    return std::llround(line.advance * 64) <= static_cast<long long>(width * 64);
}

void draw_text_line(QPainter& p, const QRectF& r, int flags, const QString& text) {
    constexpr int kAlignments = Qt::AlignLeft | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter;
    if (!text_lines().on || (flags & ~kAlignments) != 0) {
        p.drawText(r, flags, text);
        return;
    }
    if (text.isEmpty() || p.pen().style() == Qt::NoPen) return;  // drawText draws nothing
    TextLine& line = text_line(p, text);
    if (!line.layout) {
        p.drawText(r, flags, text);
        return;
    }
    const qreal yoff = (flags & Qt::AlignVCenter) ? (r.height() - line.height) / 2 : 0;
    const bool centred = flags & Qt::AlignHCenter;
    // drawText clips to the rectangle when the line's natural extent leaves it.
    const QRectF bounds(r.x() + (centred ? (r.width() - line.natural) / 2 : 0), r.y() + yoff, line.natural,
                        line.height);
    const bool clip = !r.contains(bounds);
    if (clip) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    const QPointF origin(r.x() + (centred ? (r.width() - line.advance) / 2 : 0), r.y() + yoff);
    if (!draw_line_from_picture(p, line, origin)) line.layout->lineAt(0).draw(&p, origin);
    if (clip) p.restore();
}

qreal paint_chip(QPainter& p, qreal x, qreal y, const QString& text, QColor bg, QColor fg, qreal height,
                 qreal radius, qreal pad, int weight, qreal size) {
    QFont f = p.font();
    f.setPixelSize(static_cast<int>(std::lround(size)));
    f.setWeight(static_cast<QFont::Weight>(weight));
    p.save();
    p.setFont(f);
    const qreal w = std::max(height, text_advance(p, text) + 2 * pad);
    QRectF rect(x, y, w, height);
    p.setRenderHint(QPainter::Antialiasing);
    fill_rounded_rect(p, rect, radius, bg);
    p.setPen(fg);
    draw_text_line(p, rect, Qt::AlignCenter, text);
    p.restore();
    return w;
}

}  // namespace tovra::launcher::view
