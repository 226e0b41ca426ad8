/*
 * Applies the Clipboard page's edits to the settings. Each edit is a small function that changes a
 * Config; save_and_report hands it to the store, records the result in the view's state and
 * redraws. The functions capture their values by copy, so they do not depend on the view's
 * selection.
 */
#include "config/clipboard.hpp"

#include <algorithm>

#include "config/store.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/plist.hpp"
#include "util/unicode.hpp"

namespace tovra::config {

namespace {
void save_and_report(SettingsView& view, const Change& change) {
    report_settings_save(view.state(), update(change));
    view.redraw();
}
}  // namespace

void update_clipboard_retention(SettingsView& view, std::optional<uint32_t> days) {
    save_and_report(view, [days](Config& c) { c.clipboard.retention_days = days; });
}

Result<std::string> bundle_identifier(const std::filesystem::path& bundle) {
    const auto plist = bundle / "Contents" / "Info.plist";
    const std::string shown = util::path_text(plist);
    auto strings = util::read_plist_strings(plist);
    if (!strings) return fail(std::move(strings.error()).context(tr("读取 ", "Couldn't read ") + shown));
    // A plist that reads without error may still yield no strings; that case and a missing key
    // share the error below.
    if (*strings) {
        auto it = (*strings)->find("CFBundleIdentifier");
        if (it != (*strings)->end()) return it->second;
    }
    return fail(shown + tr(" 没有 CFBundleIdentifier", " has no CFBundleIdentifier"));
}

void add_ignored_app(SettingsView& view, const std::filesystem::path& bundle) {
    auto id = bundle_identifier(bundle);
    if (!id) {
        view.state().status_line =
            tr("无法识别所选应用：", "Couldn't identify the selected app: ") + id.error().to_string();
        view.redraw();
        return;
    }
    view.state().selected_ignored_app = *id;
    save_and_report(view, [id = util::trim_copy(*id)](Config& c) {
        auto& apps = c.clipboard.ignore_apps;
        // A blank or already listed identifier leaves the list as it is, though the save still
        // runs.
        if (!id.empty() && std::find(apps.begin(), apps.end(), id) == apps.end()) apps.push_back(id);
    });
}

void remove_ignored_app(SettingsView& view) {
    auto selected = std::move(view.state().selected_ignored_app);
    // A moved-from optional still holds a value, so the selection must be reset explicitly.
    view.state().selected_ignored_app.reset();
    if (!selected) return;
    save_and_report(view, [id = *selected](Config& c) { std::erase(c.clipboard.ignore_apps, id); });
}

}  // namespace tovra::config
