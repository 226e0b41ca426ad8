#pragma once
// Screenshot page changes: the save folder and the recognition languages.

#include <filesystem>
#include <string_view>

#include "config/views.hpp"

namespace tovra::config {

// The languages the Screenshot page offers, in order.
extern const std::string_view OCR_LANGUAGE_CHOICES[11];

// Stores the folder's path text unchanged (invalid UTF-8 replaced).
void update_screenshot_folder(SettingsView& view, const std::filesystem::path& folder);
// Back to the data folder's "screenshots".
void reset_screenshot_folder(SettingsView& view);
// Adds the code at the end, or removes every occurrence unless it is the only
// entry; saved in every case.
void update_ocr_language(SettingsView& view, std::string_view code, bool on);

}  // namespace tovra::config
