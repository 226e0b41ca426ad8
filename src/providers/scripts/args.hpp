#pragma once
// Argument encodings of script commands.

#include <optional>
#include <string>
#include <string_view>

namespace tovra::providers::scripts::args {

// On the UTF-8 bytes: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// A trailing " !" confirms a command in advance: with white space removed at
// the end, a text longer than one character that ends in "!" right after a
// white-space character gives the text before the "!" (trailing white space
// removed); anything else gives nothing.
std::optional<std::string> strip_bang(std::string_view query);

}  // namespace tovra::providers::scripts::args
