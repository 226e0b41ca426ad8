#pragma once
// Reading the text the user has selected in another application when the
// translate scope opens.

#include <mutex>
#include <optional>
#include <string>

#include "platform/pasteboard.hpp"

namespace tovra::models::selection {

// Stores the selection, trimmed, in the slot (none when nothing or only white
// space is selected), replacing what it held. On this desktop the selection
// is the X11 PRIMARY selection, which the application that owns it answers
// itself; so no key press is needed to copy it, and the clipboard is never
// touched. Never fails.
void grab_selection(std::mutex& mutex, std::optional<std::string>& slot, bool panel_was_hidden,
                    platform::Pasteboard& pasteboard = platform::pasteboard());

}  // namespace tovra::models::selection
