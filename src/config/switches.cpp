/*
 * Turns actions in the settings and welcome windows into changes of the stored configuration. Most
 * pass a small lambda to save_and_report, which runs it through update, reports the result in the
 * view state and redraws. The login item is different: the platform service acts first, and the
 * configuration is written only if that succeeded. Ending onboarding reports a failure in the
 * welcome window, since no settings view takes part.
 */
#include "config/switches.hpp"

#include <cstdio>

#include "config/store.hpp"
#include "platform/resources.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"

namespace tovra::config {

namespace setters {
// These fit the FlagSetter and ListSetter pointer types, so update_flag and update_text can serve
// several fields with one body each.
void clipboard_enabled(Config& c, bool v) { c.clipboard.enabled = v; }
void clipboard_record_images(Config& c, bool v) { c.clipboard.record_images = v; }
void clipboard_skip_concealed(Config& c, bool v) { c.clipboard.skip_concealed = v; }
void clipboard_auto_paste(Config& c, bool v) { c.clipboard.auto_paste = v; }
void files_roots(Config& c, std::vector<std::string> v) { c.files.roots = std::move(v); }
void files_excluded(Config& c, std::vector<std::string> v) { c.files.excluded = std::move(v); }
}  // namespace setters

namespace {
// On success the listeners have already run when update returns; the redraw comes last so that it
// shows the status just set.
void save_and_report(SettingsView& view, const Change& change) {
    report_settings_save(view.state(), update(change));
    view.redraw();
}

void print_line(std::string_view prefix, const std::string& text) { util::warn(std::string(prefix) + text); }
}  // namespace

void update_flag(SettingsView& view, FlagSetter setter, bool value) {
    save_and_report(view, [setter, value](Config& c) { setter(c, value); });
}

void update_text(SettingsView& view, ListSetter setter, std::string_view field_text, TextFieldEvent event) {
    if (!commits(event)) return;
    // The text is split once, before the update takes its locks; list is const inside the lambda,
    // so the setter gets a copy.
    save_and_report(view, [setter, list = split_list(field_text)](Config& c) { setter(c, list); });
}

void update_show_menubar_icon(SettingsView& view, bool value) {
    save_and_report(view, [value](Config& c) { c.general.show_menubar_icon = value; });
}

void update_auto_check_updates(SettingsView& view, bool value) {
    save_and_report(view, [value](Config& c) { c.general.auto_check_updates = value; });
}

LoginItemState login_item_state(platform::LoginItemStatus status) {
    switch (status) {
        case platform::LoginItemStatus::Enabled: return LoginItemState::Enabled;
        case platform::LoginItemStatus::NotRegistered: return LoginItemState::NotRegistered;
        case platform::LoginItemStatus::RequiresApproval: return LoginItemState::RequiresApproval;
        // Any status not named above counts as NotFound.
        default: return LoginItemState::NotFound;
    }
}

void update_launch_at_login(SettingsView& view, platform::LoginItemService& service, bool value,
                            bool (*runs_from_bundle)()) {
    std::optional<std::string> failure;
    if (!runs_from_bundle()) {
        failure = tr("当前不是从 Tovra.app 运行（例如直接运行 target/ 里的二进制），系统不允许注册登录项",
                     "Tovra isn't running from Tovra.app (for example, a binary in target/), so it can't be added "
                     "as a login item.");
    } else if (value) {
        // A successful registration may still await the user's approval, so the status is asked
        // too; that case counts as a failure and leaves the setting unstored.
        if (auto r = service.register_app(); !r) failure = r.error().to_string();
        else if (service.status() == platform::LoginItemStatus::RequiresApproval)
            failure = tr("已注册，但需要在「系统设置 › 通用 › 登录项」中允许 Tovra",
                         "Registered, but Tovra needs to be allowed in System Settings › General › Login Items.");
    } else if (auto r = service.unregister_app(); !r) {
        failure = r.error().to_string();
    }
    if (failure) {
        print_line("设置开机自动启动失败：", *failure);
        view.state().login_item_note = *failure;
    } else {
        // Clears a note left by an earlier failed attempt.
        view.state().login_item_note.reset();
        report_settings_save(view.state(), update([value](Config& c) { c.general.launch_at_login = value; }));
    }
    view.redraw();
    // Outside the bundle the service is not asked and login_item_state keeps its value.
    if (runs_from_bundle()) {
        view.state().login_item_state = login_item_state(service.status());
        view.redraw();
    }
}

void update_launch_at_login(SettingsView& view, platform::LoginItemService& service, bool value) {
    update_launch_at_login(view, service, value, resources::runs_from_bundle);
}

void update_hotkey(SettingsView& view, const ShortcutChange& change) {
    switch (change.kind) {
        case ShortcutChange::Cleared: return;
        case ShortcutChange::Default:
            save_and_report(view, [](Config& c) { c.general.hotkey = "alt-space"; });
            return;
        case ShortcutChange::Recorded:
            save_and_report(view, [text = change.text](Config& c) { c.general.hotkey = text; });
            return;
    }
}

void mark_onboarding_done(OnboardingView& welcome, GuidePanel* open_guide_panel) {
    // Saved before anything closes: on failure both windows stay open and the welcome window can
    // show the error.
    auto r = update([](Config& c) { c.onboarding_done = true; });
    if (!r) {
        const std::string chain = r.error().to_string();
        print_line("保存引导状态失败：", chain);
        welcome.set_status_line(tr("保存失败：", "Couldn't save: ") + chain);
        welcome.redraw();
        return;
    }
    if (open_guide_panel) (void)open_guide_panel->close();  // a window already gone is fine
    welcome.close();
}

}  // namespace tovra::config
