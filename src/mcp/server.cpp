/*
 * Answers JSON-RPC 2.0 messages, one message or batch per line, and offers Tovra's tools, one
 * prompt and the plugin guide over them. serve() sets process-wide flags and gives the engine to
 * serve_streams(), which reads lines and passes messages to handle_message(); that selects the
 * work by method name and builds the answer. A tools/call outside a batch runs on its own thread,
 * so threads share McpServerState and the Writer: a mutex guards the client name, call_once the
 * start of the providers, and the writer's mutex the output. A failing tool yields a normal result
 * marked isError, while unknown methods, tools, prompts and resources yield protocol errors.
 */
#include "mcp/server.hpp"

#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/outcome.hpp"
#include "config/dry_run.hpp"
#include "mcp/ipc.hpp"
#include "mcp/operate.hpp"
#include "mcp/plugin_dev.hpp"
#include "shared/watch_flag.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::mcp::server {

namespace {

// Sent to the client once, in the initialize answer. Adjacent literals are joined without a
// separator, so each line but the last must end with its own space.
constexpr const char* INSTRUCTIONS =
    "Tovra is the user's desktop launcher. Use the tovra_plugin_* tools to build Tovra plugins for features the "
    "user asks for (start with tovra_plugin_guide), and tovra_search / tovra_run to operate Tovra. Side effects "
    "always need the user's approval in the Tovra panel; installed plugins stay disabled until the user enables "
    "them; never upload a plugin unless the user explicitly agreed.";

// JSON-RPC wants either result or error in an answer, not both, hence the branch. The id is copied
// back with its JSON type unchanged, since a client that sent the number 7 may not match the
// string "7".
Json rpc_answer(const Json& id, const RpcResult& r) {
    Json a = Json::object();
    a["jsonrpc"] = "2.0";
    a["id"] = id;
    if (r) {
        a["result"] = *r;
    } else {
        Json e = Json::object();
        e["code"] = r.error().code;
        e["message"] = r.error().message;
        a["error"] = std::move(e);
    }
    return a;
}

// Builds a one-key object, so nested shapes can be written as one expression: with_member("tools",
// list) gives {"tools": [...]}.
Json with_member(std::string_view key, Json value) {
    Json o = Json::object();
    o[std::string(key)] = std::move(value);
    return o;
}

// Takes a finished schema fragment and adds the description to it. With no description the key is
// left out rather than set to null.
Json prop(Json members, std::optional<std::string> description = std::nullopt) {
    if (description) members["description"] = *description;
    return members;
}

Json type_only(std::string_view type) { return with_member("type", std::string(type)); }

}  // namespace

// Yields {"type": "object", "additionalProperties": {"type": "string"}}: free keys, string values.
// It is a function so that each property gets its own copy to extend or move from.
Json STRING_MAP_SCHEMA() {
    Json s = type_only("object");
    s["additionalProperties"] = type_only("string");
    return s;
}

namespace {

// ---- tools ---------------------------------------------------------------------

ToolOutcome error_outcome(const Error& e) {
    // Turns a failure into an outcome like any other, so wrap() can send it as a tool result. The
    // same message goes into the text and the structured part, because a client may read just one
    // of them.
    ToolOutcome o;
    o.text = e.to_string();
    o.structured = with_member("error", o.text);
    o.is_error = true;
    return o;
}

// Shapes an outcome as the result of tools/call. isError is present on success too, as false,
// while structuredContent is left out when the tool gave no structured data.
Json wrap(const ToolOutcome& o) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = o.text;
    Json r = Json::object();
    r["content"] = Json::array({item});
    r["isError"] = o.is_error;
    if (o.structured) r["structuredContent"] = *o.structured;
    return r;
}

// An empty string counts as no scope, so agents that fill in each optional argument with "" still
// get the main search.
std::optional<std::string> scope_arg(const Json& args) {
    const std::string* s = string_member(args, "scope");
    if (!s || s->empty()) return std::nullopt;
    return *s;
}

// Clamps the wanted number of results to 1 to 50 and falls back to 20 for what it can't use: 0
// gives 1, 80 gives 50, while -3, 7.5 and "5" give 20.
size_t limit_arg(const Json& args) {
    auto it = args.find("limit");
    if (it == args.end() || !it->is_number_integer()) return 20;
    // Unsigned numbers are read as such first. Reading 18446744073709551615 as a signed value
    // would make it -1 and so give 20 instead of the upper limit of 50.
    if (it->is_number_unsigned()) {
        uint64_t n = it->get<uint64_t>();
        return n == 0 ? 1 : n > 50 ? 50 : static_cast<size_t>(n);
    }
    int64_t n = it->get<int64_t>();
    if (n < 0) return 20;
    return n == 0 ? 1 : n > 50 ? 50 : static_cast<size_t>(n);
}

// Searches in this process and returns the rows twice, as tab-separated text for the model and as
// JSON for the client. Nothing is run, so no approval is involved.
Result<ToolOutcome> tovra_search(McpServerState& state, const Json& args) {
    const std::string* query = string_member(args, "query");
    // Just a missing or non-string query is refused; an empty string goes on to the engine.
    if (!query) return fail("query is required");
    size_t limit = limit_arg(args);
    auto scope = scope_arg(args);
    // Providers start at the first search or run instead of at connection time, so a client that
    // just reads the guide doesn't wait for them. It stands before the scope lookup because both
    // that and the search ask the engine.
    state.start_providers();
    // A wrong scope is reported as an error; an empty result list would let the agent believe that
    // the query had no match.
    if (scope && !state.engine.scope_by_id(*scope))
        return fail(fmt::format("No scope {}: use the `scope` of a result from tovra_search", *scope));
    // Read on each call, so that a user who changes the setting while the server runs doesn't have
    // to restart it.
    bool expose = plugin_dev::read_config().mcp_server.expose_private;
    auto results = state.engine.search_in(scope ? std::optional<std::string_view>(*scope) : std::nullopt, *query);
    // Passed to result_json() as an output and tested after the loop, so the agent learns that
    // something was withheld without seeing what.
    size_t hidden = 0;
    auto rows = operate::result_json(results, expose, limit, hidden);
    std::string text;
    for (const auto& row : rows) {
        std::string extra;
        // operator[] on a const row needs the key to exist. result_json() must therefore give each
        // row needs_approval, scope, id, title, subtitle and action with the types read here.
        if (row["needs_approval"].get<bool>()) extra += ", needs approval";
        std::string tail;
        // A string scope marks a result that takes input. The hint tells the agent the next call
        // to make, since tovra_run refuses such a result when it is run directly.
        if (row["scope"].is_string())
            tail = fmt::format(" takes input: pass scope={} and the input as query",
                               util::debug_quote(row["scope"].get<std::string>()));
        text += fmt::format("{}\t{}\t{}\t[{}{}]{}\n", row["id"].get<std::string>(), row["title"].get<std::string>(),
                            row["subtitle"].get<std::string>(), row["action"].get<std::string>(), extra, tail);
    }
    if (rows.empty()) text += "No results.\n";
    // Independent of the "No results" line: when all matches were private, both lines appear and
    // explain the empty list.
    if (hidden > 0)
        text += fmt::format("({} private result(s) (clipboard history, agent sessions, recently used) hidden; the "
                            "user can allow them with mcp_server.expose_private)\n",
                            hidden);
    Json s = Json::object();
    s["query"] = *query;
    // An absent scope is written as null, so the key is there in both cases.
    s["scope"] = scope ? Json(*scope) : Json(nullptr);
    s["results"] = Json(rows);
    s["hidden_private"] = hidden;
    return ToolOutcome{std::move(text), std::move(s), false};
}

// Runs one result by one of two routes. Side effects are sent to the running app, where the user
// decides; pure computations, and all runs under TOVRA_DRY_RUN=1, call the handler in this
// process. The item is looked up again from query, scope and id, so the agent has to repeat what
// it searched with.
Result<ToolOutcome> tovra_run(McpServerState& state, const Json& args) {
    const std::string* query = string_member(args, "query");
    if (!query) return fail("query is required");
    const std::string* id = string_member(args, "id");
    if (!id) return fail("id is required");
    std::optional<std::string> action;
    // An empty action is treated as none, which selects the primary action.
    if (const std::string* a = string_member(args, "action"); a && !a->empty()) action = *a;
    // Points into args, which outlives this call; a null pointer means that no form was sent.
    const Json* form = nullptr;
    if (auto it = args.find("form"); it != args.end()) form = &*it;
    FormValues pairs = operate::form_fields(form);
    auto scope = scope_arg(args);
    // A view of the string held by `scope`, so `scope` must stay unchanged and in place while the
    // view is used.
    auto scope_view = scope ? std::optional<std::string_view>(*scope) : std::nullopt;

    // An id can be sent without a search before it, so filtering the search results isn't enough
    // and the same rule is applied here. The settings are read just for private ids.
    if (operate::is_private(*id) && !plugin_dev::read_config().mcp_server.expose_private)
        return fail(fmt::format("{} is private (clipboard history, agent sessions or recently used items) and isn't "
                                "available to agents",
                                *id));
    state.start_providers();
    // A missing item isn't an error yet: the approval route can send the id to the app without it,
    // and just the local route below requires it.
    auto item = state.engine.find_result(*id, *query, scope_view);
    // A result with a scope stands for a command still waiting for its input, so running it now
    // would lose that input. The message names the scope to use for the second call.
    if (item && item->scope)
        return fail(fmt::format("{} takes input: call tovra_run again with scope={} and query set to the input (the "
                                "text to save, the term to search for…); its form fields go in `form`.",
                                *id, util::debug_quote(*item->scope)));
    // Purity depends on the action too, because one result can offer actions of different kinds.
    const bool pure = operate::is_pure(*id, action);
    const char* dry = std::getenv("TOVRA_DRY_RUN");
    // Just the exact value "1" skips the approval route; TOVRA_DRY_RUN=true still asks the user.
    if (!pure && !(dry && std::string_view(dry) == "1")) {
        std::string label;
        // The label is used for wording the outcome below. With an item at hand an unknown action
        // fails here, before the user is asked; without one, the given name or "Run" stands in.
        if (item) {
            auto chosen = operate::resolve_action(*item, action);
            if (!chosen) return fail(chosen.error());
            label = chosen->label;
        } else {
            label = action ? *action : std::string("Run");
        }
        // Becomes an object, so if a field came twice the later value wins.
        Json form_json = Json::object();
        for (const auto& [k, v] : pairs) form_json[k] = v;
        Json req = Json::object();
        req["v"] = 1;
        req["type"] = "run";
        req["agent"] = client_name(state);
        req["query"] = *query;
        req["scope"] = scope ? Json(*scope) : Json(nullptr);
        req["id"] = *id;
        // The agent's own choice is sent, not the resolved label; null leaves the default to the
        // app.
        req["action"] = action ? Json(*action) : Json(nullptr);
        req["form"] = std::move(form_json);
        // The thread waits here for the reply, which may depend on the user. This is why
        // serve_streams() runs tool calls apart from the reading loop.
        auto reply = ipc::request(req, 220);
        if (!reply) return fail(reply.error());
        // An app that isn't running is a reply of its own kind, not a transport error, and gets a
        // message that tells the agent what to ask of the user.
        if (std::holds_alternative<ipc::NotRunning>(*reply))
            return fail("Tovra isn't running, so the user can't approve this. Ask the user to start Tovra, then try "
                        "again.");
        return operate::run_outcome(*id, label, std::get<Json>(*reply));
    }
    // From here on the handler runs in this process, so the item is required.
    if (!item)
        return fail(fmt::format("No result {} for query {}. Call tovra_search with the same query first.", *id,
                                util::debug_quote(*query)));
    auto chosen = operate::resolve_action(*item, action);
    if (!chosen) return fail(chosen.error());
    // `pairs` is moved from here and must not be read afterwards.
    auto values = operate::form_values(*item, std::move(pairs));
    // serve() has forced dry-run mode for the whole process, so outcomes are described as
    // "[dry-run] ..." lines instead of being carried out.
    auto outcome = chosen->handler(values);
    if (!outcome) return fail(outcome.error());
    std::string text = cli::describe_outcome(std::move(*outcome));
    std::string out;
    if (pure) {
        out = item->title + "\n" + item->subtitle + "\n";
        // A computed result usually reaches the user by being copied, which dry-run mode only
        // reports. "[dry-run] copy 84" is therefore rewritten as "value: 84", with a note that the
        // clipboard wasn't touched. Other texts are passed on as they are. The prefix must match
        // the wording of cli::describe_outcome().
        constexpr std::string_view copy_prefix = "[dry-run] copy ";
        if (text.starts_with(copy_prefix))
            out += fmt::format("value: {}\n(not copied: results are returned to you instead)\n",
                               text.substr(copy_prefix.size()));
        else
            out += text + "\n";
    } else {
        out = text + "\n";
    }
    // Removes trailing blanks, such as the newline just added. The empty test must come first,
    // since back() on an empty string is undefined.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t' || out.back() == '\r'))
        out.pop_back();
    Json s = Json::object();
    s["id"] = item->id;
    s["title"] = item->title;
    s["subtitle"] = item->subtitle;
    s["action"] = chosen->label;
    s["pure"] = pure;
    // These two values cover the local route. A run that went to the app gets its outcome from
    // operate::run_outcome() instead.
    s["decision"] = pure ? "not_needed" : "dry_run";
    s["output"] = out;
    return ToolOutcome{out, std::move(s), false};
}

}  // namespace

void McpServerState::start_providers() {
    // Tool calls can arrive on several threads at once. call_once lets one of them start the
    // providers and makes the others wait until that has finished, so none searches a half-started
    // engine.
    std::call_once(providers_started, [this] { engine.start_all(); });
}

// ---- catalogue -----------------------------------------------------------------

Json object_schema(Json properties, std::vector<std::string> required) {
    Json s = Json::object();
    s["type"] = "object";
    s["properties"] = std::move(properties);
    // An empty list becomes [] and not null, as JSON Schema expects an array here.
    s["required"] = Json(required);
    // Tells clients to reject unknown arguments. The schema is information for them: call_tool()
    // doesn't check arguments against it, so tovra_search and tovra_run test the members they need
    // themselves.
    s["additionalProperties"] = false;
    return s;
}

// Hints a client may use, for instance to decide when to ask its user. They have no effect on how
// this server runs a tool.
Json tool_annotations(std::string title, bool read_only, bool destructive, bool idempotent, bool open_world) {
    Json a = Json::object();
    a["title"] = std::move(title);
    a["readOnlyHint"] = read_only;
    a["destructiveHint"] = destructive;
    a["idempotentHint"] = idempotent;
    a["openWorldHint"] = open_world;
    return a;
}

namespace {

// The four flags are, in order, read-only, destructive, idempotent and open-world. There are two
// titles because the publishing tool has a shorter one in its annotations.
Json tool(std::string name, std::string title, std::string annotation_title, std::string description, Json schema,
          bool r, bool d, bool i, bool o) {
    Json t = Json::object();
    t["name"] = std::move(name);
    t["title"] = title;
    t["description"] = std::move(description);
    t["inputSchema"] = std::move(schema);
    t["annotations"] = tool_annotations(std::move(annotation_title), r, d, i, o);
    return t;
}

}  // namespace

// The catalogue sent for tools/list. Each name must also have a branch in call_tool(), or a client
// will be offered a tool that answers "Unknown tool". Each block has its own `p`, which is moved
// into the schema and not used again.
Json tool_list() {
    Json list = Json::array();
    {
        Json p = Json::object();
        Json language = type_only("string");
        language["enum"] = Json::array({"en", "zh"});
        p["language"] = prop(std::move(language), "Documentation language (default en)");
        list.push_back(tool("tovra_plugin_guide", "Tovra plugin guide", "Tovra plugin guide",
                            "Returns the authoritative guide for building Tovra plugins: the agent workflow, the full "
                            "plugin.json reference (commands, actions, templates, preferences, permissions), the script "
                            "list protocol, how to test, and complete bundled examples (flomo, quick links, Obsidian). "
                            "Read it before writing a plugin.",
                            object_schema(std::move(p), {}), true, false, true, false));
    }
    {
        Json p = Json::object();
        p["id"] = prop(type_only("string"), "Reverse-DNS plugin id, lowercase: com.<you>.<name>");
        p["name"] = prop(type_only("string"), "Display name");
        Json kind = type_only("string");
        kind["enum"] = Json::array({"starter", "quicklink", "http", "script", "list"});
        p["kind"] = prop(std::move(kind),
                         "Template: quicklink = keyword → URL; http = form → HTTP request with a secret webhook/token "
                         "preference; script = run a script; list = script-driven list; starter = one of each "
                         "(default)");
        p["dir"] = prop(type_only("string"), "Absolute folder to create (optional)");
        list.push_back(tool("tovra_plugin_scaffold", "Scaffold a Tovra plugin", "Scaffold a Tovra plugin",
                            "Creates a new, valid plugin folder from a template, outside Tovra's live plugins folder "
                            "(default <Tovra data>/plugins-dev/<id>). Edit the returned files, then validate, test and "
                            "install. Fails if the folder already exists and isn't empty.",
                            object_schema(std::move(p), {"id", "name"}), false, false, false, false));
    }
    {
        Json p = Json::object();
        p["dir"] = prop(type_only("string"), "Absolute path of the plugin folder (contains plugin.json)");
        list.push_back(tool("tovra_plugin_validate", "Validate a Tovra plugin", "Validate a Tovra plugin",
                            "Validates a plugin folder exactly like Tovra does when loading it. Returns every problem "
                            "(prefixed with the field path, e.g. `commands[0].action.url: …`) or, when valid, the "
                            "commands and the permissions the user will be asked to approve.",
                            object_schema(std::move(p), {"dir"}), true, false, true, false));
    }
    {
        Json p = Json::object();
        p["dir"] = prop(type_only("string"), "Absolute path of the plugin folder");
        // Marked as not read-only but idempotent: installing the same folder a second time
        // replaces the copy with an equal one.
        list.push_back(tool("tovra_plugin_install", "Install a plugin into Tovra", "Install a plugin into Tovra",
                            "Validates the folder and copies it into Tovra's plugins folder (replacing an earlier copy "
                            "with the same id); Tovra reloads it within seconds. A newly installed plugin stays "
                            "DISABLED: the user must review its permissions and turn it on in Tovra › Settings › "
                            "Plugins (opened for them if Tovra is running). Tell the user to do that; you cannot "
                            "enable it. If permissions changed since the user enabled it, it needs their review again.",
                            object_schema(std::move(p), {"dir"}), false, false, true, false));
    }
    {
        Json p = Json::object();
        p["plugin"] = prop(type_only("string"), "Plugin folder (absolute path) or the id of an installed plugin");
        p["command"] = prop(type_only("string"), "Command id from plugin.json");
        p["input"] = prop(type_only("string"),
                          "For commands that take input (argument, form or list): the text typed inside the "
                          "command's scope, after selecting it and pressing Tab; becomes {{query}}");
        p["form"] = prop(STRING_MAP_SCHEMA(), "Form field values by field id");
        p["prefs"] = prop(STRING_MAP_SCHEMA(), "Dry run only: non-secret preference values by preference id");
        p["secrets"] = prop(STRING_MAP_SCHEMA(), "Dry run only: secret preference values by preference id (never stored)");
        p["item"] = prop(type_only("string"), "List commands: uid of the item to run");
        Json dry = type_only("boolean");
        // The default informs the client; test_tool() receives the arguments as sent, without it
        // being filled in.
        dry["default"] = true;
        p["dry_run"] = std::move(dry);
        list.push_back(tool(
            "tovra_plugin_test", "Test-run a plugin command", "Test-run a plugin command",
            "Runs one command of a plugin headless and returns what Tovra would show. With dry_run (default true) it "
            "runs in an isolated sandbox with the plugin enabled: opens, copies, pastes and HTTP requests to real "
            "hosts are only reported as `[dry-run] …` lines, while requests to 127.0.0.1/localhost are really sent "
            "(use a local mock server) and scripts really run. For a list command without `item`, returns the list "
            "items. dry_run=false runs it for real through the user's Tovra: the plugin must be installed and "
            "enabled, and the user approves the run in the Tovra panel.",
            object_schema(std::move(p), {"plugin", "command"}), false, false, false, true));
    }
    // Json::object() makes the properties {} for a tool without arguments; a default-made value
    // would be null.
    list.push_back(tool("tovra_plugin_list", "List Tovra plugins", "List Tovra plugins",
                        "Lists bundled and user plugins with their state (enabled, disabled, needs-consent, error), "
                        "errors, folder, permissions and commands.",
                        object_schema(Json::object(), {}), true, false, true, false));
    {
        Json p = Json::object();
        p["dir"] = prop(type_only("string"), "Absolute path of the plugin folder");
        // Listed as required below, so an agent has to state the user's consent explicitly instead
        // of leaving it out.
        p["user_confirmed"] = prop(type_only("boolean"),
                                   "true only if the user explicitly agreed to publish this plugin publicly in this "
                                   "conversation");
        list.push_back(tool("tovra_plugin_submit", "Publish a plugin to the Tovra plugin center", "Publish a plugin",
                            "Uploads a plugin folder to the PUBLIC Tovra plugin center (opens a pull request) and "
                            "returns its URL. Before calling, you MUST ask the user explicitly whether they want to "
                            "publish this plugin publicly, and only call with user_confirmed=true after they clearly "
                            "said yes. Never call it on your own initiative.",
                            object_schema(std::move(p), {"dir", "user_confirmed"}), false, false, false, true));
    }
    {
        Json p = Json::object();
        p["query"] = prop(type_only("string"),
                          "What you would type in the Tovra panel, e.g. `12*7`, `100 usd to cny`, `time tokyo`, "
                          "`base64 hello`, `flomo`; inside a scope, the input for that command (e.g. `rust` in scope "
                          "plugins:dev.tovra.quicklinks/gh)");
        p["scope"] = prop(type_only("string"),
                          "Optional: search inside this scope (the `scope` of a result) instead of the main search");
        // Repeats the bounds and the default of limit_arg(); change both together.
        Json limit = type_only("integer");
        limit["minimum"] = 1;
        limit["maximum"] = 50;
        limit["default"] = 20;
        p["limit"] = std::move(limit);
        list.push_back(tool(
            "tovra_search", "Search Tovra", "Search Tovra",
            "Searches Tovra like typing in its panel: apps, calculator and unit/currency conversions, time zones, "
            "developer tools (base64, hashes, UUIDs, JSON…), dictionary, system commands, windows, processes, files, "
            "plugin commands. Returns result ids, titles, subtitles, actions, form fields and whether running the "
            "result needs the user's approval. Commands that take input (plugin commands like flomo or gh, MCP tools "
            "with arguments) come back with a `scope`: in the panel the user presses Tab on them before typing, so "
            "search or run inside that scope with the input as `query`. Clipboard history and agent session "
            "transcripts are excluded unless the user enabled sharing them.",
            object_schema(std::move(p), {"query"}), true, false, true, false));
    }
    {
        Json p = Json::object();
        p["query"] = prop(type_only("string"), "The same query you passed to tovra_search");
        p["scope"] = prop(type_only("string"),
                          "The same scope you passed to tovra_search, if any. Required to run a command that takes "
                          "input (its result has a `scope`): pass that scope and the input as `query`");
        p["id"] = prop(type_only("string"), "Result id from tovra_search");
        p["action"] = prop(type_only("string"),
                           "Title of a secondary action from the result's `actions` (default: the primary action)");
        p["form"] = STRING_MAP_SCHEMA();
        // The hints describe the strongest case. Many results are pure, but the same tool can end
        // a process or send a request, so it is marked destructive and open-world.
        list.push_back(tool(
            "tovra_run", "Run a Tovra result", "Run a Tovra result",
            "Runs a result found with tovra_search (same query). Pure computations (calculator, conversions, time, "
            "developer tools, dictionary, translation, OCR of an image path) return their text directly and nothing "
            "is copied. Anything with a side effect (open, copy, paste, kill, window moves, toggles, plugin HTTP "
            "requests, scripts, system commands) is shown to the user in the Tovra panel as \"<agent> wants to run "
            "…\" and runs only if they press Return within 60 seconds; Esc or no answer means denied. Requires the "
            "Tovra app to be running for side effects.",
            object_schema(std::move(p), {"query", "id"}), false, true, false, true));
    }
    return list;
}

// Finds the tool by name and wraps its outcome. An unknown name is a protocol error, because no
// tool ran that could report it.
RpcResult call_tool(McpServerState& state, const Json& params) {
    const std::string* n = string_member(params, "name");
    std::string name = n ? *n : std::string();
    // Stays an empty object when arguments is missing or of another type, so the tools can count
    // on getting an object.
    Json args = Json::object();
    if (params.is_object())
        if (auto it = params.find("arguments"); it != params.end() && it->is_object()) args = *it;
    Result<ToolOutcome> r;
    if (name == "tovra_search") r = tovra_search(state, args);
    else if (name == "tovra_run") r = tovra_run(state, args);
    else if (name == "tovra_plugin_guide") r = plugin_dev::guide_tool(args);
    else if (name == "tovra_plugin_scaffold") r = plugin_dev::scaffold_tool(args);
    else if (name == "tovra_plugin_validate") r = plugin_dev::validate_tool(args);
    else if (name == "tovra_plugin_install") r = plugin_dev::install_tool(args, client_name(state));
    else if (name == "tovra_plugin_test") r = plugin_dev::test_tool(args, client_name(state), state.engine.provider_ids());
    else if (name == "tovra_plugin_list") r = plugin_dev::list_tool();
    else if (name == "tovra_plugin_submit") r = plugin_dev::submit_tool(args, client_name(state));
    else return std::unexpected(RpcError{-32602, "Unknown tool: " + name});
    // A failed tool still gives a successful RPC result. That puts the message in the content
    // meant for the model, which can correct its call.
    return wrap(r ? *r : error_outcome(r.error()));
}

// ---- prompts -------------------------------------------------------------------

Json prompts() {
    Json arg = Json::object();
    arg["name"] = "request";
    arg["description"] = "What the user wants Tovra to do, in their own words";
    // prompt_get() enforces this: a missing or blank request is an error there.
    arg["required"] = true;
    Json p = Json::object();
    p["name"] = "create_tovra_plugin";
    p["title"] = "Create a Tovra plugin";
    p["description"] =
        "Turn a feature request into a working Tovra plugin: design, scaffold, validate, dry-run test, install, show "
        "the user, then ask whether to publish it.";
    p["arguments"] = Json::array({arg});
    return Json::array({p});
}

// Fills the one prompt with the user's request, quoted as a Markdown blockquote and followed by
// the workflow.
RpcResult prompt_get(const Json& params) {
    const std::string* n = string_member(params, "name");
    std::string name = n ? *n : std::string();
    if (name != "create_tovra_plugin") return std::unexpected(RpcError{-32602, "Unknown prompt: " + name});
    std::string request;
    if (params.is_object())
        if (auto a = params.find("arguments"); a != params.end() && a->is_object())
            if (const std::string* r = string_member(*a, "request")) request = util::trim_copy(*r);
    // The request was trimmed above, so "   " is refused like a missing one.
    if (request.empty()) return std::unexpected(RpcError{-32602, "Missing required argument: request"});
    // The template puts "> " before the first line only; the loop adds it after each newline, so
    // "a\nb" is shown as "> a\n> b" and the whole request stays inside the quote.
    std::string quoted;
    for (char c : request) {
        quoted += c;
        if (c == '\n') quoted += "> ";
    }
    // The resource address passed as the last argument must equal GUIDE_EN_URI, which is declared
    // further down, or the prompt points to a resource that read_resource() doesn't know.
    std::string text = fmt::format(
        "The user wants a new Tovra feature:\n\n> {}\n\nBuild it as a Tovra plugin with the tools of the `tovra` MCP "
        "server. First call `tovra_plugin_guide` (or read the resource `{}`) for the full manifest reference, then "
        "follow this workflow strictly: design → `tovra_plugin_scaffold` → write the files → `tovra_plugin_validate` "
        "(until valid) → `tovra_plugin_test` (dry run, against a local mock server for HTTP) → "
        "`tovra_plugin_install` → tell the user to review the permissions and enable it in Tovra › Settings › "
        "Plugins, and show them what it does → ask the user explicitly whether they want to upload it to the public "
        "Tovra plugin center; call `tovra_plugin_submit` with `user_confirmed: true` only after they say yes.",
        quoted, "tovra://docs/plugins");
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = text;
    Json msg = Json::object();
    msg["role"] = "user";
    msg["content"] = std::move(content);
    Json r = Json::object();
    r["description"] = "Build a Tovra plugin for this request";
    r["messages"] = Json::array({msg});
    return r;
}

// ---- resources -----------------------------------------------------------------

namespace {

// Both addresses are matched whole and case-sensitively by read_resource(), and resource_list()
// offers the same constants.
constexpr std::string_view GUIDE_EN_URI = "tovra://docs/plugins";
constexpr std::string_view GUIDE_ZH_URI = "tovra://docs/plugins.zh-CN";

Json resource(std::string_view uri, std::string_view name, std::string_view title, std::string_view description) {
    Json r = Json::object();
    r["uri"] = std::string(uri);
    r["name"] = std::string(name);
    r["title"] = std::string(title);
    r["description"] = std::string(description);
    r["mimeType"] = "text/markdown";
    return r;
}

}  // namespace

Json resource_list() {
    return Json::array(
        {resource(GUIDE_EN_URI, "tovra-plugin-guide", "Tovra plugin guide",
                  "Workflow, manifest reference, templates, permissions, list protocol, testing and examples for "
                  "Tovra plugins."),
         resource(GUIDE_ZH_URI, "tovra-plugin-guide-zh", "Tovra 插件开发指南（中文）",
                  "Same guide with the Chinese plugin documentation.")});
}

RpcResult read_resource(const Json& params) {
    const std::string* uri = string_member(params, "uri");
    // The null test comes first, since a missing or non-string uri leaves no string to compare.
    if (uri && (*uri == GUIDE_EN_URI || *uri == GUIDE_ZH_URI)) {
        Json c = Json::object();
        c["uri"] = *uri;
        c["mimeType"] = "text/markdown";
        // The comparison gives the language flag: true for the Chinese address and false for the
        // English one, the two that can reach this line.
        c["text"] = plugin_dev::guide_text(*uri == GUIDE_ZH_URI);
        return with_member("contents", Json::array({c}));
    }
    // Without a uri the message ends after the colon; dereferencing the null pointer is avoided by
    // the conditional.
    return std::unexpected(RpcError{-32002, "Resource not found: " + (uri ? *uri : std::string())});
}

// ---- protocol ------------------------------------------------------------------

std::string client_name(McpServerState& state) {
    // Copies the name under the lock and formats the copy after releasing it, so other threads
    // wait no longer than needed. Before initialize the stored name is whatever the state began
    // with, and agent_display_name() decides how it is shown.
    std::string name;
    {
        std::lock_guard lock(state.name_mutex);
        name = state.stored_client_name;
    }
    return ipc::agent_display_name(name);
}

Json initialize_result(McpServerState& state, const Json& params) {
    if (params.is_object())
        if (auto ci = params.find("clientInfo"); ci != params.end())
            if (const std::string* n = string_member(*ci, "name")) {
                // A tool call on another thread may be reading the name. A client that sends no
                // name leaves the stored one unchanged.
                std::lock_guard lock(state.name_mutex);
                state.stored_client_name = *n;
            }
    // The client's version is echoed when it is in the list; otherwise the default stands, so a
    // request for "1.0" is answered with the first entry. It is then up to the client whether to
    // go on.
    std::string version = "2025-11-25";
    if (const std::string* v = string_member(params, "protocolVersion"))
        for (const char* known : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})
            if (*v == known) version = known;
    Json caps = Json::object();
    // The three lists are fixed while the server runs and it sends no change notices, so clients
    // needn't wait for them.
    caps["tools"] = with_member("listChanged", false);
    caps["resources"] = with_member("listChanged", false);
    caps["prompts"] = with_member("listChanged", false);
    Json info = Json::object();
    info["name"] = "tovra";
    info["title"] = "Tovra";
    info["version"] = VERSION;
    Json r = Json::object();
    r["protocolVersion"] = version;
    r["capabilities"] = std::move(caps);
    r["serverInfo"] = std::move(info);
    r["instructions"] = INSTRUCTIONS;
    return r;
}

// Gives the answer to one message, or nothing when none is due. It runs on the reading thread and
// on call threads, so what it reaches through `state` must bear concurrent use.
std::optional<Json> handle_message(McpServerState& state, const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const std::string* method = string_member(message, "method");
    if (!method) return std::nullopt;
    auto id_it = message.find("id");
    // A message without an id is a notification, which JSON-RPC forbids answering. It is dropped
    // before the dispatch, so even a tools/call without an id isn't run. An id of null does count
    // as present.
    if (id_it == message.end()) return std::nullopt;
    const Json& id = *id_it;
    // Null stands for missing params; the branches that look inside test for an object first.
    Json params = nullptr;
    if (auto p = message.find("params"); p != message.end()) params = *p;
    const std::string& m = *method;
    RpcResult r;
    if (m == "ping") r = Json::object();
    else if (m == "initialize") r = initialize_result(state, params);
    else if (m == "tools/list") r = with_member("tools", tool_list());
    else if (m == "tools/call") r = call_tool(state, params);
    else if (m == "prompts/list") r = with_member("prompts", prompts());
    else if (m == "prompts/get") r = prompt_get(params);
    else if (m == "resources/list") r = with_member("resources", resource_list());
    else if (m == "resources/read") r = read_resource(params);
    else if (m == "resources/templates/list") r = with_member("resourceTemplates", Json::array());
    else r = std::unexpected(RpcError{-32601, "Method not found: " + m});
    return rpc_answer(id, r);
}

// The text is built before the lock is taken, and line and newline go out in one write under it,
// so answers from different threads can't mix. The flush is needed because a pipe is
// block-buffered and the client would otherwise wait for its answer. Framing relies on dump()
// giving no raw newline.
void write_message(Writer& writer, const Json& value) {
    std::string line = dump(value) + "\n";
    std::lock_guard lock(writer.mu);
    std::fwrite(line.data(), 1, line.size(), writer.out);
    std::fflush(writer.out);
}

// Reads until the end of input, a read error or invalid UTF-8. State and writer are shared
// pointers because a call thread can outlive this function when it is detached.
Status serve_streams(std::shared_ptr<McpServerState> state, std::FILE* in, std::shared_ptr<Writer> writer) {
    struct Call {
        std::thread thread;
        // Shared with the thread, because the Call itself moves about when the vector grows or
        // erases.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Call> calls;
    // Collects the threads that have finished without waiting for the others. Each must be joined
    // before its object is destroyed, since destroying a joinable std::thread ends the process.
    // erase() returns the next element, so the iterator advances in just the other branch.
    auto join_finished = [&calls] {
        for (auto it = calls.begin(); it != calls.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = calls.erase(it);
            } else {
                ++it;
            }
        }
    };
    std::string line;
    while (true) {
        line.clear();
        bool got = false;
        int c;
        // `c` is an int so that EOF differs from the byte 0xFF. A last line without a newline
        // still sets `got` and is handled; the next round then reads EOF at once and ends the
        // loop.
        while ((c = std::getc(in)) != EOF) {
            got = true;
            line.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (std::ferror(in)) {
            // Detached rather than joined, because a call may be waiting for the user and would
            // hold back the error. Leaving them joinable would end the process when the vector is
            // destroyed.
            for (auto& call : calls) call.thread.detach();
            return fail(errno_error(errno));
        }
        if (!got) {
            // At a normal end of input the running calls are awaited, so their answers are still
            // written.
            for (auto& call : calls) call.thread.join();
            return {};
        }
        // Bad UTF-8 ends the session with an error, unlike a JSON syntax error, which is answered
        // and skipped.
        if (!util::is_valid_utf8(line)) {
            for (auto& call : calls) call.thread.detach();
            return fail("stream did not contain valid UTF-8");
        }
        // Takes off \n and then \r, so lines ending in CRLF work too.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (util::trim(line).empty()) continue;
        auto value = parse_json(line);
        if (!value) {
            Json e = Json::object();
            // The JSON-RPC code for unreadable JSON. The id is null because the request's own id
            // couldn't be read.
            e["code"] = -32700;
            e["message"] = "Parse error: " + value.error().to_string();
            Json a = Json::object();
            a["jsonrpc"] = "2.0";
            a["id"] = nullptr;
            a["error"] = std::move(e);
            write_message(*writer, a);
            continue;
        }
        // A batch is answered in order on this thread with one array, so a tools/call inside it
        // holds up further reading until it is done. A batch of notifications alone produces no
        // line.
        if (value->is_array()) {
            Json answers = Json::array();
            for (const auto& member : *value)
                if (auto a = handle_message(*state, member)) answers.push_back(std::move(*a));
            if (!answers.empty()) write_message(*writer, answers);
            continue;
        }
        // Just tool calls get a thread, as they can wait long for the user. Meanwhile a ping is
        // still answered, so answers may leave in another order than the requests came; clients
        // match them by id.
        if (const std::string* m = string_member(*value, "method"); m && *m == "tools/call") {
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Moving *value leaves `m` pointing into a moved-from object, so it must not be used
            // after this line.
            std::thread t = util::spawn_named("tovra-mcp-call", [state, writer, done, msg = std::move(*value)] {
                if (auto a = handle_message(*state, msg)) write_message(*writer, *a);
                // Set last, so a call marked as done has written its answer and joining it takes
                // hardly any time.
                done->store(true);
            });
            calls.push_back(Call{std::move(t), done});
            // Finished threads are collected when the next call arrives, which keeps the list from
            // growing over a long session.
            join_finished();
            continue;
        }
        if (auto a = handle_message(*state, *value)) write_message(*writer, *a);
    }
}

Status serve(engine::Engine engine) {
    // Must be set before the first message is read: from then on, handlers that tovra_run calls in
    // this process report their side effects instead of performing them. Approved runs are carried
    // out by the app.
    dry_run::FORCED.store(true, std::memory_order_release);
    shared::clipboard::WATCH_ENABLED.store(false, std::memory_order_release);
    // The engine is moved in and belongs to the shared state, which lasts as long as the last call
    // thread that holds it.
    auto state = std::make_shared<McpServerState>(std::move(engine));
    auto writer = std::make_shared<Writer>();
    return serve_streams(std::move(state), stdin, std::move(writer));
}

}  // namespace tovra::mcp::server
