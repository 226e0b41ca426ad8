/*
 * Turns events from the settings window and the Plugins pane into changes of one extension's entry
 * in the configuration. Each function packs its change into a closure for update, then shows the
 * outcome and redraws. The closures own copies of the id and value, so they do not depend on the
 * caller's string views.
 */
#include "config/extensions.hpp"

#include <cstdio>

#include "config/store.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::config {

namespace {
void save_and_report(SettingsView& view, const Change& change) {
    // The status line is set before the redraw, so that the redraw can show it.
    report_settings_save(view.state(), update(change));
    view.redraw();
}
}  // namespace

void update_extension_enabled(SettingsView& view, std::string_view id, bool enabled) {
    save_and_report(view, [id = std::string(id), enabled](Config& c) { c.set_extension_enabled(id, enabled); });
}

void update_extension_enabled_for_plugins(PluginsPane& pane, std::string_view id, bool enabled) {
    auto r = update([id = std::string(id), enabled](Config& c) { c.set_extension_enabled(id, enabled); });
    // This pane takes its error through set_status_error, so report_settings_save is not used. A
    // success leaves the pane's status as it is.
    if (!r) {
        const std::string chain = r.error().to_string();
        util::warn("保存插件设置失败：" + chain);
        pane.set_status_error(tr("保存设置失败：", "Couldn't save settings: ") + chain);
    }
    pane.redraw();
}

std::string normalize_alias(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const char32_t c = util::next_char(text, i);
        // next_char has moved `i` past one character, so its original bytes are copied whole. " g
        // h " becomes "gh".
        if (!util::is_white_space(c)) out.append(text.substr(start, i - start));
    }
    return out;
}

void update_extension_alias(SettingsView& view, std::string_view id, std::string_view field_text,
                            TextFieldEvent event) {
    if (!commits(event)) return;
    std::string alias = normalize_alias(field_text);
    std::optional<std::string> wanted = alias.empty() ? std::nullopt : std::optional<std::string>(alias);
    std::optional<std::string> stored;
    {
        // The stored alias is copied out and the block drops the snapshot before any update
        // starts.
        const auto snap = current();
        if (auto it = snap->extensions.find(std::string(id)); it != snap->extensions.end()) stored = it->second.alias;
    }
    // An id without an entry counts as having no alias, so leaving an empty field neither creates
    // an entry nor saves.
    if (stored == wanted) return;
    save_and_report(view, [id = std::string(id), wanted](Config& c) { c.extensions[id].alias = wanted; });
}

void update_extension_hotkey(SettingsView& view, std::string_view shortcut_id, const ShortcutChange& change) {
    std::optional<std::string> value;
    switch (change.kind) {
        // An empty string is stored as such and differs from no value, which restores the default.
        case ShortcutChange::Cleared: value = std::string(); break;
        case ShortcutChange::Default: value = std::nullopt; break;
        case ShortcutChange::Recorded: value = change.text; break;
    }
    save_and_report(view, [id = std::string(shortcut_id), value](Config& c) { c.set_extension_hotkey(id, value); });
}

}  // namespace tovra::config
