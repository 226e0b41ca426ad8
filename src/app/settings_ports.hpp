#pragma once
// The settings window's ports to the updater and to the coding-agent
// connections, answered by the real modules.

#include <memory>

#include "settings/ports.hpp"

namespace tovra::app {

std::shared_ptr<settings::AgentConnector> make_agent_connector();
std::shared_ptr<settings::Updater> make_updater();

// Hands both to the settings window; called once at launch.
void install_settings_ports();

}  // namespace tovra::app
