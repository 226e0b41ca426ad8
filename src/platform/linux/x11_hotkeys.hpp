#pragma once
// Global hot keys on X11: passive grabs on the root window, one per
// combination and per NumLock / CapsLock state.

#include <memory>

#include "platform/hotkeys.hpp"

namespace tovra::platform::linux_x11 {

// Opens its own connection to the display (DISPLAY); an error when none.
Result<std::unique_ptr<Hotkeys>> open_hotkeys(const char* display_name = nullptr);

}  // namespace tovra::platform::linux_x11
