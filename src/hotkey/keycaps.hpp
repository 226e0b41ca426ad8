#pragma once
// Splitting a shortcut's display text into keycaps.

#include <string>
#include <string_view>
#include <vector>

namespace tovra::hotkey {

// Each of ⌘ ⇧ ⌥ ⌃ ↵ ⌫ ⇥ is a token of its own; the remaining characters form
// one token, the key name, in their order: "⌘," gives "⌘" and ",".
std::vector<std::string> keycaps(std::string_view display);

}  // namespace tovra::hotkey
