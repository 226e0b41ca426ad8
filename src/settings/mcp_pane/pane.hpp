#pragma once
// Settings › MCP without the toolkit: the pane's state, every action of its
// buttons and the background tasks (scan, restart, the 2 s refresh), and the
// texts its rows, details, import list and featured block show. The Qt page
// draws this state; tests drive it with manual executors and a fake client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "providers/mcp/import.hpp"
#include "providers/mcp/servers.hpp"
#include "settings/mcp_pane/ports.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::settings::mcp_pane {

namespace servers = providers::mcp::servers;

// A text input's content. Each new input gets a new serial, so the page
// makes a fresh widget for it (and drops the widget of a replaced one).
struct TextInput {
    uint64_t serial = 0;
    std::string text;
    std::string placeholder;
    bool multi_line = false;
};
TextInput new_input(std::string placeholder);
TextInput new_textarea(std::string placeholder);
// The single-line text trimmed of white space.
std::string input_text(const TextInput& input);

struct StatusText {
    bool error = false;
    std::string text;
};

struct Candidate {
    servers::ImportCandidate candidate;
    bool selected = false;
};

struct PanelNone {};
struct PanelForm {};
struct PanelImport {
    std::vector<Candidate> candidates;
    TextInput folder_input;
    bool scanned = false;
};
struct PanelPaste {
    TextInput json_input;
};
struct PanelFeatured {
    std::string featured_id;
    TextInput value_input;
};
using AddPanel = std::variant<PanelNone, PanelForm, PanelImport, PanelPaste, PanelFeatured>;

enum class FormKind : uint8_t { Stdio, Http };

struct ServerForm {
    std::vector<std::string> stored_secrets;
    std::vector<std::string> cleared_secrets;
    std::optional<std::string> original_name;
    TextInput name_input, command_input, args_input, cwd_input, url_input, lines_input;
    FormKind kind = FormKind::Stdio;
    bool resident = false;
};

class McpPane {
public:
    McpPane(util::Executor& foreground, util::Executor& background) : fg(&foreground), bg(&background) {}

    std::optional<StatusText> status;
    std::vector<std::string> busy;
    std::optional<std::string> expanded;
    std::optional<ServerForm> form;
    std::optional<std::string> confirm_delete;
    AddPanel panel = PanelNone{};

    util::Executor* fg;
    util::Executor* bg;
    // Asks the page to draw the pane again.
    std::function<void()> on_repaint = [] {};
    uint64_t repaints = 0;

    void repaint() {
        ++repaints;
        on_repaint();
    }
    void set_ok(std::string text) { status = StatusText{false, std::move(text)}; }
    void set_error(std::string text) { status = StatusText{true, std::move(text)}; }
};
using PanePtr = std::shared_ptr<McpPane>;
using WeakPane = std::weak_ptr<McpPane>;

// ---- page data ----

// The servers of the render, with `expanded` cleared when its server is gone.
std::vector<PaneServer> effective_servers_for_render(McpPane& pane, const config::Config& config);
bool mcp_extension_enabled(const config::Config& config);
std::set<std::string> configured_names(const config::Config& config);

using servers::command_line;

enum class Role : uint8_t { Secondary, Accent, Error };
struct StateWord {
    std::string text;
    Role role = Role::Secondary;
};
StateWord state_word(const McpPane& pane, const PaneServer& server, const ServerStatusView& status);
// "Tools not read yet" / "{} tools".
std::string tools_text(const std::optional<std::vector<ToolView>>& tools);
bool needs_confirmation(const ToolView& tool);
// "{tools} · {launch}" (and " · Plugin “{}”" for a plugin server).
std::string meta_line(const PaneServer& server, const std::optional<std::vector<ToolView>>& tools);
// "Tools: a, b ⚠︎".
std::string tools_list(const std::vector<ToolView>& tools);
const config::ServerConfig* configured_entry(const config::Config& config, const std::string& name);

// The second line of an import candidate, and whether it gets a switch.
struct CandidateLine {
    std::string text;
    bool importable = false;
};
CandidateLine candidate_line(const servers::ImportCandidate& c, const std::set<std::string>& configured);
size_t selected_count(const PanelImport& panel);
std::vector<servers::ImportCandidate> selected_candidates(const std::vector<Candidate>& candidates);

// The featured block's value (only for an entry whose first input is "arg")
// and its command preview.
std::string featured_value(const servers::FeaturedServer& entry, const TextInput& value_input);
std::string featured_preview(const servers::FeaturedServer& entry, std::string_view value);

// The words of an argument text (quotes, backslashes); "Unclosed quote".
std::expected<std::vector<std::string>, std::string> split_args(std::string_view text);

// The lines input's placeholder for the kind.
std::string lines_placeholder(FormKind kind);
void set_lines_placeholder(TextInput& lines, bool http);

// The documentation page for the UI language.
std::string docs_url();

// ---- actions (main thread) ----

void open_add_form(McpPane& pane);
void open_import_panel(const PanePtr& pane);
void open_paste_panel(McpPane& pane);
void open_docs(const PanePtr& pane);
void open_location(const PanePtr& pane, const std::string& address);
void rescan_imports(const PanePtr& pane);
void scan_imports(const PanePtr& pane);
void apply_scan_result(McpPane& pane, std::vector<servers::ImportCandidate> scanned);
void set_candidate_selected(McpPane& pane, size_t position, bool value);
void import_selected(const PanePtr& pane);
void close_panel(McpPane& pane);
void add_pasted(const PanePtr& pane);
void select_featured(McpPane& pane, const std::string& id);
void add_featured(const PanePtr& pane);
void toggle_details(McpPane& pane, const std::string& name);
void set_enabled(const PanePtr& pane, const std::string& name, bool value);
void edit_server(McpPane& pane, const config::ServerConfig& entry);
void restart_server(const PanePtr& pane, const PaneServer& server);
void apply_restart_result(McpPane& pane, const std::string& name, const RestartResult& result);
void view_log(const PanePtr& pane, const std::string& name);
void delete_server(const PanePtr& pane, const std::string& name);
void set_resident(const PanePtr& pane, const std::string& name, bool value);
void clear_secret(McpPane& pane, const std::string& entry);
void set_form_resident(McpPane& pane, bool value);
void set_form_kind(McpPane& pane, FormKind kind);
void save_form(const PanePtr& pane);
void cancel_form(McpPane& pane);
void open_form(McpPane& pane, const config::ServerConfig* entry);

// Repaints the pane every 2 seconds while it exists.
void refresh_loop(WeakPane pane);

}  // namespace tovra::settings::mcp_pane
