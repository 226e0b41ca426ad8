#pragma once
// The system's symbolic hot key preferences (the `AppleSymbolicHotKeys`
// dictionary of <home>/Library/Preferences/com.apple.symbolichotkeys.plist):
// the shortcuts the desktop itself holds, which the shortcut recorder checks
// a new binding against. The reader gives the entries as they stand; what
// they mean (ids, defaults, key codes) is the hot-key module's business.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform {

struct SymbolicHotkey {
    std::string key;        // the dictionary key: "32", "+60", or anything else the file holds
    bool is_entry = false;  // the value is a dictionary
    bool enabled = false;   // its "enabled": true, or an unsigned integer other than 0
    // Its "value"."parameters" when that is an array: each item an unsigned
    // integer up to INT64_MAX, else none. None when missing or not an array.
    std::optional<std::vector<std::optional<int64_t>>> parameters;
    bool operator==(const SymbolicHotkey&) const = default;
};

struct SymbolicHotkeyPrefs {
    std::filesystem::path path;        // the file read
    std::optional<std::string> error;  // the file exists but could not be read (Chinese text)
    std::vector<SymbolicHotkey> hotkeys;  // in the file's order; empty without a file
};

class SymbolicHotkeyReader {
public:
    virtual ~SymbolicHotkeyReader() = default;
    virtual SymbolicHotkeyPrefs read(const std::filesystem::path& home) = 0;
};

// The process's reader: the preferences file (XML or binary property list)
// read with libplist; with TOVRA_PLATFORM=sim the simulated preferences.
SymbolicHotkeyReader& symbolic_hotkeys();

}  // namespace tovra::platform
