#pragma once
// A plugin as loaded from its folder, and whether it may run.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"

namespace tovra::shared::plugins {

// The shared record of a plugin that loaded: what the settings need of its
// manifest (the loader fills in the rest).
struct Plugin {
    std::string id;
    // The plugin's permission keys, in the manifest's order.
    std::vector<std::string> permission_keys;
};

// One entry of the loaded plugin list.
struct LoadedPlugin {
    std::string id;  // the plugin folder id
    // The loaded record (shared), or the problems that stopped loading.
    std::variant<std::shared_ptr<const Plugin>, std::vector<std::string>> load;
    bool user_plugin = false;  // false for built-in plugins

    // The loaded record, or nullptr when loading failed.
    const Plugin* loaded() const;
    // The same id, the loaded record shared, the problem list copied.
    LoadedPlugin clone() const { return *this; }
};

enum class PluginState { Enabled, Disabled, NeedsConsent, Error };

// Gets (inserting a default) the plugin's entry in config.plugins and sets
// `enabled`; turning on a plugin that loaded replaces `consent` with its
// current permission keys. Turning off keeps `consent`.
void set_enabled(config::Config& config, const LoadedPlugin& plugin, bool enabled);

// Error when loading failed; without an entry a built-in plugin is enabled
// and a user plugin disabled; a built-in plugin with an entry is disabled
// only by `enabled` false; a user plugin is enabled only with `enabled` true
// and a `consent` equal to its permission keys, else it needs consent.
PluginState plugin_state(const LoadedPlugin& plugin, const std::map<std::string, config::PluginSettings>& plugins);

}  // namespace tovra::shared::plugins

namespace tovra::providers::plugins {
using shared::plugins::LoadedPlugin;
using shared::plugins::Plugin;
using shared::plugins::plugin_state;
using shared::plugins::PluginState;
using shared::plugins::set_enabled;
}  // namespace tovra::providers::plugins
