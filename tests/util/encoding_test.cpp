/*
 * Checks percent encoding and decoding, hex digits and text, and JSON escaping, mostly through
 * tables of input and expected output. The functions work on bytes, so the tables include zero
 * bytes, 0xff and multi-byte UTF-8. Encoding and strict decoding are also run against each other
 * to show that they are inverses.
 */
#include "util/encoding.hpp"

#include <gtest/gtest.h>

namespace u = tovra::util;

TEST(PercentEncode, KeepsUnreservedBytesAndTheExtraOnes) {
    struct Case {
        std::string_view text;
        // Bytes left unescaped besides the unreserved ones: with "/" a path keeps its separators,
        // without it they become %2F.
        const char* keep;
        const char* encoded;
    } cases[] = {
        {"", "", ""},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b+&=é", "", "a%20b%2B%26%3D%C3%A9"},
        {"/a b/ç%.txt", "", "%2Fa%20b%2F%C3%A7%25.txt"},
        {"/a b/ç%.txt", "/", "/a%20b/%C3%A7%25.txt"},
        {"100%\n\x7f", "%", "100%%0A%7F"},
        {std::string_view("\0\xff", 2), "", "%00%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::percent_encode(c.text, c.keep), c.encoded) << c.text;
}

TEST(PercentDecode, StrictAndQueryValueForms) {
    using D = u::PercentDecoding;
    // Strict gives no value for a broken escape and leaves "+" alone. QueryValue keeps a broken
    // escape as text and turns "+" into a space. It also takes a sign as part of an escape, so
    // "%+5x" gives byte 5 and then "x", while "%+z" is no number and gives "% z".
    struct Case {
        const char* text;
        D how;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", D::Strict, ""},
        {"a%20b%2fc%2F", D::Strict, "a b/c/"},
        {"%e4%bd%a0", D::Strict, "你"},
        {"a+b", D::Strict, "a+b"},
        {"%zz", D::Strict, std::nullopt},
        {"abc%4", D::Strict, std::nullopt},
        {"abc%", D::Strict, std::nullopt},
        {"%+5", D::Strict, std::nullopt},
        {"a+b%2B", D::QueryValue, "a b+"},
        {"100%", D::QueryValue, "100%"},
        {"%zz", D::QueryValue, "%zz"},
        {"%4", D::QueryValue, "%4"},
        {"%+5x", D::QueryValue, "\x05x"},
        {"%+z", D::QueryValue, "% z"},
        {"%e4%bd%a0", D::QueryValue, "你"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::percent_decode(c.text, c.how), c.decoded) << c.text;
    // Whatever is encoded decodes back to the same bytes.
    const std::string bytes = std::string("a b\0/%é\xff", 9);
    EXPECT_EQ(u::percent_decode(u::percent_encode(bytes)), bytes);
    EXPECT_EQ(u::percent_decode(u::percent_encode(bytes, "/%")), std::nullopt);  // a kept "%" is no escape
}

TEST(Hex, DigitsAndLowerCaseText) {
    // '/' comes just before '0' in ASCII and 'g' just after 'f', so these two catch ranges that
    // are off by one.
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {' ', -1}};
    for (auto [c, v] : digits) EXPECT_EQ(u::hex_digit_value(c), v) << c;
    EXPECT_EQ(u::hex_lower(std::string_view("")), "");
    EXPECT_EQ(u::hex_lower(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(u::hex_lower(std::span<const uint8_t>(bytes)), "deadbeef");
}

TEST(JsonEscape, QuotesBackslashesAndControlCharacters) {
    // Only control characters below 0x20 need escaping in JSON, so 0x7f and UTF-8 text pass
    // through unchanged.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain 中文", "plain 中文"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string_view("\x00\x1f\x7f", 3), "\\u0000\\u001f\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::json_escape(c.in), c.out) << c.in;
}
