// Running a tool through the manager, and the `mcp` provider's items and scopes.
#include <limits>

#include "mcp_fixture.hpp"
#include "providers/mcp/provider.hpp"

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;
using mcp::Json;

namespace {

// Adds nothing to McpTest; it gives these tests a suite name of their own.
class CallTool : public McpTest {};

TEST_F(CallTool, RunsConfirmsAndReportsProblems) {
    const std::string name = unique("run");
    auto server = add(fake(name));
    // Not cached yet: the tool is found by starting the server.
    auto r = manager::call_tool(name, "echo", {{"text", " hi "}}, false);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->kind, Outcome::Kind::Detail);
    // The echo tool returns its arguments, so this shows what the server was sent: “ hi ” went in
    // and “hi” arrived, without the spaces around it.
    EXPECT_EQ(r->detail->blocks[0].text, R"({"text":"hi"})");
    // The last block is a footer that starts with the server and tool names. Only that start is
    // compared; whatever follows the second dot is left open.
    EXPECT_TRUE(r->detail->blocks.back().text.starts_with(name + " · echo · "));
    // The count of running calls must be back at zero once the reply is in.
    EXPECT_EQ(manager::server_status(name).in_flight, 0u);
    // A destructive tool asks first; its run action calls without asking again.
    auto ask = manager::call_tool(name, "danger", {{"text", "x"}}, false);
    ASSERT_TRUE(ask);
    // The question and a finished run are both of kind Detail, so the kind alone can't tell them
    // apart; the heading and badge below do.
    ASSERT_EQ(ask->kind, Outcome::Kind::Detail);
    EXPECT_EQ(ask->detail->heading, "Run “danger”?");
    EXPECT_EQ(ask->detail->badge->first, "Needs confirmation");
    EXPECT_EQ(ask->detail->blocks[0].text,
              "The MCP server “" + name + "” marks this tool as possibly deleting or changing data. Arguments:\n{\n  \"text\": \"x\"\n}");
    // The action holds the tool and its arguments, so it takes no input here. Had it asked again,
    // the heading would be “Run “danger”?” and not plain “danger”.
    auto ran = ask->detail->actions[0].handler();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->kind, Outcome::Kind::Detail);
    EXPECT_EQ(ran->detail->heading, "danger");
    // Missing tools and servers.
    EXPECT_EQ(manager::call_tool(name, "gone", {}, false).error().to_string(), "“" + name + "” no longer has a tool named gone");
    EXPECT_EQ(manager::call_tool("nobody", "x", {}, false).error().to_string(), "No MCP server nobody");
}

TEST_F(CallTool, InvalidInputAndDryRunContactNoServer) {
    const std::string name = unique("dry");
    // The fake server writes to the file named by FAKE_RECORD when it runs, so a missing file at
    // the end of the test proves that it was never started.
    auto server = add(fake(name, {}, {{"FAKE_RECORD", (dir / "rec").string()}}));
    // With the tool list stored by hand, the schema is known and the checks need no running
    // server.
    manager::store_tools(server, {Json::parse(R"({"name":"add","inputSchema":{"type":"object",
        "properties":{"n":{"type":"integer"},"m":{"type":"number"}},"required":["n"]}})")});
    auto bad = manager::call_tool(name, "add", {{"m", "abc"}}, false);
    // Bad input is a successful result carrying a message, not an error. Both problems appear in
    // one text: n is missing and m is “abc” where a number is due.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->text, "“add” needs valid input: n: required; m: must be a number");
    EnvGuard g;
    g.set("TOVRA_DRY_RUN", "1");
    auto dry = manager::call_tool(name, "add", {{"n", "2"}}, false);
    ASSERT_TRUE(dry);
    // Arguments arrive as strings and are converted by the schema: n is an integer there, so “2”
    // is printed as 2 without quotes.
    EXPECT_EQ(dry->text, "[dry-run] mcp-call " + name + " add {\"n\":2}");
    EXPECT_FALSE(fs::exists(dir / "rec"));
}

TEST_F(CallTool, FailedCallNamesTheTool) {
    const std::string name = unique("crash");
    auto server = add(fake(name, {"exit-on-call"}));
    // Connecting first puts the failure inside the call; otherwise the tool lookup would have to
    // start the server as well.
    ASSERT_TRUE(manager::connect(server));
    auto r = manager::call_tool(name, "echo", {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Calling echo failed: The server returned error -32000: server exited");
}

// A time limit as long as the configuration allows waits for the reply
// instead of overflowing into one that has already passed.
TEST_F(CallTool, TheLongestTimeoutStillWaits) {
    const std::string name = unique("patient");
    auto c = fake(name);
    // The value is 2^64 - 1 seconds. Turned straight into a signed 64-bit count it would become
    // -1, a deadline already in the past, so it has to be capped on the way.
    c.timeout_secs = std::numeric_limits<uint64_t>::max();
    auto server = add(c);
    // Any cap above a year passes, so the exact limit can change without touching this test.
    EXPECT_GT(server.timeout, std::chrono::hours(24 * 365));
    auto r = manager::call_tool(name, "echo", {{"text", "hi"}}, false);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->detail->blocks[0].text, R"({"text":"hi"})");
}

class Provider : public McpTest {
protected:
    // Fills the tool cache by hand, so that queries can list these tools without starting the
    // server. Each string goes straight into Json::parse and must be valid JSON.
    mcp::McpServer cached(const std::string& name, const std::vector<const char*>& tools) {
        auto s = add(fake(name));
        std::vector<Json> list;
        for (auto t : tools) list.push_back(Json::parse(t));
        manager::store_tools(s, list);
        return s;
    }
    // Joins id and score, as in “mcp:github/wipe@1000”, so one comparison covers the items, their
    // order and their scores.
    static std::vector<std::string> ids(const std::vector<ResultItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id + "@" + std::to_string(i.score));
        return out;
    }
    mcp::McpProvider provider;
};

TEST_F(Provider, CommandsByKeyword) {
    EXPECT_TRUE(provider.query("   ").empty());
    auto both = provider.query("mcp");
    // No server has been added, so these two are the provider's own commands, in a fixed order.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].id, "mcp:add-server");
    EXPECT_EQ(both[1].id, "mcp:manage");
    auto add_only = provider.query("add mcp");
    ASSERT_EQ(add_only.size(), 1u);
    EXPECT_EQ(add_only[0].title, "Add MCP Server");
    EXPECT_EQ(add_only[0].handler()->kind, Outcome::Kind::OpenSettingsAt);
    EXPECT_TRUE(provider.query("amsr").empty());  // only a loose subsequence
}

TEST_F(Provider, ToolsByNameServerAndDescription) {
    // The first description starts with two blank lines, to show that the subtitle skips to the
    // first line with text. create_issue and read_pdf declare no input schema and so count as
    // tools without arguments.
    cached("github", {R"({"name":"create_issue","description":"\n   \nOpen a new issue"})",
                      R"({"name":"read_pdf","description":"Reads a PDF file","annotations":{"readOnlyHint":true}})",
                      R"({"name":"wipe","description":"x","annotations":{"destructiveHint":true},"inputSchema":{"type":"object","properties":{"what":{"type":"string"}}}})"});
    // The space in the query matches the underscore in create_issue.
    auto by_words = provider.query("create issue");
    ASSERT_FALSE(by_words.empty());
    EXPECT_EQ(by_words[0].id, "mcp:github/create_issue");
    EXPECT_EQ(by_words[0].subtitle, "Open a new issue");
    EXPECT_GT(by_words[0].score, 549u);
    auto pdf = provider.query("pdf");
    // The score is read back from the result itself, so this pins the id and the number of hits
    // but not the score.
    ASSERT_EQ(ids(pdf), (std::vector<std::string>{"mcp:github/read_pdf@" + std::to_string(pdf[0].score)}));
    // “file” occurs only in the description of read_pdf, and such a match scores 500, below the
    // name match above.
    auto by_desc = provider.query("file");
    ASSERT_EQ(ids(by_desc), (std::vector<std::string>{"mcp:github/read_pdf@500"}));
    // Two letters find nothing here, although “file” begins with them.
    EXPECT_TRUE(provider.query("fi").empty());
    auto server_all = provider.query("github");
    EXPECT_EQ(ids(server_all), (std::vector<std::string>{"mcp:github/create_issue@1000", "mcp:github/read_pdf@1000",
                                                         "mcp:github/wipe@1000"}));
    // The server name selects its three tools and the remaining word narrows them to one, still at
    // 1000.
    EXPECT_EQ(ids(provider.query("github issue")), (std::vector<std::string>{"mcp:github/create_issue@1000"}));
    // A tool with arguments opens its form scope; a destructive one confirms.
    const auto wipe = provider.query("wipe");
    ASSERT_EQ(wipe.size(), 1u);
    EXPECT_EQ(wipe[0].action_label, "Open");
    EXPECT_EQ(wipe[0].scope, "mcp:github/wipe");
    // The item in the list has no form; it only leads to the scope, whose single item carries the
    // form and runs the tool.
    EXPECT_FALSE(wipe[0].form);
    ASSERT_EQ(wipe[0].accessories.size(), 3u);
    EXPECT_EQ(wipe[0].accessories[0], Accessory::badge("Confirms", BadgeStyle::Warning));
    EXPECT_EQ(wipe[0].accessories[1], Accessory::plain("github"));
    EXPECT_EQ(wipe[0].accessories[2], Accessory::keycaps({"Tab"}));
    EXPECT_EQ(wipe[0].handler()->kind, Outcome::Kind::EnterScope);
    auto scope = provider.scope_for("mcp:github/wipe");
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->title, "wipe");
    EXPECT_EQ(scope->placeholder, "Fill in the arguments, then press Return · Esc to go back");
    auto run = provider.query_for("mcp:github/wipe", "");
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0].action_label, "Run");
    EXPECT_TRUE(run[0].form);
    EXPECT_TRUE(run[0].handler.keep_open);
    // An unknown tool yields no scope and no items, and no error either.
    EXPECT_FALSE(provider.scope_for("mcp:github/none"));
    EXPECT_TRUE(provider.query_for("mcp:github/none", "").empty());
    // A tool without arguments runs straight from the list.
    EXPECT_EQ(provider.query("create issue")[0].action_label, "Run");
    // The scope lists every tool at score 0.
    EXPECT_EQ(provider.query_scope("", "").size(), 3u);
    EXPECT_EQ(provider.scope()->keywords, (std::vector<std::string>{"mcp "}));
}

TEST_F(Provider, LongSubtitlesAreCut) {
    const std::string long_line(130, 'x');
    // The temporary string behind c_str() lives until the end of this statement, and cached() has
    // parsed it by then.
    cached(unique("long"), {("{\"name\":\"t\",\"description\":\" \\n" + long_line + "\"}").c_str()});
    auto items = provider.query_scope("", "");
    ASSERT_EQ(items.size(), 1u);
    // 130 characters become 120 plus the ellipsis, so the subtitle is 121 characters long.
    EXPECT_EQ(items[0].subtitle, std::string(120, 'x') + "…");
}

TEST_F(Provider, UncachedServersStartInTheBackgroundOnce) {
    const std::string name = unique("bg");
    auto s = add(fake(name, {}, {{"FAKE_RECORD", (dir / "bg.txt").string()}}));
    // The first query returns at once with nothing and sets off the start; the tools show up in a
    // later query.
    EXPECT_TRUE(provider.query_scope("", "").empty());
    EXPECT_TRUE(eventually([&] { return manager::cached_tools(s).has_value(); }));
    EXPECT_EQ(provider.query_scope("", "").size(), 4u);
    auto rec = util::read_file(dir / "bg.txt");
    ASSERT_TRUE(rec);
    EXPECT_EQ(std::count(rec->begin(), rec->end(), '\n'), 3);  // one start only
    // Fetching the list doesn't keep the server running. The stop happens in the background too,
    // hence the wait.
    EXPECT_TRUE(eventually([&] { return manager::server_status(name).state.kind == manager::ServerState::Kind::Stopped; }));
}

}  // namespace
