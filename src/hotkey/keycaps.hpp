#pragma once
// Splitting a shortcut's display text into keycaps.

#include <string>
#include <string_view>
#include <vector>

namespace tovra::hotkey {

// Each of ⌘ ⇧ ⌥ ⌃ ↵ ⌫ ⇥ closes the token being built and is a token of its
// own; the other characters build tokens: "⌘," gives "⌘" and ",".
std::vector<std::string> keycaps(std::string_view display);

}  // namespace tovra::hotkey
