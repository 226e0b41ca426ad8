#pragma once
// The command-line grammar: what each command's arguments mean, with the
// usage and option errors in the UI language. Parsing runs before anything
// is started or run, so a bad argument never has a side effect.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::cli {

using Args = std::vector<std::string>;
using ArgIter = Args::const_iterator;

// The argument after `it` as the value of `option`; advances `it` past it.
// Fails with "{} needs a value" when none is left.
Result<std::string> take_value(ArgIter& it, ArgIter end, std::string_view option);

// The handler of the first action whose label equals `label` ignoring ASCII
// case; fails with "No action named {} (available: {})".
Result<ItemHandler> resolve_action(const std::vector<ItemAction>& actions, std::string_view label);

// `tovra run <id> [words...] [--form k=v] [--then label] [--scope id] [--action label]`
struct RunRequest {
    std::string id;
    std::vector<std::string> words;
    std::optional<std::string> scope;
    std::optional<std::string> action;
    std::optional<std::string> then;
    FormValues form;

    std::string query() const;  // the words joined by single spaces
};
// `rest`: the arguments after "run".
Result<RunRequest> parse_run(std::span<const std::string> rest);

// `tovra query [words...] [--scope id]`
struct QueryRequest {
    std::vector<std::string> words;
    std::optional<std::string> scope;

    std::string query() const;
};
Result<QueryRequest> parse_query(std::span<const std::string> rest);

enum class Agent { ClaudeCode, Codex, Cursor };
std::string_view agent_name(Agent a);  // "claude", "codex", "cursor"

// `tovra mcp [serve] | install <client> | status`
struct McpCommand {
    enum class Kind { Serve, Install, Status };
    Kind kind = Kind::Serve;
    Agent agent = Agent::ClaudeCode;  // Install
};
Result<McpCommand> parse_mcp(std::span<const std::string> rest);

// `tovra update check | install [--yes]`
struct UpdateCommand {
    enum class Kind { Check, Install };
    Kind kind = Kind::Check;
    bool yes = false;
};
Result<UpdateCommand> parse_update(std::span<const std::string> rest);

// `tovra plugins [validate <folder> [--json] | available | install <id> | submit <folder> [--yes]]`
struct PluginsCommand {
    enum class Kind { List, Validate, Available, Install, Submit };
    Kind kind = Kind::List;
    std::string target;  // the folder (Validate, Submit) or the plugin id (Install)
    bool json = false;   // Validate
    bool yes = false;    // Submit
};
Result<PluginsCommand> parse_plugins(std::span<const std::string> rest);

}  // namespace tovra::cli
