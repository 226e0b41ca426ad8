#pragma once
// Splitting a shortcut's display text into keycaps, and the names this
// keyboard gives those keys on Linux.

#include <string>
#include <string_view>
#include <vector>

#include "hotkey/shortcut.hpp"

namespace tovra::hotkey {

// Each of ⌘ ⇧ ⌥ ⌃ ↵ ⌫ ⇥ is a token of its own; the remaining characters form
// one token, the key name, in their order: "⌘," gives "⌘" and ",".
std::vector<std::string> keycaps(std::string_view display);

// The keys the shortcuts really use on Linux, as the keyboard labels them:
// "⌘" (cmd) is Ctrl, "⌃" (ctrl) is Super, "⌥" is Alt, "⇧" is Shift. The
// modifiers come first in the order Ctrl, Alt, Shift, Super (the order of
// the tray menu's shortcuts); the other tokens keep their order. Caps keeps
// the ↵, ⌫ and ⇥ glyphs (they are printed on the keys); Text spells them
// "Enter", "Backspace", "Tab" (and ⎋ "Esc") for sentences.
enum class KeyStyle { Caps, Text };
std::vector<std::string> linux_keycaps(const std::vector<std::string>& tokens, KeyStyle style = KeyStyle::Caps);
// An action's key text or a shortcut's display text ("⌘K", "⇧⌘C", "⌥Space")
// as one line of Linux key names joined by `sep`: "Ctrl K", "Ctrl+Shift+C".
std::string linux_key_text(std::string_view key_text, std::string_view sep = "+", KeyStyle style = KeyStyle::Text);

// A parsed shortcut the same way, for every place that shows one: the caps
// one key each ({"Ctrl", "Shift", "V"}) and the text of a sentence or a
// diagnostic ("Ctrl+Shift+V", "Alt+Space", "Ctrl+Up").
std::vector<std::string> shortcut_caps(const ParsedShortcut& s);
std::string shortcut_label(const ParsedShortcut& s);

}  // namespace tovra::hotkey
