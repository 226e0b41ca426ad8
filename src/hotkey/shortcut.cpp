/*
 * Parses shortcut text into modifier bits plus a key code, and turns that value back into display
 * glyphs, canonical text and native event flags. The key side of each conversion goes through one
 * constant table, searched row by row. Parsing ignores case and accepts aliases, so the canonical
 * text can differ from the input: "Option-Space" comes back as "alt-space". There is no mutable
 * shared state and no required order of calls.
 */
#include "hotkey/shortcut.hpp"

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace tovra::hotkey {

namespace {

// Fills the rows as 26 letters, 10 digits, 25 punctuation and named keys and 20 function keys, 81
// in all, which must equal KEY_COUNT. Codes count up from 1 in that order, so A is 1, 0 is 27 and
// F1 is 62. Inserting a row shifts the codes and shortcut ids of the rows after it. Code 0, the
// default of ParsedShortcut, matches no row.
constexpr std::array<KeyRow, KEY_COUNT> make_table() {
    std::array<KeyRow, KEY_COUNT> t{};
    constexpr std::string_view letters_lo[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                               "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
    constexpr std::string_view letters_up[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                               "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    constexpr std::string_view letter_codes[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG",
                                                 "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN",
                                                 "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU",
                                                 "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
    // Parallel to the letter arrays, so the order must match theirs. Zero is a real value here,
    // the A key, and cannot serve as "no key".
    constexpr uint16_t letter_vk[] = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22, 0x26, 0x28, 0x25, 0x2E,
                                      0x2D, 0x1F, 0x23, 0x0C, 0x0F, 0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};
    constexpr std::string_view digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    constexpr std::string_view digit_codes[] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
    constexpr uint16_t digit_vk[] = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};
    size_t n = 0;
    uint32_t code = 1;
    for (size_t i = 0; i < 26; ++i)
        t[n++] = {letters_lo[i], letters_up[i], char32_t(U'a' + i), code++, letter_codes[i], letter_vk[i]};
    for (size_t i = 0; i < 10; ++i)
        t[n++] = {digits[i], digits[i], char32_t(U'0' + i), code++, digit_codes[i], digit_vk[i]};
    struct R { std::string_view p, d; char32_t c; std::string_view cn; uint16_t vk; };
    constexpr R rest[] = {
        {"-", "-", U'-', "Minus", 0x1B},          {"=", "=", U'=', "Equal", 0x18},
        {"[", "[", U'[', "BracketLeft", 0x21},    {"]", "]", U']', "BracketRight", 0x1E},
        {"\\", "\\", U'\\', "Backslash", 0x2A},   {";", ";", U';', "Semicolon", 0x29},
        {"'", "'", U'\'', "Quote", 0x27},         {",", ",", U',', "Comma", 0x2B},
        {".", ".", U'.', "Period", 0x2F},         {"/", "/", U'/', "Slash", 0x2C},
        {"`", "`", U'`', "Backquote", 0x32},      {"space", "Space", U' ', "Space", 0x31},
        {"enter", "↵", U'\r', "Enter", 0x24},     {"tab", "⇥", U'\t', "Tab", 0x30},
        {"escape", "⎋", U'\x1b', "Escape", 0x35}, {"backspace", "⌫", U'\b', "Backspace", 0x33},
        {"delete", "⌦", U'\uF728', "Delete", 0x75}, {"up", "↑", U'\uF700', "ArrowUp", 0x7E},
        {"down", "↓", U'\uF701', "ArrowDown", 0x7D}, {"left", "←", U'\uF702', "ArrowLeft", 0x7B},
        {"right", "→", U'\uF703', "ArrowRight", 0x7C}, {"home", "↖", U'\uF729', "Home", 0x73},
        {"end", "↘", U'\uF72B', "End", 0x77},     {"pageup", "⇞", U'\uF72C', "PageUp", 0x74},
        {"pagedown", "⇟", U'\uF72D', "PageDown", 0x79},
    };
    for (const R& r : rest) t[n++] = {r.p, r.d, r.c, code++, r.cn, r.vk};
    constexpr std::string_view fp[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10",
                                       "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20"};
    constexpr std::string_view fd[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
                                       "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"};
    constexpr uint16_t fvk[] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
    // The characters run on from 0xF704 for F1 to 0xF717 for F20. The display name doubles as the
    // code name.
    for (size_t i = 0; i < 20; ++i) t[n++] = {fp[i], fd[i], char32_t(0xF704 + i), code++, fd[i], fvk[i]};
    return t;
}

// Compares exactly, so the caller must pass lower case. Aliases share one bit, which lets the
// parser notice "cmd-command-k" as a repeat.
std::optional<uint32_t> modifier_bit(std::string_view name) {
    if (name == "cmd" || name == "command" || name == "meta" || name == "super") return MOD_CMD;
    if (name == "ctrl" || name == "control") return MOD_CTRL;
    if (name == "alt" || name == "opt" || name == "option") return MOD_ALT;
    if (name == "shift") return MOD_SHIFT;
    return std::nullopt;
}

}  // namespace

const std::array<KeyRow, KEY_COUNT> KEY_TABLE = make_table();

// Build values here so that id agrees with the other two fields: equality compares it and presses
// are matched by it. For cmd-shift-v the modifiers are 0x40 | 0x200 = 0x240 and the key is 22,
// giving 0x02400016. Keys stay far below 0x10000, so the halves do not overlap.
ParsedShortcut make_shortcut(uint32_t mods, uint32_t key) { return {mods, key, mods << 16 | key}; }

const KeyRow* row_by_name(std::string_view parse_name) {
    for (const KeyRow& r : KEY_TABLE)
        if (r.parse_name == parse_name) return &r;
    return nullptr;
}
const KeyRow* row_by_code(uint32_t code) {
    for (const KeyRow& r : KEY_TABLE)
        if (r.code == code) return &r;
    return nullptr;
}
// A value of 0 finds the A row; an unlisted one gives null.
const KeyRow* row_by_virtual_key(uint16_t vk) {
    for (const KeyRow& r : KEY_TABLE)
        if (r.virtual_key == vk) return &r;
    return nullptr;
}

// Splits off the key at the last dash, collects the modifiers in front of it, then looks the key
// up. The checks run in that order, so a bad modifier is reported before a bad key.
Result<ParsedShortcut> parse_shortcut(std::string_view text) {
    std::string t = util::to_lower(util::trim(text));
    if (t.empty()) return fail("快捷键为空");
    std::string_view all(t), key, mods;
    if (all == "-") {
        // A lone dash is read as the minus key, so the error it gets is the one about having no
        // modifier.
        key = "-";
    } else if (all.size() >= 2 && all.ends_with("--")) {
        // The last dash is the key and the one before it the separator: "cmd--" gives the key "-"
        // and the modifiers "cmd". Splitting at the last dash would leave an empty key.
        key = "-";
        mods = all.substr(0, all.size() - 2);
    } else if (size_t dash = all.rfind('-'); dash != std::string_view::npos) {
        // "cmd-shift-v" gives the key "v" and the modifiers "cmd-shift".
        key = all.substr(dash + 1);
        mods = all.substr(0, dash);
    } else {
        key = all;
    }
    uint32_t bits = 0;
    size_t pos = 0;
    while (pos <= mods.size() && !mods.empty()) {
        size_t dash = mods.find('-', pos);
        std::string_view piece = mods.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos);
        // Empty pieces are skipped, so "cmd--shift-v" reads like "cmd-shift-v".
        if (!piece.empty()) {
            auto bit = modifier_bit(piece);
            if (!bit) return fail(fmt::format("「{}」里的「{}」不是修饰键（可用 cmd、ctrl、alt、shift）", t, piece));
            if (bits & *bit) return fail(fmt::format("「{}」里重复写了修饰键「{}」", t, piece));
            bits |= *bit;
        }
        if (dash == std::string_view::npos) break;
        pos = dash + 1;
    }
    const KeyRow* row = row_by_name(key);
    if (!row) return fail(fmt::format("「{}」里的「{}」不是支持的按键", t, key));
    // Function keys may stand alone: "f5" is accepted, "a" is refused.
    if (bits == 0 && !is_function_key(row->code))
        return fail(fmt::format("「{}」没有修饰键，全局快捷键至少要带一个 cmd / ctrl / alt / shift", t));
    return make_shortcut(bits, row->code);
}

// For display only: cmd-shift-v becomes "⇧⌘V", which parse_shortcut does not read. A code outside
// the table prints as "Key" and its number.
std::string format_shortcut(const ParsedShortcut& s) {
    std::string out;
    if (s.mods & MOD_CTRL) out += "⌃";
    if (s.mods & MOD_ALT) out += "⌥";
    if (s.mods & MOD_SHIFT) out += "⇧";
    if (s.mods & MOD_CMD) out += "⌘";
    if (const KeyRow* r = row_by_code(s.key)) out += r->display_name;
    else out += fmt::format("Key{}", s.key);
    return out;
}

// Feeding the result of a parsed shortcut to parse_shortcut gives the same value back, the minus
// key included: cmd with "-" is written "cmd--".
std::string shortcut_text(const ParsedShortcut& s) {
    std::string out;
    if (s.mods & MOD_CTRL) out += "ctrl-";
    if (s.mods & MOD_ALT) out += "alt-";
    if (s.mods & MOD_CMD) out += "cmd-";
    if (s.mods & MOD_SHIFT) out += "shift-";
    if (const KeyRow* r = row_by_code(s.key)) out += r->parse_name;
    return out;
}

// Not the same set as modifier_bit: "fn", "platform" and "function" count here but have no bit, so
// parse_shortcut refuses them.
bool is_modifier_name(std::string_view name) {
    static constexpr std::string_view names[] = {"fn", "cmd", "alt", "ctrl", "super", "shift",
                                                 "option", "command", "control", "platform", "function"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Decides by the parse name, f followed by a number from 1 to 20, so it does not depend on the
// table's order. The letter key "f" fails the length test.
bool is_function_key(uint32_t key) {
    const KeyRow* r = row_by_code(key);
    if (!r || r->parse_name.size() < 2 || r->parse_name[0] != 'f') return false;
    std::string_view num = r->parse_name.substr(1);
    int v = 0;
    for (char c : num) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 20;
}

// The two bit layouts are unrelated, so each modifier is mapped separately; bits other than these
// four are dropped.
uint64_t event_flags(uint32_t mods) {
    uint64_t f = 0;
    if (mods & MOD_CTRL) f |= FLAG_CONTROL;
    if (mods & MOD_ALT) f |= FLAG_OPTION;
    if (mods & MOD_SHIFT) f |= FLAG_SHIFT;
    if (mods & MOD_CMD) f |= FLAG_COMMAND;
    return f;
}

// The reverse of event_flags. Other flags, FLAG_FUNCTION among them, are ignored: 0x120000 gives
// MOD_CMD | MOD_SHIFT, 0x240.
uint32_t mods_from_flags(uint64_t flags) {
    uint32_t m = 0;
    if (flags & FLAG_CONTROL) m |= MOD_CTRL;
    if (flags & FLAG_OPTION) m |= MOD_ALT;
    if (flags & FLAG_SHIFT) m |= MOD_SHIFT;
    if (flags & FLAG_COMMAND) m |= MOD_CMD;
    return m;
}

}  // namespace tovra::hotkey
