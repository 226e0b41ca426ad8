#pragma once
// The UI language setting and its resolution.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/lang.hpp"

namespace tovra::config {

enum class UiLanguage { System, ZhHans, En };

std::string_view to_text(UiLanguage l);                            // "system", "zh_hans", "en"
std::optional<UiLanguage> ui_language_from_text(std::string_view);  // exact match only

// True when the setting resolves to English, given the preferred languages.
bool resolves_to_english(UiLanguage setting, const std::vector<std::string>& preferred);

// Resolves the setting ("system" through the platform's preferred languages)
// and stores it in the process-wide flag.
void apply_ui_language(UiLanguage setting);
// The same with the preferred languages given.
void apply_ui_language(UiLanguage setting, const std::vector<std::string>& preferred);

}  // namespace tovra::config
