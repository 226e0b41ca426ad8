/*
 * Adapts the updater, the coding-agent connections and the MCP connection manager to the
 * interfaces the settings window talks to. Most calls are translated one to one: a key or name is
 * resolved, the real module is asked, and its answer is copied field by field into the settings
 * types. The agent connector and the updater adapter hold no state of their own. The MCP client
 * keeps the server records of its last listing under a mutex, because the pane's rows carry only
 * part of a record while the manager needs all of it. install_settings_ports creates one adapter
 * of each kind and registers it.
 */
#include "app/settings_ports.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "engine/shared_actions.hpp"
#include "config/store.hpp"
#include "mcp/connect.hpp"
#include "providers/mcp/manager.hpp"
#include "providers/mcp/servers.hpp"
#include "settings/mcp_pane/ports.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "updates/install.hpp"
#include "updates/state.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::app {

namespace {

// Exact, case-sensitive match, so "Claude" gives nothing. Callers must handle the empty result:
// status and install turn it into an error, config_path into no path.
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
        // Two different failures can come back from here: an unknown key, caught above, and the
        // status query's own error, passed on unchanged.
        auto s = mcp::connect::status(*kind);
        if (!s) return fail(s.error());
        settings::ConnectStatus out;
        switch (s->kind) {
            case mcp::connect::ConnectionStatus::Kind::Connected:
                out.kind = settings::ConnectStatus::Kind::Connected;
                break;
            case mcp::connect::ConnectionStatus::Kind::ConnectedElsewhere:
                out.kind = settings::ConnectStatus::Kind::ConnectedElsewhere;
                // The command of the other connection is handed over only in this case; in the
                // other two other_path keeps its default.
                out.other_path = s->command;
                break;
            // Nothing is assigned, so the result relies on the default kind of ConnectStatus
            // standing for "not connected".
            case mcp::connect::ConnectionStatus::Kind::NotConnected:
                break;
        }
        return out;
    }

    // Unlike status and install this cannot report a reason: an unknown key and a failed path
    // lookup both end as an empty optional.
    std::optional<std::filesystem::path> config_path(std::string_view agent) override {
        auto kind = agent_kind(agent);
        if (!kind) return std::nullopt;
        auto path = mcp::connect::agent_config_path(*kind);
        if (!path) return std::nullopt;
        return *path;
    }

    // On success the returned string is the finished message for the user, built from the agent
    // and the outcome, not a path.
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
        // One copy of the state is taken up front, so phase, texts, errors and latest version
        // below come from the same moment, even if a check changes the live state meanwhile.
        updates::UpdateState state = updates::state_snapshot();
        settings::UpdateSnapshot out;
        out.idle = state.phase.phase == updates::Phase::Idle;
        out.status_text = updates::status_text(state);
        // A failed check and a failed install are folded into one flag; which of the two it was
        // can't be told from has_error.
        out.has_error = state.check_error.has_value() || state.install_error.has_value();
        out.install_message = state.install_message;
        if (auto newer = updates::version::newer_than_current(state.latest)) {
            // Missing notes and notes of nothing but white space both become an empty string,
            // which is what triggers the fallback to the other language.
            auto usable = [](const std::optional<std::string>& t) {
                return t ? util::trim_copy(*t) : std::string();
            };
            if (newer->notes) {
                out.notes = config::is_english() ? usable(newer->notes->en) : usable(newer->notes->zh_hans);
                // Falls back to the other language rather than showing nothing: with English on,
                // en = "  " and zh_hans = "修复", the first pick trims to "" and the notes become
                // "修复".
                if (out.notes.empty()) out.notes = config::is_english() ? usable(newer->notes->zh_hans) : usable(newer->notes->en);
            }
            if (!updates::offered_update(newer)) {
                out.installable = true;
                auto target = updates::install_target();
                if (!target.in_place) out.dmg_reason = target.reason;
                for (const auto& a : newer->assets)
                    if (a.kind == updates::AssetKind::Zip) {
                        out.zip_size = a.size;
                        break;
                    }
            }
        }
        return out;
    }
    void start_check(bool manual) override { updates::start_check(manual); }
    void start_install() override { updates::start_install(); }
    uint64_t generation() override { return updates::STATE_GENERATION.load(); }
};

// Settings › MCP through the MCP client's connection manager.
class AppMcpClient final : public settings::mcp_pane::McpClient {
public:
    // Returns the rows for the pane and, as a side effect, replaces the records that find
    // searches, so later calls about a listed server see the record that was listed.
    std::vector<settings::mcp_pane::PaneServer> effective_servers(const config::Config& config) override {
        auto list = providers::mcp::servers::effective_servers(config);
        std::vector<settings::mcp_pane::PaneServer> out;
        std::map<std::string, providers::mcp::McpServer> by_name;
        for (auto& s : list) {
            // The row has to be built before the next line, which moves the record away. When two
            // servers share a name both get a row, but emplace keeps only the first record.
            out.push_back({s.name, s.display_name, s.secrets, s.plugin, s.transport, s.enabled, s.resident});
            by_name.emplace(s.name, std::move(s));
        }
        // The map is built before locking, so the mutex is held just for the swap and not while
        // the servers are read.
        std::lock_guard lock(mu_);
        servers_ = std::move(by_name);
        return out;
    }

    settings::mcp_pane::ServerStatusView server_status(const std::string& name) override {
        auto st = providers::mcp::manager::server_status(name);
        settings::mcp_pane::ServerStatusView out;
        using Kind = providers::mcp::manager::ServerState::Kind;
        using settings::mcp_pane::RunState;
        switch (st.state.kind) {
            case Kind::Stopped: out.state = RunState::Stopped; break;
            case Kind::Starting: out.state = RunState::Starting; break;
            case Kind::Running: out.state = RunState::Running; break;
            case Kind::Error: out.state = RunState::Error; break;
        }
        out.last_error = st.last_error;
        out.protocol_version = st.protocol_version;
        return out;
    }

    // An empty optional means the server is unknown or has no cached tools; an empty vector means
    // its cached list has no entries.
    std::optional<std::vector<settings::mcp_pane::ToolView>> cached_tools(const settings::mcp_pane::PaneServer& server) override {
        auto s = find(server.name);
        if (!s) return std::nullopt;
        auto tools = providers::mcp::manager::cached_tools(*s);
        if (!tools) return std::nullopt;
        std::vector<settings::mcp_pane::ToolView> out;
        for (const auto& t : *tools) out.push_back({t.name, t.title, t.read_only_hint, t.destructive_hint, t.open_world_hint});
        return out;
    }

    // Stop, clear the back-off, start and read the tools; an on-demand
    // server is stopped again, so a restart is a test.
    settings::mcp_pane::RestartResult restart(const settings::mcp_pane::PaneServer& server) override {
        using settings::mcp_pane::RestartResult;
        // Looks in the current configuration rather than in the last listing, so a restart uses
        // settings changed since the pane was filled.
        auto s = providers::mcp::servers::find_server(*config::current(), server.name);
        if (!s) return {RestartResult::Kind::Failed, Error(trf("没有服务器 {}", "No server {}", server.name))};
        providers::mcp::manager::stop_server(s->name);
        providers::mcp::manager::clear_failures(s->name);
        auto connection = providers::mcp::manager::connect(*s);
        if (!connection) {
            // A start held back by dry-run mode is told apart from a real failure, so it carries
            // no error.
            if (providers::mcp::manager::is_dry_run_blocked(connection.error())) return {RestartResult::Kind::DryRunBlocked, {}};
            return {RestartResult::Kind::Failed, connection.error()};
        }
        // Lets go of the connection handle before the server may be stopped on the next line.
        connection->reset();
        if (!s->resident) providers::mcp::manager::stop_server(s->name);
        return {};
    }

    // Stop and forget go through the shared::mcp hooks, whereas restart above calls
    // providers::mcp::manager directly.
    void stop_server(const std::string& name) override { shared::mcp::manager::stop_server(name); }
    void forget_server(const std::string& name) override { shared::mcp::manager::forget_server(name); }

    Result<std::filesystem::path> log_path(const std::string& name) override {
        return providers::mcp::manager::log_path(name);
    }

    Status open_target(const std::string& target) override {
        // actions::open_target only builds the action; the second pair of parentheses runs it at
        // once.
        auto r = actions::open_target(target)();
        if (!r) return fail(r.error());
        return {};
    }

private:
    // The server of the last listing, else the current configuration's.
    std::optional<providers::mcp::McpServer> find(const std::string& name) {
        {
            // The inner block releases the mutex before the configuration is searched, and the
            // record is returned by value, so it stays valid when a new listing replaces servers_.
            std::lock_guard lock(mu_);
            if (auto it = servers_.find(name); it != servers_.end()) return it->second;
        }
        return providers::mcp::servers::find_server(*config::current(), name);
    }
    std::mutex mu_;
    std::map<std::string, providers::mcp::McpServer> servers_;
};

}  // namespace

// A new client starts with an empty listing, so until effective_servers has run on it, find
// answers from the configuration alone.
std::shared_ptr<settings::mcp_pane::McpClient> make_mcp_client() { return std::make_shared<AppMcpClient>(); }

std::shared_ptr<settings::AgentConnector> make_agent_connector() { return std::make_shared<McpAgentConnector>(); }
std::shared_ptr<settings::Updater> make_updater() { return std::make_shared<AppUpdater>(); }

void install_settings_ports() {
    settings::set_agent_connector(make_agent_connector());
    settings::set_updater(make_updater());
    settings::mcp_pane::set_mcp_client(make_mcp_client());
}

}  // namespace tovra::app
