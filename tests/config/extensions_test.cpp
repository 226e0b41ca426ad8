/*
 * Drives the setters for an extension's switch, alias and hotkey through fake views, then checks
 * the config in memory and config.json. A change that is saved redraws the view; an alias event
 * that changes nothing neither writes nor redraws. When saving fails, the entry in memory stays as
 * it was and the error goes to stderr and to the status of the view or pane. The alias test
 * deletes config.json between steps, so that its return proves a new write.
 */
#include <gtest/gtest.h>

#include "config/extensions.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using config::TextFieldEvent;

using ExtensionChanges = StoreTest;

TEST_F(ExtensionChanges, SwitchCreatesOneFullEntryWrittenInIdOrder) {
    FakeSettingsView view;
    config::update_extension_enabled(view, "files", false);
    const std::string text = file_text();
    EXPECT_NE(text.find("\"extensions\": {\n    \"files\": {\n      \"enabled\": false,\n      \"alias\": null,\n"
                        "      \"hotkey\": null\n    }\n  }"),
              std::string::npos)
        << text;
    // The ids come unsorted, so the order in the file must come from the writer. The searches
    // below include the closing quote, so "screenshot" can't match inside "screenshot-capture".
    for (const char* id : {"screenshot-capture", "agents", "screenshot", "clipboard"})
        config::update_extension_enabled(view, id, true);
    const std::string t2 = file_text();
    const auto a = t2.find("\"agents\""), c = t2.find("\"clipboard\""), s = t2.find("\"screenshot\""),
               sc = t2.find("\"screenshot-capture\"");
    EXPECT_TRUE(a < c && c < s && s < sc);
    // One redraw per saved switch: 1 for files and 4 from the loop.
    EXPECT_EQ(view.redraws, 5);
    // Switching back on keeps the entry.
    config::update_extension_enabled(view, "files", true);
    EXPECT_TRUE(config::current()->extensions.count("files"));
}

TEST_F(ExtensionChanges, AliasCommitsOnlyOnReturnOrFocusLossAndSkipsUnchanged) {
    FakeSettingsView view;
    config::update_extension_alias(view, "clipboard", "c b", TextFieldEvent::Changed);
    config::update_extension_alias(view, "clipboard", "c b", TextFieldEvent::Focused);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    // Spaces only on an id without an entry: nothing to do, no file.
    config::update_extension_alias(view, "clipboard", " \u3000 ", TextFieldEvent::Return);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_EQ(view.redraws, 0);

    // Whitespace goes from the whole text, not just from its ends: "  c  b\tx " becomes "cbx".
    config::update_extension_alias(view, "clipboard", "  c  b\tx ", TextFieldEvent::Return);
    EXPECT_EQ(config::current()->extensions.at("clipboard").alias, "cbx");
    fs::remove(dir / "config.json");
    config::update_extension_alias(view, "clipboard", "cbx", TextFieldEvent::FocusLost);  // same alias
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_EQ(view.redraws, 1);

    // Unlike the blank alias further up, this one meets an entry that has an alias, so clearing it
    // to null is a change and gets written.
    config::update_extension_alias(view, "clipboard", "  ", TextFieldEvent::Return);
    EXPECT_EQ(config::current()->extensions.at("clipboard").alias, std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "config.json"));
}

TEST_F(ExtensionChanges, HotkeyClearedDefaultRecorded) {
    FakeSettingsView view;
    // Two states without a hotkey must stay apart: a cleared one is stored as "", while a reset to
    // the default is stored as null.
    config::update_extension_hotkey(view, "clipboard", config::ShortcutChange::cleared());
    EXPECT_EQ(file_config().extensions.at("clipboard").hotkey, "");
    config::update_extension_hotkey(view, "clipboard", config::ShortcutChange::recorded("cmd-alt-v"));
    EXPECT_EQ(config::current()->extensions.at("clipboard").hotkey, "cmd-alt-v");
    config::update_extension_hotkey(view, "clipboard", config::ShortcutChange::reset_to_default());
    EXPECT_EQ(file_config().extensions.at("clipboard").hotkey, std::nullopt);
    EXPECT_NE(file_text().find("\"hotkey\": null"), std::string::npos);
}

namespace {
struct FakePane : config::PluginsPane {
    std::optional<std::string> status;
    int redraws = 0;
    void set_status_error(std::string text) override { status = std::move(text); }
    void redraw() override { ++redraws; }
};
}  // namespace

TEST_F(ExtensionChanges, FailuresKeepTheOldEntryAndReportInTheirOwnWords) {
    FakeSettingsView view;
    config::update_extension_enabled(view, "mcp", false);
    block_config_file();
    testing::internal::CaptureStderr();
    config::update_extension_enabled(view, "mcp", true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("tovra: 保存设置失败：保存 ")) << err;
    EXPECT_TRUE(view.s.status_line->starts_with("保存设置失败：保存 "));
    // Memory must not run ahead of the file, so the failed switch leaves false here.
    EXPECT_FALSE(config::current()->extensions.at("mcp").enabled);

    FakePane pane;
    testing::internal::CaptureStderr();
    // The same failure is worded twice: stderr names the plugin settings, while the pane shows the
    // general text.
    config::update_extension_enabled_for_plugins(pane, "mcp", true);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("tovra: 保存插件设置失败：保存 ")) << err;
    ASSERT_TRUE(pane.status);
    EXPECT_TRUE(pane.status->starts_with("保存设置失败："));
    EXPECT_EQ(pane.redraws, 1);

    // Success leaves the pane's status line as it was.
    fs::remove_all(dir / "config.json");
    config::update_extension_enabled_for_plugins(pane, "mcp", true);
    EXPECT_TRUE(pane.status);
    EXPECT_TRUE(config::current()->extensions.at("mcp").enabled);
}
