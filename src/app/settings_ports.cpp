#include "app/settings_ports.hpp"

#include <optional>
#include <string_view>

#include "mcp/connect.hpp"
#include "updates/install.hpp"
#include "updates/state.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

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
        out.install_message = state.install_message;
        if (auto newer = updates::version::newer_than_current(state.latest)) {
            auto usable = [](const std::optional<std::string>& t) {
                return t ? util::trim_copy(*t) : std::string();
            };
            if (newer->notes) {
                out.notes = config::is_english() ? usable(newer->notes->en) : usable(newer->notes->zh_hans);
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

}  // namespace

std::shared_ptr<settings::AgentConnector> make_agent_connector() { return std::make_shared<McpAgentConnector>(); }
std::shared_ptr<settings::Updater> make_updater() { return std::make_shared<AppUpdater>(); }

void install_settings_ports() {
    settings::set_agent_connector(make_agent_connector());
    settings::set_updater(make_updater());
}

}  // namespace tovra::app
