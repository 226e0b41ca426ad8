/*
 * Declares the value types and functions for reading, editing and reporting an agent's server
 * registration. Install yields an InstallOutcome and status a ConnectionStatus, both for one
 * AgentKind, and the text functions turn those into strings. Failures travel in Result or Status,
 * not in the value types.
 */
#pragma once
// Registering `tovra mcp` with coding agents: Claude Code (`.claude.json`
// or its `claude` tool), Codex (`config.toml`) and Cursor (`.cursor/mcp.json`).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json.hpp"
#include "util/error.hpp"

namespace tovra::mcp::connect {

enum class AgentKind : uint8_t { ClaudeCode = 0, Codex = 1, Cursor = 2 };

std::string_view display_name(AgentKind kind);

struct ServerEntry {
    std::string command;
    std::vector<std::string> args;
};

struct ConnectionStatus {
    enum class Kind { NotConnected, Connected, ConnectedElsewhere };
    // A default-built status reports no connection until code sets another kind.
    Kind kind = Kind::NotConnected;
    std::string command;  // ConnectedElsewhere
};

struct InstallOutcome {
    std::filesystem::path path;
    std::optional<std::filesystem::path> backup;
    bool changed = false;
    bool via_cli = false;
};

Result<InstallOutcome> install(AgentKind kind);
Result<ConnectionStatus> status(AgentKind kind);
std::string status_text(const ConnectionStatus& s);
std::string outcome_text(AgentKind kind, const InstallOutcome& o);
Result<std::filesystem::path> agent_config_path(AgentKind kind);
Result<ServerEntry> own_entry();
Result<ConnectionStatus> check_entry(AgentKind kind, const ServerEntry& entry);
Result<Json> read_config(const std::filesystem::path& path);
Result<Json> edit_json_config(Json value, const ServerEntry& entry, bool typed);
// Has two layers: an error means the call failed, while an empty optional is a success with no
// backup path to report.
Result<std::optional<std::filesystem::path>> backup_config(const std::filesystem::path& path);
Status write_config(const std::filesystem::path& path, std::string_view bytes);
std::optional<std::string> toml_table_header(std::string_view line);
std::string toml_string(std::string_view text);

}  // namespace tovra::mcp::connect
