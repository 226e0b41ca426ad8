/*
 * Turns typed text into result items built from the cached tool lists. Queries and scope lookups
 * get those lists through shared_tools(), which pairs each list with match keys prepared once; a
 * server without a cached list adds nothing to that search and is started on a detached thread
 * instead. A tool with arguments first appears as an entry item whose id is also a scope id, and
 * scope_for() and query_for() turn that id back into the tool through find_tool(). The prepared
 * keys and the record of background starts are shared between threads, each under its own mutex.
 */
#include "providers/mcp/provider.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "matcher/matcher.hpp"
#include "shared/query_text.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp {

namespace {

// Scores of 549 or less are dropped, so a weak match returns nothing rather than a low number.
std::optional<uint32_t> keyword_score(std::string_view query, std::initializer_list<std::string_view> keywords) {
    std::optional<uint32_t> best;
    for (auto k : keywords) {
        auto [ok, s] = matcher::score(query, k);
        if (ok && s > 549 && (!best || s > *best)) best = s;
    }
    return best;
}

ResultItem command_item(std::string id, std::string title, std::string subtitle, uint32_t score) {
    ResultItem item(std::move(id), std::move(title));
    item.subtitle = std::move(subtitle);
    item.section = tr("命令", "Commands");
    item.action_label = tr("打开设置", "Open Settings");
    item.handler = actions::open_mcp_settings();
    item.icon = Icon::symbol("plug", Tint::Teal);
    item.score = score;
    return item;
}

// The two commands are tested independently, so one query can add both. Keywords of both languages
// are tried whatever language the titles are shown in.
void add_commands(std::string_view text, std::vector<ResultItem>& out) {
    if (auto s = keyword_score(text, {"添加 MCP 服务器", "add mcp server", "新增 MCP", "安装 MCP", "install mcp server", "mcp add"}))
        out.push_back(command_item("mcp:add-server", tr("添加 MCP 服务器", "Add MCP Server"),
                                   tr("从 Claude Code / Codex / Cursor 导入、精选一键添加或粘贴 JSON",
                                      "Import from Claude Code / Codex / Cursor, pick a featured one, or paste JSON"),
                                   *s));
    if (auto s = keyword_score(text, {"MCP 服务器", "mcp servers", "管理 MCP", "manage mcp servers"}))
        out.push_back(command_item("mcp:manage", tr("MCP 服务器", "MCP Servers"),
                                   tr("查看状态、启用、编辑、查看日志", "Status, enable, edit, view logs"), *s));
}

// Guards g_listing_started, which holds "name#fingerprint" keys. Keys are never removed, so a
// server gets one background start from here until its fingerprint changes.
std::mutex g_listing_m;
std::set<std::string> g_listing_started;

// A tool's match candidates, prepared once per cached list.
struct PreparedTool {
    matcher::SearchKeys display, name, spaced;
    std::string description;  // lower-cased
};

// The spaced key lets a query typed with spaces match an identifier: "read_file" and "read-file"
// both become "read file".
PreparedTool prepare(const manager::McpTool& tool) {
    std::string spaced = tool.name;
    for (auto& c : spaced)
        if (c == '_' || c == '-') c = ' ';
    return {matcher::SearchKeys::make(tool.display_name()), matcher::SearchKeys::make(tool.name),
            matcher::SearchKeys::make(spaced), util::to_lower(tool.description)};
}

// The query, trimmed and lower-cased once per search.
struct ToolQuery {
    // Members are initialised in declaration order, and chars counts lower, so lower must stay
    // declared before it.
    std::string text;
    matcher::Query query;
    std::string lower;
    size_t chars;
    explicit ToolQuery(std::string_view q)
        : text(q), query(q), lower(util::to_lower(q)), chars(util::char_count(lower)) {}
};

// A name match always outranks a description match: names count from 550 up, while the description
// is tried only when no name counted and gives a flat 500.
std::optional<uint32_t> prepared_score(const PreparedTool& p, const ToolQuery& q) {
    std::optional<uint32_t> best;
    if (util::trim(q.text).empty()) return best;  // every candidate matches with 0, which does not count
    for (const auto* keys : {&p.display, &p.name, &p.spaced}) {
        auto m = matcher::match_keys(q.query, *keys);
        if (m && m->score > 549 && (!best || m->score > *best)) best = m->score;
    }
    if (best) return best;
    // A plain substring test on lower-cased text. The minimum is in characters, not bytes, so a
    // query of two Chinese characters is still too short.
    if (q.chars >= 3 && p.description.find(q.lower) != std::string::npos) return 500;
    return std::nullopt;
}

// The cached list of a server with its prepared candidates.
struct SharedTools {
    // keys[i] belongs to tools[i]. The shared pointers keep both lists alive for the whole search
    // even if the cache replaces its entry meanwhile.
    McpServer server;
    std::shared_ptr<const std::vector<manager::McpTool>> tools;
    std::shared_ptr<const std::vector<PreparedTool>> keys;
};

// Guards g_prepared, which is keyed by the address of a tools list. The weak pointer lets a
// replaced list be freed although its entry is still here.
std::mutex g_prepared_m;
std::map<const void*, std::pair<std::weak_ptr<const std::vector<manager::McpTool>>,
                                std::shared_ptr<const std::vector<PreparedTool>>>>
    g_prepared;

std::shared_ptr<const std::vector<PreparedTool>> prepared_keys(const std::shared_ptr<const std::vector<manager::McpTool>>& tools) {
    std::lock_guard lock(g_prepared_m);
    auto it = g_prepared.find(tools.get());
    // The address alone is not proof, since a new list may reuse that of a freed one; the weak
    // pointer must still lead to this very list.
    if (it != g_prepared.end() && it->second.first.lock() == tools) return it->second.second;
    // Only a miss cleans up, which keeps entries of replaced lists from piling up.
    std::erase_if(g_prepared, [](const auto& e) { return e.second.first.expired(); });
    auto keys = std::make_shared<std::vector<PreparedTool>>();
    keys->reserve(tools->size());
    // Keeps the order of the tools and skips none, because query() reads both lists with one
    // index.
    for (const auto& t : *tools) keys->push_back(prepare(t));
    g_prepared[tools.get()] = {tools, keys};
    return keys;
}

// Declared ahead because all_tools() and find_tool() call it before its definition.
std::vector<SharedTools> shared_tools(const std::vector<McpServer>& servers);

}  // namespace

std::optional<uint32_t> tool_match_score(const manager::McpTool& tool, std::string_view query) {
    return prepared_score(prepare(tool), ToolQuery(query));
}

namespace manager {

std::string tool_item_id(const McpServer& server, const McpTool& tool) {
    return fmt::format("mcp:{}/{}", server.name, tool.name);
}

namespace {

// The run item; the form is built only when it is kept.
ResultItem make_tool_item(const McpServer& server, const McpTool& tool, uint32_t score, bool with_form) {
    const bool needs = needs_confirmation(tool);
    ResultItem item(tool_item_id(server, tool), tool.display_name());
    std::string subtitle;
    // The subtitle is the first non-blank line of the description, or the server's display name
    // when the description is blank.
    if (!util::trim(tool.description).empty()) {
        std::string_view rest = tool.description;
        while (true) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!util::trim(line).empty()) {
                subtitle = util::trim_copy(line);
                break;
            }
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        // Steps character by character to find the byte offset to cut at, so no multi-byte
        // character is split. 120 characters stay whole; 121 become 120 and an ellipsis.
        if (util::char_count(subtitle) > 120) {
            size_t i = 0;
            for (int n = 0; n < 120; ++n) util::next_char(subtitle, i);
            subtitle = fmt::format("{}…", subtitle.substr(0, i));
        }
    } else {
        subtitle = server.display_name;
    }
    item.subtitle = std::move(subtitle);
    item.section = "MCP";
    item.action_label = tr("运行", "Run");
    if (needs) item.accessories.push_back(Accessory::badge(tr("需确认", "Confirms"), BadgeStyle::Warning));
    item.accessories.push_back(Accessory::plain(server.display_name));
    item.actions.emplace_back(tr("MCP 设置", "MCP Settings"), std::nullopt, actions::open_mcp_settings());
    item.handler = run_tool(server.name, tool.name, needs);
    if (with_form) item.form = schema_to_form(tool.input_schema);
    item.icon = Icon::symbol("plug", Tint::Teal);
    item.score = score;
    return item;
}

// Whether the tool's form has any field, without building it (the rule of
// schema_properties: a schema it can't show as fields has the raw field).
bool has_form(const McpTool& tool) {
    // Must agree with what schema_to_form() yields: tool_entry_item() relies on this answer to
    // choose between running at once and opening the form scope. An object schema with empty
    // properties gives false; one with "$ref" gives true even without properties.
    const Json& schema = tool.input_schema;
    if (schema.is_object()) {
        if (schema.contains("anyOf") || schema.contains("oneOf") || schema.contains("allOf") || schema.contains("$ref"))
            return true;
    }
    if (auto t = schema_type(schema); t && *t != "object") return true;
    if (!schema.is_object()) return false;
    auto props = schema.find("properties");
    if (props == schema.end()) return false;
    return !props->is_object() || !props->empty();
}

}  // namespace

ResultItem tool_item(const McpServer& server, const McpTool& tool, uint32_t score) {
    return make_tool_item(server, tool, score, true);
}

// A tool without fields can run straight from the list. For the others the run handler is replaced
// by one that enters the scope named by the item's id, where query_for() supplies the item with
// the form.
ResultItem tool_entry_item(const McpServer& server, const McpTool& tool, uint32_t score) {
    if (!has_form(tool)) return make_tool_item(server, tool, score, true);
    ResultItem item = make_tool_item(server, tool, score, false);
    item.accessories.push_back(Accessory::keycaps({"Tab"}));
    item.action_label = tr("进入", "Open");
    // The id is copied into the handler, which outlives this local item.
    item.handler = ItemHandler([id = item.id](const FormValues&) -> Result<Outcome> { return Outcome::enter_scope(id); },
                               /*keep_open=*/true);
    item.scope = item.id;
    return item;
}

std::vector<ServerTools> all_tools(const std::vector<McpServer>& servers) {
    std::vector<ServerTools> out;
    for (auto& group : shared_tools(servers)) out.push_back({std::move(group.server), *group.tools});
    return out;
}

// Rebuilds each tool's id and compares whole strings, so ids are never parsed. Only enabled
// servers with a cached list are searched, and the form is built for the match alone.
std::optional<std::tuple<McpServer, McpTool, std::optional<std::vector<ItemFormField>>>> find_tool(std::string_view id) {
    for (auto& group : shared_tools(servers::enabled_servers()))
        for (const auto& t : *group.tools)
            if (tool_item_id(group.server, t) == id)
                return std::make_tuple(group.server, t, schema_to_form(t.input_schema));
    return std::nullopt;
}

}  // namespace manager

namespace {

std::vector<SharedTools> shared_tools(const std::vector<McpServer>& servers) {
    std::vector<SharedTools> out;
    for (const auto& s : servers) {
        if (auto tools = manager::cached_tools_shared(s)) {
            // Must run before the next line moves tools away.
            auto keys = prepared_keys(tools);
            out.push_back({s, std::move(tools), std::move(keys)});
            continue;
        }
        // With the fingerprint in the key, a server whose configuration was edited gets a new
        // start.
        const std::string key = fmt::format("{}#{}", s.name, servers::fingerprint(s));
        bool first = false;
        {
            // Insertion and test are one step under the lock, so of two simultaneous queries only
            // one starts the server.
            std::lock_guard lock(g_listing_m);
            first = g_listing_started.insert(key).second;
        }
        if (first) {
            try {
                // The server is captured by copy because the detached thread may outlive the
                // caller's list. A failure to create the thread is swallowed so that the query
                // still returns the other servers' tools.
                std::thread([s] { manager::start_one_thread(s); }).detach();
            } catch (const std::system_error&) {
            }
        }
    }
    return out;
}

}  // namespace

// start_servers() waits for its starts, so this returns after they end. A server that fails does
// not change the result.
Status McpProvider::start() {
    auto servers = servers::enabled_servers();
    if (!servers.empty()) manager::start_servers(servers);
    return {};
}

std::vector<ResultItem> McpProvider::query(std::string_view query, std::stop_token) {
    const std::string text = util::trim_copy(query);
    std::vector<ResultItem> out;
    if (text.empty()) return out;
    add_commands(text, out);
    const ToolQuery whole(text);
    for (const auto& group : shared_tools(servers::enabled_servers())) {
        const auto& tools = *group.tools;
        // When the query names the server, only the rest is matched, and an empty rest lists all
        // its tools. Each hit gets 1000, even one that matched by description and would otherwise
        // have 500.
        if (auto rest = shared::query_text::strip_keyword(text, group.server.display_name)) {
            const ToolQuery part(*rest);
            for (size_t i = 0; i < tools.size(); ++i)
                if (rest->empty() || prepared_score((*group.keys)[i], part))
                    out.push_back(manager::tool_entry_item(group.server, tools[i], 1000));
            // Skips the whole-query match, which could add the same tools a second time.
            continue;
        }
        for (size_t i = 0; i < tools.size(); ++i)
            if (auto s = prepared_score((*group.keys)[i], whole))
                out.push_back(manager::tool_entry_item(group.server, tools[i], *s));
    }
    return out;
}

std::vector<std::string> McpProvider::scope_keywords() { return {"mcp "}; }

std::optional<Scope> McpProvider::scope() {
    return make_scope("mcp", "MCP", scope_keywords(), tr("搜索 MCP 工具", "Search MCP tools"), Tint::Teal);
}

// Typed text goes through the general search, so the commands can appear here too. The parameter
// hides the method's name, hence the explicit this.
std::vector<ResultItem> McpProvider::query_scope(std::string_view query, std::string_view) {
    if (!util::trim(query).empty()) return this->query(query);
    std::vector<ResultItem> out;
    for (const auto& group : shared_tools(servers::enabled_servers()))
        for (const auto& t : *group.tools) out.push_back(manager::tool_entry_item(group.server, t, 0));
    return out;
}

std::optional<Scope> McpProvider::scope_for(std::string_view scope_id) {
    auto found = manager::find_tool(scope_id);
    if (!found) return std::nullopt;
    return make_scope(std::string(scope_id), std::get<1>(*found).display_name(), {},
                      tr("在下面填写参数，回车运行 · Esc 返回", "Fill in the arguments, then press Return · Esc to go back"),
                      Tint::Teal);
}

// Ignores the typed text, as the arguments come from the form. It uses tool_item() because
// tool_entry_item() would only lead back into this scope.
std::vector<ResultItem> McpProvider::query_for(std::string_view scope_id, std::string_view) {
    auto found = manager::find_tool(scope_id);
    if (!found) return {};
    std::vector<ResultItem> out;
    out.push_back(manager::tool_item(std::get<0>(*found), std::get<1>(*found), 1000));
    return out;
}

// Never returns items; the call serves as an occasion to run a reconcile pass when an enabled
// server is resident. The pass has its own thread, so the caller does not wait for it.
std::vector<ResultItem> McpProvider::idle_items() {
    auto servers = servers::enabled_servers();
    if (std::any_of(servers.begin(), servers.end(), [](const McpServer& s) { return s.resident; })) {
        try {
            std::thread([] { manager::reconcile_thread(); }).detach();
        } catch (const std::system_error&) {
        }
    }
    return {};
}

}  // namespace tovra::providers::mcp
