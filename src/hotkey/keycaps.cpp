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

}  // namespace tovra::hotkey
