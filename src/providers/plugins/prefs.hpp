#pragma once
// Preference values of a plugin, and the set-up check run before any of its
// commands: required preferences must hold a value.

#include <optional>
#include <string>
#include <string_view>

#include "shared/plugin_state.hpp"
#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::providers::plugins {

namespace exec {
// The value of a preference: a secret from the secret store (empty when none
// is stored), any other type from the plugin's saved `prefs`, else its
// default, else empty. An undeclared id is empty.
Result<std::string> pref_value(const Plugin& plugin, std::string_view pref_id);
}  // namespace exec

// Nothing when every required preference holds a non-blank value; else the
// "Set up … first" page naming the missing ones, with an action that opens
// the Plugins settings. A failing secret store is the error.
Result<std::optional<ItemDetail>> missing_prefs_result(const Plugin& plugin, const Icon& icon, std::string_view title);

}  // namespace tovra::providers::plugins
