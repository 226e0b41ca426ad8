#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/unicode.hpp"

namespace tovra::matcher::testing {

// The character prefixes of a text, each ending on a character boundary.
inline std::vector<std::string> prefixes(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        util::next_char(text, i);
        out.emplace_back(text.substr(0, i));
    }
    return out;
}

}  // namespace tovra::matcher::testing
