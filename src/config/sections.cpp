/*
 * Stores one switch through update, shows the save's outcome in the view and redraws.
 */
#include "config/sections.hpp"

#include "config/store.hpp"

namespace tovra::config {

void update_confirm_dangerous(SettingsView& view, bool value) {
    report_settings_save(view.state(), update([value](Config& c) { c.system_commands.confirm_dangerous = value; }));
    view.redraw();
}

}  // namespace tovra::config
