/*
 * Saves plugin preferences and on/off state to the configuration and shows the outcome in the
 * pane. Each save travels as a closure through save_and_report to update. Consent is kept in the
 * pane's plugins_state, which update_plugin_enabled sets and save_enabled clears.
 */
#include "providers/plugins/settings.hpp"

#include <cstdio>

#include "config/store.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"

namespace tovra::providers::plugins {

using namespace config;

namespace {

void save_and_report(PluginsPane& pane, const Change& change) {
    auto r = update(change);
    if (!r) {
        const std::string chain = r.error().to_string();
        util::warn("保存插件设置失败：" + chain);
        pane.set_status_error(tr("保存设置失败：", "Couldn't save settings: ") + chain);
    }
    pane.redraw();
}

void save_enabled(PluginsPane& pane, const LoadedPlugin& plugin, bool enabled) {
    // Clears any pending request, whichever plugin it was for, so a later switch-on of a user
    // plugin asks again.
    pane.plugins_state().awaiting_consent.reset();
    save_and_report(pane, [p = plugin.clone(), enabled](Config& c) { providers::plugins::set_enabled(c, p, enabled); });
}

}  // namespace

void update_plugin_pref(PluginsPane& pane, std::string_view plugin_id, std::string_view pref_id,
                        std::string_view value) {
    // The views are copied into strings the closure owns.
    save_and_report(pane, [id = std::string(plugin_id), pref = std::string(pref_id), v = std::string(value)](
                              Config& c) { c.set_plugin_pref(id, pref, v); });
}

void update_plugin_flag(PluginsPane& pane, std::string_view plugin_id, std::string_view pref_id, bool flag) {
    update_plugin_pref(pane, plugin_id, pref_id, flag ? "true" : "false");
}

void update_plugin_enabled(PluginsPane& pane, const LoadedPlugin& plugin, bool enabled) {
    auto& s = pane.plugins_state();
    // Switching on user plugin "a" while nothing, or "b", awaits consent only records "a"; a
    // second switch-on matches and saves.
    if (enabled && plugin.user_plugin && s.awaiting_consent != plugin.id) {
        s.awaiting_consent = plugin.id;
        s.selected = plugin.id;
        pane.redraw();
        return;
    }
    save_enabled(pane, plugin, enabled);
}

void enable_plugin(PluginsPane& pane, const LoadedPlugin& plugin) { save_enabled(pane, plugin, true); }

}  // namespace tovra::providers::plugins
