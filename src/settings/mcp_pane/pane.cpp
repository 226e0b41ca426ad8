/*
 * Carries out the actions of the MCP settings page on a McpPane: panels and forms are opened in
 * the pane's state, read back on saving, and written through the config store, after which a
 * status text and a repaint report the outcome. Import scans, restarts, opening a target and
 * server stops run on the background executor. Results that concern the pane return through the
 * foreground executor with a weak pointer, so a pane destroyed meanwhile is skipped. Servers are
 * reached through one process-wide client, which is a StandIn until another is installed.
 */
#include "settings/mcp_pane/pane.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "config/data_dir.hpp"
#include "config/keychain.hpp"
#include "config/store.hpp"
#include "providers/mcp/settings.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/shell.hpp"
#include "util/unicode.hpp"

namespace tovra::settings::mcp_pane {

namespace fs = std::filesystem;
using config::ServerConfig;

// ---- the client port ----

namespace {

// The client used while none is installed, so callers need no null check. It lists the configured
// servers, reports a default status and no cached tools, and answers restart, log and open
// requests with an error the pane can show. Stops and forgets are still passed on to the shared
// manager.
class StandIn final : public McpClient {
public:
    std::vector<PaneServer> effective_servers(const config::Config& config) override { return configured_servers(config); }
    ServerStatusView server_status(const std::string&) override { return {}; }
    std::optional<std::vector<ToolView>> cached_tools(const PaneServer&) override { return std::nullopt; }
    RestartResult restart(const PaneServer&) override {
        return {RestartResult::Kind::Failed,
                Error(tr("MCP 客户端还没有包含在这个版本里", "The MCP client isn't part of this build yet"))};
    }
    void stop_server(const std::string& name) override { shared::mcp::manager::stop_server(name); }
    void forget_server(const std::string& name) override { shared::mcp::manager::forget_server(name); }
    Result<fs::path> log_path(const std::string&) override {
        return fail(tr("MCP 客户端还没有包含在这个版本里", "The MCP client isn't part of this build yet"));
    }
    Status open_target(const std::string& target) override {
        return fail(trf("open {} 失败：{}", "Couldn't open {}: {}", target,
                        tr("这个版本不能打开", "opening isn't part of this build")));
    }
};

// Guards the pointer g_client, not the calls made on the client. Those run outside the lock, some
// from the foreground (log_path) and some from the background executor (restart, stop_server), so
// an implementation has to cope with both.
std::mutex g_client_mu;
std::shared_ptr<McpClient> g_client;

// Creates the StandIn on first use, under the lock, so two threads asking at once get the same
// object.
std::shared_ptr<McpClient> client_ptr() {
    std::lock_guard lock(g_client_mu);
    if (!g_client) g_client = std::make_shared<StandIn>();
    return g_client;
}

// Incremented before use, so the first input gets serial 1 and 0 stays the mark of a
// default-constructed TextInput.
std::atomic<uint64_t> g_serial{0};

}  // namespace

McpClient& mcp_client() { return *client_ptr(); }

// Passing null is allowed: the next client_ptr() call then creates a new StandIn.
void set_mcp_client(std::shared_ptr<McpClient> client) {
    std::lock_guard lock(g_client_mu);
    g_client = std::move(client);
}

// Keeps the order of the configuration and includes disabled servers. The initialiser is
// positional, so its values must follow the order of PaneServer's fields.
std::vector<PaneServer> configured_servers(const config::Config& config) {
    std::vector<PaneServer> out;
    for (const auto& s : config.mcp.servers)
        out.push_back({s.name, s.name, s.secrets, std::nullopt, s.transport, s.enabled, s.resident});
    return out;
}

// ---- inputs ----

TextInput new_input(std::string placeholder) { return {++g_serial, {}, std::move(placeholder), false}; }

TextInput new_textarea(std::string placeholder) { return {++g_serial, {}, std::move(placeholder), true}; }

// The stored text is left as typed; only the returned copy is trimmed. Multi-line fields are read
// from text directly instead, by save_form and add_pasted.
std::string input_text(const TextInput& input) { return util::trim_copy(input.text); }

namespace {

TextInput filled(std::string placeholder, std::string text, bool multi = false) {
    TextInput t = multi ? new_textarea(std::move(placeholder)) : new_input(std::move(placeholder));
    t.text = std::move(text);
    return t;
}

// Runs a settings operation with the server stops it asks for held back,
// then stops on the background executor: a stop can wait for a start that
// holds the server for a long time, and the UI thread must not.
template <class F>
auto with_stops_in_background(McpPane& pane, F&& operation) {
    // Must exist before operation() runs, because it collects the stops and forgets requested
    // while it is alive.
    shared::mcp::manager::DeferredCalls deferred;
    auto result = operation();
    auto calls = deferred.take();
    // The collected calls are posted whether or not the operation succeeded. The job holds its own
    // copy of them and no reference to the pane, so it can still run after the pane is gone.
    if (!calls.empty()) {
        pane.bg->post([calls] {
            for (const auto& c : calls) {
                if (c.forget) mcp_client().forget_server(c.name);
                else mcp_client().stop_server(c.name);
            }
        });
    }
    return result;
}

// On success the string is the name of the saved server; callers put it into expanded and the
// status text rather than the name they passed in.
Result<std::string> save_server(McpPane& pane, const std::optional<std::string>& old_name, ServerConfig server,
                                const std::vector<std::string>& cleared) {
    return with_stops_in_background(pane, [&] { return config::save_mcp_server(old_name, std::move(server), cleared); });
}

// Expands only a leading "~/": with HOME=/home/u, "~/work" becomes "/home/u/work", while "~",
// "~other/x" and "a/~/b" come back unchanged. Without HOME the value is also returned as it is.
std::string home_joined(std::string_view value) {
    if (value.size() > 1 && value.starts_with("~/")) {
        if (const char* home = std::getenv("HOME")) return util::path_text(fs::path(home) / std::string(value.substr(2)));
    }
    return std::string(value);
}

}  // namespace

// ---- page data ----

bool mcp_extension_enabled(const config::Config& config) {
    auto it = config.extensions.find("mcp");
    // A configuration with no "mcp" entry counts as enabled, so the extension is on until it is
    // explicitly turned off.
    return it == config.extensions.end() || it->second.enabled;
}

std::set<std::string> configured_names(const config::Config& config) {
    std::set<std::string> out;
    for (const auto& s : config.mcp.servers) out.insert(s.name);
    return out;
}

std::vector<PaneServer> effective_servers_for_render(McpPane& pane, const config::Config& config) {
    auto list = mcp_client().effective_servers(config);
    // Without this a deleted server's name would stay expanded, and a later server of the same
    // name would open with its details showing. No repaint is requested, since this is called
    // while the page is being drawn and would set off another draw.
    if (pane.expanded &&
        std::none_of(list.begin(), list.end(), [&](const PaneServer& s) { return s.name == *pane.expanded; }))
        pane.expanded.reset();
    return list;
}

// The checks are ordered by priority. A disabled server reads "Disabled" even while a restart is
// running, and a name in busy reads "Starting" even if the client still reports Stopped or Error
// for it.
StateWord state_word(const McpPane& pane, const PaneServer& server, const ServerStatusView& status) {
    if (!server.enabled) return {tr("已停用", "Disabled"), Role::Secondary};
    if (std::find(pane.busy.begin(), pane.busy.end(), server.name) != pane.busy.end())
        return {tr("启动中", "Starting"), Role::Accent};
    switch (status.state) {
        case RunState::Stopped: return {tr("已停止", "Stopped"), Role::Secondary};
        case RunState::Starting: return {tr("启动中", "Starting"), Role::Accent};
        case RunState::Running: return {tr("运行中", "Running"), Role::Accent};
        // Leaves the switch for the return below it, which also gives a state outside the listed
        // values a word.
        case RunState::Error: break;
    }
    return {tr("出错", "Error"), Role::Error};
}

std::string tools_text(const std::optional<std::vector<ToolView>>& tools) {
    if (!tools) return tr("还没读取工具", "Tools not read yet");
    return trf("{} 个工具", "{} tools", tools->size());
}

// An explicit destructive value decides alone: with destructive = false the answer is no, even for
// a tool that writes and is open-world. Without it, a tool needs confirmation when read_only is
// false and open_world is not false.
bool needs_confirmation(const ToolView& t) {
    if (t.destructive) return *t.destructive;
    return t.read_only == false && t.open_world != false;
}

std::string meta_line(const PaneServer& server, const std::optional<std::vector<ToolView>>& tools) {
    std::string line = tools_text(tools) + " · " + command_line(server.transport);
    if (server.plugin) line += " · " + trf("插件「{}」", "Plugin “{}”", server.plugin->second);
    return line;
}

std::string tools_list(const std::vector<ToolView>& tools) {
    const std::string sep = config::is_english() ? ", " : "、";
    std::string list;
    for (size_t i = 0; i < tools.size(); ++i) {
        if (i) list += sep;
        list += tools[i].title ? *tools[i].title : tools[i].name;
        if (needs_confirmation(tools[i])) list += " ⚠︎";
    }
    return trf("工具：{}", "Tools: {}", list);
}

// The pointer refers to an element inside config, so it is usable only while that config object
// lives and its server list is unchanged. Null means no server has this name.
const ServerConfig* configured_entry(const config::Config& config, const std::string& name) {
    for (const auto& s : config.mcp.servers)
        if (s.name == name) return &s;
    return nullptr;
}

// An unreadable candidate is reported before a name clash, since there is no transport to show for
// it. Both cases return importable = false, and apply_scan_result likewise never preselects them.
CandidateLine candidate_line(const servers::ImportCandidate& c, const std::set<std::string>& configured) {
    if (!c.config) return {c.config.error(), false};
    if (configured.contains(c.name)) return {tr("已存在同名服务器", "A server with this name exists"), false};
    return {command_line(c.config->transport) + " · " + config::tilde_path(c.path), true};
}

size_t selected_count(const PanelImport& panel) {
    return static_cast<size_t>(
        std::count_if(panel.candidates.begin(), panel.candidates.end(), [](const Candidate& c) { return c.selected; }));
}

// Returns copies, so the caller can replace the panel that owns the candidates and still use the
// result.
std::vector<servers::ImportCandidate> selected_candidates(const std::vector<Candidate>& candidates) {
    std::vector<servers::ImportCandidate> out;
    for (const auto& c : candidates)
        if (c.selected) out.push_back(c.candidate);
    return out;
}

// For a first input such as "env:TOKEN" the result is empty, so what the user types there does not
// appear in the command preview.
std::string featured_value(const servers::FeaturedServer& entry, const TextInput& value_input) {
    if (entry.inputs.empty() || entry.inputs.front().key != "arg") return {};
    return input_text(value_input);
}

// Only an argument that is exactly "{value}" is replaced. Command "npx" with arguments "-y",
// "pkg", "{value}" gives "npx -y pkg <…>" while the value is empty; a filled value is shell-quoted
// so it reads as one argument.
std::string featured_preview(const servers::FeaturedServer& entry, std::string_view value) {
    if (entry.url) return *entry.url;
    std::string out = entry.command.value_or("");
    for (const auto& a : entry.args) {
        out += ' ';
        if (a == "{value}") out += value.empty() ? std::string("<…>") : util::shell_quote(value);
        else out += a;
    }
    return out;
}

// Walks the text one code point at a time, with quote holding the open quote character or 0.
// Quotes may start inside a word, and adjoining parts merge: --name="a b" c gives the two words
// --name=a b and c. Blank text gives an empty list, not an error.
std::expected<std::vector<std::string>, std::string> split_args(std::string_view raw) {
    std::string_view text = util::trim(raw);
    std::vector<std::string> words;
    std::string word;
    // Tells "no word yet" from "a word that is empty so far". This is what makes '' produce an
    // empty argument while a run of spaces produces none.
    bool started = false;
    char32_t quote = 0;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = util::next_char(text, i);
        if (!quote) {
            if (c == '"' || c == '\'') {
                quote = c;
                started = true;
            } else if (c == '\\') {
                if (i < text.size()) {
                    util::append_utf8(word, util::next_char(text, i));
                    started = true;
                }
            } else if (util::is_white_space(c)) {
                if (started) {
                    words.push_back(std::move(word));
                    word.clear();
                    started = false;
                }
            } else {
                util::append_utf8(word, c);
                started = true;
            }
        } else if (c == quote) {
            // Closing a quote does not end the word; only white space or the end of the text does.
            quote = 0;
        } else if (quote == '"' && c == '\\') {
            // Inside double quotes the backslash is removed before any character, so "a\nb" yields
            // anb and not a line break. Inside single quotes this branch is not taken and a
            // backslash is kept as text.
            if (i < text.size()) util::append_utf8(word, util::next_char(text, i));
        } else {
            util::append_utf8(word, c);
        }
    }
    if (quote) return std::unexpected(tr("引号没有闭合", "Unclosed quote"));
    if (started) words.push_back(std::move(word));
    return words;
}

std::string lines_placeholder(FormKind kind) {
    return kind == FormKind::Http ? "Authorization: Bearer …" : "GITHUB_PERSONAL_ACCESS_TOKEN=github_pat_…";
}

void set_lines_placeholder(TextInput& lines, bool http) { lines.placeholder = lines_placeholder(http ? FormKind::Http : FormKind::Stdio); }

std::string docs_url() {
    return config::is_english() ? "https://github.com/tovra-app/tovra/blob/main/docs/mcp-client.md"
                                : "https://github.com/tovra-app/tovra/blob/main/docs/mcp-client.zh.md";
}

// ---- actions ----

void open_form(McpPane& pane, const ServerConfig* entry) {
    ServerForm f;
    std::string name, command, args, cwd, url, lines;
    if (entry) {
        if (const auto* h = std::get_if<config::HttpTransport>(&entry->transport)) {
            f.kind = FormKind::Http;
            url = h->url;
            lines = servers::env_lines(h->headers, ": ");
        } else {
            const auto& s = std::get<config::StdioTransport>(entry->transport);
            f.kind = FormKind::Stdio;
            command = s.command;
            // Arguments are joined with spaces into one editable line, and save_form splits that
            // line again with split_args. The quoting keeps an argument that contains a space from
            // becoming two on the way back.
            for (size_t i = 0; i < s.args.size(); ++i) args += (i ? " " : "") + util::shell_quote(s.args[i]);
            cwd = s.cwd.value_or("");
            lines = servers::env_lines(s.env, "=");
        }
        name = entry->name;
        f.resident = entry->resident;
        f.stored_secrets = entry->secrets;
        // Marks the form as an edit: save_form passes this name as the old one, so changing the
        // name field renames the entry instead of adding a second server. It stays unset for a new
        // server.
        f.original_name = entry->name;
    }
    f.name_input = filled(tr("如 github", "e.g. github"), name);
    f.command_input = filled("npx", command);
    f.args_input = filled("-y @modelcontextprotocol/server-memory", args);
    f.cwd_input = filled(tr("可选，缺省为主目录", "Optional; defaults to your home folder"), cwd);
    f.url_input = filled("https://example.com/mcp", url);
    f.lines_input = filled(lines_placeholder(f.kind), lines, true);
    pane.form = std::move(f);
    pane.status.reset();
    pane.repaint();
}

void open_add_form(McpPane& pane) {
    pane.panel = PanelForm{};
    open_form(pane, nullptr);
}

void edit_server(McpPane& pane, const ServerConfig& entry) {
    // A form with PanelNone is an edit, and a form with PanelForm is an addition. The other panels
    // clear the form when they open, so it never shows beside them.
    pane.panel = PanelNone{};
    open_form(pane, &entry);
}

void open_import_panel(const PanePtr& pane) {
    pane->form.reset();
    PanelImport p;
    p.folder_input = new_input(tr("可选：项目目录（读它的 .mcp.json）", "Optional: a project folder (reads its .mcp.json)"));
    pane->panel = std::move(p);
    pane->repaint();
    // The panel has to be in place first, because scan_imports returns at once when the pane is
    // not showing an import panel.
    scan_imports(pane);
}

void open_paste_panel(McpPane& pane) {
    pane.form.reset();
    pane.panel = PanelPaste{new_textarea(R"({"mcpServers": {"name": {"command": "npx", "args": ["-y", "…"]}}})")};
    pane.repaint();
}

// Success shows nothing; a failure is carried back to the foreground, because pane state is
// changed only there.
void open_location(const PanePtr& pane, const std::string& address) {
    WeakPane weak = pane;
    util::Executor* fg = pane->fg;
    pane->bg->post([weak, fg, address] {
        Status r = mcp_client().open_target(address);
        if (r) return;
        fg->post([weak, e = r.error()] {
            if (auto p = weak.lock()) {
                p->set_error(e.to_string());
                p->repaint();
            }
        });
    });
}

void open_docs(const PanePtr& pane) { open_location(pane, docs_url()); }

void scan_imports(const PanePtr& pane) {
    auto* panel = std::get_if<PanelImport>(&pane->panel);
    if (!panel) return;
    // The folder text is read here, before posting, so the background job works on its own copy
    // and never touches the panel. An empty field leaves folder unset.
    std::string text = input_text(panel->folder_input);
    std::optional<fs::path> folder;
    if (!text.empty()) folder = fs::path(home_joined(text));
    WeakPane weak = pane;
    util::Executor* fg = pane->fg;
    pane->bg->post([weak, fg, folder] {
        auto list = servers::collect(servers::import_all(
            {servers::ImportSource::ClaudeCode, servers::ImportSource::Codex, servers::ImportSource::Cursor}, folder));
        fg->post([weak, list = std::move(list)]() mutable {
            if (auto p = weak.lock()) apply_scan_result(*p, std::move(list));
        });
    });
}

void rescan_imports(const PanePtr& pane) { scan_imports(pane); }

// Compares with the configuration as it is now, not as it was when the scan began, so a server
// added in between is not preselected. If the user has moved to another panel, the result is
// dropped.
void apply_scan_result(McpPane& pane, std::vector<servers::ImportCandidate> scanned) {
    const auto configured = configured_names(*config::current());
    auto* panel = std::get_if<PanelImport>(&pane.panel);
    if (!panel) return;
    std::vector<Candidate> out;
    std::set<std::string> seen;
    for (auto& c : scanned) {
        bool first = seen.insert(c.name).second;
        // Has to be computed before c is moved into out. If two sources both offer a readable,
        // unconfigured "github", the first is switched on and the second off, so the default
        // selection holds each name once at most.
        bool selected = c.config.has_value() && !configured.contains(c.name) && first;
        out.push_back({std::move(c), selected});
    }
    panel->candidates = std::move(out);
    // Set even when nothing was found, which lets the page tell an empty result from a scan still
    // under way.
    panel->scanned = true;
    pane.repaint();
}

void set_candidate_selected(McpPane& pane, size_t position, bool value) {
    auto* panel = std::get_if<PanelImport>(&pane.panel);
    // The list may have been replaced by a newer, shorter scan since the switch was drawn, so an
    // out-of-range position is ignored.
    if (!panel || position >= panel->candidates.size()) return;
    panel->candidates[position].selected = value;
    pane.repaint();
}

// Saves the servers one by one; a failure becomes a remark and does not undo or stop the others.
// The panel closes in every case and the status is an ok one, for example "Imported 1 servers.
// Note: a: <error>; b: <note>".
void import_selected(const PanePtr& pane) {
    auto* panel = std::get_if<PanelImport>(&pane->panel);
    if (!panel) return;
    auto chosen = selected_candidates(panel->candidates);
    size_t saved = 0;
    std::vector<std::string> remarks;
    for (auto& c : chosen) {
        if (!c.config) {
            remarks.push_back(c.name + ": " + c.config.error());
            continue;
        }
        ServerConfig s = *c.config;
        s.name = c.name;
        auto r = save_server(*pane, std::nullopt, std::move(s), {});
        if (r) {
            ++saved;
            if (c.note) remarks.push_back(c.name + ": " + *c.note);
        } else {
            remarks.push_back(c.name + ": " + r.error().to_string());
        }
    }
    pane->panel = PanelNone{};
    std::string text = trf("已导入 {} 个服务器", "Imported {} servers", saved);
    if (!remarks.empty()) {
        const bool en = config::is_english();
        text += en ? ". Note: " : "。注意：";
        for (size_t i = 0; i < remarks.size(); ++i) text += (i ? (en ? "; " : "；") : "") + remarks[i];
    }
    pane->set_ok(std::move(text));
    pane->repaint();
}

void close_panel(McpPane& pane) {
    pane.panel = PanelNone{};
    pane.repaint();
}

// Text that cannot be parsed saves nothing. When only some entries fail, those already saved stay
// saved, and the panel stays open with its text while the status lists just the failures.
void add_pasted(const PanePtr& pane) {
    auto* panel = std::get_if<PanelPaste>(&pane->panel);
    if (!panel) return;
    auto parsed = servers::parse_pasted_json(panel->json_input.text);
    if (!parsed) {
        pane->set_error(parsed.error());
        pane->repaint();
        return;
    }
    std::vector<std::string> added, failures;
    for (auto& c : *parsed) {
        if (!c.config) {
            failures.push_back(c.name + ": " + c.config.error());
            continue;
        }
        auto r = save_server(*pane, std::nullopt, *c.config, {});
        if (r) added.push_back(*r);
        else failures.push_back(c.name + ": " + r.error().to_string());
    }
    if (!failures.empty()) {
        std::string text;
        for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
        pane->set_error(std::move(text));
    } else {
        std::string names;
        for (size_t i = 0; i < added.size(); ++i) names += (i ? ", " : "") + added[i];
        pane->panel = PanelNone{};
        pane->set_ok(trf("已添加：{}", "Added: {}", names));
    }
    pane->repaint();
}

void select_featured(McpPane& pane, const std::string& id) {
    pane.form.reset();
    std::string placeholder;
    // The label of the entry's first input becomes the placeholder; an unknown id or an entry
    // without inputs leaves it empty.
    if (auto f = servers::featured(id); f && !f->inputs.empty())
        placeholder = config::is_english() ? f->inputs.front().label_en : f->inputs.front().label_zh;
    pane.panel = PanelFeatured{id, new_input(placeholder)};
    pane.repaint();
}

void add_featured(const PanePtr& pane) {
    auto* panel = std::get_if<PanelFeatured>(&pane->panel);
    if (!panel) return;
    auto entry = servers::featured(panel->featured_id);
    if (!entry) return;
    std::map<std::string, std::string> values;
    // The panel has one text field, and its content goes to the entry's first input. The loop
    // below looks up every required input by key, so one with a different key and no value ends in
    // the "Missing" message.
    if (!entry->inputs.empty()) values[entry->inputs.front().key] = input_text(panel->value_input);
    for (const auto& in : entry->inputs) {
        auto it = values.find(in.key);
        if (in.required && (it == values.end() || it->second.empty())) {
            pane->set_error(trf("还没填：{}", "Missing: {}", config::is_english() ? in.label_en : in.label_zh));
            pane->repaint();
            return;
        }
    }
    ServerConfig s;
    s.name = entry->id;
    if (entry->command) {
        config::StdioTransport t;
        t.command = *entry->command;
        for (const auto& in : entry->inputs)
            if (in.key.starts_with("env:"))
                if (auto it = values.find(in.key); it != values.end() && !it->second.empty()) t.env[in.key.substr(4)] = it->second;
        for (const auto& a : entry->args) {
            if (a != "{value}") {
                t.args.push_back(a);
                continue;
            }
            auto it = values.find("arg");
            // No shell will expand "~" in an argument list, so a typed "~/notes" is turned into a
            // full path here. Without an "arg" input the placeholder becomes an empty argument,
            // which keeps the position of those after it.
            t.args.push_back(it == values.end() ? std::string() : home_joined(util::trim(it->second)));
        }
        s.transport = std::move(t);
    } else {
        config::HttpTransport t;
        t.url = entry->url.value_or("");
        for (const auto& in : entry->inputs)
            if (in.key.starts_with("header:"))
                if (auto it = values.find(in.key); it != values.end() && !it->second.empty())
                    t.headers[in.key.substr(7)] = it->second;
        s.transport = std::move(t);
    }
    auto r = save_server(*pane, std::nullopt, std::move(s), {});
    if (!r) {
        pane->set_error(r.error().to_string());
        pane->repaint();
        return;
    }
    pane->panel = PanelNone{};
    pane->expanded = *r;
    pane->set_ok(trf("已添加「{}」：第一次用到时启动（npx / uvx 第一次运行要下载，可能要等一会儿）",
                     "Added “{}”. It starts on first use (npx / uvx download on the first run, which can take a moment).", *r));
    pane->repaint();
}

void toggle_details(McpPane& pane, const std::string& name) {
    if (pane.expanded == name) pane.expanded.reset();
    else pane.expanded = name;
    // A pending delete confirmation must not survive folding or switching the details, or the next
    // press of delete would remove the server without asking again.
    pane.confirm_delete.reset();
    pane.repaint();
}

// Passes only the enabled flag and leaves resident as nullopt; set_resident does the reverse.
// Success sets no status text, so an earlier message stays visible.
void set_enabled(const PanePtr& pane, const std::string& name, bool value) {
    Status r = with_stops_in_background(*pane, [&] { return config::update_mcp_server_flags(name, value, std::nullopt); });
    if (!r) pane->set_error(r.error().to_string());
    pane->repaint();
}

void set_resident(const PanePtr& pane, const std::string& name, bool value) {
    Status r = with_stops_in_background(*pane, [&] { return config::update_mcp_server_flags(name, std::nullopt, value); });
    if (!r) pane->set_error(r.error().to_string());
    pane->repaint();
}

void restart_server(const PanePtr& pane, const PaneServer& server) {
    // A name in busy has a restart under way, so further presses are ignored until
    // apply_restart_result removes it.
    if (std::find(pane->busy.begin(), pane->busy.end(), server.name) != pane->busy.end()) return;
    pane->busy.push_back(server.name);
    pane->repaint();
    WeakPane weak = pane;
    util::Executor* fg = pane->fg;
    pane->bg->post([weak, fg, server] {
        RestartResult result = mcp_client().restart(server);
        fg->post([weak, name = server.name, result] {
            if (auto p = weak.lock()) apply_restart_result(*p, name, result);
        });
    });
}

void apply_restart_result(McpPane& pane, const std::string& name, const RestartResult& result) {
    // Comes before the result is looked at, so a failed or blocked restart also frees the name;
    // otherwise the server would stay "Starting" and refuse new restarts.
    std::erase(pane.busy, name);
    switch (result.kind) {
        case RestartResult::Kind::Ok:
            pane.set_ok(trf("「{}」已重启并读取了工具列表", "Restarted “{}” and read its tools", name));
            break;
        case RestartResult::Kind::DryRunBlocked: pane.set_ok("[dry-run] mcp-start " + name); break;
        case RestartResult::Kind::Failed: pane.set_error(result.error.to_string()); break;
    }
    pane.repaint();
}

void view_log(const PanePtr& pane, const std::string& name) {
    auto path = mcp_client().log_path(name);
    if (!path) {
        pane->set_error(path.error().to_string());
        pane->repaint();
        return;
    }
    std::error_code ec;
    // The error_code form does not throw, so a missing file and one that cannot be examined both
    // end in the "No log yet" message.
    if (!fs::is_regular_file(*path, ec)) {
        pane->set_error(tr("还没有日志：服务器还没启动过", "No log yet: the server hasn't started"));
        pane->repaint();
        return;
    }
    open_location(pane, util::path_text(*path));
}

// Works in two presses: the first stores the name in confirm_delete, the second with the same name
// deletes. Pressing delete on another server moves the confirmation there. The name must not be a
// reference into confirm_delete or expanded, as both are reset before it is used.
void delete_server(const PanePtr& pane, const std::string& name) {
    if (pane->confirm_delete == name) {
        pane->confirm_delete.reset();
        pane->expanded.reset();
        Status r = with_stops_in_background(*pane, [&] { return config::remove_mcp_server(name); });
        if (r) pane->set_ok(trf("已删除「{}」（密钥环里的密钥一并删除）", "Deleted “{}” (and its keyring entries)", name));
        else pane->set_error(r.error().to_string());
    } else {
        pane->confirm_delete = name;
    }
    pane->repaint();
}

// Only notes the entry in the form. The removal is handed over by save_form, so cancelling the
// form discards it.
void clear_secret(McpPane& pane, const std::string& entry) {
    if (pane.form) pane.form->cleared_secrets.push_back(entry);
    pane.repaint();
}

void set_form_resident(McpPane& pane, bool value) {
    if (pane.form) pane.form->resident = value;
    pane.repaint();
}

// The typed text of both kinds is kept, so switching back loses nothing. The lines field is
// shared, though: save_form splits it at ':' for Http and at '=' for Stdio.
void set_form_kind(McpPane& pane, FormKind kind) {
    if (pane.form) {
        pane.form->kind = kind;
        set_lines_placeholder(pane.form->lines_input, kind == FormKind::Http);
    }
    pane.repaint();
}

void save_form(const PanePtr& pane) {
    if (!pane->form) return;
    const ServerForm& f = *pane->form;
    const std::string& lines = f.lines_input.text;
    config::Transport transport;
    // Used for each early return: the form stays open with what the user typed, and nothing has
    // been saved.
    auto report = [&](std::string text) {
        pane->set_error(std::move(text));
        pane->repaint();
    };
    if (f.kind == FormKind::Http) {
        config::HttpTransport t;
        t.url = input_text(f.url_input);
        auto headers = secrets::parse_name_value_lines(lines, U':');
        if (!headers) return report(headers.error());
        t.headers = std::move(*headers);
        transport = std::move(t);
    } else {
        config::StdioTransport t;
        t.command = input_text(f.command_input);
        auto args = split_args(input_text(f.args_input));
        if (!args) return report(args.error());
        t.args = std::move(*args);
        auto env = secrets::parse_name_value_lines(lines, U'=');
        if (!env) return report(env.error());
        t.env = std::move(*env);
        if (std::string cwd = input_text(f.cwd_input); !cwd.empty()) t.cwd = std::move(cwd);
        transport = std::move(t);
    }
    ServerConfig s;
    s.name = input_text(f.name_input);
    if (f.original_name) {
        // The form has no fields for these two settings, so they are taken over from the stored
        // entry; otherwise saving an edit would reset them to their defaults.
        if (const ServerConfig* old = configured_entry(*config::current(), *f.original_name)) {
            s.enabled = old->enabled;
            s.timeout_secs = old->timeout_secs;
        }
    }
    s.resident = f.resident;
    s.transport = std::move(transport);
    s.secrets = f.stored_secrets;
    auto r = save_server(*pane, f.original_name, std::move(s), f.cleared_secrets);
    if (!r) return report(r.error().to_string());
    // The references f and lines point into this form, so neither may be used after the reset. The
    // lines below rely on *r alone.
    pane->form.reset();
    pane->panel = PanelNone{};
    pane->expanded = *r;
    pane->set_ok(trf("已保存「{}」", "Saved “{}”", *r));
    pane->repaint();
}

void cancel_form(McpPane& pane) {
    pane.form.reset();
    // Only the add form has a panel of its own to close; a form opened by edit_server leaves the
    // panel as it is.
    if (std::holds_alternative<PanelForm>(pane.panel)) pane.panel = PanelNone{};
    pane.repaint();
}

// Each tick schedules the next, and the closure holds only a weak pointer, so the loop does not
// keep the pane alive and ends at the first tick after it is destroyed. Call it once per pane: a
// second call starts a second chain of repaints.
void refresh_loop(WeakPane weak) {
    auto pane = weak.lock();
    if (!pane) return;
    pane->fg->post_after(std::chrono::seconds(2), [weak] {
        auto p = weak.lock();
        if (!p) return;
        p->repaint();
        refresh_loop(weak);
    });
}

}  // namespace tovra::settings::mcp_pane
