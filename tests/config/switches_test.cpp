/*
 * Checks the settings that are single switches, text fields or shortcuts, and the two flows that
 * involve more than the config: starting at login and finishing the welcome window. Fakes stand in
 * for the system's login service and the windows. The rule shared by both flows is that the config
 * flag is saved only when the real step has succeeded, and windows close only after the save.
 * Several tests delete config.json between calls, so that its presence shows whether a call saved.
 */
#include <gtest/gtest.h>

#include "config/switches.hpp"
#include "platform/sim/login_item.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using config::TextFieldEvent;

using SwitchChanges = StoreTest;

TEST_F(SwitchChanges, FlagSetterChangesOneField) {
    FakeSettingsView view;
    // The setter passed in picks the field to change; comparing whole records shows that it
    // touches nothing else.
    config::update_flag(view, config::setters::clipboard_record_images, false);
    Config expected;
    expected.clipboard.record_images = false;
    EXPECT_EQ(file_config(), expected);
    config::update_show_menubar_icon(view, false);
    config::update_auto_check_updates(view, false);
    EXPECT_FALSE(config::current()->general.show_menubar_icon);
    EXPECT_FALSE(config::current()->general.auto_check_updates);
    EXPECT_EQ(view.redraws, 3);
}

TEST_F(SwitchChanges, ListFieldCommitsOnlyOnReturnOrFocusLoss) {
    FakeSettingsView view;
    // Typing alone saves nothing, so a half-typed list never reaches the file. The same text is
    // split and saved once Return is pressed.
    config::update_text(view, config::setters::files_roots, " ~/a，~/b , ~/c ,,", TextFieldEvent::Changed);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    config::update_text(view, config::setters::files_roots, " ~/a，~/b , ~/c ,,", TextFieldEvent::Return);
    EXPECT_EQ(file_config().files.roots, (std::vector<std::string>{"~/a", "~/b", "~/c"}));
    // Empty text is a real value: it commits an empty list instead of being ignored.
    config::update_text(view, config::setters::files_excluded, "", TextFieldEvent::FocusLost);
    EXPECT_TRUE(config::current()->files.excluded.empty());
}

TEST_F(SwitchChanges, LauncherShortcut) {
    FakeSettingsView view;
    config::update_hotkey(view, config::ShortcutChange::recorded("cmd-shift-space"));
    EXPECT_EQ(file_config().general.hotkey, "cmd-shift-space");
    config::update_hotkey(view, config::ShortcutChange::reset_to_default());
    EXPECT_EQ(file_config().general.hotkey, "alt-space");
    fs::remove(dir / "config.json");
    config::update_hotkey(view, config::ShortcutChange::reset_to_default());  // saved even when unchanged
    EXPECT_TRUE(fs::exists(dir / "config.json"));
    fs::remove(dir / "config.json");
    // The launcher shortcut can't be removed: clearing is dropped before the save and the redraw,
    // which is why four calls give three redraws.
    config::update_hotkey(view, config::ShortcutChange::cleared());
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_EQ(view.redraws, 3);
}

namespace {
// Passed in place of the real bundle check, so both outcomes can be tested from any binary.
bool in_bundle() { return true; }
bool not_in_bundle() { return false; }
}  // namespace

TEST_F(SwitchChanges, LoginItemOutsideTheBundleChangesNothing) {
    FakeSettingsView view;
    platform::sim::LoginItem service;
    testing::internal::CaptureStderr();
    // The bundle check comes before any use of the service, so nothing is registered, no state is
    // shown and the config isn't written.
    config::with_ui_language(1, [&] { config::update_launch_at_login(view, service, true, not_in_bundle); });
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text =
        "Tovra isn't running from Tovra.app (for example, a binary in target/), so it can't be added as a login item.";
    EXPECT_EQ(err, "tovra: 设置开机自动启动失败：" + text + "\n");
    EXPECT_EQ(view.s.login_item_note, text);
    EXPECT_FALSE(view.s.login_item_state);
    EXPECT_EQ(service.register_calls, 0);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(SwitchChanges, LoginItemApprovalFailureAndSuccess) {
    FakeSettingsView view;
    platform::sim::LoginItem service;
    // Sets the status the fake service reports once registered.
    service.after_register = platform::LoginItemStatus::RequiresApproval;
    // The capture covers all three calls up to the failed removal, so the log is searched for one
    // line instead of compared whole.
    testing::internal::CaptureStderr();
    config::update_launch_at_login(view, service, true, in_bundle);
    EXPECT_EQ(view.s.login_item_note, "已注册，但需要在「系统设置 › 通用 › 登录项」中允许 Tovra");
    EXPECT_EQ(view.s.login_item_state, config::LoginItemState::RequiresApproval);
    // Registered but not yet allowed isn't on: the flag stays false until the service reports
    // Enabled.
    EXPECT_FALSE(config::current()->general.launch_at_login);

    service.after_register = platform::LoginItemStatus::Enabled;
    view.s.status_line = "old";
    config::update_launch_at_login(view, service, true, in_bundle);
    EXPECT_FALSE(view.s.login_item_note);
    EXPECT_FALSE(view.s.status_line);
    EXPECT_EQ(view.s.login_item_state, config::LoginItemState::Enabled);
    EXPECT_TRUE(file_config().general.launch_at_login);

    service.fail_unregister = "Operation not permitted";
    config::update_launch_at_login(view, service, false, in_bundle);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(view.s.login_item_note, "Operation not permitted");
    // The system still has the login item, so the flag stays true and the settings match what will
    // really happen.
    EXPECT_TRUE(config::current()->general.launch_at_login);
    EXPECT_NE(err.find("tovra: 设置开机自动启动失败：Operation not permitted\n"), std::string::npos);
    // A number cast to the platform's enum still gets a defined state.
    EXPECT_EQ(config::login_item_state(static_cast<platform::LoginItemStatus>(7)), config::LoginItemState::NotFound);
}

namespace {
struct FakeWelcome : config::OnboardingView {
    std::optional<std::string> status;
    int redraws = 0;
    bool closed = false;
    void set_status_line(std::optional<std::string> t) override { status = std::move(t); }
    void redraw() override { ++redraws; }
    void close() override { closed = true; }
};
// Counts the attempt before failing, so a test can tell a close that failed from one never tried.
struct FakeGuide : config::GuidePanel {
    bool gone = false;
    int closes = 0;
    Status close() override {
        ++closes;
        if (gone) return fail("window is gone");
        return {};
    }
};
}  // namespace

TEST_F(SwitchChanges, OnboardingDone) {
    FakeWelcome welcome;
    FakeGuide guide;
    // The save comes first. When it fails, the welcome window stays open to show the error and the
    // guide isn't touched.
    block_config_file();
    testing::internal::CaptureStderr();
    config::with_ui_language(1, [&] { config::mark_onboarding_done(welcome, &guide); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("tovra: 保存引导状态失败：Couldn't save ")) << err;
    ASSERT_TRUE(welcome.status);
    // The words appear twice: the first from the welcome window's own text, the second from the
    // store's error.
    EXPECT_TRUE(welcome.status->starts_with("Couldn't save: Couldn't save "));
    EXPECT_FALSE(welcome.closed);
    EXPECT_EQ(guide.closes, 0);

    fs::remove_all(dir / "config.json");
    // A guide that fails to close doesn't keep the welcome window open or undo the saved flag.
    guide.gone = true;
    config::mark_onboarding_done(welcome, &guide);
    EXPECT_TRUE(welcome.closed);
    EXPECT_EQ(guide.closes, 1);
    EXPECT_TRUE(file_config().onboarding_done);
}
