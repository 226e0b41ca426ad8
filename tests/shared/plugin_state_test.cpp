#include <gtest/gtest.h>

#include "shared/plugin_state.hpp"

using namespace tovra;
using namespace tovra::providers::plugins;
using config::PluginSettings;

namespace {
LoadedPlugin loaded(bool user, std::vector<std::string> perms = {"network", "clipboard"}) {
    return {"p", std::make_shared<const Plugin>(Plugin{"p", std::move(perms)}), user};
}
LoadedPlugin broken(bool user) { return {"p", std::vector<std::string>{"bad manifest"}, user}; }
}  // namespace

TEST(PluginState, FollowsEntryKindAndConsent) {
    const std::vector<std::string> perms{"network", "clipboard"};
    struct Case {
        const char* what;
        LoadedPlugin plugin;
        std::optional<PluginSettings> entry;
        PluginState want;
    } cases[] = {
        {"broken, even when switched on", broken(false), PluginSettings{true, perms, {}, {}}, PluginState::Error},
        {"built-in without entry", loaded(false), std::nullopt, PluginState::Enabled},
        {"user without entry", loaded(true), std::nullopt, PluginState::Disabled},
        {"built-in, enabled absent", loaded(false), PluginSettings{}, PluginState::Enabled},
        {"built-in, enabled false", loaded(false), PluginSettings{false, {}, {}, {}}, PluginState::Disabled},
        {"built-in ignores consent", loaded(false), PluginSettings{true, {}, {}, {}}, PluginState::Enabled},
        {"user, enabled absent", loaded(true), PluginSettings{std::nullopt, perms, {}, {}}, PluginState::Disabled},
        {"user with consent", loaded(true), PluginSettings{true, perms, {}, {}}, PluginState::Enabled},
        {"user, consent in another order", loaded(true), PluginSettings{true, {"clipboard", "network"}, {}, {}},
         PluginState::NeedsConsent},
        {"user, a permission added", loaded(true), PluginSettings{true, {"network"}, {}, {}},
         PluginState::NeedsConsent},
        {"user without permissions, empty consent", loaded(true, {}), PluginSettings{true, {}, {}, {}},
         PluginState::Enabled},
    };
    for (const auto& c : cases) {
        std::map<std::string, PluginSettings> plugins;
        if (c.entry) plugins["p"] = *c.entry;
        plugins["other"] = PluginSettings{false, {}, {}, {}};
        EXPECT_EQ(plugin_state(c.plugin, plugins), c.want) << c.what;
    }
}

TEST(PluginState, SetEnabledRecordsConsentOnlyWhenTurningOnALoadedPlugin) {
    config::Config c;
    set_enabled(c, loaded(true), true);
    EXPECT_EQ(c.plugins.at("p"), (PluginSettings{true, {"network", "clipboard"}, {}, {}}));
    c.plugins["p"].prefs["k"] = "v";
    set_enabled(c, loaded(true, {"x"}), false);
    EXPECT_EQ(c.plugins.at("p"), (PluginSettings{false, {"network", "clipboard"}, {{"k", "v"}}, {}}));
    set_enabled(c, broken(true), true);
    EXPECT_EQ(c.plugins.at("p").enabled, true);
    EXPECT_EQ(c.plugins.at("p").consent, (std::vector<std::string>{"network", "clipboard"}));

    // A clone shares the loaded record and copies the problems.
    const LoadedPlugin a = loaded(true);
    const LoadedPlugin b = a.clone();
    EXPECT_EQ(a.loaded(), b.loaded());
    EXPECT_TRUE(b.user_plugin);
}
