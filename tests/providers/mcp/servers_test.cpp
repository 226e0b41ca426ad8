// The servers in effect, fingerprints, launch settings, the display line and
// the log file names.
#include "mcp_fixture.hpp"
#include "config/secrets.hpp"
#include "providers/mcp/servers.hpp"

using namespace tovra;
using namespace tovra::test;
using mcp::McpServer;
namespace servers = mcp::servers;
namespace plugins = shared::plugins;

namespace {

// Builds a plugin in memory. Its folder is just a path that nothing here creates, so tests may
// compare paths under it but not open them.
std::shared_ptr<plugins::Plugin> plugin(const std::string& id, const std::string& version,
                                        std::map<std::string, plugins::manifest::McpServerSpec> specs) {
    auto p = std::make_shared<plugins::Plugin>();
    p->manifest.id = id;
    p->manifest.name = plugins::manifest::Text(std::map<std::string, std::string>{{"en", "Demo"}, {"zh", "演示"}});
    p->manifest.version = version;
    p->manifest.mcp_servers = std::move(specs);
    p->dir = "/plugins/" + id;
    return p;
}

// Wraps a plugin that loaded well. The load member can instead hold a list of problems, as the
// broken plugin further down does.
plugins::LoadedPlugin loaded(std::shared_ptr<plugins::Plugin> p) {
    plugins::LoadedPlugin l;
    l.id = p->manifest.id;
    l.load = std::shared_ptr<const plugins::Plugin>(p);
    l.dir = p->dir;
    return l;
}

// Leaves the url unset, which makes the result a command server; a spec with both or neither gives
// no server.
plugins::manifest::McpServerSpec stdio_spec(std::string command, std::map<std::string, std::string> env = {},
                                            std::optional<std::string> cwd = {}) {
    plugins::manifest::McpServerSpec s;
    s.command = std::move(command);
    s.env = std::move(env);
    s.cwd = std::move(cwd);
    return s;
}

class Servers : public McpTest {
protected:
    void SetUp() override {
        McpTest::SetUp();
        // The source below reads this member each time it is called, so a test can add plugins
        // after SetUp and they are seen.
        plugin_set = std::make_shared<std::vector<plugins::LoadedPlugin>>();
        servers::set_plugin_source(
            {[this] { return std::shared_ptr<const std::vector<plugins::LoadedPlugin>>(plugin_set); },
             [](const plugins::Plugin&, const std::string& v) -> Result<std::string> {
                 // Stands in for the plugin template renderer: pref.token only.
                 if (v == "{{pref.token}}") return std::string("tok-from-prefs");
                 if (v.find("{{") != std::string::npos) return fail("MCP server values may only use {{pref.*}}");
                 return v;
             }});
    }
    void TearDown() override {
        // Both the source and its lambda's captured pointer belong to this fixture, so the source
        // is cleared before the fixture goes away.
        servers::set_plugin_source({});
        McpTest::TearDown();
    }
    // The plugins the source hands out, to which tests add directly.
    std::shared_ptr<std::vector<plugins::LoadedPlugin>> plugin_set;
};

std::vector<std::string> names(const std::vector<McpServer>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.name);
    return out;
}

TEST_F(Servers, ConfiguredThenPluginDeclared) {
    auto two = plugins::manifest::McpServerSpec{};
    two.command = "x";
    two.url = "http://y";  // both: no server
    // Four specs give two servers: “both” and “none” drop out. The specs sit in a std::map, so
    // alpha comes before zeta whatever order they are written in.
    plugin_set->push_back(loaded(plugin("dev.demo.one", "1.0",
                                        {{"zeta", stdio_spec("z")}, {"alpha", stdio_spec("./bin/a")}, {"both", two},
                                         {"none", {}}})));
    auto off = plugin("dev.demo.off", "1.0", {{"s", stdio_spec("s")}});
    plugin_set->push_back(loaded(off));
    plugins::LoadedPlugin broken;
    broken.id = "dev.demo.broken";
    // A plugin that failed to load holds its problems here and contributes no servers, without
    // spoiling the list for the others.
    broken.load = std::vector<std::string>{"bad"};
    plugin_set->push_back(broken);
    config::Config c;
    c.plugins["dev.demo.off"].enabled = false;
    auto a = fake("a");
    // Zero is raised to one second in the resulting server, while 90 is kept and an unset limit
    // becomes 60.
    a.timeout_secs = 0;
    auto b = fake("b");
    b.enabled = false;
    b.timeout_secs = 90;
    // The name “a” is used twice on purpose: the list keeps both entries, and a lookup by name has
    // to pick one.
    c.mcp.servers = {a, b, fake("a")};
    auto list = servers::effective_servers(c);
    // Configured servers come first in their own order, then those of plugins. The disabled b is
    // still listed, but the disabled plugin's server is not.
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "a", "dev.demo.one/alpha", "dev.demo.one/zeta"}));
    EXPECT_EQ(list[0].timeout, std::chrono::seconds(1));
    EXPECT_EQ(list[1].timeout, std::chrono::seconds(90));
    EXPECT_EQ(list[2].timeout, std::chrono::seconds(60));
    const auto& p = list[3];
    EXPECT_EQ(p.display_name, "alpha");
    EXPECT_EQ(p.plugin, (std::pair<std::string, std::string>{"dev.demo.one", "Demo"}));
    EXPECT_EQ(p.timeout, std::chrono::seconds(60));
    EXPECT_FALSE(p.resident);
    // find_server: the first of a name, disabled ones too.
    EXPECT_EQ(servers::find_server(c, "b")->enabled, false);
    // One second marks the first “a”; the second would show the default of 60.
    EXPECT_EQ(servers::find_server(c, "a")->timeout, std::chrono::seconds(1));
    EXPECT_FALSE(servers::find_server(c, "nope"));
    // enabled_servers: from the store, none while the extension is off.
    ASSERT_TRUE(config::update([&](config::Config& cfg) { cfg = c; }));
    EXPECT_EQ(names(servers::enabled_servers()),
              (std::vector<std::string>{"a", "a", "dev.demo.one/alpha", "dev.demo.one/zeta"}));
    ASSERT_TRUE(config::update([](config::Config& cfg) { cfg.extensions["mcp"].enabled = false; }));
    EXPECT_TRUE(servers::enabled_servers().empty());
    // Switching the extension off empties enabled_servers only; effective_servers still reports
    // all five.
    EXPECT_EQ(servers::effective_servers(*config::current()).size(), 5u);
}

TEST_F(Servers, FingerprintFollowsLaunchSettingsOnly) {
    McpServer s;
    s.name = "s";
    s.transport = config::StdioTransport{"npx", {"-y", "pkg"}, {}, std::nullopt};
    const std::string fp = servers::fingerprint(s);
    // Sixteen lowercase hex digits, which is the width of a 64-bit value.
    EXPECT_EQ(fp.size(), 16u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Applies one change to a copy of s and returns the new fingerprint, so each check below
    // varies a single thing from the same base.
    auto with = [&](auto change) {
        McpServer copy = s;
        change(copy);
        return servers::fingerprint(copy);
    };
    EXPECT_NE(with([](McpServer& x) { x.secrets = {"env:TOKEN"}; }), fp);
    EXPECT_NE(with([](McpServer& x) { std::get<config::StdioTransport>(x.transport).cwd = "/"; }), fp);
    // Neither field alters how the server is launched, so changing them must leave the fingerprint
    // as it was.
    EXPECT_EQ(with([](McpServer& x) { x.resident = true; x.display_name = "other"; }), fp);
    // Same id, different version: a plugin update has to change the fingerprint even if the launch
    // settings stay the same.
    auto p1 = plugin("dev.demo.v", "1.0", {});
    auto p2 = plugin("dev.demo.v", "1.1", {});
    EXPECT_NE(with([&](McpServer& x) { x.manifest = p1; }), with([&](McpServer& x) { x.manifest = p2; }));
    // The hash of {"transport":{...},"secrets":[],"plugin":null} as written.
    McpServer h;
    h.transport = config::HttpTransport{"https://x", {}};
    // A literal value, so a change to the field order, the spacing or the hash itself fails here
    // even when the relative checks above still pass.
    EXPECT_EQ(servers::fingerprint(h), "e8ffbc01faa5102e");
}

TEST_F(Servers, LaunchSettingsFillSecretsAndPluginValues) {
    McpServer s;
    s.name = "gh";
    // Three cases in one list: a stored secret, one with no stored value, and a header, which has
    // no place in the environment of a command server.
    s.secrets = {"env:GITHUB_TOKEN", "env:MISSING", "header:Authorization"};
    s.transport = config::StdioTransport{"srv", {}, {{"MISSING", "from-config"}, {"PLAIN", "p"}}, std::nullopt};
    ASSERT_TRUE(secrets::store_mcp_secret("gh", "env:GITHUB_TOKEN", "ghp_secret"));
    ASSERT_TRUE(secrets::store_mcp_secret("gh", "header:Authorization", "Bearer x"));
    auto r = servers::resolve_templates(s);
    ASSERT_TRUE(r);
    const auto& filled = std::get<config::StdioTransport>(*r).env;
    // The stored token is added, MISSING falls back to its value in the configuration, and the
    // Authorization header doesn't leak into the environment.
    EXPECT_EQ(filled, (std::map<std::string, std::string>{{"GITHUB_TOKEN", "ghp_secret"}, {"MISSING", "from-config"}, {"PLAIN", "p"}}));
    // Nothing is written back.
    EXPECT_EQ(std::get<config::StdioTransport>(s.transport).env.count("GITHUB_TOKEN"), 0u);

    // A plugin server: values rendered, "./" commands and cwd under the folder.
    auto p = plugin("dev.demo.p", "1", {});
    McpServer ps;
    ps.name = "dev.demo.p/files";
    ps.manifest = p;
    // Command and argument both start with “./”, to show that only the command is moved under the
    // plugin folder. With no cwd given, the plugin folder itself is used.
    ps.transport = config::StdioTransport{"./bin/server", {"./arg"}, {{"TOKEN", "{{pref.token}}"}}, std::nullopt};
    auto pr = servers::resolve_templates(ps);
    ASSERT_TRUE(pr) << pr.error().to_string();
    const auto& t = std::get<config::StdioTransport>(*pr);
    EXPECT_EQ(t.command, "/plugins/dev.demo.p/bin/server");
    EXPECT_EQ(t.args, (std::vector<std::string>{"./arg"}));
    EXPECT_EQ(t.cwd, "/plugins/dev.demo.p");
    EXPECT_EQ(t.env.at("TOKEN"), "tok-from-prefs");
    // A relative cwd is joined to the plugin folder, giving /plugins/dev.demo.p/sub, while the
    // absolute one below is taken as it is.
    std::get<config::StdioTransport>(ps.transport).cwd = "sub";
    EXPECT_EQ(std::get<config::StdioTransport>(*servers::resolve_templates(ps)).cwd, "/plugins/dev.demo.p/sub");
    std::get<config::StdioTransport>(ps.transport).cwd = "/abs";
    EXPECT_EQ(std::get<config::StdioTransport>(*servers::resolve_templates(ps)).cwd, "/abs");
    std::get<config::StdioTransport>(ps.transport).env["X"] = "{{clipboard}}";
    // The renderer's own error comes through unchanged, and one bad value is enough to fail the
    // whole launch.
    EXPECT_EQ(servers::resolve_templates(ps).error().to_string(), "MCP server values may only use {{pref.*}}");
}

TEST(McpCommandLine, QuotesArguments) {
    // Words that need no quotes stay bare, and the empty argument must appear as '' or it would
    // vanish. The apostrophe in it's closes the quotes, is written as \' and opens them again.
    EXPECT_EQ(mcp::servers::command_line(config::StdioTransport{"npx", {"-y", "a b", "", "it's"}, {}, std::nullopt}),
              "npx -y 'a b' '' 'it'\\''s'");
    EXPECT_EQ(mcp::servers::command_line(config::HttpTransport{"https://x/mcp?a=1", {}}), "https://x/mcp?a=1");
}

TEST_F(Servers, LogNamesAndHalving) {
    // Spaces and slashes become underscores, so a plugin server such as demo/files can't create a
    // subfolder. Letters of other scripts, digits, hyphens, underscores and dots are kept.
    EXPECT_EQ(manager::log_file_name("my server/x"), "my_server_x.log");
    EXPECT_EQ(manager::log_file_name("demo/files"), "demo_files.log");
    EXPECT_EQ(manager::log_file_name("文件-1_a.b"), "文件-1_a.b.log");
    auto path = manager::log_path("big");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "mcp" / "logs" / "big.log");
    fs::create_directories(path->parent_path());
    // Two million bytes, the older half a and the newer half b, so the content shows which half
    // was kept after the append.
    std::string content(1000000, 'a');
    content += std::string(1000000, 'b');
    ASSERT_TRUE(util::save_atomic(*path, content));
    manager::append_log(manager::ServerLog{*path}, "next");
    auto after = util::read_file(*path);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->starts_with(std::string(1000, 'b')));
    // The sample line is used only for its length, 27 bytes, as the real time differs on each run.
    // The file ends up with 1,000,027 bytes: the newer half plus the new line.
    EXPECT_EQ(after->size(), 1000000u + std::string("[2026-01-01 00:00:00] next\n").size());
    EXPECT_TRUE(after->ends_with("] next\n"));
    // After the append the folder is open to its owner alone (0700) and the log can be read and
    // written by its owner alone (0600).
    EXPECT_EQ(fs::status(dir / "mcp").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // An unwritable data folder loses the line and nothing else.
    manager::append_log(manager::ServerLog{"/proc/nope/x.log"}, "lost");
}

}  // namespace
