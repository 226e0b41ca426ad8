// Settings › MCP without a display: the pane's actions and background tasks
// on manual executors, with a fake MCP client and a simulated keychain.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../cli/run_binary.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "platform/keychain.hpp"
#include "providers/mcp/settings.hpp"
#include "settings/mcp_pane/pane.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "test_support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings::mcp_pane;
using config::HttpTransport;
using config::ServerConfig;
using config::StdioTransport;
namespace fs = std::filesystem;

namespace {

// Stands in for the real MCP client: queries answer from the public maps, and actions append a
// line such as "stop a" to `calls`. A test can therefore check which actions ran, in which order,
// and whether one has run at all yet.
struct FakeClient final : McpClient {
    std::vector<PaneServer> plugin_servers;
    std::map<std::string, ServerStatusView> statuses;
    std::map<std::string, std::vector<ToolView>> tools;
    RestartResult restart_result;
    std::vector<std::string> calls;
    std::optional<fs::path> log;
    // Configured servers come first and plugin servers after them, so adding a plugin server never
    // shifts the index of a configured one.
    std::vector<PaneServer> effective_servers(const config::Config& c) override {
        auto list = configured_servers(c);
        list.insert(list.end(), plugin_servers.begin(), plugin_servers.end());
        return list;
    }
    // `contains` is asked first because `operator[]` on the map would insert an entry for an
    // unknown name. A server without an entry gets the default view.
    ServerStatusView server_status(const std::string& n) override { return statuses.contains(n) ? statuses[n] : ServerStatusView{}; }
    // nullopt and an empty list are different answers: nullopt is shown as "Tools not read yet",
    // an empty list as "0 tools".
    std::optional<std::vector<ToolView>> cached_tools(const PaneServer& s) override {
        if (!tools.contains(s.name)) return std::nullopt;
        return tools[s.name];
    }
    RestartResult restart(const PaneServer& s) override {
        calls.push_back("restart " + s.name);
        return restart_result;
    }
    void stop_server(const std::string& n) override { calls.push_back("stop " + n); }
    void forget_server(const std::string& n) override { calls.push_back("forget " + n); }
    // Unless a test sets `log`, the path lies in a folder that doesn't exist, which is how
    // RestartAndLog reaches the "No log yet" message.
    Result<fs::path> log_path(const std::string& n) override {
        if (log) return *log;
        return fs::path("/nonexistent/mcp/logs") / (n + ".log");
    }
    Status open_target(const std::string& t) override {
        calls.push_back("open " + t);
        return {};
    }
};

// Builds an enabled, non-resident server that runs npx, with no secrets. Tests change single
// fields afterwards when they need more.
ServerConfig stdio(std::string name, std::vector<std::string> args = {}) {
    return {name, true, false, StdioTransport{"npx", std::move(args), {}, {}}, {}, {}};
}

// Fixture for the pane's actions. Each test gets its own simulated keychain, fake client and
// temporary home folder, and background work stands still until the test calls `run()`, so the
// state before and after a task can both be checked.
class McpPaneActions : public test::StoreTest {
protected:
    // The keychain, client and environment are set up before the pane is created, so nothing the
    // pane does can reach the user's own keychain or home folder.
    void SetUp() override {
        StoreTest::SetUp();
        config::store_ui_is_english(true);
        config::set_thread_ui_language(1);
        env.set("TOVRA_DRY_RUN", nullptr);
        keychain = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(keychain);
        client = std::make_shared<FakeClient>();
        set_mcp_client(client);
        home = test::make_temp_dir("tovra-home");
        // The import scan and "~/" expansion both work from HOME. The two variables cleared next
        // could otherwise point the scan at real configuration outside the temporary home.
        env.set("HOME", home.c_str());
        env.set("CLAUDE_CONFIG_DIR", nullptr);
        env.set("CODEX_HOME", nullptr);
        pane = std::make_shared<McpPane>(fg, bg);
    }
    // Client, hooks and thread language are process-wide or thread-wide, so they must be put back
    // or they would leak into the next test. The hooks matter most: StopsRunOffTheUiThread
    // installs lambdas that capture a local vector by reference, which would dangle once that test
    // has returned.
    void TearDown() override {
        set_mcp_client(nullptr);
        shared::mcp::manager::set_hooks({});
        config::set_thread_ui_language(2);
        std::error_code ec;
        // The `error_code` overload doesn't throw, so a failed removal can't skip the base class's
        // TearDown below.
        fs::remove_all(home, ec);
        StoreTest::TearDown();
    }
    // A background task may post its result to the foreground, and a foreground task may start
    // more background work. One pass over both executors isn't enough, so this repeats until a
    // full round has run nothing.
    void run() {
        while (bg.run_until_idle() + fg.run_until_idle() > 0) {
        }
    }
    // nullopt as the first argument saves a new server; passing an existing name replaces that
    // one, as RenderDataAndRefresh does. ASSERT_TRUE in a helper returns only from the helper: the
    // test itself goes on after a failure.
    void add(ServerConfig s) { ASSERT_TRUE(config::save_mcp_server(std::nullopt, std::move(s), {})); }
    // Folds the status into one string: "" for none, otherwise "ok: " or "error: " and the text,
    // so one comparison checks both kind and wording. It dereferences `pane`, so it can't be
    // called after `pane.reset()`.
    std::string status() const { return pane->status ? (pane->status->error ? "error: " : "ok: ") + pane->status->text : ""; }
    void write(const fs::path& p, const std::string& t) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << t;
    }
    // Keychain items are keyed by a pair of service and account. This keeps the MCP service only
    // and indexes by account, which has the form "server/kind:name", for example
    // "github/env:GITHUB_TOKEN".
    std::map<std::string, std::string> mcp_items() {
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : keychain->items())
            if (k.first == "dev.tovra.mcp") out[k.second] = v;
        return out;
    }
    // Declared before `pane`, so they are destroyed after it: members go in reverse order, and the
    // pane was constructed with both executors.
    util::ManualExecutor fg, bg;
    std::shared_ptr<platform::SimKeychain> keychain;
    std::shared_ptr<FakeClient> client;
    fs::path home;
    PanePtr pane;
};

}  // namespace

TEST(McpPaneText, SplitArguments) {
    config::store_ui_is_english(true);
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {R"(-y "pkg/a b" 'c\d' e\ f)", {"-y", "pkg/a b", "c\\d", "e f"}},
        {R"("")", {""}},
        {"a\\", {"a"}},
        {"  a\u3000b\tc  ", {"a", "b", "c"}},
        {R"(x"y z"w)", {"xy zw"}},
        {R"("a \" b")", {"a \" b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto r = split_args(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, c.words) << c.text;
    }
    // The last input ends in a backslash while its quote is still open. Unlike the unquoted `a\`
    // above, that is an error.
    for (const char* bad : {R"("a b)", "'x", R"("a\)"}) EXPECT_EQ(split_args(bad).error(), "Unclosed quote") << bad;
}

TEST(McpPaneText, RowsAndTools) {
    config::store_ui_is_english(true);
    util::ManualExecutor fg, bg;
    McpPane p(fg, bg);
    // The arguments include one with a space and one that is empty. The command line shown must
    // quote both, or "a b" would read as two arguments and the empty one would vanish.
    PaneServer s{"gh", "gh", {}, std::nullopt, StdioTransport{"npx", {"-y", "a b", ""}, {}, {}}, true, false};
    EXPECT_EQ(state_word(p, s, {}).text, "Stopped");
    EXPECT_EQ(tools_text(std::nullopt), "Tools not read yet");
    EXPECT_EQ(meta_line(s, std::nullopt), "Tools not read yet · npx -y 'a b' ''");
    // A name in `busy` outranks the reported status: even with RunState::Error the row says
    // "Starting".
    p.busy.push_back("gh");
    EXPECT_EQ(state_word(p, s, {RunState::Error, "x", {}}).text, "Starting");
    s.enabled = false;
    // "gh" is still in `busy` here, so this also shows that Disabled outranks Starting.
    StateWord w = state_word(p, s, {});
    EXPECT_EQ(w.text, "Disabled");
    EXPECT_EQ(w.role, Role::Secondary);
    s.enabled = true;
    p.busy.clear();
    EXPECT_EQ(state_word(p, s, {RunState::Running, {}, {}}).role, Role::Accent);
    EXPECT_EQ(state_word(p, s, {RunState::Error, "boom", {}}).role, Role::Error);

    // Expected outcomes for tool hints, where a missing hint differs from false. destructive =
    // true asks for confirmation even on a read-only tool. read_only = false asks only while
    // neither other hint is false: the first row confirms, the third and fifth don't. With no
    // hints at all nothing is asked.
    struct Hint {
        std::optional<bool> read_only, destructive, open_world;
        bool confirm;
    } hints[] = {
        {false, std::nullopt, std::nullopt, true},
        {std::nullopt, std::nullopt, std::nullopt, false},
        {false, std::nullopt, false, false},
        {true, true, std::nullopt, true},
        {false, false, true, false},
    };
    for (const auto& h : hints) EXPECT_EQ(needs_confirmation({"t", {}, h.read_only, h.destructive, h.open_world}), h.confirm);
    // "read" has a title and is listed by it. "write" has none, so its name is used, and its hints
    // match the first row of the table above, which earns it the warning sign.
    std::vector<ToolView> tools{{"read", "Read File", true, {}, {}}, {"write", {}, false, {}, {}}};
    EXPECT_EQ(tools_text(tools), "2 tools");
    EXPECT_EQ(tools_list(tools), "Tools: Read File, write ⚠︎");
    EXPECT_EQ(tools_list({}), "Tools: ");
    s.plugin = {{"demo", "Demo"}};
    EXPECT_EQ(meta_line(s, std::vector<ToolView>{}), "0 tools · npx -y 'a b' '' · Plugin “Demo”");
    // The texts are built on each call, so the same tools come out in Chinese, with its own colon
    // and list separator, once the store's language changes.
    config::store_ui_is_english(false);
    EXPECT_EQ(tools_list(tools), "工具：Read File、write ⚠︎");
    EXPECT_EQ(tools_text(tools), "2 个工具");
}

TEST(McpPaneText, FeaturedPreview) {
    auto fsys = *servers::featured("filesystem");
    EXPECT_EQ(featured_preview(fsys, ""), "npx -y @modelcontextprotocol/server-filesystem <…>");
    EXPECT_EQ(featured_preview(fsys, "/my docs"), "npx -y @modelcontextprotocol/server-filesystem '/my docs'");
    auto ctx = *servers::featured("context7");
    // For a server reached by URL the preview is the URL alone, whatever was typed, so a key
    // entered there isn't displayed.
    EXPECT_EQ(featured_preview(ctx, "x"), *ctx.url);
    TextInput v = new_input("");
    v.text = "  key  ";
    EXPECT_EQ(featured_value(ctx, v), "") << "only an arg input gives a value";
    EXPECT_EQ(featured_value(fsys, v), "key");
}

// Four candidates are expected in this order: "dup", "taken" and "old" from .claude.json, then the
// second "dup" from Cursor. Only the first is preselected: "taken" is already configured, "old"
// uses the sse type, and the last repeats a name that is already selected.
TEST_F(McpPaneActions, ScanSelectsTheFirstOfEachNewName) {
    add(stdio("taken"));
    write(home / ".claude.json", R"({"mcpServers": {"dup": {"command": "a"}, "taken": {"command": "b"}, "old": {"url": "https://x", "type": "sse"}}})");
    write(home / ".cursor" / "mcp.json", R"({"mcpServers": {"dup": {"command": "c"}}})");
    write(home / "proj" / ".mcp.json", R"({"mcpServers": {"proj": {"command": "p"}}})");
    open_import_panel(pane);
    auto* panel = std::get_if<PanelImport>(&pane->panel);
    ASSERT_TRUE(panel);
    // Opening the panel only queues the scan, so the panel exists at first with no result.
    EXPECT_FALSE(panel->scanned);
    run();
    // The pointer into the variant is fetched again, because a pointer taken before the tasks ran
    // would be invalid if they assigned a new panel.
    panel = std::get_if<PanelImport>(&pane->panel);
    ASSERT_TRUE(panel->scanned);
    ASSERT_EQ(panel->candidates.size(), 4u);
    std::vector<bool> selected;
    for (const auto& c : panel->candidates) selected.push_back(c.selected);
    EXPECT_EQ(selected, (std::vector<bool>{true, false, false, false}));
    const auto names = configured_names(*config::current());
    EXPECT_EQ(candidate_line(panel->candidates[1].candidate, names).text, "A server with this name exists");
    EXPECT_FALSE(candidate_line(panel->candidates[1].candidate, names).importable);
    EXPECT_FALSE(candidate_line(panel->candidates[2].candidate, names).importable);
    EXPECT_EQ(candidate_line(panel->candidates[0].candidate, names).text, "a · ~/.claude.json");
    EXPECT_TRUE(candidate_line(panel->candidates[3].candidate, names).importable) << "a second same name keeps its switch";
    EXPECT_EQ(selected_count(*panel), 1u);

    // "~/" expands to the home folder; the old list stays until the new one arrives.
    panel->folder_input.text = " ~/proj ";
    // The folder text is trimmed and expanded, so the scan also finds proj/.mcp.json. That is the
    // fifth candidate once the tasks have run.
    rescan_imports(pane);
    EXPECT_EQ(std::get<PanelImport>(pane->panel).candidates.size(), 4u);
    EXPECT_TRUE(std::get<PanelImport>(pane->panel).scanned);
    run();
    EXPECT_EQ(std::get<PanelImport>(pane->panel).candidates.size(), 5u);

    // A result that arrives after the panel closed, or the pane went away, is dropped.
    rescan_imports(pane);
    // Closing between the rescan and `run()` leaves the result nowhere to go. It must not bring
    // the panel back.
    close_panel(*pane);
    run();
    EXPECT_TRUE(std::holds_alternative<PanelNone>(pane->panel));
    open_import_panel(pane);
    // The weak pointer shows that no finished task still keeps the pane alive: after the reset and
    // `run()`, nothing may own it.
    std::weak_ptr<McpPane> weak = pane;
    pane.reset();
    run();
    EXPECT_TRUE(weak.expired());
}

TEST_F(McpPaneActions, ImportSelectedReportsInsideTheOkStatus) {
    write(home / ".claude.json",
          R"({"mcpServers": {"a": {"command": "x"}, "b": {"command": "y"}, "c": {"url": "https://c.example/mcp", "headers": {"X-Api-Key": "k1"}}}})");
    open_import_panel(pane);
    run();
    // The scan saw "b" as new, so it stays selected. The import has to check names again when
    // saving, and it reports the clash as a note while still importing the other two.
    add(stdio("b"));  // configured after the scan
    import_selected(pane);
    EXPECT_EQ(status(), "ok: Imported 2 servers. Note: b: A server named “b” already exists");
    EXPECT_TRUE(std::holds_alternative<PanelNone>(pane->panel));
    const auto& servers = config::current()->mcp.servers;
    ASSERT_EQ(servers.size(), 3u);
    // "b" was added by hand first and "a" and "c" follow, so index 2 is "c". Its header is listed
    // here by name only, and the value goes to the keychain.
    EXPECT_EQ(servers[2].secrets, (std::vector<std::string>{"header:X-Api-Key"}));
    EXPECT_EQ(mcp_items().at("c/header:X-Api-Key"), "k1");
    EXPECT_TRUE(std::get<HttpTransport>(servers[2].transport).headers.empty()) << "the key never reaches config.json";
}

TEST_F(McpPaneActions, PasteSavesWhatItCanAndKeepsThePanel) {
    open_paste_panel(*pane);
    auto& in = std::get<PanelPaste>(pane->panel).json_input;
    in.text = "{nope";
    add_pasted(pane);
    EXPECT_TRUE(status().starts_with("error: Not valid JSON: ")) << status();
    // One entry can be saved and the other can't. "one" is stored even though the status is an
    // error, and the panel stays open with the text for correction.
    std::get<PanelPaste>(pane->panel).json_input.text =
        R"({"mcpServers": {"one": {"command": "npx"}, "two": {"url": "https://t/sse", "type": "sse"}}})";
    add_pasted(pane);
    EXPECT_EQ(status(), "error: two: The legacy HTTP+SSE transport isn't supported yet (stdio and Streamable HTTP only)");
    EXPECT_TRUE(std::holds_alternative<PanelPaste>(pane->panel));
    ASSERT_EQ(config::current()->mcp.servers.size(), 1u);
    // The servers may also stand at the top level, without the "mcpServers" wrapper.
    std::get<PanelPaste>(pane->panel).json_input.text = R"({"three": {"command": "npx"}, "four": {"url": "https://f/mcp"}})";
    add_pasted(pane);
    EXPECT_EQ(status(), "ok: Added: three, four");
    EXPECT_TRUE(std::holds_alternative<PanelNone>(pane->panel));
}

TEST_F(McpPaneActions, FeaturedServers) {
    select_featured(*pane, "filesystem");
    auto& f = std::get<PanelFeatured>(pane->panel);
    EXPECT_EQ(f.value_input.placeholder, "Folder to allow");
    // This server can't be added without a folder, so an empty input names the missing field
    // instead of saving.
    add_featured(pane);
    EXPECT_EQ(status(), "error: Missing: Folder to allow");
    // The stored argument must be the trimmed, absolute path. The program is started with a list
    // of arguments, so no shell would expand "~" later.
    std::get<PanelFeatured>(pane->panel).value_input.text = " ~/Documents ";
    add_featured(pane);
    EXPECT_TRUE(status().starts_with("ok: Added “filesystem”. It starts on first use")) << status();
    EXPECT_EQ(pane->expanded, "filesystem");
    const auto& s = config::current()->mcp.servers.at(0);
    EXPECT_EQ(std::get<StdioTransport>(s.transport).args.back(), (home / "Documents").string());

    select_featured(*pane, "context7");
    // Here the key is optional: left empty, it must leave neither a header nor a secret name
    // behind.
    add_featured(pane);
    const auto& c = config::current()->mcp.servers.at(1);
    EXPECT_TRUE(std::get<HttpTransport>(c.transport).headers.empty());
    EXPECT_TRUE(c.secrets.empty());
    // An id can be added only once, so the server is removed before it is added again with a key.
    // "filesystem" stays at index 0, which puts the new entry at index 1 again.
    ASSERT_TRUE(config::remove_mcp_server("context7"));
    select_featured(*pane, "context7");
    std::get<PanelFeatured>(pane->panel).value_input.text = "ctx-key";
    add_featured(pane);
    EXPECT_EQ(config::current()->mcp.servers.at(1).secrets, (std::vector<std::string>{"header:Context7-API-Key"}));
    EXPECT_EQ(mcp_items().at("context7/header:Context7-API-Key"), "ctx-key");
    // A second add of the same id fails and keeps the block.
    select_featured(*pane, "context7");
    add_featured(pane);
    EXPECT_EQ(status(), "error: A server named “context7” already exists");
    EXPECT_TRUE(std::holds_alternative<PanelFeatured>(pane->panel));
}

TEST_F(McpPaneActions, FormOpensFilledAndSaves) {
    ServerConfig gh = stdio("gh", {"-y", "a b"});
    // The second value contains "=" itself, so a line must be split at its first "=" only: "B=x=y"
    // is the name B and the value "x=y".
    std::get<StdioTransport>(gh.transport).env = {{"A", "1"}, {"B", "x=y"}};
    gh.timeout_secs = 90;
    gh.enabled = false;
    add(gh);
    pane->set_ok("old");
    edit_server(*pane, config::current()->mcp.servers[0]);
    ASSERT_TRUE(pane->form);
    EXPECT_FALSE(pane->status) << "opening the form clears the status";
    EXPECT_EQ(pane->form->args_input.text, "-y 'a b'");
    EXPECT_EQ(pane->form->lines_input.text, "A=1\nB=x=y");
    EXPECT_EQ(pane->form->lines_input.placeholder, "GITHUB_PERSONAL_ACCESS_TOKEN=github_pat_…");
    // The name at opening time is kept apart from the editable one. That lets the save below
    // replace "gh" when the name field says "github", rather than add a second server.
    EXPECT_EQ(pane->form->original_name, "gh");
    EXPECT_TRUE(std::holds_alternative<PanelNone>(pane->panel));

    // Arguments are parsed on saving. A parse error must leave the form open so that the typed
    // text isn't lost.
    pane->form->args_input.text = R"(-y "a b)";
    save_form(pane);
    EXPECT_EQ(status(), "error: Unclosed quote");
    ASSERT_TRUE(pane->form);
    pane->form->args_input.text = R"(-y "a b" c)";
    pane->form->name_input.text = " github ";
    // GITHUB_TOKEN is treated as a secret and A isn't. Saving puts the token in the keychain and
    // only "env:GITHUB_TOKEN" in `secrets`.
    pane->form->lines_input.text = "A=1\nGITHUB_TOKEN=ghp_x\n";
    save_form(pane);
    EXPECT_EQ(status(), "ok: Saved “github”");
    EXPECT_FALSE(pane->form);
    EXPECT_EQ(pane->expanded, "github");
    const ServerConfig& s = config::current()->mcp.servers.at(0);
    EXPECT_EQ(s.name, "github");
    // Timeout and enabled flag weren't touched in the form, so they must survive the edit instead
    // of falling back to defaults.
    EXPECT_EQ(s.timeout_secs, 90u);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(std::get<StdioTransport>(s.transport).args, (std::vector<std::string>{"-y", "a b", "c"}));
    EXPECT_EQ(s.secrets, (std::vector<std::string>{"env:GITHUB_TOKEN"}));
    EXPECT_EQ(mcp_items().at("github/env:GITHUB_TOKEN"), "ghp_x");
    EXPECT_EQ(file_text().find("ghp_x"), std::string::npos);

    // A new server is enabled; a taken name keeps the form open.
    open_add_form(*pane);
    // The add form occupies the panel slot, while an edit form, as above, leaves it at PanelNone.
    EXPECT_TRUE(std::holds_alternative<PanelForm>(pane->panel));
    pane->form->name_input.text = "github";
    pane->form->command_input.text = "uvx";
    save_form(pane);
    EXPECT_EQ(status(), "error: A server named “github” already exists");
    ASSERT_TRUE(pane->form);
    pane->form->name_input.text = "other";
    save_form(pane);
    EXPECT_TRUE(config::current()->mcp.servers.at(1).enabled);
    EXPECT_TRUE(std::holds_alternative<PanelNone>(pane->panel));
}

TEST_F(McpPaneActions, HttpFormKindSwitchAndSecrets) {
    // The server names two secrets, but no value for them is in the keychain yet. Only names are
    // part of the configuration.
    ServerConfig h{"api", true, true, HttpTransport{"https://a.example/mcp", {{"X-Team", "t"}}}, {"header:Authorization", "header:X-Key"}, {}};
    add(h);
    edit_server(*pane, config::current()->mcp.servers[0]);
    ServerForm& f = *pane->form;
    EXPECT_EQ(f.kind, FormKind::Http);
    EXPECT_EQ(f.url_input.text, "https://a.example/mcp");
    EXPECT_EQ(f.lines_input.text, "X-Team: t");
    EXPECT_EQ(f.command_input.text, "");
    EXPECT_TRUE(f.resident);
    // Switching the kind changes the placeholder but keeps the fields of the other kind, so
    // switching back loses nothing.
    set_form_kind(*pane, FormKind::Stdio);
    EXPECT_EQ(pane->form->url_input.text, "https://a.example/mcp");
    EXPECT_EQ(pane->form->lines_input.placeholder, "GITHUB_PERSONAL_ACCESS_TOKEN=github_pat_…");
    set_form_kind(*pane, FormKind::Http);
    EXPECT_EQ(pane->form->lines_input.placeholder, "Authorization: Bearer …");
    clear_secret(*pane, "header:X-Key");
    set_form_resident(*pane, false);
    // Stored after `clear_secret` and before `save_form`, so if the item is gone at the end, the
    // save removed it. Clearing alone only marks the form.
    ASSERT_TRUE(secrets::store_mcp_secret("api", "header:X-Key", "old"));
    save_form(pane);
    const ServerConfig& s = config::current()->mcp.servers.at(0);
    EXPECT_EQ(s.secrets, (std::vector<std::string>{"header:Authorization"}));
    EXPECT_FALSE(s.resident);
    EXPECT_FALSE(mcp_items().contains("api/header:X-Key"));
    // Opening Add Server replaces an edit form.
    edit_server(*pane, config::current()->mcp.servers[0]);
    open_add_form(*pane);
    EXPECT_FALSE(pane->form->original_name);
    EXPECT_EQ(pane->form->name_input.text, "");
}

TEST_F(McpPaneActions, DeleteTakesTwoClicksAndARowClickDisarms) {
    add(stdio("a"));
    add(stdio("b"));
    ASSERT_TRUE(secrets::store_mcp_secret("a", "env:X_TOKEN", "v"));
    toggle_details(*pane, "a");
    // The first click only arms the deletion. A click on another server moves the arming there and
    // deletes neither.
    delete_server(pane, "a");
    EXPECT_EQ(pane->confirm_delete, "a");
    delete_server(pane, "b");
    EXPECT_EQ(pane->confirm_delete, "b");
    // Clicking the row closes "a" and disarms. The toggle after it opens the row again, so two
    // more delete clicks are needed: one to arm, one to delete.
    toggle_details(*pane, "a");
    EXPECT_FALSE(pane->confirm_delete);
    toggle_details(*pane, "a");
    EXPECT_EQ(pane->expanded, "a");
    delete_server(pane, "a");
    delete_server(pane, "a");
    EXPECT_EQ(status(), "ok: Deleted “a” (and its keyring entries)");
    EXPECT_FALSE(pane->expanded);
    EXPECT_EQ(config::current()->mcp.servers.size(), 1u);
    // The configuration has already lost the server at this point, but the client hears of it only
    // when the background executor runs.
    EXPECT_TRUE(client->calls.empty()) << "the forget waits for the background executor";
    run();
    EXPECT_EQ(client->calls, (std::vector<std::string>{"forget a"}));
}

// Switching a server off stops it on the background executor, never on the
// thread of the click, even when stopping takes long.
TEST_F(McpPaneActions, StopsRunOffTheUiThread) {
    add(stdio("slow"));
    std::vector<std::string> hook_calls;
    // These hooks are the direct route for stopping a server, used by the settings operations.
    // Recording them apart from `client->calls` shows which route a change took.
    shared::mcp::manager::set_hooks({[&](const std::string& n) { hook_calls.push_back("stop " + n); },
                                     [&](const std::string& n) { hook_calls.push_back("forget " + n); }});
    set_enabled(pane, "slow", false);
    EXPECT_FALSE(config::current()->mcp.servers[0].enabled) << "the configuration changes at once";
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_TRUE(client->calls.empty());
    EXPECT_EQ(bg.pending(), 1u);
    run();
    EXPECT_EQ(client->calls, (std::vector<std::string>{"stop slow"}));
    // Outside the pane the settings operations still stop at once.
    ASSERT_TRUE(config::update_mcp_server_flags("slow", true, std::nullopt));
    ASSERT_TRUE(config::update_mcp_server_flags("slow", false, std::nullopt));
    EXPECT_EQ(hook_calls, (std::vector<std::string>{"stop slow"}));
    set_resident(pane, "slow", true);
    EXPECT_TRUE(config::current()->mcp.servers[0].resident);
}

TEST_F(McpPaneActions, RestartAndLog) {
    add(stdio("a"));
    PaneServer s = configured_servers(*config::current())[0];
    client->restart_result = {RestartResult::Kind::DryRunBlocked, {}};
    restart_server(pane, s);
    // The name is already in `busy`, so the second press does nothing: one entry in `busy` and one
    // restart call.
    restart_server(pane, s);
    EXPECT_EQ(pane->busy, (std::vector<std::string>{"a"}));
    EXPECT_EQ(state_word(*pane, s, {}).text, "Starting");
    run();
    EXPECT_EQ(client->calls, (std::vector<std::string>{"restart a"}));
    EXPECT_TRUE(pane->busy.empty());
    EXPECT_EQ(status(), "ok: [dry-run] mcp-start a");
    // The context is put before the cause, so the status reads "Couldn't start npx: boom".
    client->restart_result = {RestartResult::Kind::Failed, Error("boom").context("Couldn't start npx")};
    restart_server(pane, s);
    run();
    EXPECT_EQ(status(), "error: Couldn't start npx: boom");
    client->restart_result = {};
    restart_server(pane, s);
    run();
    EXPECT_EQ(status(), "ok: Restarted “a” and read its tools");

    // A missing log is reported at once, without `run()`. When the file exists, opening it goes
    // through the executors.
    view_log(pane, "a");
    EXPECT_EQ(status(), "error: No log yet: the server hasn't started");
    client->log = home / "a.log";
    write(*client->log, "x\n");
    view_log(pane, "a");
    run();
    EXPECT_EQ(client->calls.back(), "open " + client->log->string());
    open_docs(pane);
    run();
    EXPECT_EQ(client->calls.back(), "open https://github.com/tovra-app/tovra/blob/main/docs/mcp-client.md");
}

TEST_F(McpPaneActions, RenderDataAndRefresh) {
    add(stdio("a"));
    client->plugin_servers.push_back({"demo/files", "files", {}, std::pair<std::string, std::string>{"demo", "Demo"},
                                      StdioTransport{"./srv", {}, {}, {}}, true, false});
    pane->expanded = "a";
    // Besides returning the list, this call closes the expanded details if their server is no
    // longer in it. "a" is still there, so it stays open.
    EXPECT_EQ(effective_servers_for_render(*pane, *config::current()).size(), 2u);
    EXPECT_EQ(pane->expanded, "a");
    ASSERT_TRUE(config::save_mcp_server("a", stdio("renamed"), {}));
    effective_servers_for_render(*pane, *config::current());
    EXPECT_FALSE(pane->expanded) << "the details of a renamed server close";

    // An extension without an entry counts as enabled; only an explicit false turns it off.
    config::Config cfg;
    EXPECT_TRUE(mcp_extension_enabled(cfg));
    cfg.extensions["mcp"].enabled = false;
    EXPECT_FALSE(mcp_extension_enabled(cfg));

    refresh_loop(pane);
    uint64_t before = pane->repaints;
    // Time moves only through `advance`, and 4000 gives exactly two repaints.
    fg.advance(4000);
    EXPECT_EQ(pane->repaints, before + 2);
    // The next tick finds the pane gone and doesn't schedule another, so nothing stays pending. A
    // strong reference in the loop would keep the pane alive for good.
    pane.reset();
    fg.advance(4000);
    EXPECT_EQ(fg.pending(), 0u) << "the loop ends with the pane";
}

// Another process's `mcp-client import` while the pane is open is kept when
// the pane saves next.
TEST_F(McpPaneActions, AnotherProcessesAddIsNotLost) {
    // This process and the other one share one data folder.
    test::DataDir shared;
    env.set("TOVRA_DATA_DIR", shared.path().c_str());
    // The global store must be reset after the data folder changes, so that the servers added from
    // here on belong to the shared folder and not to the fixture's state.
    config::ConfigStore::global().reset_for_tests(config::Config{});
    add(stdio("mine"));
    write(home / ".cursor" / "mcp.json", R"({"mcpServers": {"theirs": {"command": "npx"}}})");
    // The child process gets the same data folder and the temporary home, so it finds the Cursor
    // file written above. This process hasn't loaded the result: its own copy is from before the
    // import.
    auto r = test::run_binary(TOVRA_BINARY, {"mcp-client", "import", "--from", "cursor"}, shared, {{"HOME", home.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    open_add_form(*pane);
    pane->form->name_input.text = "third";
    pane->form->command_input.text = "uvx";
    save_form(pane);
    ASSERT_EQ(status(), "ok: Saved “third”");
    // The file is read back from disk, because that is where writing out a stale copy would have
    // lost "theirs".
    auto text = util::read_file(shared.path() / "config.json");
    ASSERT_TRUE(text);
    auto file = config::Config::deserialize(*text);
    ASSERT_TRUE(file);
    std::vector<std::string> names;
    for (const auto& s : file->mcp.servers) names.push_back(s.name);
    // "theirs" stands between the other two: the save added "third" to what the file held, not to
    // the older list with only "mine".
    EXPECT_EQ(names, (std::vector<std::string>{"mine", "theirs", "third"}));
}
