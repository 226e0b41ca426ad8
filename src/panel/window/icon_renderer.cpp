#include "panel/window/icon_renderer.hpp"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include <png.h>

#include <csetjmp>

#include <optional>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "icons/icon_cache.hpp"
#include "launcher/view/image_file.hpp"
#include "panel/window/theme_icon.hpp"
#include "platform/desktop_entry.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::panel {

namespace {

constexpr int kSide = 128;

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The entry's Icon= value without the blanks some entries leave around it.
std::string icon_value(const Result<platform::desktop_entry::Entry>& entry) {
    return entry ? util::trim_copy(entry->get("Icon").value_or("")) : std::string();
}

// An icon named by a desktop entry: an absolute file, a theme name, or a
// file of that name in the legacy pixmaps folder.
QIcon icon_named(const QString& value) {
    if (value.startsWith('/')) return QFileInfo(value).isFile() ? QIcon(value) : QIcon();
    QIcon themed = QIcon::fromTheme(value);
    if (!themed.isNull()) return themed;
    for (const char* ext : {".png", ".svg", ".xpm"}) {
        QString f = QStringLiteral("/usr/share/pixmaps/") + value + QLatin1String(ext);
        if (QFileInfo(f).isFile()) return QIcon(f);
    }
    return {};
}

std::string theme_text() {
    QString theme = QIcon::themeName();
    return theme.isEmpty() ? std::string("（未设置）") : theme.toStdString();
}

// `src` scaled to fit and centred on a transparent 128 by 128 image.
QImage centred(const QImage& src) {
    QImage out(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize s = src.size().scaled(kSide, kSide, Qt::KeepAspectRatio);
    p.drawImage(QRect((kSide - s.width()) / 2, (kSide - s.height()) / 2, s.width(), s.height()), src);
    p.end();
    return out;
}

// An icon file named by its absolute path, decoded on the calling thread
// (images need no icon theme): vector images are drawn at the icon's size,
// larger raster images taken as they are and scaled down. None when the file
// cannot be read.
std::optional<QImage> image_file_icon(const QString& file) {
    QImage img = launcher::view::read_image_file(file, [](QImageReader& reader) {
        const QSize natural = reader.size();
        if (natural.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize) &&
            reader.format().startsWith("svg"))
            reader.setScaledSize(natural.scaled(kSide, kSide, Qt::KeepAspectRatio));
    });
    if (img.isNull()) return std::nullopt;
    return centred(img);
}

// The Icon= value of a path that is a desktop entry, else empty.
std::string entry_icon_of(const QString& path) {
    if (!path.endsWith(QLatin1String(".desktop"))) return {};
    const QByteArray file = path.toLocal8Bit();
    return icon_value(platform::desktop_entry::Entry::load(std::filesystem::path(file.constData())));
}

// A theme icon as the application's thread found it, for the worker to
// find its file and draw it: the loader's settings, the name it found the
// icon under and the sizes and the drawn size its icon reports.
struct ThemeFound {
    theme_icon::Settings settings;
    QString name;
    QList<QSize> sizes;
    QSize drawn;
};

// What the application's thread gives the worker: a theme icon's lookup, or
// the icon's pixmap.
struct Looked {
    std::optional<ThemeFound> theme;
    QImage pixmap;
};

// Main thread only: the icon as Qt's icon loader or the file icon provider
// finds it: for a theme icon what the worker needs to draw it (unless
// `need_pixmap`), else its 128 by 128 pixmap (for an icon drawn before, out
// of the pixmap cache); or what was missing, in the desktop's terms (desktop
// entry, icon theme, file type). `entry_icon` is the path's Icon= value when
// it is a desktop entry. Decoding and centring are left to the caller's
// thread: they were most of the application thread's time per icon.
Result<Looked> look_up(const QString& path, const std::string& entry_icon, bool need_pixmap) {
    QIcon icon;
    if (!entry_icon.empty()) icon = icon_named(qstr(entry_icon));
    // One provider for the process: it keeps the style's standard file and
    // folder icons, so every file drawn with one shares its pixmaps and their
    // entry in the pixmap cache. A provider per call made new pixmaps each
    // time, and their copies crowded the decoded icons out of the cache.
    static QFileIconProvider* files = new QFileIconProvider;  // main thread only
    if (icon.isNull()) icon = files->icon(QFileInfo(path));
    if (icon.isNull()) {
        if (!entry_icon.empty())
            return fail(fmt::format("桌面文件的图标「{}」在图标主题「{}」和 /usr/share/pixmaps 里都找不到", entry_icon,
                                    theme_text()));
        if (!QFileInfo::exists(path)) return fail("文件不存在");
        const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
        return fail(fmt::format("图标主题「{}」里没有文件类型 {} 的图标", theme_text(), mime.toStdString()));
    }
    Looked out;
    if (!need_pixmap && !icon.name().isEmpty()) {
        // Finding these decodes nothing.
        out.theme = ThemeFound{theme_icon::current_settings(), icon.name(), icon.availableSizes(),
                               icon.actualSize(QSize(kSide, kSide))};
        return out;
    }
    QPixmap pm = icon.pixmap(QSize(kSide, kSide), 1.0);
    if (pm.isNull()) return fail(fmt::format("图标主题「{}」里的图标画不出 128×128 的图像", theme_text()));
    // Shares the pixmap's pixels: neither side writes to them, and a write
    // to either would copy them first.
    out.pixmap = pm.toImage();
    return out;
}

// The theme icon's 128 by 128 pixmap drawn on this thread from the file the
// loader would read, when the file this finds gives the icon the loader
// reports (its sizes and drawn size); none otherwise.
std::optional<QImage> draw_theme_icon(const ThemeFound& found) {
    const auto entries = theme_icon::find(found.settings, found.name);
    if (entries.empty() || theme_icon::sizes(entries) != found.sizes) return std::nullopt;
    const theme_icon::Entry* entry = theme_icon::entry_for_size(entries, kSide);
    if (!entry) return std::nullopt;
    const int drawn = entry->type == theme_icon::Entry::Type::Scalable ? kSide : std::min(entry->size * entry->scale, kSide);
    if (found.drawn != QSize(drawn, drawn)) return std::nullopt;
    return theme_icon::draw(found.settings, *entry, kSide);
}

// libpng's output: appended to a string; its errors end the write through
// the jump buffer with the message kept.
struct PngOut {
    std::string bytes;
    std::string error;
};
void png_append(png_structp png, png_bytep data, png_size_t n) {
    static_cast<PngOut*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void png_no_flush(png_structp) {}
[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    static_cast<PngOut*>(png_get_error_ptr(png))->error = message ? message : "";
    png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_png(const QImage& image) {
    if (image.isNull()) return fail("PNG 编码失败：没有图像");
    const bool alpha = image.hasAlphaChannel();
    // Straight (not premultiplied) 8-bit channels in byte order, as PNG stores them.
    const QImage rows = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (rows.isNull()) return fail("PNG 编码失败：图像格式转换不了");
    PngOut out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, png_failed, png_quiet);
    if (!png) return fail("PNG 编码失败");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("PNG 编码失败");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail("PNG 编码失败：" + out.error);
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()), static_cast<png_uint_32>(rows.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < rows.height(); ++y) png_write_row(png, rows.constScanLine(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(out.bytes);
}

std::string desktop_entry_icon(std::string_view text) { return icon_value(platform::desktop_entry::Entry::parse(text)); }

Result<std::string> render_icon_png(const std::string& path) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) return fail("没有运行中的 Qt 图形界面，读不了图标主题");
    const QString qpath = qstr(path);
    const std::string entry_icon = entry_icon_of(qpath);
    // An entry naming an image file is drawn here; only asking Qt's icon
    // loader and file icon provider needs the application's thread.
    std::optional<QImage> file_image;
    if (entry_icon.starts_with('/')) file_image = image_file_icon(qstr(entry_icon));
    if (file_image) return encode_png(*file_image);
    const bool here = QThread::currentThread() == app->thread();
    auto on_app_thread = [&](bool need_pixmap) {
        Result<Looked> looked = fail("没有画出图标");
        if (here) looked = look_up(qpath, entry_icon, need_pixmap);
        else
            QMetaObject::invokeMethod(
                app, [&] { looked = look_up(qpath, entry_icon, need_pixmap); }, Qt::BlockingQueuedConnection);
        return looked;
    };
    Result<Looked> looked = on_app_thread(false);
    if (!looked) return fail(looked.error());
    if (looked->theme) {
        if (auto drawn = draw_theme_icon(*looked->theme)) return encode_png(centred(*drawn));
        // Found elsewhere than this lookup finds it: the loader draws it.
        looked = on_app_thread(true);
        if (!looked) return fail(looked.error());
    }
    return encode_png(centred(looked->pixmap));
}

void install_icon_cache() {
    if (icons::IconCache::global()) return;
    // Lives as long as the process (the program ends with _exit): no worker
    // ever outlives the pool it runs on.
    static util::ThreadPool* pool = new util::ThreadPool(2, "tovra-icons");
    icons::IconCache::install_global(std::make_unique<icons::IconCache>(
        [](const std::string& path) {
            util::lower_thread_priority();  // the workers yield to the panel's thread
            return render_icon_png(path);
        },
        []() -> Result<std::filesystem::path> {
            auto dir = config::data_dir();
            if (!dir) return fail(dir.error());
            return *dir / "icon-cache";
        },
        *pool));
}

}  // namespace tovra::panel
