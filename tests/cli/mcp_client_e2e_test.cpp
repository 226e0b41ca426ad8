// `tovra mcp-client` run as the real binary on a temporary data folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "run_binary.hpp"

using namespace tovra::test;
namespace fs = std::filesystem;

namespace {

const std::string BINARY = TOVRA_BINARY;

// Returns the whole file as it is. A file that can't be opened gives an empty string instead of an
// exception, so a missing file shows up as a failed comparison in the caller.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixture {
    DataDir dir;
    Fixture() { dir.write("config.json", R"({"general": {"language": "en"}})"); }
    // Every run of one fixture gets the same data folder, which is what lets a later command see
    // an earlier one's changes.
    ProcessRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
        return run_binary(BINARY, args, dir, extra);
    }
    // The fake server copied into the data folder, where the dry run lets it start.
    std::string fake() {
        const fs::path p = dir.path() / "fake-server";
        // Overwriting lets a test call this twice on one fixture; without the option the second
        // copy would throw.
        fs::copy_file(FAKE_MCP_SERVER, p, fs::copy_options::overwrite_existing);
        return p.string();
    }
};

TEST(CliMcpClient, AddListRemove) {
    Fixture f;
    // No "--" here: "-y" comes after the command has begun, so it must stay an argument of npx and
    // not be read as an option.
    EXPECT_EQ(f.run({"mcp-client", "add", "demo", "npx", "-y", "@scope/pkg"}).out, "Added demo\n");
    ProcessRun dup = f.run({"mcp-client", "add", "demo", "--", "npx"});
    EXPECT_EQ(dup.status, 1);
    EXPECT_EQ(dup.err, "tovra: A server named “demo” already exists\n");
    // The header has stray spaces around its name and value, and --env is given although a URL
    // server has no process to pass it to. The config checks below expect the spaces trimmed and
    // the variable left out.
    ProcessRun web = f.run({"mcp-client", "add", "web", "--url", "https://example.com/mcp", "--header",
                            " X-Team :  blue  ", "--env", "IGNORED=1", "--resident"});
    EXPECT_EQ(web.status, 0) << web.err;
    // Only the --env before "--" is an option of add. The one after it belongs to prog, and the
    // value " spaced " must keep its spaces, unlike a header value.
    ProcessRun tool = f.run({"mcp-client", "add", "tool", "--env", "A= spaced ", "--", "prog", "--env", "x y"});
    EXPECT_EQ(tool.status, 0) << tool.err;
    ProcessRun list = f.run({"mcp-client"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The bare command prints the same table as list, in the order of adding: demo, web, tool. The
    // fourth column stays "-" until the server's tools have been listed once. An argument holding
    // a space is printed in quotes, so the line still shows where it begins and ends.
    EXPECT_EQ(list.out,
              "stopped\tdemo\tuser\t-\tnpx -y @scope/pkg\n"
              "stopped\tweb\tuser\t-\thttps://example.com/mcp\n"
              "stopped\ttool\tuser\t-\tprog --env 'x y'\n");
    const std::string config = read(f.dir.path() / "config.json");
    EXPECT_NE(config.find(R"("X-Team": "blue")"), std::string::npos) << config;
    EXPECT_NE(config.find(R"("A": " spaced ")"), std::string::npos) << config;
    EXPECT_EQ(config.find("IGNORED"), std::string::npos);
    EXPECT_NE(config.find(R"("resident": true)"), std::string::npos);
    EXPECT_EQ(f.run({"mcp-client", "remove", "demo"}).out, "Removed demo\n");
    EXPECT_EQ(f.run({"mcp-client", "remove", "demo"}).err, "tovra: No server demo\n");
    EXPECT_EQ(f.run({"mcp-client", "list"}).out.find("demo"), std::string::npos);
}

TEST(CliMcpClient, UsageErrors) {
    Fixture f;
    struct Case { std::vector<std::string> args; std::string err; };
    // The cases share one data folder and several reuse the name x, so each must fail without
    // saving a server. The command-or-URL message appears twice: once for giving both, once for
    // giving neither.
    const std::vector<Case> cases = {
        {{"mcp-client", "add"}, "tovra: Usage: tovra mcp-client add <name> -- <command> [args…] or --url <url>\n"},
        {{"mcp-client", "add", "x", "--url"}, "tovra: --url needs a value\n"},
        {{"mcp-client", "add", "x", "--url", "https://a", "cmd"}, "tovra: Give either a command (after --) or --url\n"},
        {{"mcp-client", "add", "x"}, "tovra: Give either a command (after --) or --url\n"},
        {{"mcp-client", "add", "x", "--env", "novalue", "--", "c"}, "tovra: --env expects K=V: novalue\n"},
        {{"mcp-client", "add", "x", "--header", "nocolon", "--url", "https://a"}, "tovra: --header expects \"Name: value\": nocolon\n"},
        {{"mcp-client", "add", "x", "--url", "ftp://a"}, "tovra: URL ftp://a must start with https:// or http://\n"},
        {{"mcp-client", "remove"}, "tovra: tovra mcp-client list | add | remove <name> | tools <name> | import\n"},
        {{"mcp-client", "tools", "nobody"}, "tovra: No server nobody\n"},
        {{"mcp-client", "frob"}, "tovra: Unknown subcommand \"frob\" (use: tovra mcp-client list | add | remove <name> | tools <name> | import)\n"},
    };
    for (const auto& c : cases) {
        ProcessRun r = f.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

TEST(CliMcpClient, ToolsStartsListsAndStops) {
    Fixture f;
    const std::string fake = f.fake();
    const std::string pid_file = (f.dir.path() / "pid").string();
    // The pid file is the only trace of the server process the test can follow, so its path goes
    // in through the server's saved environment. ASSERT stops here because the later steps need
    // this entry.
    ASSERT_EQ(f.run({"mcp-client", "add", "fk", "--env", "FAKE_PID=" + pid_file, "--", fake}).status, 0);
    ProcessRun r = f.run({"mcp-client", "tools", "fk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "echo\techo\t-\tThe echo tool\n"
              "danger\tdanger\tconfirm\tThe danger tool\n"
              "sleep\tsleep\t-\tThe sleep tool\n"
              "ping\tping\t-\tThe ping tool\n");
    // If the server never started, the file is missing, read returns "" and stoi throws, which
    // fails the test.
    const pid_t pid = std::stoi(read(pid_file));
    // Signal 0 delivers nothing and only asks whether the pid exists. An exited child that nobody
    // has waited for still exists, so this also needs the process to have been reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the server outlived the command";
    // The cache is shared with later runs.
    EXPECT_EQ(f.run({"mcp-client", "list"}).out, "stopped\tfk\tuser\t4\t" + fake + "\n");
    EXPECT_TRUE(fs::exists(f.dir.path() / "mcp" / "logs" / "fk.log"));
}

// A removal forgets the server's cached tools in the file too, so a server
// added again under that name does not inherit them.
TEST(CliMcpClient, RemoveDropsTheCachedTools) {
    Fixture f;
    const std::string fake = f.fake();
    ASSERT_EQ(f.run({"mcp-client", "add", "fk", "--", fake}).status, 0);
    ASSERT_EQ(f.run({"mcp-client", "tools", "fk"}).status, 0);
    // Shows that the cache is filled first: without the 4 here, the "-" after adding the server
    // again would prove nothing.
    EXPECT_EQ(f.run({"mcp-client", "list"}).out, "stopped\tfk\tuser\t4\t" + fake + "\n");
    EXPECT_EQ(f.run({"mcp-client", "remove", "fk"}).out, "Removed fk\n");
    ASSERT_EQ(f.run({"mcp-client", "add", "fk", "--", fake}).status, 0);
    EXPECT_EQ(f.run({"mcp-client", "list"}).out, "stopped\tfk\tuser\t-\t" + fake + "\n");
    // The listing alone could hide a stale entry, so the file itself must be back to an empty
    // object.
    EXPECT_EQ(read(f.dir.path() / "mcp" / "tools.json"), "{}");
}

TEST(CliMcpClient, ToolsStopsTheServerWhenListingFails) {
    Fixture f;
    const std::string fake = f.fake();
    const std::string pid_file = (f.dir.path() / "pid").string();
    // "list-once" is handed to the fake server as its argument, and the tools command is then
    // expected to fail with the server's own error.
    ASSERT_EQ(f.run({"mcp-client", "add", "broken", "--env", "FAKE_PID=" + pid_file, "--", fake, "list-once"}).status, 0);
    ProcessRun r = f.run({"mcp-client", "tools", "broken"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovra: The server returned error -5: listing broke\n");
    // The pid file shows the server did start, so this checks the stop on the failing path as well
    // as the normal one.
    EXPECT_NE(::kill(std::stoi(read(pid_file)), 0), 0) << "the server outlived the command";
}

TEST(CliMcpClient, DryRunDoesNotStartOutsideServers) {
    Fixture f;
    // This uses the fake server where it was built and not a copy from fake(), so it lies outside
    // the data folder and the dry run prints the start instead of doing it.
    ASSERT_EQ(f.run({"mcp-client", "add", "outside", "--", FAKE_MCP_SERVER, "x y"}).status, 0);
    ProcessRun r = f.run({"mcp-client", "tools", "outside"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("[dry-run] mcp-start outside ") + FAKE_MCP_SERVER + " 'x y'\n");
    ASSERT_EQ(f.run({"mcp-client", "add", "remote", "--url", "https://example.com/mcp"}).status, 0);
    EXPECT_EQ(f.run({"mcp-client", "tools", "remote"}).out, "[dry-run] mcp-start remote https://example.com/mcp\n");
}

TEST(CliMcpClient, PluginDeclaredServers) {
    Fixture f;
    const fs::path plugin = f.dir.path() / "plugins" / "demo";
    // Creating bin also creates the plugin folder above it. An ofstream makes no folders, so this
    // must come before the writes.
    fs::create_directories(plugin / "bin");
    std::ofstream(plugin / "plugin.json")
        << R"({"schemaVersion":1,"id":"dev.demo.files","name":{"en":"Demo Files"},"version":"1.2.0","author":"A",)"
           R"("preferences":[{"id":"token","type":"text","title":"Token"}],)"
           R"("mcpServers":{"files":{"command":"./bin/server","env":{"TOKEN":"{{pref.token}}"}},)"
           R"("web":{"url":"http://127.0.0.1:9/mcp"}}})";
    // The plugin's server records its value and working folder, then runs the fake server.
    std::ofstream(plugin / "bin" / "server") << "#!/bin/sh\nprintf '%s %s' \"$TOKEN\" \"$(pwd)\" > seen.txt\nexec "
                                            << FAKE_MCP_SERVER << " \"$@\"\n";
    // A newly written file has no execute bit, and the server is launched by its path.
    fs::permissions(plugin / "bin" / "server", fs::perms::owner_all);
    // Replaces the config the fixture wrote, so the language is repeated. The consent names the
    // host and the process from the manifest, and the token preference is what {{pref.token}}
    // stands for.
    f.dir.write("config.json", R"({"general": {"language": "en"}, "plugins": {"dev.demo.files": {"enabled": true,)"
                               R"( "consent": ["network:127.0.0.1", "process:./bin/server"], "prefs": {"token": "tok123"}}}})");
    ProcessRun list = f.run({"mcp-client", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // Servers are named by plugin id and manifest key, not by the folder, which is called demo
    // here.
    EXPECT_EQ(list.out,
              "stopped\tdev.demo.files/files\tplugin:dev.demo.files\t-\t./bin/server\n"
              "stopped\tdev.demo.files/web\tplugin:dev.demo.files\t-\thttp://127.0.0.1:9/mcp\n");
    ProcessRun tools = f.run({"mcp-client", "tools", "dev.demo.files/files"});
    EXPECT_EQ(tools.status, 0) << tools.err;
    EXPECT_NE(tools.out.find("echo\techo\t-\tThe echo tool\n"), std::string::npos) << tools.out;
    // The script's printf adds no newline, so the match is exact. The path is made canonical
    // because pwd may report a temporary folder with its links resolved.
    EXPECT_EQ(read(plugin / "seen.txt"), "tok123 " + fs::canonical(plugin).string());
    // The slash in the server name becomes an underscore, which keeps the log a single file
    // directly in logs.
    EXPECT_TRUE(fs::exists(f.dir.path() / "mcp" / "logs" / "dev.demo.files_files.log"));
}

}  // namespace
