#pragma once
// Clipboard page changes: retention and the list of ignored apps.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "config/views.hpp"

namespace tovra::config {

// none keeps clips forever.
void update_clipboard_retention(SettingsView& view, std::optional<uint32_t> days);
// Reads <bundle>/Contents/Info.plist and appends its CFBundleIdentifier.
void add_ignored_app(SettingsView& view, const std::filesystem::path& bundle);
// Removes every element equal to the selected identifier, which is cleared.
void remove_ignored_app(SettingsView& view);

// The identifier of an application bundle, or the error shown to the user.
Result<std::string> bundle_identifier(const std::filesystem::path& bundle);

}  // namespace tovra::config
