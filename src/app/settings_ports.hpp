#pragma once
// The settings window's ports to the updater and to the coding-agent
// connections, answered by the real modules.

#include <memory>

#include "settings/mcp_pane/ports.hpp"
#include "settings/ports.hpp"

namespace tovra::app {

std::shared_ptr<settings::AgentConnector> make_agent_connector();
std::shared_ptr<settings::Updater> make_updater();
std::shared_ptr<settings::mcp_pane::McpClient> make_mcp_client();

// Hands them to the settings window; called once at launch.
void install_settings_ports();

}  // namespace tovra::app
