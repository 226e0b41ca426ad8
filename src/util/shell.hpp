#pragma once
// Texts shown as shell words.

#include <string>
#include <string_view>

namespace tovra::util {

// The text as one POSIX shell word, for display: unchanged when it is not
// empty and made only of ASCII letters, digits and "-_./:@=+,%~"; otherwise
// between single quotes, each single quote inside written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace tovra::util
