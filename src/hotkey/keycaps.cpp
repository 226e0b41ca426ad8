#include "hotkey/keycaps.hpp"

#include <array>

namespace tovra::hotkey {

std::vector<std::string> keycaps(std::string_view display) {
    static constexpr std::array<std::string_view, 7> glyphs = {"⌘", "⇧", "⌥", "⌃", "↵", "⌫", "⇥"};
    std::vector<std::string> tokens;
    std::string rest;
    size_t i = 0;
    while (i < display.size()) {
        bool glyph = false;
        for (auto g : glyphs) {
            if (display.substr(i, g.size()) == g) {
                tokens.emplace_back(g);
                i += g.size();
                glyph = true;
                break;
            }
        }
        if (!glyph) rest += display[i++];
    }
    if (!rest.empty()) tokens.push_back(std::move(rest));
    return tokens;
}

namespace {

// Position in the Linux modifier order, or -1 for a key that is no modifier.
int modifier_rank(std::string_view token) {
    if (token == "⌘") return 0;  // Ctrl
    if (token == "⌥") return 1;  // Alt
    if (token == "⇧") return 2;  // Shift
    if (token == "⌃") return 3;  // Super
    return -1;
}

std::string linux_name(std::string_view token, KeyStyle style) {
    static constexpr std::array<std::string_view, 4> mods = {"Ctrl", "Alt", "Shift", "Super"};
    if (int r = modifier_rank(token); r >= 0) return std::string(mods[static_cast<size_t>(r)]);
    // Keys whose symbol no Linux keyboard prints: their label.
    if (token == "⎋") return "Esc";
    if (token == "↖") return "Home";
    if (token == "↘") return "End";
    if (token == "⇞") return "PgUp";
    if (token == "⇟") return "PgDn";
    if (style == KeyStyle::Text) {
        if (token == "↵") return "Enter";
        if (token == "⌫") return "Backspace";
        if (token == "⇥") return "Tab";
        if (token == "⌦") return "Delete";
        if (token == "↑") return "Up";
        if (token == "↓") return "Down";
        if (token == "←") return "Left";
        if (token == "→") return "Right";
    }
    return std::string(token);
}

}  // namespace

std::vector<std::string> linux_keycaps(const std::vector<std::string>& tokens, KeyStyle style) {
    std::vector<std::string> out;
    for (int rank = 0; rank < 4; ++rank)
        for (const auto& t : tokens)
            if (modifier_rank(t) == rank) {
                out.push_back(linux_name(t, style));
                break;  // a modifier is named once
            }
    for (const auto& t : tokens)
        if (modifier_rank(t) < 0) out.push_back(linux_name(t, style));
    return out;
}

std::string linux_key_text(std::string_view key_text, std::string_view sep, KeyStyle style) {
    std::string out;
    for (const auto& t : linux_keycaps(keycaps(key_text), style)) {
        if (!out.empty()) out += sep;
        out += t;
    }
    return out;
}

std::vector<std::string> shortcut_caps(const ParsedShortcut& s) {
    return linux_keycaps(keycaps(format_shortcut(s)), KeyStyle::Caps);
}

std::string shortcut_label(const ParsedShortcut& s) { return linux_key_text(format_shortcut(s)); }

}  // namespace tovra::hotkey
