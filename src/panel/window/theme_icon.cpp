#include "panel/window/theme_icon.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QSvgRenderer>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "launcher/view/image_file.hpp"

namespace tovra::panel::theme_icon {

namespace {

// gtk-update-icon-cache's index of a theme folder: for an icon name, the
// sub-folders holding it. Big-endian: a header (major and minor version,
// the hash's and the folder list's offsets), a hash of chained buckets
// (next, name, image list), image lists of (folder index, flags, data).
class GtkCache {
public:
    explicit GtkCache(const QString& theme_dir) {
        const QFileInfo info(theme_dir + QStringLiteral("/icon-theme.cache"));
        if (!info.exists() || info.lastModified() < QFileInfo(theme_dir).lastModified()) return;
        file_.setFileName(info.absoluteFilePath());
        if (!file_.open(QIODevice::ReadOnly)) return;
        size_ = static_cast<quint64>(file_.size());
        data_ = size_ >= 12 ? file_.map(0, static_cast<qint64>(size_)) : nullptr;
        if (!data_ || read16(0) != 1) return;
        valid_ = true;
        // Every folder it lists must be older than the index.
        const QDateTime made = info.lastModified();
        const quint32 list = read32(8), count = read32(list);
        for (quint32 i = 0; i < count && valid_; ++i) {
            const quint32 at = read32(list + 4 + 4 * i);
            if (!valid_ || at >= size_ || !terminated(at) ||
                made < QFileInfo(theme_dir + u'/' + QString::fromUtf8(text(at))).lastModified())
                valid_ = false;
        }
    }
    bool valid() const { return valid_; }

    // The sub-folders that hold `name` (the cache stays valid), or none.
    QStringList lookup(const QString& name) {
        QStringList out;
        if (!valid_ || name.isEmpty()) return out;
        const QByteArray key = name.toUtf8();
        quint32 hash = static_cast<quint32>(static_cast<signed char>(key[0]));
        for (qsizetype i = 1; i < key.size(); ++i) hash = (hash << 5) - hash + static_cast<quint32>(key[i]);
        const quint32 table = read32(4), buckets = read32(table);
        if (!valid_ || buckets == 0) {
            valid_ = false;
            return out;
        }
        quint32 bucket = read32(table + 4 + (hash % buckets) * 4);
        // A chain longer than the file could hold loops: the cache is broken.
        for (quint64 steps = 0; valid_ && bucket > 0 && bucket <= size_ - 12; ++steps) {
            if (steps > size_ / 12) {
                valid_ = false;
                return {};
            }
            const quint32 name_at = read32(bucket + 4);
            if (name_at < size_ && terminated(name_at) && std::strcmp(text(name_at), key.constData()) == 0) {
                const quint32 dirs = read32(8), dir_count = read32(dirs);
                const quint32 images = read32(bucket + 8), image_count = read32(images);
                if (!valid_ || quint64(images) + 4 + 8 * quint64(image_count) > size_) {
                    valid_ = false;
                    return {};
                }
                for (quint32 j = 0; j < image_count && valid_; ++j) {
                    const quint32 index = read16(images + 4 + 8 * j);
                    const quint32 at = read32(dirs + 4 + index * 4);
                    if (!valid_ || index >= dir_count || at >= size_ || !terminated(at)) {
                        valid_ = false;
                        return {};
                    }
                    out << QString::fromUtf8(text(at));
                }
                return out;
            }
            bucket = read32(bucket);
        }
        return out;
    }

private:
    quint16 read16(quint64 at) {
        if (at + 2 > size_ || (at & 1)) return fault16();
        return static_cast<quint16>(data_[at + 1] | data_[at] << 8);
    }
    quint32 read32(quint64 at) {
        if (at + 4 > size_ || (at & 3)) return fault32();
        return quint32(data_[at + 3]) | quint32(data_[at + 2]) << 8 | quint32(data_[at + 1]) << 16 |
               quint32(data_[at]) << 24;
    }
    quint16 fault16() {
        valid_ = false;
        return 0;
    }
    quint32 fault32() {
        valid_ = false;
        return 0;
    }
    bool terminated(quint64 at) const { return std::memchr(data_ + at, 0, size_ - at) != nullptr; }
    const char* text(quint64 at) const { return reinterpret_cast<const char*>(data_ + at); }

    QFile file_;
    const uchar* data_ = nullptr;
    quint64 size_ = 0;
    bool valid_ = false;
};

struct Dir {
    QString path;
    Entry::Type type = Entry::Type::Threshold;
    int size = 0, min_size = 0, max_size = 0, threshold = 2, scale = 1;
};

struct Theme {
    bool valid = false;
    QStringList content_dirs;
    std::vector<std::unique_ptr<GtkCache>> caches;  // one per content folder
    std::vector<Dir> dirs;
    QStringList parents;  // as the index names them
};

// A theme's folders in each search path and the first index.theme read as
// the loader reads it (every group with a Size is a folder, in the order
// QSettings lists the keys).
std::unique_ptr<Theme> load_theme(const QString& name, const QStringList& search_paths) {
    auto theme = std::make_unique<Theme>();
    QString index;
    for (const QString& path : search_paths) {
        const QString dir = QDir(path).path() + u'/' + name;
        if (QFileInfo(dir).isDir()) {
            theme->content_dirs << dir;
            theme->caches.push_back(std::make_unique<GtkCache>(dir));
        }
        if (!theme->valid && QFileInfo::exists(dir + QStringLiteral("/index.theme"))) {
            theme->valid = true;
            index = dir + QStringLiteral("/index.theme");
        }
    }
    if (!theme->valid) return theme;
    const QSettings reader(index, QSettings::IniFormat);
    for (const QString& key : reader.allKeys()) {
        if (!key.endsWith(QLatin1String("/Size"))) continue;
        const int size = reader.value(key).toInt();
        if (!size) continue;
        Dir d;
        d.path = key.left(key.size() - 5);
        d.size = size;
        const QString type = reader.value(d.path + QStringLiteral("/Type")).toString();
        d.type = type == QLatin1String("Fixed")      ? Entry::Type::Fixed
                 : type == QLatin1String("Scalable") ? Entry::Type::Scalable
                                                     : Entry::Type::Threshold;
        d.threshold = reader.value(d.path + QStringLiteral("/Threshold"), 2).toInt();
        d.min_size = reader.value(d.path + QStringLiteral("/MinSize"), size).toInt();
        d.max_size = reader.value(d.path + QStringLiteral("/MaxSize"), size).toInt();
        d.scale = reader.value(d.path + QStringLiteral("/Scale"), 1).toInt();
        theme->dirs.push_back(std::move(d));
    }
    theme->parents = reader.value(QStringLiteral("Icon Theme/Inherits")).toStringList();
    theme->parents.removeAll(QString());
    return theme;
}

// Themes read so far, per search path list and name.
struct Themes {
    std::mutex mu;
    std::map<std::pair<QStringList, QString>, std::unique_ptr<Theme>> read;
};
Themes& themes() {
    static Themes* t = new Themes;  // lives as long as the process
    return *t;
}

// With the themes' lock held (a cache found out of date is marked so).
void find_in(const Settings& s, const QString& theme_name, const QString& name, QStringList& visited,
             std::vector<Entry>& out) {
    visited << theme_name;
    auto& slot = themes().read[{s.search_paths, theme_name}];
    if (!slot) slot = load_theme(theme_name, s.search_paths);
    Theme* theme = slot.get();
    if (!theme->valid) return;
    std::vector<Entry> pngs, svgs;  // pngs in the order found
    const QString png = name + QStringLiteral(".png"), svg = name + QStringLiteral(".svg");
    for (qsizetype i = 0; i < theme->content_dirs.size(); ++i) {
        std::vector<const Dir*> dirs;
        GtkCache& cache = *theme->caches[static_cast<size_t>(i)];
        bool cached = false;
        if (cache.valid()) {
            const QStringList holding = cache.lookup(name);
            if (cache.valid()) {
                cached = true;
                for (const QString& h : holding)
                    for (const Dir& d : theme->dirs)
                        if (d.path == h) {
                            dirs.push_back(&d);
                            break;
                        }
            }
        }
        if (!cached)
            for (const Dir& d : theme->dirs) dirs.push_back(&d);
        const QString base = theme->content_dirs[i] + u'/';
        for (const Dir* d : dirs) {
            const QString folder = base + d->path + u'/';
            Entry e;
            e.type = d->type;
            e.size = d->size;
            e.min_size = d->min_size;
            e.max_size = d->max_size;
            e.threshold = d->threshold;
            e.scale = d->scale;
            if (QFile::exists(folder + png)) {
                e.file = folder + png;
                pngs.push_back(std::move(e));
            } else if (QFile::exists(folder + svg)) {
                e.file = folder + svg;
                e.svg = true;
                svgs.push_back(std::move(e));
            }
        }
    }
    if (!pngs.empty() || !svgs.empty()) {
        out.assign(pngs.rbegin(), pngs.rend());  // each PNG goes in front of those found before it
        out.insert(out.end(), svgs.begin(), svgs.end());
        return;
    }
    // The parents the index names, then the fallback theme, hicolor last.
    QStringList parents = theme->parents;
    if (!s.fallback_theme.isEmpty()) parents << s.fallback_theme;
    parents.removeAll(QStringLiteral("hicolor"));
    parents << QStringLiteral("hicolor");
    for (const QString& p : parents) {
        const QString parent = p.trimmed();
        if (!visited.contains(parent)) find_in(s, parent, name, visited, out);
        if (!out.empty()) return;
    }
}

bool matches(const Entry& e, int side) {
    if (e.scale != 1) return false;
    switch (e.type) {
        case Entry::Type::Fixed: return e.size == side;
        case Entry::Type::Scalable: return side >= e.min_size && side <= e.max_size;
        case Entry::Type::Threshold: return side >= e.size - e.threshold && side <= e.size + e.threshold;
    }
    return false;
}

int distance(const Entry& e, int side) {
    switch (e.type) {
        case Entry::Type::Fixed: return std::abs(e.size * e.scale - side);
        case Entry::Type::Scalable:
            if (side < e.min_size * e.scale) return e.min_size * e.scale - side;
            if (side > e.max_size * e.scale) return side - e.max_size * e.scale;
            return 0;
        case Entry::Type::Threshold:
            if (side < (e.size - e.threshold) * e.scale) return e.min_size * e.scale - side;
            if (side > (e.size + e.threshold) * e.scale) return side - e.max_size * e.scale;
            return 0;
    }
    return INT_MAX;
}

}  // namespace

Settings current_settings() {
    Settings s;
    s.theme = QIcon::themeName();
    s.fallback_theme = QIcon::fallbackThemeName();
    s.search_paths = QIcon::themeSearchPaths();
    // What a pixmap keeps of an image, as the platform's pixmaps convert them.
    static const std::pair<QImage::Format, QImage::Format> formats = [] {
        QImage opaque(1, 1, QImage::Format_ARGB32);
        opaque.fill(QColor(1, 2, 3));
        QImage clear(1, 1, QImage::Format_ARGB32);
        clear.fill(QColor(1, 2, 3, 4));
        return std::pair(QPixmap::fromImage(opaque).toImage().format(), QPixmap::fromImage(clear).toImage().format());
    }();
    s.opaque_format = formats.first;
    s.alpha_format = formats.second;
    return s;
}

std::vector<Entry> find(const Settings& settings, const QString& name) {
    std::vector<Entry> out;
    if (settings.theme.isEmpty() || name.isEmpty()) return out;
    QStringList visited;
    std::lock_guard lock(themes().mu);
    find_in(settings, settings.theme, name, visited, out);
    return out;
}

QList<QSize> sizes(const std::vector<Entry>& entries) {
    QList<QSize> out;
    for (const Entry& e : entries) out << QSize(e.size, e.size);
    return out;
}

const Entry* entry_for_size(const std::vector<Entry>& entries, int side) {
    for (const Entry& e : entries)
        if (matches(e, side)) return &e;
    const Entry* nearest = nullptr;
    int best = INT_MAX;
    for (const Entry& e : entries)
        if (const int d = distance(e, side); d < best) {
            best = d;
            nearest = &e;
        }
    return nearest;
}

std::optional<QImage> draw(const Settings& settings, const Entry& entry, int side) {
    if (entry.svg) {
        // Drawn to fit the square on a clear image, as Qt's SVG icon does.
        QSvgRenderer renderer(entry.file);
        if (!renderer.isValid()) return std::nullopt;
        QSize size = renderer.defaultSize();
        if (!size.isNull()) size.scale(side, side, Qt::KeepAspectRatio);
        if (size.isEmpty()) return std::nullopt;
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        return img;
    }
    // The image in the format a pixmap holds it in, scaled down to fit when larger.
    QImage img = launcher::view::read_image_file(entry.file);
    // Deeper formats a pixmap may keep as they are: the loader draws those.
    if (img.isNull() || img.depth() > 32) return std::nullopt;
    const bool translucent = img.hasAlphaChannel() && [&] {
        const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x)
                if (qAlpha(row[x]) != 255) return true;
        }
        return false;
    }();
    img = img.convertToFormat(translucent ? settings.alpha_format : settings.opaque_format);
    QSize size = img.size();
    if (size.width() > side || size.height() > side) size.scale(side, side, Qt::KeepAspectRatio);
    if (size != img.size()) img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

}  // namespace tovra::panel::theme_icon
