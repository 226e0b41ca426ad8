#pragma once
// What Settings › MCP asks of the MCP client: the servers in effect, their
// run status and cached tools, a restart, the log file and opening a page.
// A replaceable process-wide instance; the app hands over the real client,
// tests a fake. Until then only the configured servers are listed and
// nothing can be started.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "util/error.hpp"

namespace tovra::settings::mcp_pane {

// One server in effect, as the pane shows it.
struct PaneServer {
    std::string name;          // the key of ids, status, cache and log
    std::string display_name;  // shown
    std::vector<std::string> secrets;
    std::optional<std::pair<std::string, std::string>> plugin;  // id and display name of the declaring plugin
    config::Transport transport;
    bool enabled = true;
    bool resident = false;
    bool operator==(const PaneServer&) const = default;
};

enum class RunState : uint8_t { Stopped, Starting, Running, Error };

struct ServerStatusView {
    RunState state = RunState::Stopped;
    std::optional<std::string> last_error;
    std::optional<std::string> protocol_version;
};

struct ToolView {
    std::string name;
    std::optional<std::string> title;
    std::optional<bool> read_only, destructive, open_world;  // the tool's hints
};

struct RestartResult {
    enum class Kind { Ok, DryRunBlocked, Failed } kind = Kind::Ok;
    Error error;  // Failed
};

class McpClient {
public:
    virtual ~McpClient() = default;
    // Configured servers in configuration order, then those of enabled plugins.
    virtual std::vector<PaneServer> effective_servers(const config::Config& config) = 0;
    virtual ServerStatusView server_status(const std::string& name) = 0;
    // None when the cache holds no valid list for the server.
    virtual std::optional<std::vector<ToolView>> cached_tools(const PaneServer& server) = 0;
    // Blocking, on the background executor: stops the server, clears its
    // back-off, starts it and reads its tools, and stops it again unless it
    // is resident.
    virtual RestartResult restart(const PaneServer& server) = 0;
    // Blocking, on the background executor: stops or forgets the server.
    virtual void stop_server(const std::string& name) = 0;
    virtual void forget_server(const std::string& name) = 0;
    virtual Result<std::filesystem::path> log_path(const std::string& name) = 0;
    // Blocking, on the background executor: opens a web page or a file.
    virtual Status open_target(const std::string& target) = 0;
};

McpClient& mcp_client();
// Installs the client (none: the stand-in above).
void set_mcp_client(std::shared_ptr<McpClient> client);

// The configured servers as the pane's records (what the stand-in lists).
std::vector<PaneServer> configured_servers(const config::Config& config);

}  // namespace tovra::settings::mcp_pane
