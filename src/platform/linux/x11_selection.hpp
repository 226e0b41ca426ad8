#pragma once
// This process as the owner of the X11 CLIPBOARD for one text: it offers the
// text (UTF8_STRING, STRING, TEXT, text/plain) and, for copies that must not
// be recorded, the marker target x-kde-passwordManagerHint ("secret") that
// clipboard managers skip. A thread serves requests until another client
// takes the clipboard. Only for a process that keeps running (the app): the
// content goes away with the process.

#include <string>

namespace tovra::platform::linux_desktop {

// False when there is no X display or the clipboard couldn't be taken.
bool x11_own_clipboard_text(std::string text, bool secret_hint);

// Texts up to this size go out in one property (no INCR transfer).
inline constexpr size_t X11_OWN_TEXT_LIMIT = 128 * 1024;

}  // namespace tovra::platform::linux_desktop
