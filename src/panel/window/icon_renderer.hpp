#pragma once
// The system icon of a file, folder or application as a 128 by 128 PNG, for
// the icon cache. Applications are their ".desktop" entries: the entry's
// Icon= (a file path or a name in the icon theme) is drawn; any other path
// gets the icon Qt's file icon provider gives its type.

#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

class QImage;

namespace tovra::panel {

// May run on any thread: an entry whose Icon= is an image file's path is
// decoded and drawn on the caller's thread. Theme and file type icons are
// looked up on the application's thread (Qt's icon loader is not
// thread-safe); a theme icon's file is then found, decoded and drawn on the
// caller's (theme_icon), unless that lookup disagrees with the loader's, when
// the application's thread gives its pixmap. The PNG is encoded on the
// caller's. Needs a running QApplication.
Result<std::string> render_icon_png(const std::string& path);

// The image as PNG bytes (8-bit RGBA, or RGB without alpha), written with
// libpng: QImage's own writer loads every image format plugin of the
// system first (and keeps them and their libraries mapped) to ask whether
// one would rather write PNG. Any thread.
Result<std::string> encode_png(const QImage& image);

// The Icon= value of a desktop entry's [Desktop Entry] group (unlocalised), or empty.
std::string desktop_entry_icon(std::string_view file_text);

// Installs the process's icon cache (icon-cache in the data folder, rendered
// by render_icon_png on a pool of two threads) unless one is installed.
void install_icon_cache();

}  // namespace tovra::panel
