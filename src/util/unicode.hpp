#pragma once
// UTF-8 and Unicode helpers. A "character" is a Unicode scalar value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::util {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Replaces every ill-formed sequence by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Decodes UTF-8 (ill-formed bytes decode as U+FFFD, one per byte).
std::vector<char32_t> decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(const std::u32string& cps);
std::string encode_utf8(const std::vector<char32_t>& cps);

// Decodes the character at byte offset i; advances i past it.
char32_t next_char(std::string_view s, size_t& i);
// Number of characters.
size_t char_count(std::string_view s);
// True when i is 0, s.size() or the first byte of a character.
bool is_char_boundary(std::string_view s, size_t i);

// Unicode properties (ICU).
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // general categories Nd, Nl, No

// Removes White_Space characters at both ends.
std::string_view trim(std::string_view s);
std::string trim_copy(std::string_view s);
// The runs of non-White_Space characters, in order.
std::vector<std::string> split_white_space(std::string_view s);
// Full Unicode lower-case mapping with the root locale (final sigma included).
std::string to_lower(std::string_view s);
// Full Unicode upper-case mapping with the root locale (ß becomes SS).
std::string to_upper(std::string_view s);
// ASCII-only lower and upper case.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The text as a quoted string: double quotes, backslash escapes for
// quotation mark, backslash, \n, \r, \t and other control characters as \u{..}.
std::string debug_quote(std::string_view s);
// The text for one line of a message or trace: control characters (C0, DEL,
// C1) written as \n, \r, \t or \u{..}, invalid UTF-8 as U+FFFD; the rest as is.
std::string escape_controls(std::string_view s);

}  // namespace tovra::util
