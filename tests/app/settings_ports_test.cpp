// The settings window's Agents page reaches the real agent registration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/settings_ports.hpp"
#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "settings/mcp_pane/pane.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
namespace fs = std::filesystem;

// Drives the settings window's app-side ports, built by the make_ functions, against files on disk
// and a child process. Within a test the steps build on each other: the agent test takes one
// mcp.json through three states, and the pane test stores servers in the config, lists them from
// it, then restarts them by position. HOME has to be set and hold no Cursor registration at the
// start, because the first check expects NotConnected and a later step replaces the file.
TEST(SettingsPorts, AgentsPageConnectsCursorThroughTheMcpRegistration) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    auto connector = app::make_agent_connector();

    auto before = connector->status("cursor");
    ASSERT_TRUE(before) << before.error().to_string();
    EXPECT_EQ(before->kind, settings::ConnectStatus::Kind::NotConnected);
    ASSERT_TRUE(connector->config_path("cursor"));
    EXPECT_EQ(*connector->config_path("cursor"), fs::path(home) / ".cursor" / "mcp.json");

    auto sentence = connector->install("cursor");
    ASSERT_TRUE(sentence) << sentence.error().to_string();
    EXPECT_FALSE(sentence->empty());
    EXPECT_TRUE(fs::exists(fs::path(home) / ".cursor" / "mcp.json"));
    auto after = connector->status("cursor");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind, settings::ConnectStatus::Kind::Connected);

    // Opening the stream truncates the file, so this entry replaces the installed one, and the
    // temporary closes at the semicolon, so the text is on disk before status() reads it. The key
    // is still "tovra"; the different command is what turns Connected into ConnectedElsewhere.
    std::ofstream(fs::path(home) / ".cursor" / "mcp.json")
        << R"({"mcpServers":{"tovra":{"command":"/old/tovra","args":["mcp"]}}})";
    auto elsewhere = connector->status("cursor");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->kind, settings::ConnectStatus::Kind::ConnectedElsewhere);
    EXPECT_EQ(elsewhere->other_path, "/old/tovra");

    // An unknown agent id gives an empty result from all three calls, not a NotConnected status.
    EXPECT_FALSE(connector->status("vim"));
    EXPECT_FALSE(connector->install("vim"));
    EXPECT_FALSE(connector->config_path("vim"));
}

TEST(SettingsPorts, UpdaterIsIdleBeforeAnyCheck) {
    auto updater = app::make_updater();
    settings::UpdateSnapshot s = updater->snapshot();
    EXPECT_TRUE(s.idle);
    EXPECT_FALSE(s.has_error);
    EXPECT_FALSE(s.status_text.empty());
}

// Settings › MCP through the real connection manager: a restart of a small
// stdio server in the data folder reads its tools and leaves it stopped; a
// server the dry run does not allow is reported as such.
TEST(SettingsPorts, McpPaneRestartsThroughTheManager) {
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    const fs::path data = *config::data_dir();
    fs::create_directories(data);
    const fs::path script = data / "server.py";
    // Messages without an id are JSON-RPC notifications and get no reply. The flush matters:
    // Python block-buffers a piped stdout, so an answer would otherwise sit unsent while the
    // client waits.
    std::ofstream(script) << R"(import json, sys
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    if msg["method"] == "initialize":
        result = {"protocolVersion": "2025-11-25", "capabilities": {"tools": {}}, "serverInfo": {"name": "py", "version": "1"}}
    elif msg["method"] == "tools/list":
        result = {"tools": [{"name": "echo", "title": "Echo", "annotations": {"readOnlyHint": True}, "inputSchema": {"type": "object"}},
                            {"name": "wipe", "annotations": {"readOnlyHint": False}}]}
    else:
        result = {}
    print(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}), flush=True)
)";
    ASSERT_TRUE(config::update([&](config::Config& c) {
        // The order counts: "py" is read back below as list[0] and "outside" as list[1].
        c.mcp.servers.push_back({"py", true, false, config::StdioTransport{"python3", {script.string()}, {}, {}}, {}, {}});
        c.mcp.servers.push_back({"outside", true, false, config::StdioTransport{"npx", {"-y", "x"}, {}, {}}, {}, {}});
    }));
    auto client = app::make_mcp_client();
    auto list = client->effective_servers(*config::current());
    ASSERT_EQ(list.size(), 2u);
    // Nothing is cached yet, so the tools read further down must come from the restart.
    EXPECT_FALSE(client->cached_tools(list[0]));

    auto r = client->restart(list[0]);
    ASSERT_EQ(r.kind, settings::mcp_pane::RestartResult::Kind::Ok) << r.error.to_string();
    auto tools = client->cached_tools(list[0]);
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ(tools->at(0).title, "Echo");
    // echo has readOnlyHint true and runs unasked; wipe has it false and needs confirmation.
    EXPECT_FALSE(settings::mcp_pane::needs_confirmation(tools->at(0)));
    EXPECT_TRUE(settings::mcp_pane::needs_confirmation(tools->at(1)));
    auto status = client->server_status("py");
    EXPECT_EQ(status.state, settings::mcp_pane::RunState::Stopped) << "a restart of an on-demand server is a test";
    auto log = client->log_path("py");
    ASSERT_TRUE(log);
    EXPECT_TRUE(fs::is_regular_file(*log));

    auto blocked = client->restart(list[1]);
    EXPECT_EQ(blocked.kind, settings::mcp_pane::RestartResult::Kind::DryRunBlocked) << blocked.error.to_string();
    // This server is built by hand and its id is not in the config. Dry run is still on, yet the
    // answer is Failed, which keeps a missing server apart from a blocked one.
    EXPECT_EQ(client->restart({"gone", "gone", {}, {}, config::StdioTransport{"x", {}, {}, {}}, true, false}).kind,
              settings::mcp_pane::RestartResult::Kind::Failed);
}
