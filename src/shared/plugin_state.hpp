#pragma once
// A plugin as loaded from its folder, and whether it may run.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "shared/plugin_manifest.hpp"
#include "shared/plugin_permissions.hpp"

namespace tovra::shared::plugins {

// A plugin that loaded: immutable once built and shared by reference.
struct Plugin {
    manifest::Manifest manifest;            // parsed and validated
    std::optional<std::filesystem::path> dir;  // none for a built-in plugin
    manifest::Permissions permissions;      // derived from the manifest

    const std::string& id() const { return manifest.id; }
};

// One entry of the loaded plugin list.
struct LoadedPlugin {
    std::string id;  // the plugin folder id
    // The loaded record (shared), or the problems that stopped loading.
    std::variant<std::shared_ptr<const Plugin>, std::vector<std::string>> load;
    bool user_plugin = false;  // false for built-in plugins
    std::optional<std::filesystem::path> dir;  // the plugin folder; none for a built-in plugin

    // The loaded record, or nullptr when loading failed.
    const Plugin* loaded() const;
    // The shared loaded record, or nullptr.
    std::shared_ptr<const Plugin> shared() const;
    // The problems that stopped loading (empty when it loaded).
    const std::vector<std::string>& problems() const;
    // The same id, the loaded record shared, the problem list copied.
    LoadedPlugin clone() const { return *this; }
};

enum class PluginState { Enabled, Disabled, NeedsConsent, Error };

// Gets (inserting a default) the plugin's entry in config.plugins and sets
// `enabled`; turning on a plugin that loaded replaces `consent` with its
// current permission keys (Permissions::keys, sorted). Turning off keeps `consent`.
void set_enabled(config::Config& config, const LoadedPlugin& plugin, bool enabled);

// Error when loading failed; without an entry a built-in plugin is enabled
// and a user plugin disabled; a built-in plugin with an entry is disabled
// only by `enabled` false; a user plugin is enabled only with `enabled` true
// and a `consent` equal, element by element, to its sorted permission keys,
// else it needs consent.
PluginState plugin_state(const LoadedPlugin& plugin, const std::map<std::string, config::PluginSettings>& plugins);

}  // namespace tovra::shared::plugins

namespace tovra::providers::plugins {
using shared::plugins::LoadedPlugin;
using shared::plugins::Plugin;
using shared::plugins::plugin_state;
using shared::plugins::PluginState;
using shared::plugins::set_enabled;
}  // namespace tovra::providers::plugins
