/*
 * Turns server entries from other clients' config files, or from pasted JSON, into ImportCandidate
 * records, and holds a fixed catalog of ready-made servers. Each file reader collects raw entries
 * and passes them through parse_entry, which yields a ServerConfig or a text saying why not; TOML
 * is first converted to the same Value type, so one parser serves both formats. Within one source
 * the order of reading sets precedence, because import_candidates keeps the first candidate of
 * each name. import_all reads nothing itself: files are opened as import_candidates_next asks for
 * more. Apart from the catalog, built once on first use, no state is shared between calls.
 */
#include "providers/mcp/import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "providers/mcp/import_toml.hpp"
#include "shared/mcp_servers.hpp"
#include "util/outside_file.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::servers {

namespace fs = std::filesystem;
using util::json::Kind;
using util::json::Value;

namespace {

// Tells an unset variable (nullopt) from one set to nothing (an empty string), so callers treat
// the latter as present. The text is copied because getenv's buffer may change with a later change
// to the environment.
std::optional<std::string> env_var(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

std::string no_command_or_url() { return tr("既没有 command 也没有 url", "Has neither a command nor a url"); }

Value string_value(std::string text) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(text);
    return v;
}

void read_failed(const fs::path& path, std::string_view why) {
    util::warn(fmt::format("读取 {} 失败：{}", util::path_text(path), why));
}

// Keeps the first candidate of every name.
void first_per_name(std::vector<ImportCandidate>& list) {
    // Names are compared after sanitize_name, so the keys "a/b" and "a:b" both become "a-b" and
    // just the first stays. The set is captured by reference because standard algorithms may copy
    // the predicate, and a copied set would lose the names seen so far. A candidate whose config
    // is an error claims its name as well.
    std::set<std::string> seen;
    std::erase_if(list, [&](const ImportCandidate& c) { return !seen.insert(c.name).second; });
}

// Both sides of a path comparison must go through this. The root "/" becomes an empty string,
// which still matches another "/" treated the same way.
std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Pushes in order of precedence: the CLAUDE_CONFIG_DIR file, the HOME file, then the project's
// .mcp.json; inside the first two, the top-level mcpServers come before those stored under the
// project. Reordering these steps changes which entry survives first_per_name.
void read_claude(const std::optional<fs::path>& project, std::vector<ImportCandidate>& out) {
    std::vector<fs::path> files;
    if (auto d = env_var("CLAUDE_CONFIG_DIR")) files.push_back(fs::path(*d) / ".claude.json");
    if (auto h = env_var("HOME")) {
        fs::path p = fs::path(*h) / ".claude.json";
        // The same file twice (compared by components) is read once.
        bool same = !files.empty() && files.front().lexically_normal() == p.lexically_normal();
        if (!same) files.push_back(p);
    }
    for (const fs::path& file : files) {
        auto doc = read_json_file(file);
        if (!doc) continue;
        // The document may be any JSON value, so its shape is checked before members are looked
        // up. The result of find goes to parse_entries unchecked, as that accepts null and
        // non-objects.
        if (!doc->is_object()) continue;
        parse_entries(doc->find("mcpServers"), ImportSource::ClaudeCode, file, out);
        if (!project) continue;
        const Value* projects = doc->find("projects");
        if (!projects || !projects->is_object()) continue;
        // The keys of "projects" are folder paths, compared as text with trailing slashes removed:
        // "/work/app/" matches the project folder "/work/app". Nothing else is normalized here, so
        // a path spelled through ".." or a link does not match.
        const std::string want = without_trailing_slashes(util::path_text(*project));
        for (const auto& m : projects->members) {
            // The loop goes on after a match, so two keys that differ just by a trailing slash
            // both contribute, the earlier one winning for a shared name.
            if (without_trailing_slashes(m.key) != want || !m.value.is_object()) continue;
            parse_entries(m.value.find("mcpServers"), ImportSource::ClaudeCode, file, out);
        }
    }
    if (project) {
        fs::path file = *project / ".mcp.json";
        if (auto doc = read_json_file(file); doc && doc->is_object())
            parse_entries(doc->find("mcpServers"), ImportSource::ClaudeCode, file, out);
    }
}

// Unlike the Claude reader, this reads a single file: CODEX_HOME replaces the HOME location
// instead of adding to it. With neither variable set there is nothing to read.
void read_codex(std::vector<ImportCandidate>& out) {
    fs::path file;
    if (auto d = env_var("CODEX_HOME")) file = fs::path(*d) / "config.toml";
    else if (auto h = env_var("HOME")) file = fs::path(*h) / ".codex" / "config.toml";
    else return;
    auto text = util::read_outside_file(file, util::outside_limit::SETTINGS);
    if (!text) return;
    toml::table doc;
    // toml::parse reports bad syntax by throwing; catching it here turns a broken file into one
    // warning and no candidates, so the other sources of a sequence are still read.
    try {
        doc = toml::parse(*text, util::path_text(file));
    } catch (const toml::parse_error& e) {
        std::ostringstream why;
        why << e.description() << " (" << e.source().begin << ")";
        read_failed(file, why.str());
        return;
    }
    // This pointer and the node pointers gathered below refer into doc, which must stay alive and
    // unchanged until the loop ends.
    const toml::table* servers = doc["mcp_servers"].as_table();
    if (!servers) return;
    // The table's own order is bytewise by key already; sort to be sure.
    std::vector<std::pair<std::string, const toml::node*>> members;
    for (const auto& [k, v] : *servers) members.emplace_back(std::string(k.str()), &v);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, node] : members) {
        Value converted = toml_to_json(*node);
        ImportCandidate c;
        c.path = file;
        c.name = sanitize_name(key);
        c.source = ImportSource::Codex;
        if (converted.is_object()) {
            // parse_entry looks for "headers", while this format names the table "http_headers".
            // The copy gets the converted table under the expected key. An existing "headers" is
            // erased first, since first_member would otherwise find the old one before the
            // appended one.
            Value copy = converted;
            if (const toml::table* t = node->as_table(); t && t->contains("http_headers")) {
                Value headers = toml_to_json(*t->get("http_headers"));
                std::erase_if(copy.members, [](const util::json::Member& m) { return m.key == "headers"; });
                copy.members.push_back({"headers", {}, std::move(headers)});
            }
            c.config = parse_entry(key, copy);
        } else {
            c.config = parse_entry(key, converted);
        }
        // Applies to entries that parsed and have an HTTP transport; for a stdio server get_if
        // gives null and the token setting is ignored.
        if (c.config && converted.is_object()) {
            if (auto* http = std::get_if<config::HttpTransport>(&c.config->transport)) {
                const Value* var = converted.find("bearer_token_env_var");
                if (var && var->is_string()) {
                    // The setting holds a variable's name, not the token: with MY_TOKEN as the
                    // setting and "abc" in that variable, the header becomes "Bearer abc". The
                    // value is read at import time and stored in the record, so later changes to
                    // the variable do not reach it. An unset, empty or non-UTF-8 value adds no
                    // header and leaves a note for the user instead.
                    const char* raw = std::getenv(var->text.c_str());
                    std::string value = raw ? raw : "";
                    if (raw && !value.empty() && util::is_valid_utf8(value)) {
                        http->headers.insert_or_assign("Authorization", "Bearer " + value);
                    } else {
                        c.note = trf("Codex 从环境变量 {} 读令牌；导入后在编辑里补上 Authorization 请求头",
                                     "Codex reads the token from ${}; add an Authorization header after importing", var->text);
                    }
                }
            }
            if (converted.find("env_http_headers"))
                c.note = tr("有从环境变量取值的请求头（env_http_headers），导入后请在编辑里补上",
                            "Some headers come from environment variables (env_http_headers); add them after importing");
        }
        out.push_back(std::move(c));
    }
}

// The user's file is read before the project's, so on a shared name the user's entry is kept.
void read_cursor(const std::optional<fs::path>& project, std::vector<ImportCandidate>& out) {
    std::vector<fs::path> files;
    if (auto h = env_var("HOME")) files.push_back(fs::path(*h) / ".cursor" / "mcp.json");
    if (project) files.push_back(*project / ".cursor" / "mcp.json");
    for (const fs::path& file : files)
        if (auto doc = read_json_file(file); doc && doc->is_object())
            parse_entries(doc->find("mcpServers"), ImportSource::Cursor, file, out);
}

// The first member with the key (files are read in member order).
const Value* first_member(const Value& object, std::string_view key) {
    // Returns a pointer into the object, valid as long as the object lives and its members do not
    // change. Duplicate keys are possible because members are a list; the earliest wins.
    for (const auto& m : object.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

}  // namespace

std::string source_label(ImportSource source) {
    switch (source) {
        case ImportSource::ClaudeCode: return "Claude Code";
        case ImportSource::Codex: return "Codex";
        case ImportSource::Cursor: return "Cursor";
        // Leaves the switch for the one label that depends on the interface language.
        case ImportSource::Pasted: break;
    }
    return tr("粘贴", "Pasted");
}

std::optional<Value> read_json_file(const fs::path& path) {
    auto text = util::read_outside_file(path, util::outside_limit::SETTINGS);
    // Text that can't be read or isn't UTF-8 is dropped silently; a warning comes just from the
    // parser below. A client that isn't installed therefore causes no noise.
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    auto doc = util::json::parse(*text);
    if (!doc) {
        read_failed(path, doc.error().to_string());
        return std::nullopt;
    }
    return std::move(*doc);
}

// With a duplicate key the last value wins, the reverse of first_member. Non-strings are accepted
// since environment values and headers are text in the end: {"DEBUG": true} gives DEBUG the text
// "true".
std::map<std::string, std::string> import_text_map(const Value* value) {
    std::map<std::string, std::string> out;
    if (!value || !value->is_object()) return out;
    for (const auto& m : value->members)
        out.insert_or_assign(m.key, m.value.is_string() ? m.value.text : util::json::compact_text(m.value));
    return out;
}

std::string sanitize_name(std::string_view key) {
    std::string_view trimmed = util::trim(key);
    std::string out;
    size_t i = 0;
    // The limit counts code points, not bytes, so 64 Chinese characters fit although they take 192
    // bytes. next_char moves i forward, while n counts what was taken.
    for (size_t n = 0; i < trimmed.size() && n < 64; ++n) {
        char32_t c = util::next_char(trimmed, i);
        // Each character outside this set becomes one "-", so "team/search" turns into
        // "team-search". Letters and digits of other scripts are kept.
        bool keep = util::is_alphabetic(c) || util::is_numeric(c) || c == '-' || c == '_' || c == '.' || c == ' ';
        if (keep) util::append_utf8(out, c);
        else out += '-';
    }
    // Trimmed a second time because cutting at 64 characters can leave a space at the end.
    // is_valid_name has the last word; a name it refuses becomes "server", so several unusable
    // keys share that name.
    std::string name = util::trim_copy(out);
    return shared::mcp::servers::is_valid_name(name) ? name : std::string("server");
}

// Chooses the transport from the members present: a string "command" makes a stdio server,
// otherwise a string "url" or "serverUrl" makes an HTTP one. An entry with both is stdio. The
// declared type matters for refusing "sse" alone, and just on the HTTP branch.
std::expected<config::ServerConfig, std::string> parse_entry(std::string_view key, const Value& value) {
    if (!value.is_object()) return std::unexpected(no_command_or_url());
    std::optional<std::string> kind;
    const Value* type = first_member(value, "type");
    // "transport" is consulted when "type" is absent, not when it is present with a non-string
    // value.
    if (!type) type = first_member(value, "transport");
    if (type && type->is_string()) kind = util::ascii_lower(type->text);

    config::ServerConfig s;
    s.name = sanitize_name(key);
    const Value* disabled = first_member(value, "disabled");
    // "disabled": true beats any "enabled" value. Otherwise "enabled" decides, and a non-boolean
    // there counts as true. With neither, the record keeps the default of ServerConfig.
    if (disabled && disabled->kind == Kind::Bool && disabled->boolean) {
        s.enabled = false;
    } else if (const Value* enabled = first_member(value, "enabled")) {
        s.enabled = enabled->kind == Kind::Bool ? enabled->boolean : true;
    }

    if (const Value* command = first_member(value, "command"); command && command->is_string()) {
        config::StdioTransport t;
        t.command = command->text;
        if (const Value* args = first_member(value, "args"); args && args->is_array())
            for (const Value& a : args->items) t.args.push_back(a.is_string() ? a.text : util::json::compact_text(a));
        t.env = import_text_map(first_member(value, "env"));
        if (const Value* cwd = first_member(value, "cwd"); cwd && cwd->is_string()) t.cwd = cwd->text;
        s.transport = std::move(t);
        return s;
    }
    const Value* url = first_member(value, "url");
    if (!url) url = first_member(value, "serverUrl");
    if (url && url->is_string()) {
        // Refused here so that the user learns the reason at import, instead of getting a record
        // for a transport that isn't supported.
        if (kind && *kind == "sse")
            return std::unexpected(tr("旧版 HTTP+SSE 传输暂不支持（只支持 stdio 和 Streamable HTTP）",
                                      "The legacy HTTP+SSE transport isn't supported yet (stdio and Streamable HTTP only)"));
        config::HttpTransport t;
        t.url = url->text;
        t.headers = import_text_map(first_member(value, "headers"));
        s.transport = std::move(t);
        return s;
    }
    return std::unexpected(no_command_or_url());
}

void parse_entries(const Value* servers, ImportSource source, const fs::path& path, std::vector<ImportCandidate>& out) {
    if (!servers || !servers->is_object()) return;
    for (const auto& m : servers->members) {
        ImportCandidate c;
        // A failed entry still becomes a candidate, with its error text in config, so the caller
        // can show it by name. c.name and the name inside the config agree because both come from
        // sanitize_name of the same key.
        c.config = parse_entry(m.key, m.value);
        c.path = path;
        c.name = sanitize_name(m.key);
        c.source = source;
        out.push_back(std::move(c));
    }
}

std::vector<ImportCandidate> import_candidates(ImportSource source, const std::optional<fs::path>& project) {
    std::vector<ImportCandidate> out;
    switch (source) {
        case ImportSource::ClaudeCode: read_claude(project, out); break;
        case ImportSource::Codex: read_codex(out); break;
        case ImportSource::Cursor: read_cursor(project, out); break;
        // Pasted text has no file to read; it comes in through parse_pasted_json.
        case ImportSource::Pasted: return out;
    }
    // Works within this one source. The same name from two sources of a sequence gives two
    // candidates.
    first_per_name(out);
    return out;
}

ImportSequence import_all(std::vector<ImportSource> sources, std::optional<fs::path> project) {
    ImportSequence s;
    s.sources = std::move(sources);
    s.project = std::move(project);
    return s;
}

// Loops, rather than reading one source, because a source may yield nothing; nullopt thus means
// that all sources are used up. next_source advances as its source is read, so none is read twice.
std::optional<ImportCandidate> import_candidates_next(ImportSequence& s) {
    while (s.ready.empty() && s.next_source < s.sources.size()) {
        for (auto& c : import_candidates(s.sources[s.next_source++], s.project)) s.ready.push_back(std::move(c));
    }
    if (s.ready.empty()) return std::nullopt;
    ImportCandidate c = std::move(s.ready.front());
    s.ready.pop_front();
    return c;
}

// Takes the sequence by value and drains that copy, so a caller that passes an lvalue keeps its
// own position.
std::vector<ImportCandidate> collect(ImportSequence sequence) {
    std::vector<ImportCandidate> out;
    while (auto c = import_candidates_next(sequence)) out.push_back(std::move(*c));
    return out;
}

std::expected<std::vector<ImportCandidate>, std::string> parse_pasted_json(std::string_view text) {
    auto doc = util::json::parse(util::trim(text));
    if (!doc) return std::unexpected(trf("不是合法的 JSON：{}", "Not valid JSON: {}", doc.error().to_string()));
    const Value& v = *doc;
    if (!v.is_object()) return std::unexpected(tr("没有找到服务器", "No servers found"));
    std::vector<ImportCandidate> out;
    // The presence of "mcpServers" settles the form. If its value is empty or not an object, the
    // result is an empty list and not an error.
    if (const Value* servers = first_member(v, "mcpServers")) {
        parse_entries(servers, ImportSource::Pasted, {}, out);
        return out;
    }
    // Catches a bare entry such as {"command": "npx"}, which has no key to take a name from. It
    // must come before the general test below, whose message would not tell the user what to add.
    if (first_member(v, "command") || first_member(v, "url"))
        return std::unexpected(tr("缺服务器名字：写成 {\"名字\": {\"command\": …}} 或 {\"mcpServers\": {…}}",
                                  "Missing a server name: use {\"name\": {\"command\": …}} or {\"mcpServers\": {…}}"));
    // The emptiness test is needed because all_of is true for an empty range, which would let {}
    // pass. One member that doesn't look like a server rejects the whole text: {"a": {"command":
    // "x"}, "b": 1} gives no candidates.
    bool all_servers = !v.members.empty() && std::all_of(v.members.begin(), v.members.end(), [](const util::json::Member& m) {
        return m.value.is_object() && (first_member(m.value, "command") || first_member(m.value, "url"));
    });
    if (!all_servers) return std::unexpected(tr("没有找到服务器", "No servers found"));
    parse_entries(&v, ImportSource::Pasted, {}, out);
    return out;
}

// Converts recursively, so that parse_entry and import_text_map can work on TOML as they do on
// JSON. Kinds that JSON lacks become a string (dates and times) or the default Value.
Value toml_to_json(const toml::node& node) {
    Value v;
    switch (node.type()) {
        case toml::node_type::string: return string_value(std::string(*node.as_string()));
        case toml::node_type::integer: {
            int64_t n = node.as_integer()->get();
            v.kind = Kind::Number;
            // The sign picks the field that holds the exact number: -3 goes to i as Negative,
            // while 0 and 8080 go to u as Unsigned. f and text are filled in both cases; f may
            // round beyond 2^53.
            if (n < 0) {
                v.number_kind = util::json::NumberKind::Negative;
                v.i = n;
            } else {
                v.number_kind = util::json::NumberKind::Unsigned;
                v.u = static_cast<uint64_t>(n);
            }
            v.f = static_cast<double>(n);
            v.text = std::to_string(n);
            return v;
        }
        case toml::node_type::floating_point: {
            double f = node.as_floating_point()->get();
            // JSON has no infinity or NaN.
            if (!std::isfinite(f)) return v;  // null
            v.kind = Kind::Number;
            v.number_kind = util::json::NumberKind::Float;
            v.f = f;
            v.text = fmt::format("{}", f);
            return v;
        }
        case toml::node_type::boolean:
            v.kind = Kind::Bool;
            v.boolean = node.as_boolean()->get();
            return v;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: {
            std::ostringstream text;
            // The three types share this case, and each as_ call gives null unless the node has
            // that type, so the last branch can dereference without a test.
            if (auto* d = node.as_date()) text << d->get();
            else if (auto* t = node.as_time()) text << t->get();
            else text << node.as_date_time()->get();
            return string_value(text.str());
        }
        case toml::node_type::array:
            v.kind = Kind::Array;
            for (const toml::node& item : *node.as_array()) v.items.push_back(toml_to_json(item));
            return v;
        case toml::node_type::table:
            v.kind = Kind::Object;
            for (const auto& [k, item] : *node.as_table()) v.members.push_back({std::string(k.str()), {}, toml_to_json(item)});
            return v;
        case toml::node_type::none: break;
    }
    return v;
}

// ---- the featured catalog ----

namespace {

constexpr std::string_view REFERENCE_SERVERS = "https://github.com/modelcontextprotocol/servers";

std::vector<FeaturedServer> make_catalog() {
    // Builds an entry started by a command and leaves url unset; the remote entry below does the
    // opposite. "{value}" in args marks the place of the "arg" input, so an entry with such an
    // input needs that marker too.
    auto local = [](std::string id, std::string title, std::string zh, std::string en, std::string req, std::string cmd,
                    std::vector<std::string> args, std::vector<FeaturedInput> inputs, std::string home) {
        FeaturedServer f;
        f.id = std::move(id);
        f.title = std::move(title);
        f.description_zh = std::move(zh);
        f.description_en = std::move(en);
        f.requirement = std::move(req);
        f.command = std::move(cmd);
        f.args = std::move(args);
        f.inputs = std::move(inputs);
        f.homepage = std::move(home);
        return f;
    };
    const std::string ref(REFERENCE_SERVERS);
    std::vector<FeaturedServer> c;
    c.push_back(local("filesystem", "Filesystem", "读写指定文件夹里的文件（只能访问你给的目录）", "Read and write files in the folder you allow",
                      "Node.js (npx)", "npx", {"-y", "@modelcontextprotocol/server-filesystem", "{value}"},
                      {{"arg", "允许访问的文件夹", "Folder to allow", true}}, ref));
    c.push_back(local("fetch", "Fetch", "抓取网页并转成 Markdown", "Fetch web pages as Markdown", "uv (uvx)", "uvx", {"mcp-server-fetch"}, {},
                      ref));
    c.push_back(local("git", "Git", "查看与操作一个 Git 仓库（状态、diff、日志、提交）", "Inspect and work with a Git repository", "uv (uvx)",
                      "uvx", {"mcp-server-git", "--repository", "{value}"}, {{"arg", "仓库路径", "Repository path", true}}, ref));
    c.push_back(local("memory", "Memory", "基于知识图谱的长期记忆", "Knowledge-graph based persistent memory", "Node.js (npx)", "npx",
                      {"-y", "@modelcontextprotocol/server-memory"}, {}, ref));
    c.push_back(local("sequential-thinking", "Sequential Thinking", "分步骤思考、可修订的推理工具", "Step-by-step, revisable reasoning",
                      "Node.js (npx)", "npx", {"-y", "@modelcontextprotocol/server-sequential-thinking"}, {}, ref));
    c.push_back(local("time", "Time", "当前时间与时区换算", "Current time and time zone conversion", "uv (uvx)", "uvx", {"mcp-server-time"}, {},
                      ref));
    c.push_back(local("playwright", "Playwright", "用浏览器打开网页、点击、填表、截图",
                      "Drive a browser: open pages, click, fill forms, take screenshots", "Node.js (npx)", "npx", {"@playwright/mcp@latest"}, {},
                      "https://github.com/microsoft/playwright-mcp"));
    // Filled by hand because the helper has no url parameter. Its input is keyed as a header and
    // not required.
    FeaturedServer ctx;
    ctx.id = "context7";
    ctx.title = "Context7";
    ctx.description_zh = "查询各类库与框架的最新文档（远程服务）";
    ctx.description_en = "Up-to-date docs for libraries and frameworks (remote)";
    ctx.url = "https://mcp.context7.com/mcp";
    ctx.inputs = {{"header:Context7-API-Key", "API Key（可选，提高限额）", "API key (optional, raises limits)", false}};
    ctx.homepage = "https://github.com/upstash/context7";
    c.push_back(std::move(ctx));
    return c;
}

}  // namespace

const std::vector<FeaturedServer>& featured_catalog() {
    // Built on the first call, which the language makes safe across threads, and kept until the
    // program ends, so callers may hold the reference.
    static const std::vector<FeaturedServer> catalog = make_catalog();
    return catalog;
}

std::optional<FeaturedServer> featured(std::string_view id) {
    // Returns a copy, so callers can alter the entry without touching the shared catalog. An
    // unknown id gives nullopt.
    for (const auto& f : featured_catalog())
        if (f.id == id) return f;
    return std::nullopt;
}

std::string env_lines(const std::map<std::string, std::string>& map, std::string_view separator) {
    std::string out;
    for (const auto& [k, v] : map) {
        // The line break goes before each pair but the first, so there is none at the end: A=1 and
        // B=2 with separator "=" give "A=1", a line break, "B=2". An empty map gives an empty
        // string.
        if (!out.empty()) out += '\n';
        out += k;
        out += separator;
        out += v;
    }
    return out;
}

}  // namespace tovra::providers::mcp::servers
