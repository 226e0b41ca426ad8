/*
 * Reads a colour written in hex, rgb() or hsl() form into an Rgba of doubles, and writes an Rgba
 * out in six text notations. On the way in, parse trims and lower-cases the text, then either
 * decodes hex digits or splits the arguments and scales them to fractions of 1, with hsl going
 * through hsl_to_rgb. A malformed or out-of-range piece gives nullopt, not a corrected colour. On
 * the way out, formats derives every notation from the same Rgba, some from rounded bytes and some
 * from the unrounded components. The functions share no mutable state, so they can be called in
 * any order.
 */
#include "providers/color/color.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "util/encoding.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::color {

namespace {

// A finite number in plain decimal syntax: optional sign, digits with an
// optional fraction (".5" and "5." included), optional exponent. No "inf",
// "nan" or hexadecimal floats.
std::optional<double> parse_number(std::string_view s) {
    // This first pass only checks the syntax and counts digits; the conversion further down runs
    // once the whole text has matched.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    }
    // A lone sign or point stops here, which also guarantees that body is not empty when front()
    // is read below.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::string_view body = s;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars wants a digit before the point.
    std::string buf;
    if (body.front() == '.') buf = "0";
    buf.append(body);
    double value = 0;
    auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a number we accept.
        bool tiny = buf.find_first_of("eE") != std::string::npos &&
                    buf[buf.find_first_of("eE") + 1] == '-';
        if (!tiny) return std::nullopt;
        value = 0;
    } else if (ec != std::errc() || end != buf.data() + buf.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// The number before a trailing percent sign divided by 100, else the number divided by `plain_div`.
std::optional<double> fraction(std::string_view piece, double plain_div) {
    double value;
    if (!piece.empty() && piece.back() == '%') {
        auto n = parse_number(piece.substr(0, piece.size() - 1));
        if (!n) return std::nullopt;
        value = *n / 100.0;
    } else {
        auto n = parse_number(piece);
        if (!n) return std::nullopt;
        value = *n / plain_div;
    }
    // Out-of-range values are refused, not clamped: "300" with a divisor of 255 gives about 1.18
    // and yields nullopt.
    if (!(value >= 0.0 && value <= 1.0)) return std::nullopt;
    return value;
}

std::optional<Rgba> parse_hex(std::string_view digits) {
    std::vector<int> v;
    for (char c : digits) {
        int d = util::hex_digit_value(c);  // the text is lower-cased already
        if (d < 0) return std::nullopt;
        v.push_back(d);
    }
    std::vector<int> bytes;
    if (v.size() == 3 || v.size() == 4) {
        // Multiplying by 17 doubles the digit, since d * 16 + d = d * 17: "f80" becomes 255, 136,
        // 0, the same as "ff8800".
        for (int d : v) bytes.push_back(d * 17);
    } else if (v.size() == 6 || v.size() == 8) {
        for (size_t i = 0; i < v.size(); i += 2) bytes.push_back(v[i] * 16 + v[i + 1]);
    } else {
        return std::nullopt;
    }
    // Three or four bytes are present by now, so the first three indexes are valid; without a
    // fourth the colour is opaque.
    Rgba c{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes.size() == 4 ? bytes[3] / 255.0 : 1.0};
    return c;
}

// Splits at commas, slashes and white space, dropping empty pieces.
std::vector<std::string> split_args(std::string_view args) {
    std::vector<std::string> pieces;
    std::string cur;
    size_t i = 0;
    while (i < args.size()) {
        size_t start = i;
        char32_t c = util::next_char(args, i);
        if (c == ',' || c == '/' || util::is_white_space(c)) {
            if (!cur.empty()) pieces.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is collected.
            cur.clear();
        } else {
            // Copies the whole encoded character, from start to where next_char left i, so
            // multi-byte characters stay intact.
            cur.append(args.substr(start, i - start));
        }
    }
    if (!cur.empty()) pieces.push_back(std::move(cur));
    return pieces;
}

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3; NaN and infinities
// become 0.
double round_half_away(double x) { return std::isfinite(x) ? std::round(x) : 0.0; }

// A fixed-decimal text; a negative zero is written without its sign.
std::string fixed(double x, int decimals) {
    if (!std::isfinite(x)) x = 0;
    std::string s = fmt::format("{:.{}f}", x, decimals);
    // For example -0.004 at two decimals formats as "-0.00" and is returned as "0.00", while
    // "-0.01" keeps its sign.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string whole(double x) {
    double r = round_half_away(x);
    if (r == 0) r = 0;  // no "-0"
    return fmt::format("{:.0f}", r);
}

// Non-finite input gives 0, and that includes positive infinity, which does not become 1.
double clamp01(double c) {
    if (!std::isfinite(c) || c < 0) return 0;
    return c > 1 ? 1 : c;
}

// Undoes the sRGB transfer curve. Negative input takes the linear branch, so pow never receives a
// negative base here.
double linearise(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

// Rounds to the nearest byte, so 0.5 becomes 127.5 and then 128.
uint8_t channel_byte(double c) {
    double v = std::round(clamp01(c) * 255.0);
    return static_cast<uint8_t>(std::min(v, 255.0));
}

std::array<uint8_t, 4> channel_bytes(const Rgba& c) {
    return {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), channel_byte(c.a)};
}

// Tests the rounded byte, not the double: an alpha of 0.999 rounds to 255 and counts as opaque.
// hex_string and formats apply the same threshold, so they agree on when alpha is written.
bool is_translucent(const Rgba& c) { return channel_byte(c.a) < 255; }

std::optional<double> channel(std::string_view piece, double max) { return fraction(piece, max); }

// Takes the hue in degrees, of any size or sign, and s and l as fractions. The hue picks one of
// six 60-degree sectors; c is the spread between the largest and smallest channel, x the middle
// channel and m the offset added to all three. For (210, 1, 0.5), c = 1, m = 0, h / 60 = 3.5, x =
// 0.5 and sector 3 gives (0, 0.5, 1).
std::tuple<double, double, double> hsl_to_rgb(double h, double s, double l) {
    h = std::fmod(h, 360.0);
    // fmod keeps the sign of its first argument, so -30 stays -30 and is shifted to 330.
    if (h < 0) h += 360.0;
    if (!std::isfinite(h)) h = 0;
    double c = (1 - std::abs(2 * l - 1)) * s;
    double m = l - c / 2;
    double x = c * (1 - std::abs(std::fmod(h / 60.0, 2.0) - 1));
    // A tiny negative hue plus 360 can round to exactly 360, which would be sector 6; the clamp
    // keeps it in the last sector.
    int k = std::clamp(static_cast<int>(std::floor(h / 60.0)), 0, 5);
    double r = 0, g = 0, b = 0;
    switch (k) {
        case 0: r = c, g = x, b = 0; break;
        case 1: r = x, g = c, b = 0; break;
        case 2: r = 0, g = c, b = x; break;
        case 3: r = 0, g = x, b = c; break;
        case 4: r = x, g = 0, b = c; break;
        default: r = c, g = 0, b = x; break;
    }
    return {r + m, g + m, b + m};
}

std::string trim_zeros(std::string_view number) {
    std::string s(number);
    // Without a point the zeros are significant: "100" must stay as it is, while "0.50" becomes
    // "0.5" and "1.00" becomes "1".
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::optional<Rgba> parse(std::string_view input) {
    std::string text = util::to_lower(util::trim(input));
    if (text.empty()) return std::nullopt;
    if (text.front() == '#') return parse_hex(std::string_view(text).substr(1));
    if (text.back() != ')') return std::nullopt;
    std::string_view t(text);
    size_t open = t.find('(');
    if (open == std::string_view::npos || open == t.size() - 1) return std::nullopt;
    std::string name = util::trim_copy(t.substr(0, open));
    // The length leaves out the closing bracket. Commas, spaces and slashes separate alike, so
    // "rgb(255 0 0 / 50%)" yields four pieces, the last being alpha.
    auto pieces = split_args(t.substr(open + 1, t.size() - open - 2));
    if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;

    double alpha = 1;
    if (pieces.size() == 4) {
        auto a = fraction(pieces[3], 1.0);
        if (!a) return std::nullopt;
        alpha = *a;
    }
    if (name == "rgb" || name == "rgba") {
        auto r = channel(pieces[0], 255), g = channel(pieces[1], 255), b = channel(pieces[2], 255);
        if (!r || !g || !b) return std::nullopt;
        return Rgba{*r, *g, *b, alpha};
    }
    if (name == "hsl" || name == "hsla") {
        // The hue is a plain number of degrees with an optional "deg" and is not range-checked,
        // because hsl_to_rgb wraps it.
        std::string_view hue = pieces[0];
        while (hue.ends_with("deg")) hue.remove_suffix(3);
        auto h = parse_number(hue);
        auto s = channel(pieces[1], 100), l = channel(pieces[2], 100);
        if (!h || !s || !l) return std::nullopt;
        auto [r, g, b] = hsl_to_rgb(*h, *s, *l);
        return Rgba{r, g, b, alpha};
    }
    return std::nullopt;
}

std::string hex_string(const Rgba& c) {
    auto [r, g, b, a] = channel_bytes(c);
    if (a < 255) return fmt::format("#{:02x}{:02x}{:02x}{:02x}", r, g, b, a);
    return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

std::array<ColorFormat, 6> formats(const Rgba& c) {
    auto [R, G, B, A] = channel_bytes(c);
    bool translucent = A < 255;
    std::string alpha = trim_zeros(fixed(c.a, 2));

    // HSL from the components as they are.
    double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    double light = (mx + mn) / 2, d = mx - mn;
    double hue = 0, sat = 0;
    // For greys d is 0, so hue and saturation stay 0 and the divisions by d are skipped.
    if (d != 0) {
        double denom = 1 - std::abs(2 * light - 1);
        sat = denom > 0 ? d / denom : 0;
        if (!std::isfinite(sat)) sat = 0;
        double sixths;
        // The largest channel selects the sector, reversing hsl_to_rgb: for (0, 0.5, 1) blue is
        // largest, so (0 - 0.5) / 1 + 4 = 3.5 sixths, or 210 degrees.
        if (mx == c.r) {
            sixths = std::fmod((c.g - c.b) / d, 6.0);
            // With red largest and blue above green the quotient is negative: (1, 0, 0.5) gives
            // -0.5, wrapped to 5.5 and so 330 degrees.
            if (sixths < 0) sixths += 6;
        } else if (mx == c.g) {
            sixths = (c.b - c.r) / d + 2;
        } else {
            sixths = (c.r - c.g) / d + 4;
        }
        hue = sixths * 60;
    }
    std::string H = whole(hue), S = whole(sat * 100), L = whole(light * 100);

    // OKLab (Ottosson 2020) from linear sRGB, then to polar form.
    double lr = linearise(c.r), lg = linearise(c.g), lb = linearise(c.b);
    double l = std::cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
    double m = std::cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
    double s = std::cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
    double ok_l = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    double ok_a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    double ok_b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    double ok_c = std::sqrt(ok_a * ok_a + ok_b * ok_b);
    double ok_h = 0;
    // Near grey, ok_a and ok_b are little more than rounding noise and their angle means nothing,
    // so the hue stays 0.
    if (ok_c >= 0.0001) {
        ok_h = std::fmod(std::atan2(ok_b, ok_a) * 180.0 / M_PI, 360.0);
        if (ok_h < 0) ok_h += 360;
    }
    std::string oklch = fmt::format("{} {} {}", trim_zeros(fixed(ok_l, 4)), trim_zeros(fixed(ok_c, 4)),
                                    trim_zeros(fixed(ok_h, 2)));

    // These texts clamp the doubles themselves and keep three decimals, so they don't go through
    // the byte rounding used for hex and rgb.
    std::string rf = fixed(clamp01(c.r), 3), gf = fixed(clamp01(c.g), 3), bf = fixed(clamp01(c.b), 3),
                af = fixed(clamp01(c.a), 3);

    // Alpha appears only when translucent, except in the NSColor text, which always carries it.
    // For (1, 0.5, 0) at alpha 0.5 the first two texts are "#ff800080" and "rgba(255, 128, 0,
    // 0.5)".
    return {
        ColorFormat{"hex", "HEX", hex_string(c)},
        ColorFormat{"rgb", "RGB",
                    translucent ? fmt::format("rgba({}, {}, {}, {})", R, G, B, alpha)
                                : fmt::format("rgb({}, {}, {})", R, G, B)},
        ColorFormat{"hsl", "HSL",
                    translucent ? fmt::format("hsla({}, {}%, {}%, {})", H, S, L, alpha)
                                : fmt::format("hsl({}, {}%, {}%)", H, S, L)},
        ColorFormat{"oklch", "OKLCH",
                    translucent ? fmt::format("oklch({} / {})", oklch, alpha) : fmt::format("oklch({})", oklch)},
        ColorFormat{"swiftui", "SwiftUI",
                    translucent ? fmt::format("Color(red: {}, green: {}, blue: {}, opacity: {})", rf, gf, bf, af)
                                : fmt::format("Color(red: {}, green: {}, blue: {})", rf, gf, bf)},
        ColorFormat{"nscolor", "NSColor",
                    fmt::format("NSColor(srgbRed: {}, green: {}, blue: {}, alpha: {})", rf, gf, bf, af)},
    };
}

}  // namespace tovra::providers::color
