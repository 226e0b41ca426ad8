/*
 * Looks up plugin preferences and turns required ones that come back blank into a detail page.
 * missing_prefs_result walks the manifest and asks exec::pref_value for each required entry, so
 * both agree on where a value comes from. No value is kept between calls: the secret store or the
 * current config is read again each time.
 */
#include "providers/plugins/prefs.hpp"

#include "config/secrets.hpp"
#include "config/store.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins {

namespace mf = shared::plugins::manifest;

Result<std::string> exec::pref_value(const Plugin& plugin, std::string_view pref_id) {
    const mf::Preference* pref = nullptr;
    for (const auto& p : plugin.manifest.preferences)
        if (p.id == pref_id) {
            pref = &p;
            break;
        }
    if (!pref) return std::string();
    if (pref->type == mf::PreferenceType::Secret) {
        auto secret = secrets::get_plugin_secret(plugin.manifest.id, pref->id);
        if (!secret) return fail(secret.error());
        // A secret skips both the saved prefs and default_value, so a default declared on a Secret
        // preference has no effect here.
        return secret->value_or(std::string());
    }
    const auto config = config::current();
    // A saved value wins even when it is an empty string; the default applies only when no entry
    // exists.
    if (auto it = config->plugins.find(plugin.manifest.id); it != config->plugins.end())
        if (auto v = it->second.prefs.find(pref->id); v != it->second.prefs.end()) return v->second;
    return pref->default_value.value_or(std::string());
}

Result<std::optional<ItemDetail>> missing_prefs_result(const Plugin& plugin, const Icon& icon, std::string_view title) {
    std::vector<std::string> missing;
    for (const auto& p : plugin.manifest.preferences) {
        if (!p.required) continue;
        auto value = exec::pref_value(plugin, p.id);
        if (!value) return fail(value.error());
        // Trimmed, so a value of two spaces counts as missing, just like the empty string
        // pref_value gives for an unset preference.
        if (util::trim(*value).empty()) missing.emplace_back(p.title.resolve());
    }
    if (missing.empty()) return std::optional<ItemDetail>();
    std::string names;
    for (const auto& m : missing) {
        if (!names.empty()) names += config::is_english() ? ", " : "、";
        names += m;
    }
    ItemDetail d;
    d.heading = trf("先设置「{}」", "Set up {} first", plugin.manifest.name.resolve());
    d.blocks.push_back(DetailBlock::body(
        trf("「{}」要先在 设置 › 插件 里填写：{}", "“{}” needs these settings in Settings › Plugins first: {}", title, names)));
    d.actions.emplace_back(tr("打开插件设置", "Open Plugin Settings"), std::nullopt, ItemHandler([](const FormValues&) -> Result<Outcome> {
        return Outcome::open_settings_at(settings::Page::Plugins);
    }));
    d.icon = icon;
    return std::optional<ItemDetail>(std::move(d));
}

}  // namespace tovra::providers::plugins
