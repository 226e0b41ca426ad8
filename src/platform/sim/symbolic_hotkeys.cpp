/*
 * Answers each read with a copy of the preferences last set, or empty ones after reset(). The path
 * is always rebuilt from the requested home, so a path passed to set() never shows up.
 */
#include "platform/sim/symbolic_hotkeys.hpp"

namespace tovra::platform::sim {

void SimSymbolicHotkeys::set(SymbolicHotkeyPrefs prefs) {
    std::lock_guard lock(mutex_);
    prefs_ = std::move(prefs);
}

void SimSymbolicHotkeys::reset() {
    std::lock_guard lock(mutex_);
    prefs_.reset();
}

SymbolicHotkeyPrefs SimSymbolicHotkeys::read(const std::filesystem::path& home) {
    std::lock_guard lock(mutex_);
    SymbolicHotkeyPrefs out = prefs_.value_or(SymbolicHotkeyPrefs{});
    out.path = home / "Library/Preferences/com.apple.symbolichotkeys.plist";
    return out;
}

SimSymbolicHotkeys& symbolic_hotkeys() {
    static SimSymbolicHotkeys reader;
    return reader;
}

}  // namespace tovra::platform::sim
