/*
 * Holds the two built-in palettes and picks between them from the appearance setting and the
 * window's own darkness. Callers get palettes by value, so changing one, as the glass case does,
 * leaves the constants as they are. The colour conversions and the tint and badge lookups are pure
 * functions beside this.
 */
#include "launcher/theme.hpp"

#include <algorithm>
#include <cmath>

#include "config/store.hpp"

namespace tovra::theme {

namespace {
// Each cast keeps the low 8 bits: 0x0B63E5 becomes 11, 99, 229.
constexpr Rgba rgb(uint32_t hex, uint8_t a = 255) {
    return Rgba{uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), a};
}

// Values are positional, in the order Palette declares its fields, so a field added or moved there
// must change both palettes and entry() too.
constexpr Palette LIGHT{rgb(0xF6F6F8, 189), rgb(0xFCFCFD, 240), rgb(0xECECF0, 179), rgb(0x000000, 9),
                        rgb(0x1D1D1F),      rgb(0x6E6E73),      rgb(0x000000, 20),  rgb(0x0B63E5),
                        rgb(0xFFFFFF),      rgb(0xFFFFFF, 224), rgb(0x000000, 18),  rgb(0x3A3A3C),
                        rgb(0xFFFFFF, 153), rgb(0xFFFFFF),      rgb(0x0B63E5),      rgb(0xB3261E),
                        false};
constexpr Palette DARK{rgb(0x262629, 199), rgb(0x1E1E20, 242), rgb(0x2C2C30, 179), rgb(0xFFFFFF, 13),
                       rgb(0xF5F5F7),      rgb(0xA1A1A6),      rgb(0xFFFFFF, 26),  rgb(0x0A5FD6),
                       rgb(0xFFFFFF),      rgb(0xFFFFFF, 217), rgb(0xFFFFFF, 31),  rgb(0xE5E5EA),
                       rgb(0xFFFFFF, 18),  rgb(0x3A3A3E),      rgb(0x3B8BFF),      rgb(0xFF6B5E),
                       true};
}  // namespace

Rgba Rgba::with_alpha_factor(float f) const {
    Rgba c = *this;
    // Rounds, then clamps before narrowing: 189 at 0.5 gives 95, and 200 at 2 stays at 255 instead
    // of wrapping.
    c.a = static_cast<uint8_t>(std::clamp(std::lround(a * f), 0L, 255L));
    return c;
}

Hsla to_hsla(Rgba c) {
    float r = c.r / 255.f, g = c.g / 255.f, b = c.b / 255.f;
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    Hsla out;
    out.a = c.a / 255.f;
    out.l = (mx + mn) / 2;
    // Greys leave here with hue and saturation 0; going on would divide by d = 0.
    if (mx == mn) return out;
    float d = mx - mn;
    out.s = out.l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    float h;
    // Adding 6 keeps a red hue from going negative: (255, 0, 128) gives about 5.5, so h is about
    // 0.92 of a turn.
    if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    out.h = h / 6;
    return out;
}

const Rgba& Palette::entry(size_t i) const {
    const Rgba* all[] = {&background, &surface, &sidebar, &card,        &text,  &text_secondary,
                         &separator,  &selection, &on_selection, &on_selection_secondary, &hover, &chip_text,
                         &field,      &control, &accent, &danger};
    // Numbers above 15 give the last entry, danger. The reference points into this palette and
    // lives no longer than it.
    return *all[std::min<size_t>(i, 15)];
}

Palette palette_for(config::Appearance setting, bool window_dark, bool glass) {
    bool dark = setting == config::Appearance::Dark || (setting == config::Appearance::System && window_dark);
    Palette p = dark ? DARK : LIGHT;
    // Replaces the alpha outright: 199 becomes 153 in dark, 189 becomes 128 in light.
    if (glass) p.background.a = dark ? 153 : 128;
    return p;
}

Palette palette(bool window_dark) { return palette_for(config::current()->appearance, window_dark, false); }

Rgba tint_color(Tint t) { return rgb(tint_rgb(t)); }

std::pair<Rgba, Rgba> badge_colors(uint8_t kind, bool is_dark) {
    struct Row {
        Rgba lb, lt, db, dt;
    };
    // Each row is light background, light text, dark background, dark text.
    static constexpr Row ROWS[] = {
        {rgb(0x000000, 15), rgb(0x48484A), rgb(0xFFFFFF, 26), rgb(0xD1D1D6)},
        {rgb(0xFFE7C7), rgb(0x8A3B00), rgb(0x8A3B00, 89), rgb(0xFFC58A)},
        {rgb(0xDCEAFF), rgb(0x0A4FB8), rgb(0x0A4FB8, 89), rgb(0x9CC4FF)},
        {rgb(0xDCF2E1), rgb(0x1C6B30), rgb(0x1C6B30, 89), rgb(0x9BE0AB)},
        {rgb(0x0B63E5, 31), rgb(0x0A4FB8), rgb(0x3B8BFF, 51), rgb(0x9CC4FF)},
    };
    const Row& r = ROWS[std::min<uint8_t>(kind, 4)];
    return is_dark ? std::make_pair(r.db, r.dt) : std::make_pair(r.lb, r.lt);
}

}  // namespace tovra::theme
