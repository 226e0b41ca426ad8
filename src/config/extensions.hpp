#pragma once
// Per-extension settings (`extensions.<id>`): switch, alias and quick-command shortcut.

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/views.hpp"

namespace tovra::config {

// What a shortcut recorder reports for one shortcut id.
struct ShortcutChange {
    enum Kind { Cleared, Default, Recorded } kind;
    std::string text;  // Recorded only

    static ShortcutChange cleared() { return {Cleared, {}}; }
    static ShortcutChange reset_to_default() { return {Default, {}}; }
    static ShortcutChange recorded(std::string text) { return {Recorded, std::move(text)}; }
};

// The settings window's extension switch.
void update_extension_enabled(SettingsView& view, std::string_view id, bool enabled);
// The same change from a built-in extension's switch in the Plugins pane.
void update_extension_enabled_for_plugins(PluginsPane& pane, std::string_view id, bool enabled);
// An alias field's event: on Return or loss of focus, stores the field's text
// with all white space removed (empty: no alias), unless it equals the stored alias.
void update_extension_alias(SettingsView& view, std::string_view id, std::string_view field_text,
                            TextFieldEvent event);
// A quick command's recorder: Cleared stores "", Default stores null, Recorded the text.
void update_extension_hotkey(SettingsView& view, std::string_view shortcut_id, const ShortcutChange& change);

// The alias as stored: every Unicode white-space character removed.
std::string normalize_alias(std::string_view text);

}  // namespace tovra::config
