#pragma once
// Changes of the General page and the appearance, made from the settings window.
// Each runs config::update, reports into the view and redraws it.

#include <cstdint>

#include "config/config.hpp"
#include "config/views.hpp"

namespace tovra::config {

void update_reset_after_secs(SettingsView& view, uint64_t seconds);
void update_panel_screen(SettingsView& view, PanelScreen screen);
void update_language(SettingsView& view, UiLanguage language);
// Also re-applies the UI kit's theme and refreshes every window afterwards,
// whether or not the save succeeded.
void update_appearance(SettingsView& view, ThemeHook& theme, Appearance appearance);

}  // namespace tovra::config
