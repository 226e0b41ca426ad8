#pragma once
// What the settings and welcome windows ask of the desktop over D-Bus: the
// light or dark preference (the desktop portal's color-scheme, else the
// lightness of the palette Qt started with) and showing a folder in the file
// manager (FileManager1, else opening it through the platform's workspace).

#include <string>

#include "util/error.hpp"

namespace tovra::settings {

// True when the desktop prefers a dark appearance.
bool desktop_prefers_dark();
// The portal's answer: 1 dark, 2 light, 0 no preference; -1 when there is no portal.
int portal_color_scheme();
Status reveal_in_file_manager(const std::string& path);

}  // namespace tovra::settings
