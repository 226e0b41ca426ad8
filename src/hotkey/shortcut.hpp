#pragma once
// Shortcut texts ("alt-space", "cmd-shift-v"): the grammar, the parsed value,
// the display text with modifier symbols, and the fixed key table. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tovra::hotkey {

// Modifier bits of ParsedShortcut::mods.
inline constexpr uint32_t MOD_ALT = 0x1;
inline constexpr uint32_t MOD_CTRL = 0x8;
inline constexpr uint32_t MOD_CMD = 0x40;
inline constexpr uint32_t MOD_SHIFT = 0x200;

// Event modifier flags of the native key events (used by the recorder and
// the system shortcut list) and of menu key equivalents.
inline constexpr uint64_t FLAG_SHIFT = 0x20000;
inline constexpr uint64_t FLAG_CONTROL = 0x40000;
inline constexpr uint64_t FLAG_OPTION = 0x80000;
inline constexpr uint64_t FLAG_COMMAND = 0x100000;
inline constexpr uint64_t FLAG_FUNCTION = 0x800000;

struct ParsedShortcut {
    uint32_t mods = 0;
    uint32_t key = 0;
    uint32_t id = 0;  // mods << 16 | key
    bool operator==(const ParsedShortcut&) const = default;
    auto operator<=>(const ParsedShortcut&) const = default;
};

ParsedShortcut make_shortcut(uint32_t mods, uint32_t key);

struct KeyRow {
    std::string_view parse_name;
    std::string_view display_name;
    char32_t character;      // menu key equivalent
    uint32_t code;           // ParsedShortcut::key
    std::string_view code_name;  // "KeyA", "Digit1", "Space", "ArrowUp", "F5" ...
    uint16_t virtual_key;    // the native virtual key code
};

inline constexpr size_t KEY_COUNT = 81;
extern const std::array<KeyRow, KEY_COUNT> KEY_TABLE;

const KeyRow* row_by_name(std::string_view parse_name);
const KeyRow* row_by_code(uint32_t code);
const KeyRow* row_by_virtual_key(uint16_t vk);

// The grammar; errors are the Chinese texts of the shortcut diagnostics.
Result<ParsedShortcut> parse_shortcut(std::string_view text);
// ⌃ ⌥ ⇧ ⌘ then the key's display name.
std::string format_shortcut(const ParsedShortcut& s);
// The canonical text: ctrl, alt, cmd, shift, then the key's parse name.
std::string shortcut_text(const ParsedShortcut& s);

bool is_modifier_name(std::string_view name);
bool is_function_key(uint32_t key);

// Modifier conversions to and from the native event flags.
uint64_t event_flags(uint32_t mods);
uint32_t mods_from_flags(uint64_t flags);

}  // namespace tovra::hotkey
