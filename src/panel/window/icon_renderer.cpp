#include "panel/window/icon_renderer.hpp"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "icons/icon_cache.hpp"

namespace tovra::panel {

namespace {

constexpr int kSide = 128;

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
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

// Main thread only: the icon drawn centred on a transparent 128 by 128 image,
// or what was missing, in the desktop's terms (desktop entry, icon theme,
// file type).
Result<QImage> draw_icon(const QString& path) {
    QIcon icon;
    std::string entry_icon;
    if (path.endsWith(QLatin1String(".desktop"))) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.read(1 << 20);
            entry_icon = desktop_entry_icon(std::string_view(text.constData(), static_cast<size_t>(text.size())));
            if (!entry_icon.empty()) icon = icon_named(qstr(entry_icon));
        }
    }
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileInfo(path));
    if (icon.isNull()) {
        if (!entry_icon.empty())
            return fail(fmt::format("桌面文件的图标「{}」在图标主题「{}」和 /usr/share/pixmaps 里都找不到", entry_icon,
                                    theme_text()));
        const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
        return fail(fmt::format("图标主题「{}」里没有文件类型 {} 的图标", theme_text(), mime.toStdString()));
    }
    QPixmap pm = icon.pixmap(QSize(kSide, kSide), 1.0);
    if (pm.isNull()) return fail(fmt::format("图标主题「{}」里的图标画不出 128×128 的图像", theme_text()));
    QImage src = pm.toImage();
    QImage out(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize s = src.size().scaled(kSide, kSide, Qt::KeepAspectRatio);
    p.drawImage(QRect((kSide - s.width()) / 2, (kSide - s.height()) / 2, s.width(), s.height()), src);
    p.end();
    return out;
}

}  // namespace

std::string desktop_entry_icon(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "Icon") continue;
        return std::string(trim(line.substr(eq + 1)));
    }
    return {};
}

Result<std::string> render_icon_png(const std::string& path) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) return fail("没有运行中的 Qt 图形界面，读不了图标主题");
    const QString qpath = qstr(path);
    Result<QImage> drawn = fail("没有画出图标");
    if (QThread::currentThread() == app->thread()) drawn = draw_icon(qpath);
    else QMetaObject::invokeMethod(app, [&] { drawn = draw_icon(qpath); }, Qt::BlockingQueuedConnection);
    if (!drawn) return fail(drawn.error());
    const QImage& image = *drawn;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) return fail("PNG 编码失败");
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void install_icon_cache() {
    if (icons::IconCache::global()) return;
    // Lives as long as the process (the program ends with _exit): no worker
    // ever outlives the pool it runs on.
    static util::ThreadPool* pool = new util::ThreadPool(2, "tovra-icons");
    icons::IconCache::install_global(std::make_unique<icons::IconCache>(
        render_icon_png,
        []() -> Result<std::filesystem::path> {
            auto dir = config::data_dir();
            if (!dir) return fail(dir.error());
            return *dir / "icon-cache";
        },
        *pool));
}

}  // namespace tovra::panel
