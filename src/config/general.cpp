/*
 * Applies choices from the general settings to the configuration and reports how the save went.
 * report_settings_save is shared with the other settings functions, which all save, report and
 * then redraw.
 */
#include "config/general.hpp"

#include <cstdio>

#include "config/store.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"

namespace tovra::config {

void report_settings_save(SettingsViewState& state, const Status& result) {
    if (result) {
        // A successful save removes the message of an earlier failure.
        state.status_line.reset();
        return;
    }
    const std::string chain = result.error().to_string();
    util::warn("保存设置失败：" + chain);
    state.status_line = tr("保存设置失败：", "Couldn't save settings: ") + chain;
}

namespace {
void save_and_report(SettingsView& view, const Change& change) {
    report_settings_save(view.state(), update(change));
    view.redraw();
}
}  // namespace

void update_reset_after_secs(SettingsView& view, uint64_t seconds) {
    save_and_report(view, [seconds](Config& c) { c.general.reset_after_secs = seconds; });
}

void update_panel_screen(SettingsView& view, PanelScreen screen) {
    save_and_report(view, [screen](Config& c) { c.general.panel_screen = screen; });
}

void update_language(SettingsView& view, UiLanguage language) {
    save_and_report(view, [language](Config& c) { c.general.language = language; });
}

void update_appearance(SettingsView& view, ThemeHook& theme, Appearance appearance) {
    save_and_report(view, [appearance](Config& c) { c.appearance = appearance; });
    // The theme hook is not handed the new appearance, so the change is stored first. Both hook
    // calls run even when saving failed.
    theme.apply_component_theme();
    theme.refresh_windows();
}

}  // namespace tovra::config
