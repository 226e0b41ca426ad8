#pragma once
// Changes of the X11 clipboard, counted from the XFixes selection-owner
// events: every copy by any client makes a new owner (or a new ownership
// time), so the count moves once per copy.

#include <cstdint>
#include <optional>

namespace tovra::platform::linux_desktop {

// The number of CLIPBOARD ownership changes seen since the first call; none
// when no X display can be opened or the server lacks XFixes.
std::optional<int64_t> x11_clipboard_changes();

}  // namespace tovra::platform::linux_desktop
