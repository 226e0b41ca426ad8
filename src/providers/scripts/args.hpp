#pragma once
// Argument encodings of script commands.

#include <string>
#include <string_view>

namespace tovra::providers::scripts::args {

// On the UTF-8 bytes: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace tovra::providers::scripts::args
