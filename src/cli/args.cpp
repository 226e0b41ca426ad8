/*
 * Turns the words after a tovra subcommand into typed requests, with mistakes returned as errors
 * in the UI language. The run and query parsers walk every argument, pick out the options they
 * know and keep the rest as query words. The mcp, update and plugins parsers choose by the first
 * word and look only at the arguments that form needs, so surplus ones are ignored. resolve_action
 * works later in the flow, matching a requested label against an item's actions.
 */
#include "cli/args.hpp"

#include <algorithm>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::cli {

namespace {

// Words are joined by single spaces; spaces inside one quoted argument survive, but the shell's
// spacing between arguments is already gone.
std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

bool contains(std::span<const std::string> args, std::string_view what) {
    return std::find(args.begin(), args.end(), what) != args.end();
}

// The first argument that is not `flag`, or none.
std::optional<std::string> first_other_than(std::span<const std::string> args, std::string_view flag) {
    for (const auto& a : args)
        if (a != flag) return a;
    return std::nullopt;
}

}  // namespace

// Expects the iterator to be past the option already and moves it past the value too, so the
// caller's loop does not see the value as a word. The value is taken as it stands: "--then --form"
// sets then to "--form".
Result<std::string> take_value(ArgIter& it, ArgIter end, std::string_view option) {
    if (it == end) return fail(trf("{} 后面缺少参数", "{} needs a value", option));
    std::string value = *it;
    ++it;
    return value;
}

Result<ItemHandler> resolve_action(const std::vector<ItemAction>& actions, std::string_view label) {
    // Case is ignored for ASCII letters only, and the first match wins when labels repeat.
    for (const auto& a : actions)
        if (util::ascii_iequals(a.label.view(), label)) return a.handler;
    std::string labels;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (i) labels += " / ";
        labels += actions[i].label;
    }
    if (config::is_english())
        return fail(fmt::format("No action named {} (available: {})", util::debug_quote(label), labels));
    return fail(fmt::format("没有名为「{}」的操作（可选：{}）", label, labels));
}

std::string RunRequest::query() const { return join_words(words); }
std::string QueryRequest::query() const { return join_words(words); }

Result<RunRequest> parse_run(std::span<const std::string> rest) {
    if (rest.empty()) return fail(tr("用法：tovra run <id> [query]", "Usage: tovra run <id> [query]"));
    RunRequest req;
    // The first argument is the id whatever it looks like; options are recognised only after it.
    req.id = rest[0];
    Args tail(rest.begin() + 1, rest.end());
    // No increment here: the body steps past each argument and take_value past each value.
    for (auto it = tail.cbegin(); it != tail.cend();) {
        const std::string& arg = *it++;
        if (arg == "--form") {
            auto v = take_value(it, tail.cend(), arg);
            if (!v) return fail(v.error());
            // Splits at the first equals sign, so "url=a=b" gives key "url" and value "a=b", and
            // "note=" gives an empty value.
            auto eq = v->find('=');
            if (eq == std::string::npos) return fail(trf("--form 要写成 键=值：{}", "--form expects key=value: {}", *v));
            req.form[v->substr(0, eq)] = v->substr(eq + 1);
        } else if (arg == "--then" || arg == "--scope" || arg == "--action") {
            auto v = take_value(it, tail.cend(), arg);
            if (!v) return fail(v.error());
            // Binds to the chosen field itself, so the assignment fills the request; when an
            // option is repeated, the last value stays.
            auto& slot = arg == "--then" ? req.then : arg == "--scope" ? req.scope : req.action;
            slot = std::move(*v);
        } else {
            req.words.push_back(arg);
        }
    }
    return req;
}

Result<QueryRequest> parse_query(std::span<const std::string> rest) {
    QueryRequest req;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--scope") {
            if (i + 1 == rest.size()) return fail(tr("--scope 后面缺少范围 id", "--scope needs a scope id"));
            // Steps over the value as well: "foo --scope files bar" gives scope "files" and the
            // query "foo bar". Other words starting with dashes stay in the query.
            req.scope = rest[++i];
        } else {
            req.words.push_back(rest[i]);
        }
    }
    return req;
}

std::string_view agent_name(Agent a) {
    switch (a) {
        case Agent::ClaudeCode: return "claude";
        case Agent::Codex: return "codex";
        case Agent::Cursor: return "cursor";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "claude";
}

Result<McpCommand> parse_mcp(std::span<const std::string> rest) {
    // Serve and Status carry ClaudeCode just to fill the field; the agent is chosen by the user
    // only for Install.
    if (rest.empty() || rest[0] == "serve") return McpCommand{McpCommand::Kind::Serve, Agent::ClaudeCode};
    if (rest[0] == "install") {
        auto usage = [] {
            return fail(tr("用法：tovra mcp install <claude|codex|cursor>",
                           "Usage: tovra mcp install <claude|codex|cursor>"));
        };
        if (rest.size() < 2) return usage();
        // Lowercased first, so "Claude-Code" and "claude" select the same agent.
        std::string name = util::ascii_lower(rest[1]);
        if (name == "claude" || name == "claude-code" || name == "claudecode")
            return McpCommand{McpCommand::Kind::Install, Agent::ClaudeCode};
        if (name == "codex") return McpCommand{McpCommand::Kind::Install, Agent::Codex};
        if (name == "cursor") return McpCommand{McpCommand::Kind::Install, Agent::Cursor};
        return usage();
    }
    if (rest[0] == "status") return McpCommand{McpCommand::Kind::Status, Agent::ClaudeCode};
    return fail(trf("不认识的子命令 {}（可用：tovra mcp、tovra mcp install <claude|codex|cursor>、tovra mcp status）",
                    "Unknown subcommand {} (use: tovra mcp, tovra mcp install <claude|codex|cursor>, tovra mcp status)",
                    util::debug_quote(rest[0])));
}

Result<UpdateCommand> parse_update(std::span<const std::string> rest) {
    if (!rest.empty() && rest[0] == "check") return UpdateCommand{UpdateCommand::Kind::Check, false};
    // The flag may stand anywhere after "install"; subspan(1) is valid because rest has at least
    // one element here.
    if (!rest.empty() && rest[0] == "install")
        return UpdateCommand{UpdateCommand::Kind::Install, contains(rest.subspan(1), "--yes")};
    return fail(tr("用法：tovra update check | tovra update install [--yes]",
                   "Usage: tovra update check | tovra update install [--yes]"));
}

Result<PluginsCommand> parse_plugins(std::span<const std::string> rest) {
    PluginsCommand cmd;
    // A bare "plugins" is not an error: it returns the command with its default field values.
    if (rest.empty()) return cmd;
    const std::string& sub = rest[0];
    auto after = rest.subspan(1);
    if (sub == "validate") {
        // The folder is the first argument other than the flag, so "validate --json dir" and
        // "validate dir --json" mean the same.
        auto folder = first_other_than(after, "--json");
        if (!folder)
            return fail(tr("用法：tovra plugins validate <插件目录> [--json]",
                           "Usage: tovra plugins validate <plugin folder> [--json]"));
        cmd.kind = PluginsCommand::Kind::Validate;
        cmd.target = *folder;
        cmd.json = contains(after, "--json");
        return cmd;
    }
    if (sub == "available") {
        cmd.kind = PluginsCommand::Kind::Available;
        return cmd;
    }
    if (sub == "install") {
        if (after.empty())
            return fail(tr("用法：tovra plugins install <插件 id>", "Usage: tovra plugins install <plugin id>"));
        cmd.kind = PluginsCommand::Kind::Install;
        // Unlike validate and submit, install skips no flags: the argument right after it is the
        // id.
        cmd.target = after[0];
        return cmd;
    }
    if (sub == "submit") {
        // Same search as for validate, with --yes accepted on either side of the folder.
        auto folder = first_other_than(after, "--yes");
        if (!folder)
            return fail(tr("用法：tovra plugins submit <插件目录> [--yes]",
                           "Usage: tovra plugins submit <plugin folder> [--yes]"));
        cmd.kind = PluginsCommand::Kind::Submit;
        cmd.target = *folder;
        cmd.yes = contains(after, "--yes");
        return cmd;
    }
    return fail(trf("不认识的子命令 {}（可用：tovra plugins、validate <目录>、available、install <id>、submit <目录>）",
                    "Unknown subcommand {} (use: tovra plugins, validate <folder>, available, install <id>, submit <folder>)",
                    util::debug_quote(sub)));
}

}  // namespace tovra::cli
