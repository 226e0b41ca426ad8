/*
 * Checks how a plugin's on/off state follows from three inputs: whether its manifest loaded,
 * whether it is a user plugin, and the settings entry stored under its id. It then checks what
 * switching a plugin on or off writes back into those settings. The plugins are built directly in
 * memory, so no manifest is parsed.
 */
#include <gtest/gtest.h>

#include "shared/plugin_state.hpp"

using namespace tovra;
using namespace tovra::providers::plugins;
using config::PluginSettings;

namespace {
// A plugin whose keys are "exec" and "network:h.com", or none.
manifest::Permissions permissions(bool any = true) {
    manifest::Permissions p;
    if (any) {
        p.exec = true;
        p.network.emplace("h.com", std::nullopt);
        p.network.emplace("h.com", "pref");  // the same key once
    }
    return p;
}
// The manifest carries just an id, which must match the "p" used as the settings key in the tests.
LoadedPlugin loaded(bool user, manifest::Permissions perms = permissions()) {
    manifest::Manifest m;
    m.id = "p";
    return {"p", std::make_shared<const Plugin>(Plugin{m, std::nullopt, std::move(perms)}), user, std::nullopt};
}
LoadedPlugin broken(bool user) { return {"p", std::vector<std::string>{"bad manifest"}, user, std::nullopt}; }
}  // namespace

TEST(PluginState, FollowsEntryKindAndConsent) {
    // This is the order in which the permission keys are produced. Consent is compared as a
    // sequence, so the same two keys reversed give NeedsConsent, as does a list lacking one of
    // them.
    const std::vector<std::string> perms{"exec", "network:h.com"};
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
        {"user, consent in another order", loaded(true), PluginSettings{true, {"network:h.com", "exec"}, {}, {}},
         PluginState::NeedsConsent},
        {"user, a permission added", loaded(true), PluginSettings{true, {"exec"}, {}, {}},
         PluginState::NeedsConsent},
        {"user without permissions, empty consent", loaded(true, permissions(false)), PluginSettings{true, {}, {}, {}},
         PluginState::Enabled},
    };
    for (const auto& c : cases) {
        std::map<std::string, PluginSettings> plugins;
        // No entry and an entry with `enabled` unset are separate cases, so a missing one must
        // stay out of the map. Both fall back to on for a built-in plugin and off for a user
        // plugin.
        if (c.entry) plugins["p"] = *c.entry;
        // A switched-off neighbour shows that the state is looked up by id.
        plugins["other"] = PluginSettings{false, {}, {}, {}};
        EXPECT_EQ(plugin_state(c.plugin, plugins), c.want) << c.what;
    }
}

TEST(PluginState, SetEnabledRecordsConsentOnlyWhenTurningOnALoadedPlugin) {
    config::Config c;
    set_enabled(c, loaded(true), true);
    EXPECT_EQ(c.plugins.at("p"), (PluginSettings{true, {"exec", "network:h.com"}, {}, {}}));
    // A stored preference value that the later switches must leave alone.
    c.plugins["p"].prefs["k"] = "v";
    // This copy of the plugin has no permissions, so rewriting consent on switch-off would show up
    // as an empty list.
    set_enabled(c, loaded(true, permissions(false)), false);
    EXPECT_EQ(c.plugins.at("p"), (PluginSettings{false, {"exec", "network:h.com"}, {{"k", "v"}}, {}}));
    // A broken plugin has no derived keys to record, so the flag changes while the earlier consent
    // stays.
    set_enabled(c, broken(true), true);
    EXPECT_EQ(c.plugins.at("p").enabled, true);
    EXPECT_EQ(c.plugins.at("p").consent, (std::vector<std::string>{"exec", "network:h.com"}));

    // A clone shares the loaded record and copies the problems.
    const LoadedPlugin a = loaded(true);
    const LoadedPlugin b = a.clone();
    EXPECT_EQ(a.loaded(), b.loaded());
    EXPECT_TRUE(b.user_plugin);
}
