/*
 * Checks the colour code in both directions: text is parsed into an Rgba of fractions, and an Rgba
 * is printed in six notations. Most format tests join the six values into one string, so a change
 * in a value, its order or its rounding shows up in a single comparison. The rest call the helpers
 * directly for limits that are hard to reach through text, such as alpha close to 1, hues close to
 * 360 and channels outside 0 to 1.
 */
#include "providers/color/color.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace c = tovra::providers::color;

namespace {

// Relies on formats() for the order, so the expected strings must list hex, rgb, hsl, oklch,
// SwiftUI and NSColor in that sequence.
std::string joined(const c::Rgba& rgba) {
    std::string out;
    for (const auto& f : c::formats(rgba)) {
        if (!out.empty()) out += "; ";
        out += f.value;
    }
    return out;
}

// Returns a marker for text that does not parse, so a failed parse appears as a readable mismatch
// instead of reading an empty result.
std::string formats_of(const std::string& text) {
    auto rgba = c::parse(text);
    if (!rgba) return "<not a colour>";
    return joined(*rgba);
}

}  // namespace

TEST(ColorFormats, WorkedExamples) {
    EXPECT_EQ(formats_of("#f00"),
              "#ff0000; rgb(255, 0, 0); hsl(0, 100%, 50%); oklch(0.628 0.2577 29.23); "
              "Color(red: 1.000, green: 0.000, blue: 0.000); "
              "NSColor(srgbRed: 1.000, green: 0.000, blue: 0.000, alpha: 1.000)");
    // Alpha 0x80 is 128/255 = 0.50196. The CSS notations cut it to two decimals and trim the zero,
    // giving 0.5, while the Swift ones keep three and give 0.502.
    EXPECT_EQ(formats_of("#3B82F680"),
              "#3b82f680; rgba(59, 130, 246, 0.5); hsla(217, 91%, 60%, 0.5); oklch(0.6231 0.188 259.81 / 0.5); "
              "Color(red: 0.231, green: 0.510, blue: 0.965, opacity: 0.502); "
              "NSColor(srgbRed: 0.231, green: 0.510, blue: 0.965, alpha: 0.502)");
    // Worked through: chroma is (1 - |2 * 0.4 - 1|) * 0.5 = 0.4, so the channels run from 0.2 to
    // 0.6. Times 255 that is 51, 102 and 153, or 33, 66 and 99 in hex.
    EXPECT_EQ(formats_of("hsl(210deg 50% 40%)"),
              "#336699; rgb(51, 102, 153); hsl(210, 50%, 40%); oklch(0.4993 0.0987 250.43); "
              "Color(red: 0.200, green: 0.400, blue: 0.600); "
              "NSColor(srgbRed: 0.200, green: 0.400, blue: 0.600, alpha: 1.000)");
    // Alpha stays an exact 0.5 here, so the Swift forms print 0.500, unlike the 0.502 of a hex
    // alpha. The hex form rounds 127.5 up to 128, which is 80.
    EXPECT_EQ(formats_of("rgba(0, 0, 0, 50%)"),
              "#00000080; rgba(0, 0, 0, 0.5); hsla(0, 0%, 0%, 0.5); oklch(0 0 0 / 0.5); "
              "Color(red: 0.000, green: 0.000, blue: 0.000, opacity: 0.500); "
              "NSColor(srgbRed: 0.000, green: 0.000, blue: 0.000, alpha: 0.500)");
    EXPECT_EQ(formats_of("#ffffff"),
              "#ffffff; rgb(255, 255, 255); hsl(0, 0%, 100%); oklch(1 0 0); "
              "Color(red: 1.000, green: 1.000, blue: 1.000); "
              "NSColor(srgbRed: 1.000, green: 1.000, blue: 1.000, alpha: 1.000)");
}

TEST(ColorFormats, IdsAndLabelsInOrder) {
    auto f = c::formats(c::Rgba{});
    std::vector<std::string> ids, labels;
    for (const auto& x : f) ids.emplace_back(x.id), labels.emplace_back(x.label);
    EXPECT_EQ(ids, (std::vector<std::string>{"hex", "rgb", "hsl", "oklch", "swiftui", "nscolor"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"HEX", "RGB", "HSL", "OKLCH", "SwiftUI", "NSColor"}));
}

TEST(ColorParse, AcceptedTextsAndTheirColour) {
    struct Case { const char* text; const char* hex; };
    // Short hex doubles its digits, so #fff8 becomes ffffff88. Hues wrap: 480 is 120 (green) and
    // -120 is 240 (blue). In the exponent case .5e0% is 0.005, times 255 is 1.275, and the byte is
    // 01. An alpha of 1e-400 underflows to 0 and is accepted, and empty pieces between commas are
    // skipped.
    const Case cases[] = {
        {"#FFF", "#ffffff"},
        {"RGB(255, 0, 0)", "#ff0000"},
        {"HSL(120DEG, 100%, 50%)", "#00ff00"},
        {"  #f00\t", "#ff0000"},
        {"#ff000080", "#ff000080"},
        {"#fff8", "#ffffff88"},
        {"rgba(255, 0, 0)", "#ff0000"},
        {"rgb(255, 0, 0, 0.5)", "#ff000080"},
        {"rgb(255 0 0 / 50%)", "#ff000080"},
        {"rgb(255,0,0)", "#ff0000"},
        {"rgb( 255 , 0 , 0 )", "#ff0000"},
        {"rgb (255, 0, 0)", "#ff0000"},
        {"rgb(255,,0,,0)", "#ff0000"},
        {"rgb(100%, 0%, 0%)", "#ff0000"},
        {"rgb(1e2%, .5e0%, 0.)", "#ff0100"},
        {"rgb(+255, -0, 0)", "#ff0000"},
        {"hsl(480, 100%, 50%)", "#00ff00"},
        {"hsl(-120, 100%, 50%)", "#0000ff"},
        {"hsl(120, 50, 50)", "#40bf40"},
        {"hsl(120, 50%, 50%)", "#40bf40"},
        {"hsla(120degdeg, 100%, 50%, 1)", "#00ff00"},
        {"rgb(0, 0, 0, 1e-400)", "#00000000"},
    };
    for (const auto& k : cases) {
        auto rgba = c::parse(k.text);
        ASSERT_TRUE(rgba) << k.text;
        EXPECT_EQ(c::hex_string(*rgba), k.hex) << k.text;
    }
}

TEST(ColorParse, RejectedTexts) {
    // Channels and alpha beyond their range are refused, not clamped: 256, 101% and 1.5 all fail.
    // A hue may be any finite number, but one that overflows to infinity, such as 1e999, fails.
    // Hex needs the # and 3, 4, 6 or 8 digits.
    const char* rejected[] = {
        "", "   ", "red", "white", "ff0000", "#", "#12", "#12345", "#1234567", "#fffffffff", "#ggg", "# fff",
        "#ff f", "rgb(256, 0, 0)", "rgb(-1, 0, 0)", "rgb(101%, 0, 0)", "rgba(0, 0, 0, 1.5)", "rgb(1, 2)",
        "rgb(1, 2, 3, 4, 5)", "rgb(1, 2, 3", "cmyk(0, 0, 0, 0)", "hsl(120turn, 100%, 50%)", "rgb()", "()",
        "rgb(inf, 0, 0)", "rgb(nan, 0, 0)", "rgb(0x10, 0, 0)", "hsl(1e999, 50%, 50%)", "hsl(inf, 50%, 50%)",
        "rgb(1e999%, 0, 0)", "rgb(., 0, 0)", "rgb(1e, 0, 0)", "rgb(5%%, 0, 0)", "rgb(1 2 3)x", "rgb(a, b, c)",
    };
    for (const char* t : rejected) EXPECT_FALSE(c::parse(t)) << t;
}

TEST(ColorParse, ChannelAndAlpha) {
    // The second argument is the full scale for a plain number, so 50 of 100 is 0.5. A percentage
    // ignores it and is divided by 100.
    EXPECT_EQ(c::channel("255", 255), 1.0);
    EXPECT_EQ(c::channel("100%", 255), 1.0);
    EXPECT_EQ(c::channel("1e2%", 255), 1.0);
    EXPECT_EQ(c::channel("50", 100), 0.5);
    EXPECT_EQ(c::channel("50%", 100), 0.5);
    EXPECT_FALSE(c::channel("101", 100));
    auto half = c::parse("#ff000080");
    ASSERT_TRUE(half);
    EXPECT_DOUBLE_EQ(half->a, 128.0 / 255.0);
    EXPECT_EQ(c::formats(*half)[1].value, "rgba(255, 0, 0, 0.5)");
}

TEST(ColorFormats, TrimZeros) {
    EXPECT_EQ(c::trim_zeros("0.50"), "0.5");
    EXPECT_EQ(c::trim_zeros("0.00"), "0");
    EXPECT_EQ(c::trim_zeros("12.3400"), "12.34");
    // Without a decimal point the zeros are part of the number; trimming them would turn 120 into
    // 12.
    EXPECT_EQ(c::trim_zeros("120"), "120");
    EXPECT_EQ(c::trim_zeros("100"), "100");
}

TEST(ColorFormats, AlphaThresholds) {
    // From 0.999 up a colour counts as opaque, and the alpha is left out of every notation but
    // NSColor, which prints it in any case.
    c::Rgba almost{1, 0, 0, 0.999};
    EXPECT_FALSE(c::is_translucent(almost));
    EXPECT_EQ(joined(almost),
              "#ff0000; rgb(255, 0, 0); hsl(0, 100%, 50%); oklch(0.628 0.2577 29.23); "
              "Color(red: 1.000, green: 0.000, blue: 0.000); "
              "NSColor(srgbRed: 1.000, green: 0.000, blue: 0.000, alpha: 0.999)");
    // Just under the limit, 0.998 * 255 = 254.49 gives the byte fe. With two decimals the same
    // alpha rounds to 1.00 and is trimmed to 1, so rgba() may carry an alpha that reads as opaque.
    c::Rgba nearly{1, 0, 0, 0.998};
    EXPECT_TRUE(c::is_translucent(nearly));
    auto f = c::formats(nearly);
    EXPECT_EQ(f[0].value, "#ff0000fe");
    EXPECT_EQ(f[1].value, "rgba(255, 0, 0, 1)");
    EXPECT_EQ(f[4].value, "Color(red: 1.000, green: 0.000, blue: 0.000, opacity: 0.998)");
}

TEST(ColorFormats, HueAndGreys) {
    // Hue just below 360 rounds up to 360.
    c::Rgba reddish{1, 0, 0.0025, 1};
    EXPECT_EQ(c::formats(reddish)[2].value, "hsl(360, 100%, 50%)");
    // A grey has no hue. The OKLCH arithmetic can leave a tiny chroma behind, whose hue would be
    // noise, so both have to print as plain 0.
    c::Rgba grey{0.5, 0.5, 0.5, 1};
    auto f = c::formats(grey);
    EXPECT_EQ(f[2].value, "hsl(0, 0%, 50%)");
    EXPECT_TRUE(f[3].value.ends_with(" 0 0)")) << f[3].value;
}

TEST(ColorFormats, PickedValuesOutsideTheRangeStayFinite) {
    // A wide-gamut pick converted to sRGB can leave 0-1; nothing non-finite is printed.
    c::Rgba wide{1.2, -0.1, 1.05, 1.0};
    for (const auto& f : c::formats(wide)) {
        EXPECT_EQ(f.value.find("nan"), std::string::npos) << f.value;
        EXPECT_EQ(f.value.find("inf"), std::string::npos) << f.value;
    }
    // Bytes are clamped: 1.2 and 1.05 become ff, and -0.1 becomes 00.
    EXPECT_EQ(c::formats(wide)[0].value, "#ff00ff");
    c::Rgba bright{1.5, 1.5, 0.9, 1.0};  // lightness above 1: no saturation from a negative denominator
    // Lightness is (1.5 + 0.9) / 2 = 1.2 and is printed unclamped as 120%. The saturation
    // denominator 1 - |2 * 1.2 - 1| is -0.4, which gives 0% here.
    EXPECT_EQ(c::formats(bright)[2].value, "hsl(60, 0%, 120%)");
    // Converting NaN to an integer is undefined in C++, and comparisons with it are false, so an
    // ordinary clamp lets it through; channel_byte has to settle on 0 itself.
    c::Rgba nan{std::nan(""), 0, 0, 1};
    EXPECT_EQ(c::channel_byte(nan.r), 0);
}

TEST(ColorHsl, Sectors) {
    // 300 / 60 = 5 falls in the last sector, where red is full, green is 0 and blue is 1 - |5 mod
    // 2 - 1| = 1.
    auto [r, g, b] = c::hsl_to_rgb(300, 1, 0.5);
    EXPECT_DOUBLE_EQ(r, 1);
    EXPECT_DOUBLE_EQ(g, 0);
    EXPECT_DOUBLE_EQ(b, 1);
    // 900 degrees is two full turns plus 180, so the result is cyan.
    auto [r2, g2, b2] = c::hsl_to_rgb(720 + 180, 1, 0.5);
    EXPECT_DOUBLE_EQ(r2, 0);
    EXPECT_DOUBLE_EQ(g2, 1);
    EXPECT_DOUBLE_EQ(b2, 1);
}
