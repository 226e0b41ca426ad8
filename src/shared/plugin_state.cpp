/*
 * Reads the load result of a plugin and decides from it, the stored settings and the current
 * permission keys whether the plugin may run.
 */
#include "shared/plugin_state.hpp"

namespace tovra::shared::plugins {

const Plugin* LoadedPlugin::loaded() const {
    const auto* p = std::get_if<std::shared_ptr<const Plugin>>(&load);
    return p ? p->get() : nullptr;
}

std::shared_ptr<const Plugin> LoadedPlugin::shared() const {
    const auto* p = std::get_if<std::shared_ptr<const Plugin>>(&load);
    return p ? *p : nullptr;
}

const std::vector<std::string>& LoadedPlugin::problems() const {
    // Static, so the returned reference stays valid after the call when there is no problem list.
    static const std::vector<std::string> none;
    const auto* p = std::get_if<std::vector<std::string>>(&load);
    return p ? *p : none;
}

void set_enabled(config::Config& config, const LoadedPlugin& plugin, bool enabled) {
    auto& entry = config.plugins[plugin.id];
    entry.enabled = enabled;
    if (enabled) {
        // A plugin that failed to load has no permissions to agree to, so its stored consent is
        // left alone.
        if (const Plugin* p = plugin.loaded()) entry.consent = p->permissions.keys();
    }
}

PluginState plugin_state(const LoadedPlugin& plugin, const std::map<std::string, config::PluginSettings>& plugins) {
    const Plugin* p = plugin.loaded();
    if (!p) return PluginState::Error;
    auto it = plugins.find(plugin.id);
    if (it == plugins.end()) return plugin.user_plugin ? PluginState::Disabled : PluginState::Enabled;
    const auto& entry = it->second;
    if (!plugin.user_plugin) return entry.enabled == false ? PluginState::Disabled : PluginState::Enabled;
    if (entry.enabled != true) return PluginState::Disabled;
    // Gaining or losing a permission changes the keys: stored "exec" against current "exec",
    // "network:a.com" gives NeedsConsent.
    return entry.consent == p->permissions.keys() ? PluginState::Enabled : PluginState::NeedsConsent;
}

}  // namespace tovra::shared::plugins
