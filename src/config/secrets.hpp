#pragma once
// The secret stores of MCP servers and plugins, on top of the keychain.
// In test mode (TOVRA_DATA_DIR + TOVRA_DRY_RUN=1) MCP secrets live in
// test-keychain.json in the data folder (private, 0600) and plugin secrets are
// read from TOVRA_TEST_SECRETS and never written.

#include <map>
#include <optional>
#include <string>

#include "config/keychain.hpp"
#include "util/error.hpp"

namespace tovra::secrets {

// Account "<server>/<secret name>" under dev.tovra.mcp.
Result<std::optional<std::string>> get_mcp_secret(const std::string& server, const std::string& name);
// Trims the value; a blank value deletes the secret.
Status store_mcp_secret(const std::string& server, const std::string& name, const std::string& value);
// The map account -> text of test-keychain.json (empty when missing or not an
// object of texts).
Result<std::map<std::string, std::string>> read_test_keychain();

// Account "<plugin>/<preference>" under dev.tovra.plugins.
Result<std::optional<std::string>> get_plugin_secret(const std::string& plugin, const std::string& pref);
// Trims the value; a blank value deletes. Refused in test mode.
Status set_plugin_secret(const std::string& plugin, const std::string& pref, const std::string& value);

}  // namespace tovra::secrets
