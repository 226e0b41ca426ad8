#pragma once
// Argument encodings of script commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::shared::query_text {

// On the UTF-8 bytes: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// A trailing " !" confirms a command in advance: with white space removed at
// the end, a text longer than one character that ends in "!" right after a
// white-space character gives the text before the "!" (trailing white space
// removed); anything else gives nothing.
std::optional<std::string> strip_bang(std::string_view query);

// When the text begins with the keyword (compared character by character
// after lower-casing both, the full Unicode mapping) followed by the end or by
// white space: the rest, trimmed. An empty keyword gives nothing.
std::optional<std::string> strip_keyword(std::string_view text, std::string_view keyword);

// One choice of a drop-down argument.
struct DropdownChoice {
    std::string title;
    std::string value;
    bool operator==(const DropdownChoice&) const = default;
};

// The value of the first choice whose title or value equals `text`, ASCII case ignored.
std::optional<std::string> find_choice(const std::vector<DropdownChoice>& choices, std::string_view text);

}  // namespace tovra::shared::query_text

namespace tovra::providers::scripts::args {
using shared::query_text::DropdownChoice;
using shared::query_text::find_choice;
using shared::query_text::percent_encode;
using shared::query_text::strip_bang;
using shared::query_text::strip_keyword;
}  // namespace tovra::providers::scripts::args
