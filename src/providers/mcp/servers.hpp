#pragma once
// The MCP servers in effect: the configured ones (`mcp.servers`) and those
// that enabled plugins declare in their `mcpServers`, with the pure functions
// that turn one into launch settings (fingerprint, templates and secrets
// filled in, display line).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "shared/mcp_servers.hpp"
#include "shared/plugin_state.hpp"
#include "util/error.hpp"

namespace tovra::providers::mcp::servers {

using shared::mcp::servers::check_env_value;
using shared::mcp::servers::check_header;
using shared::mcp::servers::check_transport_values;
using shared::mcp::servers::check_url;
using shared::mcp::servers::is_valid_name;

// One server in effect: a snapshot, copied freely.
struct McpServer {
    std::string name;          // configured name, or "<plugin id>/<key>"
    std::string display_name;  // configured name, or the key under mcpServers
    std::vector<std::string> secrets;
    // (plugin id, plugin display name) of a plugin-declared server.
    std::optional<std::pair<std::string, std::string>> plugin;
    config::Transport transport;  // templates and secrets not applied
    std::chrono::seconds timeout{60};
    // The declaring plugin's loaded record.
    std::shared_ptr<const shared::plugins::Plugin> manifest;
    bool enabled = true;
    bool resident = false;
};

// Where the plugin-declared servers come from. The plugin set and its
// template rendering belong to the plugins provider, so the composition root
// hands them in; without a source no plugin declares servers.
struct PluginSource {
    // The current plugin set, in load order.
    std::function<std::shared_ptr<const std::vector<shared::plugins::LoadedPlugin>>()> plugin_set;
    // Renders one `mcpServers` value of the plugin, accepting only
    // {{pref.*}} variables.
    std::function<Result<std::string>(const shared::plugins::Plugin&, const std::string&)> render;
};
void set_plugin_source(PluginSource source);

// Configured servers in configuration order, then those of enabled plugins
// (plugin order, keys in bytewise order).
std::vector<McpServer> effective_servers(const config::Config& config);
// The effective servers with `enabled`, from config::current(); none while
// the `extensions` entry "mcp" is off.
std::vector<McpServer> enabled_servers();
// The first effective server of that name (disabled ones too).
std::optional<McpServer> find_server(const config::Config& config, std::string_view name);
// 16 lower-case hex digits over the transport, secret names and plugin version.
std::string fingerprint(const McpServer& server);
// The transport ready to launch: plugin templates rendered, plugin paths
// joined, Keychain secrets filled in.
Result<config::Transport> resolve_templates(const McpServer& server);
// The URL, or the command and its shell-quoted arguments.
std::string command_line(const config::Transport& transport);

}  // namespace tovra::providers::mcp::servers

namespace tovra::providers::mcp {
using servers::McpServer;
}
