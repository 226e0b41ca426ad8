#pragma once
// Byte-level text encodings: percent encoding of URLs and query values, and
// hexadecimal digits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovra::util {

// The UTF-8 bytes of the text with the ASCII letters, the digits, "-", ".",
// "_", "~" and the bytes in `also_keep` copied unchanged and every other byte
// written as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

enum class PercentDecoding : uint8_t {
    // Every "%" starts two hexadecimal digits (either case); anything else
    // makes the text undecodable.
    Strict,
    // A URL query's value: "+" is a space; "%" and two hexadecimal digits, or
    // "%+" and one, is that byte; any other "%" stands for itself. Never fails.
    QueryValue,
};

// The bytes the text denotes (not checked for UTF-8); none when a Strict text
// holds a malformed escape.
std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how = PercentDecoding::Strict);

// 0-15 for a hexadecimal digit of either case, else -1.
int hex_digit_value(char c);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// The text as the inside of a JSON string: quote, backslash and the control
// characters escaped (\b \f \n \r \t, others as \u00xx); every other byte as is.
std::string json_escape(std::string_view text);

}  // namespace tovra::util
