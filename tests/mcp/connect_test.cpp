// Registering the server with coding agents, in a temporary home folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mcp/connect.hpp"
#include "util/lang.hpp"
#include "support.hpp"

namespace tovra::mcp::connect {
namespace {

namespace fs = std::filesystem;
using tovra::testing::TempDir;

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void put(const fs::path& p, const std::string& text) {
    // An ofstream doesn't create missing folders, so the parents come first. The temporary stream
    // closes at the end of the next statement, so the text is on disk before the caller goes on.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Points HOME at a temporary folder for the lifetime of one test. old_home is a member
// initializer, so it is read before the constructor body overwrites HOME. The environment belongs
// to the whole process, so two of these must not overlap.
struct Home {
    TempDir dir{"connect"};
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    Home() {
        setenv("HOME", dir.path().c_str(), 1);
        // The tests look for their files under HOME; a value inherited from the developer's shell
        // could send an install elsewhere.
        unsetenv("CODEX_HOME");
        unsetenv("CLAUDE_CONFIG_DIR");
        setenv("TOVRA_CLAUDE_CLI", "", 1);
    }
    ~Home() {
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("TOVRA_CLAUDE_CLI");
    }
};

TEST(McpConnect, CursorCreatesKeepsAndRefuses) {
    Home h;
    auto own = own_entry();
    ASSERT_TRUE(own);
    fs::path file = h.dir.path() / ".cursor" / "mcp.json";
    auto first = install(AgentKind::Cursor);
    ASSERT_TRUE(first) << first.error().to_string();
    // There was no file before this install, so there is nothing to back up, and the outcome text
    // must not mention a backup either.
    EXPECT_FALSE(first->backup);
    Json written = Json::parse(slurp(file));
    EXPECT_EQ(dump(written["mcpServers"]["tovra"]), dump(Json{{"command", own->command}, {"args", {"mcp"}}, {"env", Json::object()}}));
    EXPECT_EQ(outcome_text(AgentKind::Cursor, *first).find("tovra-backup"), std::string::npos);
    auto second = install(AgentKind::Cursor);
    ASSERT_TRUE(second);
    // The entry already matches what would be written, so a repeated install reports no change.
    EXPECT_FALSE(second->changed);
    EXPECT_EQ(status_text(*status(AgentKind::Cursor)), tr("已连接", "Connected"));

    // The old entry sits between two others, so the install has to replace it where it stands.
    put(file, R"({"mcpServers":{"a":{"command":"x"},"tovra":{"command":"/old/tovra","args":["mcp"]},"b":{}}})");
    auto st = status(AgentKind::Cursor);
    ASSERT_TRUE(st);
    EXPECT_EQ(status_text(*st), tr("已连接（指向 /old/tovra）", "Connected (points to /old/tovra)"));
    auto again = install(AgentKind::Cursor);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->backup);
    EXPECT_EQ(again->backup->filename(), "mcp.json.tovra-backup");
    Json kept = Json::parse(slurp(file));
    std::vector<std::string> keys;
    for (auto& [k, v] : kept["mcpServers"].items()) keys.push_back(k);
    // Order matters here: sorted keys would give a, b, tovra, and an entry removed and added again
    // would give a, b, tovra as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "tovra", "b"}));
    struct stat s{};
    ASSERT_EQ(stat(file.c_str(), &s), 0);

    // Three ways a file can't be edited: broken syntax, a root that isn't an object, and an
    // mcpServers of the wrong type. Each must fail and leave the file's bytes as they were.
    for (auto [text, msg] : {std::pair<std::string, std::string>{"{broken", "isn't valid JSON; not touching it"},
                             {"[1]", "the config file isn't a JSON object"},
                             {R"({"mcpServers":[]})", "mcpServers isn't an object"}}) {
        put(file, text);
        auto r = install(AgentKind::Cursor);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().to_string().find(msg), std::string::npos) << r.error().to_string();
        EXPECT_EQ(slurp(file), text);
    }
}

TEST(McpConnect, ClaudeWithoutCliWritesTypedEntry) {
    Home h;
    auto r = install(AgentKind::ClaudeCode);
    ASSERT_TRUE(r) << r.error().to_string();
    Json j = Json::parse(slurp(h.dir.path() / ".claude.json"));
    // Claude Code's entry carries a type, which the Cursor entry checked above doesn't have.
    EXPECT_EQ(j["mcpServers"]["tovra"]["type"], "stdio");
    EXPECT_FALSE(r->via_cli);
}

TEST(McpConnect, ClaudeCliFailureKeepsBackup) {
    Home h;
    fs::path cli = h.dir.path() / "claude";
    put(cli, "#!/bin/sh\nif [ \"$2\" = add ]; then echo '  nope  ' >&2; exit 3; fi\nexit 0\n");
    fs::permissions(cli, fs::perms::owner_all);
    // Comes after Home, whose constructor sets this same variable; its destructor unsets it.
    setenv("TOVRA_CLAUDE_CLI", cli.c_str(), 1);
    put(h.dir.path() / ".claude.json", "{}");
    auto r = install(AgentKind::ClaudeCode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "`claude mcp add` failed: nope");
    EXPECT_TRUE(fs::exists(h.dir.path() / ".claude.json.tovra-backup"));
}

TEST(McpConnect, CodexLineEdit) {
    Home h;
    auto own = own_entry();
    ASSERT_TRUE(own);
    fs::path file = h.dir.path() / ".codex" / "config.toml";
    put(file, "model = \"x\"\n\n[mcp_servers.tovra]\ncommand = \"/old\"\nargs = [\"mcp\"]\n\n[mcp_servers.tovra.env]\nA = "
              "\"1\"\n[other]\nk = 1\n\n");
    EXPECT_EQ(status(AgentKind::Codex)->kind, ConnectionStatus::Kind::ConnectedElsewhere);
    auto r = install(AgentKind::Codex);
    ASSERT_TRUE(r) << r.error().to_string();
    // Both the old table and its env subtable are gone, the unrelated tables keep their text, and
    // the new entry goes at the end.
    EXPECT_EQ(slurp(file), "model = \"x\"\n\n[other]\nk = 1\n\n[mcp_servers.tovra]\ncommand = " + toml_string(own->command) +
                               "\nargs = [\"mcp\"]\n");
    EXPECT_EQ(status(AgentKind::Codex)->kind, ConnectionStatus::Kind::Connected);

    // The command is this program's own and only the spaces inside args differ, yet it counts as
    // connected elsewhere: the status depends on how the line is written, not just on its TOML
    // value.
    put(file, "[mcp_servers.tovra]\ncommand = " + toml_string(own->command) + "\nargs = [ \"mcp\" ]\n");
    EXPECT_EQ(status(AgentKind::Codex)->kind, ConnectionStatus::Kind::ConnectedElsewhere);
    EXPECT_EQ(toml_table_header(" [ mcp_servers . \"tovra\" ] "), std::optional<std::string>("mcp_servers.tovra"));

    // An entry the line walker cannot see would become a duplicate key: refused.
    std::string inline_form = "[mcp_servers]\ntovra = { command = \"/x\" }\n";
    put(file, inline_form);
    auto dup = install(AgentKind::Codex);
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().to_string().find("not touching it"), std::string::npos);
    EXPECT_EQ(slurp(file), inline_form);
    put(file, "this is = = not toml");
    auto bad = install(AgentKind::Codex);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("isn't valid TOML; not touching it"), std::string::npos);
}

TEST(McpConnect, WrittenFileNeverWiderThanTheOriginal) {
    Home h;
    fs::path file = h.dir.path() / ".claude.json";
    put(file, R"({"oauthAccount":"secret"})");
    // Set explicitly, as a newly created file gets its mode from the umask.
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(install(AgentKind::ClaudeCode));
    struct stat s{};
    ASSERT_EQ(stat(file.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(slurp(file))["oauthAccount"], "secret");
}

}  // namespace
}  // namespace tovra::mcp::connect
