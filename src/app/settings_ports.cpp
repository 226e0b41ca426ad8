#include "app/settings_ports.hpp"

#include <optional>
#include <string_view>

#include "engine/shared_actions.hpp"
#include "mcp/connect.hpp"
#include "settings/mcp_pane/ports.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "updates/state.hpp"
#include "util/lang.hpp"

namespace tovra::app {

namespace {

std::optional<mcp::connect::AgentKind> agent_kind(std::string_view key) {
    if (key == "claude") return mcp::connect::AgentKind::ClaudeCode;
    if (key == "codex") return mcp::connect::AgentKind::Codex;
    if (key == "cursor") return mcp::connect::AgentKind::Cursor;
    return std::nullopt;
}

Error unknown_agent(std::string_view key) {
    return Error(trf("不认识的编程助手 {}", "Unknown coding agent {}", key));
}

class McpAgentConnector final : public settings::AgentConnector {
public:
    Result<settings::ConnectStatus> status(std::string_view agent) override {
        auto kind = agent_kind(agent);
        if (!kind) return fail(unknown_agent(agent));
        auto s = mcp::connect::status(*kind);
        if (!s) return fail(s.error());
        settings::ConnectStatus out;
        switch (s->kind) {
            case mcp::connect::ConnectionStatus::Kind::Connected:
                out.kind = settings::ConnectStatus::Kind::Connected;
                break;
            case mcp::connect::ConnectionStatus::Kind::ConnectedElsewhere:
                out.kind = settings::ConnectStatus::Kind::ConnectedElsewhere;
                out.other_path = s->command;
                break;
            case mcp::connect::ConnectionStatus::Kind::NotConnected:
                break;
        }
        return out;
    }

    std::optional<std::filesystem::path> config_path(std::string_view agent) override {
        auto kind = agent_kind(agent);
        if (!kind) return std::nullopt;
        auto path = mcp::connect::agent_config_path(*kind);
        if (!path) return std::nullopt;
        return *path;
    }

    Result<std::string> install(std::string_view agent) override {
        auto kind = agent_kind(agent);
        if (!kind) return fail(unknown_agent(agent));
        auto outcome = mcp::connect::install(*kind);
        if (!outcome) return fail(outcome.error());
        return mcp::connect::outcome_text(*kind, *outcome);
    }
};

class AppUpdater final : public settings::Updater {
public:
    settings::UpdateSnapshot snapshot() override {
        updates::UpdateState state = updates::state_snapshot();
        settings::UpdateSnapshot out;
        out.idle = state.phase.phase == updates::Phase::Idle;
        out.status_text = updates::status_text(state);
        out.has_error = state.check_error.has_value() || state.install_error.has_value();
        return out;
    }
    void start_check(bool manual) override { updates::start_check(manual); }
    uint64_t generation() override { return updates::STATE_GENERATION.load(); }
};

// Settings › MCP through the MCP client: the configured servers, the
// manager's stops, and opening pages and logs with the system.
class AppMcpClient final : public settings::mcp_pane::McpClient {
public:
    std::vector<settings::mcp_pane::PaneServer> effective_servers(const config::Config& config) override {
        return settings::mcp_pane::configured_servers(config);
    }
    settings::mcp_pane::ServerStatusView server_status(const std::string&) override { return {}; }
    std::optional<std::vector<settings::mcp_pane::ToolView>> cached_tools(const settings::mcp_pane::PaneServer&) override {
        return std::nullopt;
    }
    settings::mcp_pane::RestartResult restart(const settings::mcp_pane::PaneServer&) override {
        return {settings::mcp_pane::RestartResult::Kind::Failed,
                Error(tr("MCP 客户端还没有包含在这个版本里", "The MCP client isn't part of this build yet"))};
    }
    void stop_server(const std::string& name) override { shared::mcp::manager::stop_server(name); }
    void forget_server(const std::string& name) override { shared::mcp::manager::forget_server(name); }
    Result<std::filesystem::path> log_path(const std::string&) override {
        return fail(tr("MCP 客户端还没有包含在这个版本里", "The MCP client isn't part of this build yet"));
    }
    Status open_target(const std::string& target) override {
        auto r = actions::open_target(target)();
        if (!r) return fail(r.error());
        return {};
    }
};

}  // namespace

std::shared_ptr<settings::mcp_pane::McpClient> make_mcp_client() { return std::make_shared<AppMcpClient>(); }

std::shared_ptr<settings::AgentConnector> make_agent_connector() { return std::make_shared<McpAgentConnector>(); }
std::shared_ptr<settings::Updater> make_updater() { return std::make_shared<AppUpdater>(); }

void install_settings_ports() {
    settings::set_agent_connector(make_agent_connector());
    settings::set_updater(make_updater());
    settings::mcp_pane::set_mcp_client(make_mcp_client());
}

}  // namespace tovra::app
