#pragma once
// Colour values: parsing typed colour texts and writing a colour in the six
// notations the colour provider lists. Pure functions, no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace tovra::providers::color {

// Gamma-encoded sRGB fractions and alpha (1 = opaque). `parse` only gives
// components within 0-1; a picked colour carries the system's values as they are.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Rgba&) const = default;
};

// One notation of a colour.
struct ColorFormat {
    std::string_view id;     // "hex", "rgb", "hsl", "oklch", "swiftui", "nscolor"
    std::string_view label;  // "HEX", "RGB", "HSL", "OKLCH", "SwiftUI", "NSColor"
    std::string value;
};

// The channel byte of a component: clamped to 0-1, times 255, rounded half
// away from zero. A value that is not finite counts as 0.
uint8_t channel_byte(double c);
// The four channel bytes R, G, B, A.
std::array<uint8_t, 4> channel_bytes(const Rgba& c);
// Alpha byte below 255.
bool is_translucent(const Rgba& c);

// A colour text (#rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba(), hsl()/hsla()),
// or nothing.
std::optional<Rgba> parse(std::string_view text);
// One argument piece as a fraction 0-1: "50%" is 0.5, "128" is 128 / max.
std::optional<double> channel(std::string_view piece, double max);
// Hue in degrees (any finite value), saturation and lightness 0-1.
std::tuple<double, double, double> hsl_to_rgb(double h, double s, double l);
// "0.50" -> "0.5", "0.00" -> "0", "12" -> "12".
std::string trim_zeros(std::string_view number);

std::string hex_string(const Rgba& c);
// The six notations, in the order HEX, RGB, HSL, OKLCH, SwiftUI, NSColor.
std::array<ColorFormat, 6> formats(const Rgba& c);

}  // namespace tovra::providers::color
