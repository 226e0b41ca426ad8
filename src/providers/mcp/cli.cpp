/*
 * Runs the words after `tovra mcp-client` as one subcommand that lists, adds, removes or imports
 * MCP servers or shows the tools of one. `run` picks the handler by the first word and passes it
 * the rest. Handlers write their rows and messages to the given stream and hand failures back as a
 * Status, without printing them. The configuration store holds the servers; `tools` alone connects
 * to one itself, and it stops that server again before it returns.
 */
#include "providers/mcp/cli.hpp"

#include <map>
#include <optional>

#include "config/store.hpp"
#include "providers/mcp/import_cli.hpp"
#include "providers/mcp/manager.hpp"
#include "providers/mcp/settings.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::cli {

namespace {

using Iter = std::span<const std::string>::iterator;

// Takes the iterator by reference and leaves it on the value, so the caller's own `++it` then
// steps past both words. `it` must point at a word, not at `end`. The value is taken as it stands,
// even when it looks like an option.
Result<std::string> take_value(Iter& it, Iter end, std::string_view option) {
    if (std::next(it) == end) return fail(trf("{} 后面缺少参数", "{} needs a value", option));
    ++it;
    return *it;
}

// The line is written as text, not as a format, so percent signs in a command line or description
// come out unchanged.
void print(std::FILE* out, const std::string& line) {
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
}

// One row per server with tab-separated fields: state, name, origin, tool count, command line. A
// disabled server gets the fixed word without the manager being asked for its status.
Status list(std::FILE* out) {
    const auto snap = config::current();
    for (const auto& s : servers::effective_servers(*snap)) {
        const std::string state = s.enabled ? std::string(manager::server_status(s.name).state.word()) : "disabled";
        const std::string origin = s.plugin ? "plugin:" + s.plugin->first : "user";
        auto tools = manager::cached_tools(s);
        // "-" means that no tool list is cached, while "0" means a cached list that is empty.
        const std::string count = tools ? std::to_string(tools->size()) : "-";
        print(out, fmt::format("{}\t{}\t{}\t{}\t{}", state, s.name, origin, count, servers::command_line(s.transport)));
    }
    return {};
}

// Reads all words before it builds the server, so a bad option fails with nothing saved. For `fs
// --env A=1 -- npx -y pkg` the name is "fs", the command "npx", the arguments "-y" and "pkg", and
// the environment holds A=1.
Status add(std::span<const std::string> words, std::FILE* out) {
    auto usage = [] {
        return fail(tr("用法：tovra mcp-client add <名字> -- <命令> [参数…] 或 --url <地址>",
                       "Usage: tovra mcp-client add <name> -- <command> [args…] or --url <url>"));
    };
    if (words.empty()) return usage();
    std::optional<std::string> name;
    std::vector<std::string> command;
    std::optional<std::string> url;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> headers;
    bool resident = false;
    for (auto it = words.begin(); it != words.end(); ++it) {
        const std::string& w = *it;
        if (w == "--") {
            // Everything after "--" belongs to the command, so its own options, even one spelled
            // `--url`, are not read as options of `add`.
            command.assign(std::next(it), words.end());
            break;
        }
        if (w == "--url") {
            auto v = take_value(it, words.end(), w);
            if (!v) return fail(v.error());
            url = *v;
        } else if (w == "--env") {
            auto v = take_value(it, words.end(), w);
            if (!v) return fail(v.error());
            // Splits at the first "=", so "A=b=c" sets A to "b=c". A repeated name keeps the last
            // value.
            auto eq = v->find('=');
            if (eq == std::string::npos) return fail(trf("--env 要写成 K=V：{}", "--env expects K=V: {}", *v));
            env[v->substr(0, eq)] = v->substr(eq + 1);
        } else if (w == "--header") {
            auto v = take_value(it, words.end(), w);
            if (!v) return fail(v.error());
            // Splits at the first colon, so a value may hold more of them: "X-Ref: a:b" gives
            // "X-Ref" and "a:b" once both sides are trimmed.
            auto colon = v->find(':');
            if (colon == std::string::npos)
                return fail(trf("--header 要写成 \"名字: 值\"：{}", "--header expects \"Name: value\": {}", *v));
            headers[util::trim_copy(std::string_view(*v).substr(0, colon))] =
                util::trim_copy(std::string_view(*v).substr(colon + 1));
        } else if (w == "--resident") {
            resident = true;
        } else if (w == "--json") {
            auto v = take_value(it, words.end(), w);
            if (!v) return fail(v.error());
            auto candidates = servers::parse_pasted_json(*v);
            if (!candidates) return fail(candidates.error());
            // Pasted JSON brings its own servers, so the command ends here: words after it are not
            // read, and no name is required.
            return add_candidates(*candidates, out);
        } else if (!name) {
            // The first bare word is the name; later ones collect as the command, which therefore
            // also works without "--" while it has no options of its own.
            name = w;
        } else {
            command.push_back(w);
        }
    }
    if (!name) return usage();
    // Both sides are equal in just the two wrong cases: no command and no URL (true, true), or
    // both given (false, false). Past this check, without a URL, `command` has a first element to
    // take.
    if (command.empty() == !url.has_value())
        return fail(tr("要么给命令（-- 之后），要么给 --url，不能都给或都不给", "Give either a command (after --) or --url"));
    config::ServerConfig server;
    server.name = *name;
    server.resident = resident;
    if (url) {
        config::HttpTransport t;
        t.url = *url;
        t.headers = headers;
        server.transport = t;
    } else {
        config::StdioTransport t;
        t.command = command.front();
        t.args.assign(command.begin() + 1, command.end());
        t.env = env;
        server.transport = t;
    }
    auto saved = config::save_mcp_server(std::nullopt, server, {});
    if (!saved) return fail(saved.error());
    // Shows the name that the save returned, not the one typed.
    print(out, trf("已添加 {}", "Added {}", *saved));
    return {};
}

Status remove(std::span<const std::string> words, std::FILE* out) {
    if (words.empty()) return fail(USAGE);
    if (auto r = config::remove_mcp_server(words[0]); !r) return r;
    print(out, trf("已删除 {}", "Removed {}", words[0]));
    return {};
}

// Connects to the server, fetches its tools into the manager's cache and prints them from there,
// one tab-separated row each: name, title, "confirm" or "-", and the first line of the
// description.
Status tools(std::span<const std::string> words, std::FILE* out) {
    if (words.empty()) return fail(USAGE);
    const std::string& name = words[0];
    const auto snap = config::current();
    auto server = servers::find_server(*snap, name);
    if (!server) return fail(trf("没有服务器 {}", "No server {}", name));
    auto transport = manager::connect(*server);
    if (!transport) {
        // A start held back by dry-run counts as success: the row shows what would have been
        // started.
        if (manager::is_dry_run_blocked(transport.error())) {
            print(out, fmt::format("[dry-run] mcp-start {} {}", server->name, servers::command_line(server->transport)));
            return {};
        }
        // A failed start may still have left a process behind.
        manager::stop_server(server->name);
        return fail(transport.error());
    }
    auto listed = client::list_tools(**transport);
    // Lets go of this function's hold on the connection before either path below stops the server;
    // `listed` keeps its own result.
    transport->reset();
    if (!listed) {
        // The server leads its own process group and would outlive this command.
        manager::stop_server(server->name);
        return fail(listed.error());
    }
    manager::store_tools(*server, std::move(*listed));
    auto cached = manager::cached_tools(*server).value_or(std::vector<manager::McpTool>{});
    manager::stop_server(server->name);
    for (const auto& t : cached) {
        // Keeps each tool on one row. Without a line feed, `find` gives npos and the whole text
        // stays; "Reads a file\r\nMore" is cut to "Reads a file\r", and the next line drops the
        // carriage return.
        std::string first = t.description.substr(0, t.description.find('\n'));
        if (!first.empty() && first.back() == '\r') first.pop_back();
        print(out, fmt::format("{}\t{}\t{}\t{}", t.name, t.title.value_or(t.name),
                               manager::needs_confirmation(t) ? "confirm" : "-", first));
    }
    return {};
}

}  // namespace

// No words at all means `list`. An unknown word is quoted in the error together with the usage
// text.
Status run(std::span<const std::string> words, std::FILE* out) {
    if (words.empty()) return list(out);
    const std::string& word = words[0];
    auto rest = words.subspan(1);
    Status r;
    if (word == "list") r = list(out);
    else if (word == "add") r = add(rest, out);
    else if (word == "remove") r = remove(rest, out);
    else if (word == "tools") r = tools(rest, out);
    else if (word == "import") r = import_command(std::vector<std::string>(rest.begin(), rest.end()), out);
    else
        return fail(trf("不认识的子命令 {}（可用：{}）", "Unknown subcommand {} (use: {})", util::debug_quote(word), USAGE));
    // Also reached when a handler failed, so rows it had already printed are pushed out before the
    // caller gets the status.
    std::fflush(out);
    return r;
}

}  // namespace tovra::providers::mcp::cli
