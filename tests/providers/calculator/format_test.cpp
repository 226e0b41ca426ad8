#include "providers/calculator/format.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "util/lang.hpp"

namespace calc = tovra::providers::calculator;

TEST(Format, Numbers) {
    struct Case { double v; unsigned n; const char* text; };
    const Case cases[] = {
        {3, 15, "3"}, {0.1 + 0.2, 15, "0.3"}, {1.0 / 3, 15, "0.333333333333333"}, {2.0 / 3, 15, "0.666666666666667"},
        {123456789012345, 15, "123456789012345"}, {1e15, 15, "1e15"}, {1.5e20, 15, "1.5e20"},
        {-2.5e-12, 15, "-2.5e-12"}, {-0.5, 15, "-0.5"}, {0, 15, "0"}, {-0.0, 6, "0"}, {3.1068559611867, 6, "3.10686"},
        {1000000, 6, "1000000"}, {0.0001, 6, "0.0001"}, {0.0000000001, 6, "1e-10"}, {1e-9, 6, "0.000000001"},
        {123456.789, 6, "123457"}, {999999999999999, 15, "999999999999999"}, {1.23456789e-300, 15, "1.23456789e-300"},
        {2.0 / 3 * 1e30, 15, "6.66666666667e29"}, {0.12345, 4, "0.1235"}, {0.000123456, 4, "0.0001235"},
    };
    for (const auto& c : cases) EXPECT_EQ(calc::format_number(c.v, c.n), c.text) << c.v;
}

TEST(Format, NeverFormatsNonFinite) {
    tovra::config::with_ui_language(1, [] {
        EXPECT_EQ(calc::format_number(INFINITY, 6), "The result is out of range");
        EXPECT_EQ(calc::format_number(NAN, 15), "The result is out of range");
    });
}

TEST(Format, TrimZeros) {
    EXPECT_EQ(calc::trim_zeros("1.500"), "1.5");
    EXPECT_EQ(calc::trim_zeros("2.000"), "2");
    EXPECT_EQ(calc::trim_zeros("1000"), "1000");
    EXPECT_EQ(calc::trim_zeros("0.0"), "0");
}
