/*
 * Sets one plugin preference in the config object; an empty value erases it, while the plugin's
 * own entry stays.
 */
#include "config/config.hpp"

namespace tovra::config {

void Config::set_plugin_pref(std::string_view plugin_id, std::string_view pref_id, std::string_view value) {
    auto& entry = plugins[std::string(plugin_id)];
    if (value.empty()) entry.prefs.erase(std::string(pref_id));
    else entry.prefs[std::string(pref_id)] = std::string(value);
}

}  // namespace tovra::config
