#pragma once
// Changes of the small sections: system commands.

#include "config/views.hpp"

namespace tovra::config {

// The Extensions page switch for system_commands.confirm_dangerous.
void update_confirm_dangerous(SettingsView& view, bool value);

}  // namespace tovra::config
