/*
 * Turns doubles into display text: the magnitude chooses fixed or scientific notation, and
 * trim_zeros then strips the padding that the precision left.
 */
#include "providers/calculator/format.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "providers/calculator/eval.hpp"

namespace tovra::providers::calculator {

std::string trim_zeros(std::string_view text) {
    std::string s(text);
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string format_number(double value, unsigned n) {
    if (!std::isfinite(value)) return CalcError{CalcError::Kind::OutOfRange, {}, {}}.message();
    if (value == 0) return "0";
    double a = std::fabs(value);
    if (a >= 1e-9 && a < 1e15) {
        // 1234.5 with n = 15 gets 14 - 3 = 11 decimals. Large values would give a negative count,
        // so 0 is the floor and whole digits are kept.
        long d = static_cast<long>(n) - 1 - static_cast<long>(std::floor(std::log10(a)));
        if (d < 0) d = 0;
        return trim_zeros(fmt::format("{:.{}f}", value, d));
    }
    int p = static_cast<int>(n) - 4 > 1 ? static_cast<int>(n) - 4 : 1;
    std::string sci = fmt::format("{:.{}e}", value, p);
    size_t e = sci.find('e');
    std::string mantissa = trim_zeros(sci.substr(0, e));
    // atoi drops the plus sign, so "1.50e+20" ends up as "1.5e20".
    int exponent = std::atoi(sci.c_str() + e + 1);
    return mantissa + "e" + std::to_string(exponent);
}

}  // namespace tovra::providers::calculator
