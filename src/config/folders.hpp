#pragma once
// File-search switch and the script folders (`script_dirs`).

#include <filesystem>

#include "config/views.hpp"

namespace tovra::config {

void update_in_root_search(SettingsView& view, bool value);
// Appends the chosen folder (without trailing "/") unless it is empty, the
// default folder <data>/scripts or already listed; the file is saved in every case.
void add_script_dir(SettingsView& view, const std::filesystem::path& chosen);
// Removes every entry equal to the selected script folder, which is cleared.
void remove_script_dir(SettingsView& view);

}  // namespace tovra::config
