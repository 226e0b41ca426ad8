#pragma once
// Number texts of the calculator.

#include <string>
#include <string_view>

namespace tovra::providers::calculator {

// The value with n significant digits: fixed notation from 1e-9 up to 1e15,
// scientific notation outside ("1.5e20", "-2.5e-12"), trailing zeros
// trimmed, no thousands separators. A value that is not finite has no
// number text: it gives the out-of-range message instead.
std::string format_number(double value, unsigned significant);

// Removes trailing zeros, then a trailing point, from a text with a point.
std::string trim_zeros(std::string_view text);

}  // namespace tovra::providers::calculator
