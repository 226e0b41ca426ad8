/*
 * Saves the changes of the Screenshot page. Each function wraps its edit in a callback, and
 * save_and_report runs that through update, reports the outcome into the view's state and redraws,
 * also after a failure.
 */
#include "config/screenshot.hpp"

#include <algorithm>

#include "config/store.hpp"
#include "util/fs.hpp"

namespace tovra::config {

const std::string_view OCR_LANGUAGE_CHOICES[11] = {"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR", "fr-FR",
                                                   "de-DE",   "es-ES",   "it-IT", "pt-BR", "ru-RU"};

namespace {
void save_and_report(SettingsView& view, const Change& change) {
    report_settings_save(view.state(), update(change));
    view.redraw();
}
}  // namespace

void update_screenshot_folder(SettingsView& view, const std::filesystem::path& folder) {
    save_and_report(view, [text = util::path_text(folder)](Config& c) { c.screenshot.save_dir = text; });
}

void reset_screenshot_folder(SettingsView& view) {
    save_and_report(view, [](Config& c) { c.screenshot.save_dir.reset(); });
}

void update_ocr_language(SettingsView& view, std::string_view code, bool on) {
    save_and_report(view, [code = std::string(code), on](Config& c) {
        auto& list = c.screenshot.ocr_languages;
        const bool present = std::find(list.begin(), list.end(), code) != list.end();
        if (on) {
            if (!present) list.push_back(code);
        } else if (present && list.size() >= 2) {
            std::erase(list, code);
        }
    });
}

}  // namespace tovra::config
