/*
 * Drives the plugin settings functions through a fake pane and checks what each change leaves in
 * the config file, in the pane's state and in its count of redraws. The fixture tests call a
 * config:: function with the pane, some with a LoadedPlugin from plugin(), and read the result
 * back with file_config() or file_text(). A request for consent lives in the pane alone, so it can
 * be pending while no config file exists. The last test needs no pane and feeds JSON straight to
 * Config::deserialize.
 */
#include <gtest/gtest.h>

#include "providers/plugins/settings.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using config::current;
using config::PluginSettings;
using providers::plugins::LoadedPlugin;
using providers::plugins::Plugin;

namespace {

// Records what the settings functions do to their pane. An unset status means no error was
// reported, which an empty text could not tell apart.
struct FakePluginsPane : config::PluginsPane {
    config::PluginsPaneState ps;
    std::optional<std::string> status;
    int redraws = 0;
    config::PluginsPaneState& plugins_state() override { return ps; }
    void set_status_error(std::string text) override { status = std::move(text); }
    void redraw() override { ++redraws; }
};

// The two permissions set here are what the tests later find saved as the consent list {"exec",
// "network:h.com"}. The user flag decides whether the first switch has to wait for consent.
LoadedPlugin plugin(std::string id, bool user) {
    shared::plugins::manifest::Manifest m;
    m.id = id;
    shared::plugins::manifest::Permissions perms;
    perms.exec = true;
    perms.network.emplace("h.com", std::nullopt);
    return {id, std::make_shared<const Plugin>(Plugin{m, std::nullopt, perms}), user, std::nullopt};
}

using PluginSettingsChanges = StoreTest;

}  // namespace

TEST_F(PluginSettingsChanges, PreferencesAreTextsAndAnEmptyValueRemovesTheKey) {
    FakePluginsPane pane;
    // Removing a key that was never set still creates the plugin's entry, with enabled as null
    // because no switch has been made.
    config::update_plugin_pref(pane, "weather", "unit", "");
    EXPECT_NE(file_text().find("\"plugins\": {\n    \"weather\": {\n      \"enabled\": null,\n      \"consent\": [],\n"
                               "      \"prefs\": {}\n    }\n  }"),
              std::string::npos)
        << file_text();
    config::update_plugin_pref(pane, "weather", "unit", "metric");
    config::update_plugin_flag(pane, "weather", "show_wind", true);
    // Flags share the map with the text preferences, so false is stored as the text "false" and
    // does not remove the key the way an empty value does.
    config::update_plugin_flag(pane, "weather", "rain", false);
    EXPECT_EQ(file_config().plugins.at("weather").prefs,
              (std::map<std::string, std::string>{{"rain", "false"}, {"show_wind", "true"}, {"unit", "metric"}}));
    EXPECT_NE(file_text().find("\"show_wind\": \"true\""), std::string::npos);
    config::update_plugin_pref(pane, "weather", "unit", "");
    EXPECT_FALSE(file_config().plugins.at("weather").prefs.count("unit"));
    // One redraw for each of the five updates above, including the first, which had no key to
    // remove.
    EXPECT_EQ(pane.redraws, 5);
    EXPECT_FALSE(pane.status);
}

TEST_F(PluginSettingsChanges, UserPluginAsksForConsentBeforeAnythingIsSaved) {
    FakePluginsPane pane;
    const auto mine = plugin("mine", true), other = plugin("other", true);
    // The first switch of a user plugin only notes its id as awaiting consent and selects it; the
    // pane is redrawn although nothing was saved.
    config::update_plugin_enabled(pane, mine, true);
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_EQ(pane.ps.awaiting_consent, "mine");
    EXPECT_EQ(pane.ps.selected, "mine");
    EXPECT_EQ(pane.redraws, 1);
    // Another plugin's switch moves the request.
    config::update_plugin_enabled(pane, other, true);
    EXPECT_EQ(pane.ps.awaiting_consent, "other");
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    // The switch again while it awaits consent turns it on.
    config::update_plugin_enabled(pane, other, true);
    EXPECT_EQ(pane.ps.awaiting_consent, std::nullopt);
    EXPECT_EQ(file_config().plugins.at("other"), (PluginSettings{true, {"exec", "network:h.com"}, {}, {}}));
    // Confirming the permissions turns it on at once.
    pane.ps.awaiting_consent = "mine";
    // enable_plugin saves on its first call, writes the permissions as the consent and clears the
    // pending request.
    config::enable_plugin(pane, mine);
    EXPECT_EQ(pane.ps.awaiting_consent, std::nullopt);
    EXPECT_EQ(file_config().plugins.at("mine").consent, (std::vector<std::string>{"exec", "network:h.com"}));
    // Turning off keeps the consent.
    config::update_plugin_enabled(pane, mine, false);
    EXPECT_EQ(file_config().plugins.at("mine"), (PluginSettings{false, {"exec", "network:h.com"}, {}, {}}));
}

TEST_F(PluginSettingsChanges, BuiltInAndBrokenPluginsSwitchAtOnce) {
    FakePluginsPane pane;
    config::update_plugin_enabled(pane, plugin("builtin", false), true);
    // A built-in plugin is not asked about, yet its permissions are still recorded as consent.
    EXPECT_EQ(file_config().plugins.at("builtin"), (PluginSettings{true, {"exec", "network:h.com"}, {}, {}}));
    // Seeds a consent list so that the next switch has something it could lose.
    ASSERT_TRUE(config::update([](Config& c) { c.plugins["broken"].consent = {"old"}; }));
    pane.ps.awaiting_consent = "broken";
    // This plugin holds a list of errors where a Plugin would be, so there are no permissions to
    // read; the saved {"old"} has to survive instead of being emptied.
    config::update_plugin_enabled(pane, LoadedPlugin{"broken", std::vector<std::string>{"bad"}, true, std::nullopt}, true);
    EXPECT_EQ(file_config().plugins.at("broken"), (PluginSettings{true, {"old"}, {}, {}}));
}

TEST_F(PluginSettingsChanges, FailedSavesReportTwiceAndKeepTheSettings) {
    FakePluginsPane pane;
    config::update_plugin_pref(pane, "p", "k", "v");
    // A copy, taken after one good save and before the file is blocked, so later comparisons don't
    // follow the live config.
    const Config before = *current();
    block_config_file();
    const auto mine = plugin("p", true);
    pane.ps.awaiting_consent = "p";
    std::function<void()> changes[] = {
        [&] { config::update_plugin_pref(pane, "p", "k", "w"); },
        [&] { config::update_plugin_flag(pane, "p", "k", true); },
        [&] { config::update_plugin_enabled(pane, mine, false); },
        [&] { config::enable_plugin(pane, mine); },
    };
    for (auto& change : changes) {
        pane.status.reset();
        testing::internal::CaptureStderr();
        // Language 1 makes the pane's text English, while the line on stderr keeps its Chinese
        // prefix in front of the same English cause.
        config::with_ui_language(1, change);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("tovra: 保存插件设置失败：Couldn't save ")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        ASSERT_TRUE(pane.status);
        EXPECT_TRUE(pane.status->starts_with("Couldn't save settings: Couldn't save ")) << *pane.status;
        // A failed save must not leave the config in memory ahead of the file.
        EXPECT_EQ(*current(), before);
    }
    // One redraw for the good save plus one for each of the four failures.
    EXPECT_EQ(pane.redraws, 5);
}

TEST(PluginSettingsRecords, RegistryInstallReadsMissingKeysAsEmpty) {
    // The install record has only a version, so its other field reads as an empty string.
    auto c = Config::deserialize(R"({"plugins":{"a":{"installed":{"version":"1.2"}},"a":{"installed":{"version":"2"}}}})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->plugins.at("a").installed, (config::RegistryInstall{"", "2"}));  // a repeated id: the later wins
    EXPECT_FALSE(Config::deserialize(R"({"plugins":{"a":{"enabled":"yes"}}})"));
    // A field repeated inside one record is refused, unlike the repeated plugin id above, where
    // the later entry replaces the earlier.
    EXPECT_FALSE(Config::deserialize(R"({"plugins":{"a":{"prefs":{},"prefs":{}}}})"));
    EXPECT_FALSE(Config::deserialize(R"({"plugins":{"a":{"installed":{"version":"1","version":"2"}}}})"));
}
