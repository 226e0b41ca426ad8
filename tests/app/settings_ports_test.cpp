// The settings window's Agents page reaches the real agent registration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/settings_ports.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
namespace fs = std::filesystem;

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

    std::ofstream(fs::path(home) / ".cursor" / "mcp.json")
        << R"({"mcpServers":{"tovra":{"command":"/old/tovra","args":["mcp"]}}})";
    auto elsewhere = connector->status("cursor");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->kind, settings::ConnectStatus::Kind::ConnectedElsewhere);
    EXPECT_EQ(elsewhere->other_path, "/old/tovra");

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
