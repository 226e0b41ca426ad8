#pragma once
// The program's colours by role (light and dark), the tint and badge tables.

#include <array>
#include <cstdint>
#include <utility>

#include "config/config.hpp"
#include "shared/result.hpp"

namespace tovra::theme {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
    // The same colour with its alpha multiplied by f.
    Rgba with_alpha_factor(float f) const;
};

struct Hsla {
    float h = 0, s = 0, l = 0, a = 1;
};
Hsla to_hsla(Rgba c);

struct Palette {
    Rgba background, surface, sidebar, card, text, text_secondary, separator, selection, on_selection,
        on_selection_secondary, hover, chip_text, field, control, accent, danger;
    bool is_dark = false;
    bool operator==(const Palette&) const = default;
    // Entry by its number 0..15.
    const Rgba& entry(size_t i) const;
};

// The light or dark form for the appearance setting and whether the window's
// appearance is dark; `glass` lowers the body's alpha (no glass view on Linux).
Palette palette_for(config::Appearance setting, bool window_dark, bool glass = false);
// The same, reading the `appearance` setting of config::current.
Palette palette(bool window_dark);

Rgba tint_color(Tint t);
// Background and text colours of a badge kind (kinds above 4 take the accent row).
std::pair<Rgba, Rgba> badge_colors(uint8_t kind, bool is_dark);

}  // namespace tovra::theme
