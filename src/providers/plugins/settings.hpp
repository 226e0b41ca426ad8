#pragma once
// Plugin settings (`plugins.<id>`) changed from the Plugins pane. A failed
// save prints "tovra: 保存插件设置失败：…" and shows "保存设置失败：…" /
// "Couldn't save settings: …" in the pane; every change redraws the pane.

#include <string_view>

#include "config/views.hpp"
#include "shared/plugin_state.hpp"

namespace tovra::providers::plugins {

// A select preference's chosen option.
void update_plugin_pref(config::PluginsPane& pane, std::string_view plugin_id, std::string_view pref_id,
                        std::string_view value);
// A checkbox preference: stored as the text "true" or "false".
void update_plugin_flag(config::PluginsPane& pane, std::string_view plugin_id, std::string_view pref_id, bool flag);
// The plugin's switch. Turning on a user plugin first asks for consent: the
// pane shows its permissions and nothing is saved until it is turned on again
// while it awaits consent, or enable_plugin confirms it.
void update_plugin_enabled(config::PluginsPane& pane, const LoadedPlugin& plugin, bool enabled);
// The user confirmed the plugin's permissions.
void enable_plugin(config::PluginsPane& pane, const LoadedPlugin& plugin);

}  // namespace tovra::providers::plugins

// The settings operations keep their names in the configuration's namespace.
namespace tovra::config {
using providers::plugins::enable_plugin;
using providers::plugins::update_plugin_enabled;
using providers::plugins::update_plugin_flag;
using providers::plugins::update_plugin_pref;
}  // namespace tovra::config
