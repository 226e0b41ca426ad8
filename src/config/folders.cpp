/*
 * Edits the file-search switch and the list of script folders, and keeps the view's selected
 * folder in step with that list. Each change goes through update, and its result lands in the
 * status line before the redraw.
 */
#include "config/folders.hpp"

#include <algorithm>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace tovra::config {

namespace {
void save_and_report(SettingsView& view, const Change& change) {
    report_settings_save(view.state(), update(change));
    view.redraw();
}

// "/a//" becomes "/a", and "/" becomes empty.
std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

void update_in_root_search(SettingsView& view, bool value) {
    save_and_report(view, [value](Config& c) { c.files.in_root_search = value; });
}

void add_script_dir(SettingsView& view, const std::filesystem::path& chosen) {
    auto dir = data_dir();
    if (!dir) {
        view.state().status_line =
            tr("默认脚本目录不可用：", "Default script folder is unavailable: ") + dir.error().to_string();
        view.redraw();
        return;
    }
    const std::string default_text = util::path_text(*dir / "scripts");
    const std::string chosen_text = util::path_text(chosen);
    view.state().selected_script_folder = chosen_text;
    save_and_report(view, [default_text, chosen_text](Config& c) {
        // The checks run inside the change, against the very Config being edited. Both sides are
        // trimmed, so "/a/" and "/a" count as the same folder; the root folder trims to nothing
        // and is not added.
        const std::string wanted = without_trailing_slashes(chosen_text);
        if (wanted.empty()) return;
        if (without_trailing_slashes(default_text) == wanted) return;
        for (const auto& entry : c.script_dirs)
            if (without_trailing_slashes(entry) == wanted) return;
        c.script_dirs.push_back(wanted);
    });
}

void remove_script_dir(SettingsView& view) {
    auto selected = std::move(view.state().selected_script_folder);
    // Moving out of an optional leaves it holding a moved-from value, so the reset is needed to
    // clear the selection.
    view.state().selected_script_folder.reset();
    if (!selected) return;
    save_and_report(view, [folder = *selected](Config& c) { std::erase(c.script_dirs, folder); });
}

}  // namespace tovra::config
