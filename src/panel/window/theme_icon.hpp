#pragma once
// An icon theme's file for an icon name, found off the application's thread
// the way Qt's icon loader finds it (the freedesktop icon theme lookup: the
// theme's index, its parents, hicolor last, gtk-update-icon-cache's index
// when it is current), and drawn into the image Qt's theme icon gives.
// Qt's loader itself keeps state of the application's thread.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovra::panel::theme_icon {

// What the lookup and the drawing take from Qt's icon settings.
struct Settings {
    QString theme;                // QIcon::themeName()
    QString fallback_theme;       // QIcon::fallbackThemeName()
    QStringList search_paths;     // QIcon::themeSearchPaths()
    QImage::Format opaque_format = QImage::Format_RGB32;               // of a pixmap from an opaque image
    QImage::Format alpha_format = QImage::Format_ARGB32_Premultiplied;  // of one with translucent pixels
};

// Application's thread only.
Settings current_settings();

struct Entry {
    enum class Type { Fixed, Scalable, Threshold };
    QString file;
    bool svg = false;
    Type type = Type::Threshold;
    int size = 0, min_size = 0, max_size = 0, threshold = 2, scale = 1;
};

// The theme's files for exactly `name`, in the loader's order: each folder
// of the first theme in the chain that has one, PNGs (later ones first)
// before SVGs. Any thread; themes read once per settings.
std::vector<Entry> find(const Settings& settings, const QString& name);

// The sizes the loader's icon reports for these entries (QIcon::availableSizes).
QList<QSize> sizes(const std::vector<Entry>& entries);

// The entry drawn for a `side` by `side` pixmap: the first whose folder
// matches the size, else the nearest.
const Entry* entry_for_size(const std::vector<Entry>& entries, int side);

// The entry's picture at `side` as the loader's icon gives its pixmap: a
// PNG as it is or scaled down to fit, an SVG drawn to fit. None when the
// file cannot be read. Any thread.
std::optional<QImage> draw(const Settings& settings, const Entry& entry, int side);

}  // namespace tovra::panel::theme_icon
