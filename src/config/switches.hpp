#pragma once
// Switches, list fields, the launcher shortcut, the login item and the end of onboarding.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/extensions.hpp"
#include "config/views.hpp"
#include "platform/login_item.hpp"

namespace tovra::config {

// A setter stores one value into exactly one field of a Config copy.
using FlagSetter = void (*)(Config&, bool);
using ListSetter = void (*)(Config&, std::vector<std::string>);

namespace setters {
void clipboard_enabled(Config& c, bool v);
void clipboard_record_images(Config& c, bool v);
void clipboard_skip_concealed(Config& c, bool v);
void clipboard_auto_paste(Config& c, bool v);
void files_roots(Config& c, std::vector<std::string> v);
void files_excluded(Config& c, std::vector<std::string> v);
}  // namespace setters

// A settings switch: stores the value with the setter.
void update_flag(SettingsView& view, FlagSetter setter, bool value);
// A list field: on Return or loss of focus stores split_list(field_text).
void update_text(SettingsView& view, ListSetter setter, std::string_view field_text, TextFieldEvent event);

void update_show_menubar_icon(SettingsView& view, bool value);
void update_auto_check_updates(SettingsView& view, bool value);

// Registers or unregisters the login item first; stores the setting only when
// the service did what was asked. runs_from_bundle is asked before and after.
void update_launch_at_login(SettingsView& view, platform::LoginItemService& service, bool value,
                            bool (*runs_from_bundle)());
void update_launch_at_login(SettingsView& view, platform::LoginItemService& service, bool value);

// The login-item state for a service status.
LoginItemState login_item_state(platform::LoginItemStatus status);

// The launcher recorder: Recorded stores the text, Default "alt-space",
// Cleared does nothing.
void update_hotkey(SettingsView& view, const ShortcutChange& change);

// The welcome window's buttons. On success closes the open guide panel (when
// given) and the welcome window; on failure shows the error in the welcome window.
void mark_onboarding_done(OnboardingView& welcome, GuidePanel* open_guide_panel);

}  // namespace tovra::config
