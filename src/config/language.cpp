/*
 * Converts the language setting to and from its text and settles it into one process-wide flag,
 * English or not. The overload without a list asks the platform for its languages only when the
 * setting is System, then hands over to the other one.
 */
#include "config/language.hpp"

#include "platform/locale.hpp"
#include "util/unicode.hpp"

namespace tovra::config {

std::string_view to_text(UiLanguage l) {
    switch (l) {
        case UiLanguage::System: return "system";
        case UiLanguage::ZhHans: return "zh_hans";
        case UiLanguage::En: return "en";
    }
    return "system";
}

std::optional<UiLanguage> ui_language_from_text(std::string_view s) {
    if (s == "system") return UiLanguage::System;
    if (s == "zh_hans") return UiLanguage::ZhHans;
    if (s == "en") return UiLanguage::En;
    return std::nullopt;
}

bool resolves_to_english(UiLanguage setting, const std::vector<std::string>& preferred) {
    if (setting == UiLanguage::ZhHans) return false;
    if (setting == UiLanguage::En) return true;
    // The first tag that begins with zh or en decides: "fr-FR", "zh-Hans", "en-US" gives Chinese.
    // A list with neither falls through to English.
    for (const auto& tag : preferred) {
        if (tag.size() == 1) continue;
        const std::string lower = util::ascii_lower(tag);
        if (lower.starts_with("zh")) return false;
        if (lower.starts_with("en")) return true;
    }
    return true;
}

void apply_ui_language(UiLanguage setting, const std::vector<std::string>& preferred) {
    store_ui_is_english(resolves_to_english(setting, preferred));
}

void apply_ui_language(UiLanguage setting) {
    if (setting == UiLanguage::System) apply_ui_language(setting, platform::preferred_languages());
    else apply_ui_language(setting, {});
}

}  // namespace tovra::config
