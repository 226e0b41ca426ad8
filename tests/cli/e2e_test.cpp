// The real tovra binary, run as a child process in a temporary data folder
// with dry run on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "providers/clipboard/store.hpp"
#include "run_binary.hpp"
#include "tovra_test/stubs.hpp"

using namespace tovra::test;
namespace fs = std::filesystem;

namespace {

// TOVRA_BINARY is a macro that has to come from the build as a string literal, the path of the
// executable that all runs below start.
const std::string BINARY = TOVRA_BINARY;

// The load reports of the script folders and the plugins ("tovra: scripts ...",
// "tovra: plugins ...") that every started run prints, and the settings
// panes' note that this machine has no settings program, are not what these
// tests look at.
ProcessRun without_script_report(ProcessRun r) {
    // Standard error is rebuilt line by line, and status and standard output pass through
    // untouched. Each kept line gets a newline back, so text without a final newline gains one,
    // while text made up only of the dropped lines becomes "", which the exact comparisons below
    // rely on.
    std::string kept;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("tovra: scripts ") && !line.starts_with("tovra: plugins ") &&
            !line.starts_with("tovra: 没有找到系统设置程序"))
            kept += line + "\n";
    r.err = kept;
    return r;
}

// English or Chinese through the language setting in config.json, with the
// system's language set to the other one, so that the setting is seen to win.
ProcessRun tovra_en(const std::vector<std::string>& args) {
    // A new data folder for each call means no cache or setting carries over from one run to the
    // next. The folder is a local, so it outlives the child, which has ended by the time
    // run_binary returns.
    DataDir dir;
    dir.write("config.json", R"({"general": {"language": "en"}})");
    return without_script_report(run_binary(BINARY, args, dir, {{"LANG", "zh_CN.UTF-8"}}));
}
// The mirror image of tovra_en: with LANG set to English, Chinese output can only come from the
// setting in config.json.
ProcessRun tovra_zh(const std::vector<std::string>& args) {
    DataDir dir;
    dir.write("config.json", R"({"general": {"language": "zh_hans"}})");
    return without_script_report(run_binary(BINARY, args, dir, {{"LANG", "en_US.UTF-8"}}));
}

// Splits on newlines and drops them. A final newline gives no extra empty entry: "a\nb\n" becomes
// {"a", "b"}, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(CliProviders, ListsIdsInTheFixedOrderWithoutStartingThem) {
    const std::vector<std::string> order{"builtin", "calculator", "system", "apps", "screenshot", "clipboard",
                                         "scripts", "plugins", "mcp", "agents", "translate", "processes",
                                         "window", "snippets", "websearch", "files", "settings-panes", "toggles",
                                         "bookmarks", "dictionary", "time", "devtools", "emoji", "color"};
    // The stray word and the --scope without a value would be an error for query. Here the run
    // must still succeed with nothing on standard error, so providers takes no notice of its
    // arguments.
    ProcessRun r = tovra_en({"providers", "ignored", "--scope"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto ids = lines_of(r.out);
    // Stops the test on a short list, since front() on an empty vector is undefined.
    ASSERT_GE(ids.size(), 2u) << r.out;
    EXPECT_EQ(ids.front(), "builtin");
    EXPECT_NE(std::find(ids.begin(), ids.end(), "websearch"), ids.end());
    // Every id is known and appears after the one before it in the fixed order.
    size_t last = 0;
    // The positions must rise strictly, which also rules out an id listed twice. Not every known
    // id has to be present: builtin, apps, websearch gives 0, 3, 14 and passes, while builtin,
    // websearch, apps gives 0, 14, 3 and fails at apps.
    for (size_t i = 0; i < ids.size(); ++i) {
        auto at = std::find(order.begin(), order.end(), ids[i]);
        // An unknown id ends the test here; otherwise pos would be 24, one past the table, and
        // would count as a valid last place.
        ASSERT_NE(at, order.end()) << ids[i];
        size_t pos = static_cast<size_t>(at - order.begin());
        // The first id has nothing before it, and builtin sits at position 0, so comparing it with
        // the initial last of 0 would fail.
        if (i) {
            EXPECT_GT(pos, last) << ids[i];
        }
        last = pos;
    }
}

// A row is four fields joined by tabs: section, title, subtitle and id. The expected row is looked
// up as a substring, so other results may stand before or after it.
TEST(CliQuery, PrintsSectionTitleSubtitleAndId) {
    ProcessRun r = tovra_en({"query", "tovra", "settings"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Commands\tTovra Settings\tTovra's own settings: shortcuts, extensions, plugins, "
                         "models\tbuiltin:settings\n"),
              std::string::npos)
        << r.out;
    // The same English words must find the result when the interface is Chinese, with section and
    // title translated. The comparison stops after the title, so the subtitle is left open here.
    ProcessRun zh = tovra_zh({"query", "tovra", "settings"});
    EXPECT_EQ(zh.status, 0) << zh.err;
    EXPECT_NE(zh.out.find("命令\tTovra 设置\t"), std::string::npos) << zh.out;
}

TEST(CliQuery, EmptyQueryAndScopeErrors) {
    ProcessRun empty = tovra_en({"query"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    // Four fields make exactly three tabs, which also shows that no title or subtitle brings a tab
    // of its own into the row. With no rows at all the loop passes.
    for (const auto& line : lines_of(empty.out))
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;

    // As the last word, --scope has no value to take. The empty standard output shows that the run
    // failed before it printed a row for x.
    ProcessRun missing = tovra_en({"query", "x", "--scope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tovra: --scope needs a scope id\n");

    // The option may stand before the query words: nosuch is taken as its value and x stays the
    // query. An unknown scope is an error and not an empty list.
    ProcessRun unknown = tovra_en({"query", "--scope", "nosuch", "x"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "tovra: No scope nosuch\n");
    EXPECT_EQ(tovra_zh({"query", "--scope", "nosuch"}).err, "tovra: 没有范围 nosuch\n");
}

TEST(CliRun, RunsTheResultAndPrintsItsOutcome) {
    // The word after run is the id of the result, and the remaining words form the query that has
    // to produce it. The outcome is printed as one line.
    ProcessRun r = tovra_en({"run", "builtin:settings", "tovra", "settings"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open settings\n");
    // An outcome that opens a certain page of the settings names it after a colon.
    ProcessRun about = tovra_en({"run", "builtin:check-updates", "check", "for", "updates"});
    EXPECT_EQ(about.status, 0) << about.err;
    EXPECT_EQ(about.out, "open settings: About\n");
    // Side effects stay dry: the web search says what it would open.
    ProcessRun web = tovra_en({"run", "websearch:google", "hello", "world"});
    EXPECT_EQ(web.status, 0) << web.err;
    EXPECT_EQ(web.out, "[dry-run] open https://www.google.com/search?q=hello%20world\n");
}

TEST(CliRun, UnknownResultFailsInTheUiLanguage) {
    // The words a and "b are joined to a "b, and the message puts the query in quotes with the
    // inner quote escaped, giving "a \"b". The id is printed as it was typed.
    ProcessRun en = tovra_en({"run", "nope:1", "a", "\"b"});
    EXPECT_EQ(en.status, 1);
    EXPECT_EQ(en.out, "");
    EXPECT_EQ(en.err, "tovra: No result nope:1 for query \"a \\\"b\"\n");
    ProcessRun zh = tovra_zh({"run", "nope:1", "x"});
    EXPECT_EQ(zh.status, 1);
    EXPECT_EQ(zh.err, "tovra: 查询 \"x\" 的结果里没有 nope:1\n");
    // --scope right after run is the result id, and x a query word.
    EXPECT_EQ(tovra_en({"run", "--scope", "x"}).err, "tovra: No result --scope for query \"x\"\n");
}

// Each case must exit with 1, print nothing on standard output and give exactly one message. The
// --then and --action cases use a query that does match builtin:settings, so running the result
// would have printed "open settings". The empty list after "available:" means that this result
// offers no named actions.
TEST(CliRun, ArgumentErrorsComeBeforeAnythingRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string en_err;
    } cases[] = {
        {{"run"}, "tovra: Usage: tovra run <id> [query]\n"},
        {{"run", "builtin:settings", "tovra", "settings", "--then"}, "tovra: --then needs a value\n"},
        {{"run", "builtin:settings", "--form", "nokey"}, "tovra: --form expects key=value: nokey\n"},
        {{"run", "builtin:settings", "tovra", "settings", "--action", "Copy"},
         "tovra: No action named \"Copy\" (available: )\n"},
    };
    for (const auto& c : cases) {
        ProcessRun r = tovra_en(c.args);
        // The expected message is attached to the checks on status and output because it is what
        // tells the table's cases apart in a failure report.
        EXPECT_EQ(r.status, 1) << c.en_err;
        EXPECT_EQ(r.out, "") << c.en_err;
        EXPECT_EQ(r.err, c.en_err);
    }
    EXPECT_EQ(tovra_zh({"run"}).err, "tovra: 用法：tovra run <id> [query]\n");
    // The complaint is about the missing value and not about a result x that can't be found, so
    // the arguments are parsed before any result is looked up.
    EXPECT_EQ(tovra_zh({"run", "x", "--then"}).err, "tovra: --then 后面缺少参数\n");
    EXPECT_EQ(tovra_zh({"run", "builtin:settings", "--form", "nokey"}).err, "tovra: --form 要写成 键=值：nokey\n");
    EXPECT_EQ(tovra_zh({"run", "builtin:settings", "tovra", "settings", "--action", "Copy"}).err,
              "tovra: 没有名为「Copy」的操作（可选：）\n");
}

// Unlike a --then without a value, this one is well formed, so the result does run and its outcome
// is printed first. The step after it then finds no action to take, and the exit status is 1
// although the first step worked. Callers can therefore get output and a failure together.
TEST(CliRun, ThenAfterAnOutcomeThatIsNoPagePrintsItThenFails) {
    ProcessRun r = tovra_en({"run", "builtin:settings", "tovra", "settings", "--then", "Copy"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "open settings\n");
    EXPECT_EQ(r.err, "tovra: No action named \"Copy\" (available: )\n");
}

// Most cases stop at the grammar of the subcommand. "plugins available" is well formed and gets as
// far as its download, which dry run refuses with a message naming the variable that can point it
// to a local address. Subcommand names are case-sensitive: "mcp Serve" is unknown, while the test
// below runs "mcp serve".
TEST(CliCommands, AbsentSubsystemsFailClearlyAfterTheirGrammar) {
    struct Case {
        std::vector<std::string> args;
        std::string en_err;
    } cases[] = {
        {{"mcp", "install", "vim"}, "tovra: Usage: tovra mcp install <claude|codex|cursor>\n"},
        {{"mcp", "Serve"},
         "tovra: Unknown subcommand \"Serve\" (use: tovra mcp, tovra mcp install <claude|codex|cursor>, tovra mcp "
         "status)\n"},
        {{"update"}, "tovra: Usage: tovra update check | tovra update install [--yes]\n"},
        {{"plugins", "available"},
         "tovra: No network in dry-run mode: https://cdn.jsdelivr.net/gh/tovra-app/tovra-plugins@main/index.json (point "
         "TOVRA_REGISTRY_URL at a local address)\n"},
        {{"plugins", "validate"}, "tovra: Usage: tovra plugins validate <plugin folder> [--json]\n"},
        {{"mcp-client", "frob"},
         "tovra: Unknown subcommand \"frob\" (use: tovra mcp-client list | add | remove <name> | tools <name> | import)\n"},
    };
    for (const auto& c : cases) {
        ProcessRun r = tovra_en(c.args);
        EXPECT_EQ(r.status, 1) << c.en_err;
        EXPECT_EQ(r.out, "") << c.en_err;
        EXPECT_EQ(r.err, c.en_err);
    }
    EXPECT_EQ(tovra_zh({"mcp", "install", "vim"}).err, "tovra: 用法：tovra mcp install <claude|codex|cursor>\n");
    // A word that update doesn't know gets the same usage line as no word at all, unlike mcp and
    // plugins, which quote the unknown subcommand.
    EXPECT_EQ(tovra_zh({"update", "x"}).err, "tovra: 用法：tovra update check | tovra update install [--yes]\n");
    EXPECT_EQ(tovra_zh({"plugins", "nope"}).err,
              "tovra: 不认识的子命令 \"nope\"（可用：tovra plugins、validate <目录>、available、install <id>、submit <目录>）\n");
}

TEST(CliCommands, McpServesAndReportsAgents) {
    // End of input at once: the server ends with success and writes nothing.
    for (auto args : {std::vector<std::string>{"mcp"}, std::vector<std::string>{"mcp", "serve", "x"}}) {
        ProcessRun r = tovra_en(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
    // The expected paths are built from the HOME of this process, so the test needs HOME to be set
    // and the child to see the same value.
    const std::string home = std::getenv("HOME");
    ProcessRun st = tovra_en({"mcp", "status"});
    EXPECT_EQ(st.status, 0) << st.err;
    // One row for each agent, tab-separated: name, state and the configuration file. The whole
    // text is compared, so the order of the agents is part of the output's contract.
    EXPECT_EQ(st.out, "claude\tNot connected\t" + home + "/.claude.json\ncodex\tNot connected\t" + home +
                          "/.codex/config.toml\ncursor\tNot connected\t" + home + "/.cursor/mcp.json\n");
    ProcessRun zh = tovra_zh({"mcp", "status"});
    EXPECT_TRUE(zh.out.starts_with("claude\t未连接\t")) << zh.out;
}

TEST(CliMain, NotACommandGoesToTheApplication) {
    // No arguments, and words that are not commands, start the application;
    // in self-test mode it reports its panel and quits by itself.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"help"}}) {
        DataDir dir;
        // The offscreen platform lets Qt run without a display server, and without the self-test
        // variable the application would stay open and the run would not end by itself.
        ProcessRun r = run_binary(BINARY, args, dir,
                                  {{"LANG", "en_US.UTF-8"}, {"QT_QPA_PLATFORM", "offscreen"}, {"TOVRA_SELF_TEST", "1"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("self-test initial: visible=false")) << r.out;
    }
}

// Commands never load the interface library, nor Qt with it; the app does.
// The dynamic loader names every file it maps (LD_DEBUG=files).
TEST(CliMain, OnlyTheApplicationLoadsTheInterfaceLibrary) {
    struct Case {
        std::vector<std::string> args;
        bool app;
    };
    for (const Case& c : {Case{{"query", "hello"}, false}, Case{{"providers"}, false}, Case{{"run", "nothing"}, false},
                          Case{{}, true}}) {
        DataDir dir;
        // All cases get the same environment, so the arguments alone decide whether the libraries
        // are loaded. The loader writes its report to standard error, which is why r.err is
        // searched as it came, without the filter used elsewhere.
        ProcessRun r = run_binary(BINARY, c.args, dir,
                                  {{"LANG", "en_US.UTF-8"}, {"QT_QPA_PLATFORM", "offscreen"}, {"TOVRA_SELF_TEST", "1"},
                                   {"LD_DEBUG", "files"}});
        // An empty argument list has no front(), so the application's case needs a label of its
        // own.
        const std::string what = c.args.empty() ? "(app)" : c.args.front();
        // Comparing two booleans checks both directions in one line: the library must be named
        // when the application runs and must be absent when a command runs.
        EXPECT_EQ(r.err.find("libtovra_gui.so") != std::string::npos, c.app) << what;
        EXPECT_EQ(r.err.find("libQt6Widgets.so") != std::string::npos, c.app) << what;
        EXPECT_EQ(r.err.find("libQt6Core.so") != std::string::npos, c.app) << what;
        // Only the application's result is checked. "run nothing" is in the table for what it
        // loads, not for how it ends.
        if (c.app) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out.starts_with("self-test initial: visible=false")) << r.out;
        }
    }
}

TEST(CliMain, UnreadableConfigIsReportedAndDefaultsUsed) {
    DataDir dir;
    dir.write("config.json", "{not json");
    // The language can't come from a config that doesn't parse, so LANG is set to give this run a
    // known one. A broken config is no reason to fail: the status stays 0 and the providers are
    // still listed.
    ProcessRun r = run_binary(BINARY, {"providers"}, dir, {{"LANG", "en_US.UTF-8"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.starts_with("tovra: ")) << r.err;
    EXPECT_TRUE(r.out.starts_with("builtin\n")) << r.out;
    // The unreadable text must survive under this name, so that falling back to the defaults
    // doesn't cost the user their settings.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.json.unreadable"));
}

TEST(CliMain, InvalidUtf8ArgumentIsRefused) {
    // The byte 0xff can't occur in valid UTF-8. The message replaces it with U+FFFD, the bytes ef
    // bf bd, so what is printed is valid UTF-8 itself.
    ProcessRun r = tovra_en({"query", "a\xff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tovra: Argument is not valid UTF-8: \"a\xef\xbf\xbd\"\n");
}

namespace {

// A feed server on 127.0.0.1 for the update commands.
class CliUpdateFeed : public ::testing::Test {
protected:
    // The order matters: routes first, then the port, then the thread. Binding before the thread
    // starts makes port_ known to the test without any locking.
    void SetUp() override {
        // The manifest of a newer version. Its leading "v" and the spaces around the notes are
        // there to be stripped: the output shows 0.5.0 and trimmed lines. It offers a zip and no
        // dmg, which the install test depends on.
        server_.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"v0.5.0","published_at":"2026-12-01",
                "notes":{"en":"  Faster search\nFewer crashes  ","zh-Hans":"更快的搜索"},
                "assets":[{"name":"Tovra.zip","kind":"zip","size":10,
                  "sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","urls":["https://example.org/a"]}]})",
                            "application/json");
        });
        // The same version as the binary under test, so this feed means there is nothing to
        // update. Its published_at is no date, and the manifest must be accepted all the same.
        server_.Get("/old.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"0.4.1","published_at":"x","notes":{"en":"old"},
                "assets":[{"name":"Tovra.zip","kind":"zip","size":10,
                  "sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","urls":["https://example.org/a"]}]})",
                            "application/json");
        });
        // The system picks a free port, so test runs going on at the same time don't collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until the server is stopped, hence the thread. The loop after
        // it holds back the test until the server is running, so that neither a request nor the
        // stop in TearDown can come too early.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // Stopping comes first because it makes listen_after_bind return; joining before that
        // would wait forever. The thread must be joined before the fixture goes away, since
        // destroying a joinable std::thread ends the program.
        server_.stop();
        thread_.join();
    }
    // The path has to begin with a slash, as it is put directly after the port.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Runs any update command against the given feed; the install tests pass their own args. The
    // feed text goes into the environment as it is, so it may hold several addresses separated by
    // spaces.
    ProcessRun check(const std::string& feed, const std::string& language, std::vector<std::string> args = {"update", "check"},
                     std::map<std::string, std::string> env = {}) {
        DataDir dir;
        // The language is pasted into the JSON without escaping, so it has to be a plain code such
        // as en or zh_hans.
        dir.write("config.json", R"({"general": {"language": ")" + language + R"("}})");
        // emplace leaves an existing key alone, so a LANG or a feed given by the caller wins over
        // these defaults.
        env.emplace("LANG", "en_US.UTF-8");
        env.emplace("TOVRA_UPDATE_FEED", feed);
        return without_script_report(run_binary(BINARY, args, dir, env));
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace

TEST_F(CliUpdateFeed, CheckPrintsVersionsStatusFeedAndNotes) {
    ProcessRun r = check(url("/latest.json"), "en");
    EXPECT_EQ(r.status, 0) << r.err;
    // The second line of the notes is indented by seven spaces, the width of "notes: ", so the
    // text lines up.
    EXPECT_EQ(r.out, "current: 0.4.1\nlatest: 0.5.0\nstatus: update-available\nfeed: " + url("/latest.json") +
                         "\nnotes: Faster search\n       Fewer crashes\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(check(url("/latest.json"), "zh_hans").out,
              "current: 0.4.1\nlatest: 0.5.0\nstatus: update-available\nfeed: " + url("/latest.json") +
                  "\nnotes: 更快的搜索\n");
    // When the versions are equal the notes are left out, although this feed has some.
    EXPECT_EQ(check(url("/old.json"), "en").out,
              "current: 0.4.1\nlatest: 0.4.1\nstatus: up-to-date\nfeed: " + url("/old.json") + "\n");
}

TEST_F(CliUpdateFeed, CheckFailureNamesEveryAddress) {
    // Two addresses in one setting, and each fails in its own way: the first reaches the local
    // server, which has no such route and answers 404, and the second is refused for its scheme.
    // The error gives one line per address, in the order given.
    ProcessRun r = check(url("/nothing") + " ftp://127.0.0.1/x", "en");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tovra: Couldn't check for updates:\n" + url("/nothing") +
                         ": HTTP 404\nftp://127.0.0.1/x: Must be an http(s) URL: ftp://127.0.0.1/x\n");
    // Dry run (on in these runs) reaches no outside host.
    ProcessRun away = check("https://updates.example/latest.json", "zh_hans");
    EXPECT_EQ(away.status, 1);
    EXPECT_EQ(away.err,
              "tovra: 检查更新失败：\nhttps://updates.example/latest.json: 演练模式下不联网：https://updates.example/"
              "latest.json（可用 TOVRA_UPDATE_FEED 指向本机地址）\n");
}

TEST_F(CliUpdateFeed, InstallPrintsThePlanAndNeedsYes) {
    // With equal versions there is nothing to do, so even --yes ends with success and a single
    // line.
    ProcessRun same = check(url("/old.json"), "en", {"update", "install", "--yes"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "Already up to date (0.4.1; the feed has 0.4.1)\n");
    // The build's Tovra.app is not in an Applications folder: the plan takes
    // the disk-image route, which this manifest has no asset for.
    ProcessRun plan = check(url("/latest.json"), "en", {"update", "install"});
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(plan.err, "tovra: Nothing installed yet: run again with --yes once you've confirmed (agents must ask the user first)\n");
    // The text in the parentheses depends on where the binary was built, so only the start and the
    // end of the plan are compared.
    EXPECT_THAT(plan.out, ::testing::StartsWith("Update 0.4.1 → 0.5.0\nCan't replace in place: Tovra isn't in an Applications folder ("));
    EXPECT_THAT(plan.out, ::testing::EndsWith("The manifest has no dmg asset\nSave it to Downloads and open that folder in the file manager, so you can "
                                              "drag Tovra to Applications\n"));
    // In dry run a bundle named by TOVRA_UPDATE_TARGET stands in; the
    // download reaches no outside host.
    const std::filesystem::path apps = std::filesystem::path(std::getenv("HOME")) / "Applications";
    // The target lies in a folder named Applications under HOME, so the plan can replace it in
    // place and use the zip that the manifest does have. An empty folder is enough, because the
    // run ends at the download.
    const std::string target = (apps / "Tovra.app").string();
    std::filesystem::create_directories(target);
    ProcessRun dry = check(url("/latest.json"), "en", {"update", "install", "--yes"},
                           {{"TOVRA_UPDATE_TARGET", target}, {"TOVRA_DRY_RUN", "1"}});
    std::filesystem::remove_all(apps);
    EXPECT_EQ(dry.status, 1);
    EXPECT_THAT(dry.err, ::testing::StartsWith("tovra: Couldn't download Tovra.zip:\nhttps://example.org/a: No network in dry-run mode"));
}

TEST(CliE2E, CopyWithCapturedOutputReturnsWhileTheClipboardToolServesTheSelection) {
    // xclip and wl-copy stay behind to serve the selection. A stub does the
    // same: it reads the text, leaves a background process and exits. The
    // caller reading tovra's output (as `$(tovra run …)` does) must see its
    // end while that process still runs.
    StubBin bin;
    const std::string dir = bin.path().string();
    // cat returns once tovra has closed the tool's input. The sleep inherits the stub's standard
    // output and error; if these were tovra's own, the caller's pipe would stay open for 30
    // seconds. $! is the process id of the sleep, saved so that the test can look at it and end
    // it.
    const std::string body = "cat > '" + dir + "/copied'; sleep 30 & echo $! > '" + dir + "/bg.pid'; exit 0";
    // Both names get the same stub, so the test doesn't depend on which tool is chosen.
    bin.add("xclip", body);
    bin.add("wl-copy", body);
    DataDir data;
    data.write("config.json", R"({"general": {"language": "en"}})");
    // Dry run has to be off here, or the copy would not start a tool. The display needn't exist,
    // since the stub never connects to it.
    ProcessRun r = run_binary(BINARY, {"run", "calculator:result", "1+1"}, data,
                              {{"TOVRA_DRY_RUN", "0"}, {"DISPLAY", ":99"}});
    std::ifstream pid_file(bin.path() / "bg.pid");
    long bg = 0;
    pid_file >> bg;
    // If the stub never ran there is no pid file and bg stays 0. The test must stop then, because
    // kill with pid 0 signals the caller's whole process group.
    ASSERT_GT(bg, 0) << r.err;
    // Running: it exists and is no zombie (nobody may have collected it yet).
    std::ifstream stat("/proc/" + std::to_string(bg) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The stat line reads like "1234 (sleep) S 1 …". The name in parentheses may contain a ")"
    // itself, so the last one is searched for, and the state letter stands two characters after
    // it: ")" at 11, "S" at 13. If the process is gone the line is empty, rfind gives npos and the
    // check is false.
    const auto paren = line.rfind(')');
    const bool still_running = paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] != 'Z';
    ::kill(static_cast<pid_t>(bg), SIGKILL);
    // The state was read before the kill, and the kill comes before these checks, so a failed
    // check leaves no process behind.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(still_running) << "tovra's output ended only when the background process did";
    std::ifstream copied(bin.path() / "copied");
    // The copied text is the bare answer to 1+1, with no newline added.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "2");
}

// `tovra query` over desktop entries taken from the index cache in the data
// folder prints what a run without one prints, before and after the entries
// change, and with a damaged cache.
TEST(CliQuery, ApplicationsFromTheIndexCacheMatchAFreshRead) {
    DataDir dir;
    // A second data folder for the runs without a cache. Both folders are used with the same env,
    // so they read the same desktop entries and their output can be compared directly.
    DataDir fresh_dir;
    const auto apps_dir = dir.path() / "share/applications";
    std::filesystem::create_directories(apps_dir);
    std::filesystem::create_directories(dir.path() / "home");
    // Writes or replaces one desktop entry. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before the next run reads it.
    auto entry = [&](const std::string& file, const std::string& name, const std::string& extra = "") {
        std::ofstream(apps_dir / file) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n" << extra;
    };
    entry("painter.desktop", "Zebra Painter");
    entry("notes.desktop", "Zebra Notes", "Name[zh_CN]=斑马笔记\n");
    entry("hidden.desktop", "Zebra Hidden", "NoDisplay=true\n");
    // HOME and both XDG variables point into the test's own folder, "none" being a folder that is
    // never created, so applications installed on the machine can't add rows.
    const std::map<std::string, std::string> env{{"HOME", (dir.path() / "home").string()},
                                                 {"XDG_DATA_HOME", (dir.path() / "share").string()},
                                                 {"XDG_DATA_DIRS", (dir.path() / "none").string()},
                                                 {"TOVRA_FILES_ROOTS", (dir.path() / "home").string()},
                                                 {"LANG", "en_US.UTF-8"}};
    auto query = [&](const DataDir& data) {
        ProcessRun r = without_script_report(run_binary(BINARY, {"query", "zebra"}, data, env));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    auto fresh = [&] {
        // Removing the index before each run forces a real read of the entries, even when fresh()
        // is called a second time. A missing file is no error for remove.
        std::filesystem::remove(fresh_dir.path() / "apps-index.cache");
        return query(fresh_dir);
    };
    const auto cache = dir.path() / "apps-index.cache";
    // Files changed within the last two seconds are not cached yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    const std::string first = query(dir);
    EXPECT_THAT(first, ::testing::HasSubstr("Zebra Painter"));
    EXPECT_THAT(first, ::testing::Not(::testing::HasSubstr("Zebra Hidden")));
    // The next comparison would prove nothing without a cache file, so the test stops here if the
    // first run left none.
    ASSERT_TRUE(std::filesystem::exists(cache));
    // Exactly mode 0600: the index may be read and written by its owner and by nobody else.
    EXPECT_EQ(std::filesystem::status(cache).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(query(dir), first);
    EXPECT_EQ(fresh(), first);

    // One change of each kind: an entry renamed, one added, one removed and one no longer hidden.
    // The next run comes at once, without the two-second wait, and must still not serve the old
    // index.
    entry("notes.desktop", "Zebra Journal");
    entry("map.desktop", "Zebra Map");
    std::filesystem::remove(apps_dir / "painter.desktop");
    entry("hidden.desktop", "Zebra Shown");
    const std::string changed = query(dir);
    EXPECT_THAT(changed, ::testing::HasSubstr("Zebra Journal"));
    EXPECT_THAT(changed, ::testing::HasSubstr("Zebra Shown"));
    EXPECT_THAT(changed, ::testing::Not(::testing::HasSubstr("Zebra Painter")));
    EXPECT_EQ(changed, fresh());

    // A file that is not a usable index must lead to a new read of the entries, with the same rows
    // and no failure.
    std::ofstream(cache, std::ios::trunc) << "tovra apps index\nnot really";
    EXPECT_EQ(query(dir), changed);
}

namespace {

// A TCP port on 127.0.0.1 that takes connections (the kernel's backlog) and
// never answers: a feed that has stalled.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the address leaves the port at 0, which lets the kernel choose a free one;
        // getsockname then overwrites a with the port it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The calls run in this order and stop at the first that fails. A constructor can't use
        // the ASSERT macros, which return from the function, so a failure is recorded and
        // construction goes on.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/eurofxref-daily.xml"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// Stale rates are due for a fetch. A command-line query answers from fx.json
// as it is: it neither waits for a feed that takes the request and never
// answers (which would end with its time limit and "update failed, using
// cache") nor asks a feed that would answer at once.
TEST(CliQuery, CurrencyIsAnsweredFromTheCacheWithoutAskingTheFeed) {
    // Worked out from the rates in fx.json, which are per euro: 100 / 1.08 * 168.5 = 15601.85. The
    // feed below would give 100 / 1.2 * 150 = 12500 and a later date, so this row can only come
    // from the file.
    const std::string row = "Currency\t15601.85 JPY\t100 USD · Rates as of 2026-12-01 (ECB)\tcalculator:fx:JPY\n";
    auto query = [](const std::string& feed_url) {
        DataDir dir;
        dir.write("config.json", R"({"general": {"language": "en"}})");
        // A fetched_at of 1 lies right at the start of the Unix epoch, which makes the rates stale
        // however the clock stands.
        dir.write("fx.json", R"({"date": "2026-12-01", "fetched_at": 1, "source": "ECB",
                                 "rates": {"EUR": 1.0, "USD": 1.08, "JPY": 168.5}})");
        ProcessRun r = without_script_report(
            run_binary(BINARY, {"query", "100", "usd", "to", "jpy"}, dir, {{"TOVRA_FX_URL", feed_url}}));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    SilentPort stalled;
    const std::string waited = query(stalled.url());
    EXPECT_THAT(waited, ::testing::HasSubstr(row));
    EXPECT_THAT(waited, ::testing::Not(::testing::HasSubstr("update failed")));

    httplib::Server feed;
    // Atomic because the handler counts on a server thread while the test reads the value on its
    // own.
    std::atomic<int> asked{0};
    feed.Get("/eurofxref-daily.xml", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content("<Cube><Cube time='2026-12-18'><Cube currency='USD' rate='1.2'/><Cube currency='JPY' "
                        "rate='150'/></Cube></Cube>",
                        "text/xml");
    });
    const int port = feed.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { feed.listen_after_bind(); });
    while (!feed.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_THAT(query("http://127.0.0.1:" + std::to_string(port) + "/eurofxref-daily.xml"), ::testing::HasSubstr(row));
    // The server is stopped and its thread joined before the count is read, so no request can
    // still be on its way.
    feed.stop();
    serving.join();
    EXPECT_EQ(asked.load(), 0);
}

// One small data folder of every kind the root search reads (applications,
// clips, recent files, the emoji table, the calculator): each query of the
// table lists its rows in the same order whether the folder's caches are
// still to be made (cold) or left by an earlier run (warm).
TEST(CliQuery, EveryProviderAnswersTheSameColdAndWarm) {
    DataDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path apps = dir.path() / "share/applications";
    fs::create_directories(apps);
    fs::create_directories(home / "docs");
    std::ofstream(apps / "quokka.desktop") << "[Desktop Entry]\nType=Application\nName=Quokka Writer\nExec=true\n";
    std::ofstream(apps / "notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Wombat Notes\nName[zh_CN]=袋熊笔记\nExec=true\n";
    std::ofstream(home / "docs" / "quokka-budget.txt") << "x";
    dir.write("config.json", R"({"general": {"language": "en"}})");
    {
        // The store lives only in this block, so it is destroyed before the first child process
        // works on the same folder.
        auto store = tovra::providers::clipboard::store::ClipStore::open(dir.path());
        ASSERT_TRUE(store) << store.error().to_string();
        using V = tovra::providers::clipboard::store::ClipStore::Value;
        // Clips 1 and 3 contain the word quokka and clip 2 does not, so the cases below can tell a
        // match from a mere listing. The rising copied_at and seq values give the three a definite
        // order in time.
        const char* clips[] = {"quokka facts\nthey smile", "git status", "https://example.org/quokka"};
        for (int64_t i = 0; i < 3; ++i)
            ASSERT_TRUE(store->execute(
                "INSERT INTO clips (kind, content, hash, width, height, source_name, source_bundle, copied_at, seq) "
                "VALUES ('text', ?1, ?2, 0, 0, NULL, NULL, ?3, ?4)",
                {V(std::string(clips[i])), V("h" + std::to_string(i)), V(int64_t{1'760'000'000'000} + i), V(i + 1)}));
    }
    // Files changed within the last two seconds are not kept in the
    // applications' and the clipboard's caches yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // As well as the folders, this fixes the file search to the walk backend, so the result
    // doesn't depend on which search tools the machine has.
    const std::map<std::string, std::string> env{{"HOME", home.string()},
                                                 {"XDG_DATA_HOME", (dir.path() / "share").string()},
                                                 {"XDG_DATA_DIRS", (dir.path() / "none").string()},
                                                 {"TOVRA_FILES_ROOTS", home.string()},
                                                 {"TOVRA_FILES_BACKEND", "walk"},
                                                 {"LANG", "en_US.UTF-8"}};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ids;  // these ids, in this order, among the rows
    };
    // The first case crosses three providers and fixes their order in the list. 袋熊 and its pinyin
    // daixiong must both find the entry by its Chinese name although the interface is English. The
    // leading cb and f limit a query to clips and to files, and the bare query must offer the
    // clipboard.
    const Case cases[] = {
        {{"query", "quokka"},
         {"apps:" + (apps / "quokka.desktop").string(), "files:" + (home / "docs/quokka-budget.txt").string(),
          "clipboard:1", "clipboard:3"}},
        {{"query", "袋熊"}, {"apps:" + (apps / "notes.desktop").string()}},
        {{"query", "daixiong"}, {"apps:" + (apps / "notes.desktop").string()}},
        {{"query", "grinning", "face"}, {"emoji:1f600"}},
        {{"query", ":smile"}, {"emoji:1f604"}},
        {{"query", "1+2*3"}, {"calculator:result"}},
        {{"query", "=2*21="}, {"calculator:result"}},
        {{"query", "5", "km"}, {"calculator:unit:m"}},
        {{"query", "cb", "git"}, {"clipboard:2"}},
        {{"query", "--scope", "clipboard", "quokka"}, {"clipboard:1", "clipboard:3"}},
        {{"query", "f", "budget"}, {"files:" + (home / "docs/quokka-budget.txt").string()}},
        {{"query"}, {"clipboard:open"}},
    };
    auto ids_of = [](const std::string& out) {
        std::vector<std::string> ids;
        // The id is the last field, so it starts after the last tab. In a line without a tab rfind
        // gives npos, and npos + 1 wraps to 0, so the whole line is taken.
        for (const auto& line : lines_of(out)) ids.push_back(line.substr(line.rfind('\t') + 1));
        return ids;
    };
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        // The two indexes are removed before each case, so its first run has to build them and its
        // second finds them. The recent files list is left alone, so only the very first run
        // starts without it.
        std::filesystem::remove(dir.path() / "apps-index.cache");
        std::filesystem::remove(dir.path() / "clipboard-index.cache");
        ProcessRun cold = without_script_report(run_binary(BINARY, c.args, dir, env));
        ProcessRun warm = without_script_report(run_binary(BINARY, c.args, dir, env));
        EXPECT_EQ(cold.status, 0) << label << cold.err;
        EXPECT_EQ(warm.out, cold.out) << label;
        const auto ids = ids_of(cold.out);
        // Looks for the wanted ids as a subsequence: each search starts after the previous hit, so
        // other rows may lie between. For clipboard:1 and clipboard:3, the rows 1, 2, 3 pass and
        // the rows 3, 1 fail.
        auto at = ids.begin();
        for (const auto& want : c.ids) {
            at = std::find(at, ids.end(), want);
            EXPECT_NE(at, ids.end()) << label << ": no " << want << " in order in\n" << cold.out;
            // Moving an iterator past end() is undefined, so the search stops at the first missing
            // id.
            if (at == ids.end()) break;
            ++at;
        }
    }
    // The warm runs had both caches to read, and the recent files list the first run kept.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "apps-index.cache"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "clipboard-index.cache"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "recent-files.cache"));
}

// The recent files list a run keeps is for its roots: a run over other roots
// right after it lists its own files, and a damaged list is walked again.
TEST(CliQuery, AKeptRecentListServesOnlyItsOwnRoots) {
    DataDir dir;
    const fs::path first = dir.path() / "first", second = dir.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    std::ofstream(first / "alpha-notes.txt") << "x";
    std::ofstream(second / "beta-notes.txt") << "x";
    // All runs share one data folder and so one kept list, while HOME and the search root change
    // with the argument. Rows of other providers are dropped, so the comparisons below can ask for
    // exactly the expected files.
    auto files_rows = [&](const fs::path& root) {
        const std::map<std::string, std::string> env{{"HOME", root.string()},
                                                     {"XDG_DATA_HOME", (dir.path() / "share").string()},
                                                     {"XDG_DATA_DIRS", (dir.path() / "none").string()},
                                                     {"TOVRA_FILES_ROOTS", root.string()},
                                                     {"TOVRA_FILES_BACKEND", "walk"},
                                                     {"LANG", "en_US.UTF-8"}};
        ProcessRun r = without_script_report(run_binary(BINARY, {"query", "notes"}, dir, env));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> ids;
        for (const auto& line : lines_of(r.out))
            if (const auto id = line.substr(line.rfind('\t') + 1); id.starts_with("files:")) ids.push_back(id);
        return ids;
    };
    const std::vector<std::string> alpha{"files:" + (first / "alpha-notes.txt").string()};
    const std::vector<std::string> beta{"files:" + (second / "beta-notes.txt").string()};
    EXPECT_EQ(files_rows(first), alpha);
    ASSERT_TRUE(fs::exists(dir.path() / "recent-files.cache"));
    // Serving the list kept a moment ago would give alpha-notes here, which matches "notes" just
    // as well; only a check of the roots prevents that.
    EXPECT_EQ(files_rows(second), beta);
    // Going back to the first root must not serve what the run over the second one left behind.
    EXPECT_EQ(files_rows(first), alpha);
    std::ofstream(dir.path() / "recent-files.cache", std::ios::trunc) << "not a list";
    EXPECT_EQ(files_rows(first), alpha);
}
