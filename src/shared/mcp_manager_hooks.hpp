#pragma once
// The parts of the MCP server manager that settings changes call. The MCP
// client installs the hooks when it starts; until then no server can be
// running, so both calls have nothing to stop and do nothing.

#include <functional>
#include <string>

namespace tovra::shared::mcp::manager {

struct Hooks {
    // Ends the server's live connection, if any, and marks it not running.
    std::function<void(const std::string& name)> stop_server;
    // stop_server, then drops the server's cached tools and status.
    std::function<void(const std::string& name)> forget_server;
};

// Installs (or, with empty hooks, removes) the running client's hooks.
void set_hooks(Hooks hooks);

void stop_server(const std::string& name);
void forget_server(const std::string& name);

}  // namespace tovra::shared::mcp::manager
