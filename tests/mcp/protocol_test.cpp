// The MCP server's read loop and dispatch, driven through real pipes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "mcp/server.hpp"
#include "support.hpp"

namespace tovra::mcp::server {
namespace {

using tovra::testing::FakeProvider;

// Feeds JSON-RPC text and ready-made JSON to the MCP server and compares its answers with exact
// text. Some tests run the whole read loop over streams, while others call the message, tool or
// initialize functions directly and skip framing. A shared server state carries what one call
// leaves for the next, such as the client's name. Tool tests put a scripted provider behind the
// engine, so the rows that search and run see are fixed by the test; the protocol tests that need
// no rows use an engine without providers.
engine::Engine empty_engine() { return engine::Engine({}); }

// Runs the read loop over `input` and returns what it wrote, one answer a line.
struct LoopRun {
    Status status;
    // Each entry is one output line without its newline, so a whole batch answer counts as one
    // entry.
    std::vector<std::string> lines;
};

// Temporary files stand in for the streams: the input is complete before the loop starts, so the
// loop meets end of input by itself and the call returns without a second thread. Pass a state to
// keep it across runs; a null one gets a fresh state with an empty engine.
LoopRun run_lines(const std::string& input, std::shared_ptr<McpServerState> state = nullptr) {
    if (!state) state = std::make_shared<McpServerState>(empty_engine());
    std::FILE* in = tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Writing left the position at the end of the file. Without the rewind the loop would read
    // nothing and each case would look like empty input.
    std::rewind(in);
    std::FILE* out = tmpfile();
    auto writer = std::make_shared<Writer>();
    writer->out = out;
    LoopRun r;
    r.status = serve_streams(state, in, writer);
    // The answers were written through this same stream, and switching from writing to reading
    // needs a reposition, which also flushes what is still buffered.
    std::rewind(out);
    // getline allocates this buffer and grows it as needed, reusing it for each line, so one free
    // after the loop is enough. The n - 1 above the push drops the newline.
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, out)) > 0) r.lines.emplace_back(line, static_cast<size_t>(n - 1));
    free(line);
    fclose(in);
    fclose(out);
    return r;
}

TEST(McpProtocol, FramingBatchesAndErrors) {
    // Input may hold several lines, and `want` lists the expected output lines in order. An empty
    // `want` means silence: an empty batch, blank lines, a bare 5, an object without a method and
    // a request without an id get no answer. An explicit null id is different from a missing one
    // and is answered with id null. The last line of an input is handled even when no newline ends
    // it.
    struct Case {
        std::string input;
        std::vector<std::string> want;
    } cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n", {R"({"jsonrpc":"2.0","id":7,"result":{}})"}},
        {"[]\n", {}},
        {"   \n\n", {}},
        {"{\"id\":1,\"method\":\"ping\"}\r\n", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])" "\n",
         {R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":2,"result":{}}])"}},
        {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"}])" "\n",
         {R"([{"jsonrpc":"2.0","id":1,"result":{}}])"}},
        {"{\"id\":1,\"method\":\"ping\"} x\n", {}},  // checked below: parse error
        {R"({"id":"abc","method":"ping"})" "\n" R"({"id":3.5,"method":"ping"})" "\n" R"({"id":null,"method":"ping"})"
         "\n" R"({"id":{"a":1},"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":"abc","result":{}})", R"({"jsonrpc":"2.0","id":3.5,"result":{}})",
          R"({"jsonrpc":"2.0","id":null,"result":{}})", R"({"jsonrpc":"2.0","id":{"a":1},"result":{}})"}},
        {R"({"id":4,"method":"logging/setLevel"})" "\n",
         {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: logging/setLevel"}})"}},
        {R"(5)" "\n" R"({"id":5})" "\n" R"({"method":"ping"})" "\n", {}},
        {R"({"id":6,"method":"resources/templates/list"})" "\n",
         {R"({"jsonrpc":"2.0","id":6,"result":{"resourceTemplates":[]}})"}},
        {R"({"id":8,"method":"tools/call","params":{"name":"tovra_nope"}})" "\n",
         {R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Unknown tool: tovra_nope"}})"}},
    };
    for (const auto& c : cases) {
        LoopRun r = run_lines(c.input);
        ASSERT_TRUE(r.status) << c.input;
        // The row with trailing text after its object is recognised by its ending, and its empty
        // `want` is not compared. Only the start of the error is matched, because the rest of the
        // message is the parser's own wording.
        if (c.input.ends_with("} x\n")) {
            ASSERT_EQ(r.lines.size(), 1u);
            EXPECT_TRUE(r.lines[0].starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"))
                << r.lines[0];
            // Falling through would compare the one error line with the empty `want` and fail.
            continue;
        }
        EXPECT_EQ(r.lines, c.want) << c.input;
    }
}

TEST(McpProtocol, InvalidUtf8EndsTheServer) {
    // The bad bytes sit between two pings to show where the loop stops: the ping before them is
    // answered, the one after them is not, which leaves one line.
    LoopRun r = run_lines("{\"id\":1,\"method\":\"ping\"}\n\xff\xfe\n{\"id\":2,\"method\":\"ping\"}\n");
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().to_string(), "stream did not contain valid UTF-8");
    EXPECT_EQ(r.lines.size(), 1u);
}

TEST(McpProtocol, InitializeNegotiatesAndStoresTheClientName) {
    auto state = std::make_shared<McpServerState>(empty_engine());
    EXPECT_EQ(client_name(*state), "Agent");
    // The lambda returns by value, so the version is copied out before the temporary result it
    // came from is destroyed.
    auto version = [&](const Json& params) { return initialize_result(*state, params)["protocolVersion"]; };
    EXPECT_EQ(version(Json::parse(R"({"protocolVersion":"2025-03-26"})")), "2025-03-26");
    EXPECT_EQ(version(Json::parse(R"({"protocolVersion":"2024-11-05"})")), "2024-11-05");
    // A version the server knows is echoed back. An unknown one, a number or no version at all
    // gets 2025-11-25 instead of an error.
    EXPECT_EQ(version(Json::parse(R"({"protocolVersion":"2023-01-01"})")), "2025-11-25");
    EXPECT_EQ(version(Json::parse(R"({"protocolVersion":5})")), "2025-11-25");
    EXPECT_EQ(version(Json::object()), "2025-11-25");
    // The result is dropped because the effect under test is on the state: the name sent here
    // replaces the default "Agent" and reads back in its display form.
    initialize_result(*state, Json::parse(R"({"clientInfo":{"name":"claude-code"}})"));
    EXPECT_EQ(client_name(*state), "Claude Code");
    // A notification is never acted on.
    EXPECT_FALSE(handle_message(*state, Json::parse(R"({"method":"initialize","params":{"clientInfo":{"name":"x"}}})")));
    EXPECT_EQ(client_name(*state), "Claude Code");
}

TEST(McpProtocol, PromptsGet) {
    auto state = std::make_shared<McpServerState>(empty_engine());
    // Dereferencing is valid because the request carries an id and so gets an answer; the same
    // message without an id would yield an empty optional.
    auto get = [&](const char* params) {
        return *handle_message(*state, Json::parse(std::string(R"({"id":1,"method":"prompts/get","params":)") + params + "}"));
    };
    EXPECT_EQ(get(R"({})")["error"]["message"], "Unknown prompt: ");
    // A request of spaces only counts as missing, so trimming comes before the check.
    EXPECT_EQ(get(R"({"name":"create_tovra_plugin","arguments":{"request":"  "}})")["error"]["message"],
              "Missing required argument: request");
    Json ok = get(R"({"name":"create_tovra_plugin","arguments":{"request":" send to flomo\nand tag it "}})");
    std::string text = ok["result"]["messages"][0]["content"]["text"];
    // The request is trimmed at both ends and each of its lines gets its own "> ", so a two-line
    // request stays one Markdown quote.
    EXPECT_TRUE(text.starts_with("The user wants a new Tovra feature:\n\n> send to flomo\n> and tag it\n\nBuild it"))
        << text;
    EXPECT_NE(text.find("`tovra://docs/plugins`"), std::string::npos);
    EXPECT_EQ(ok["result"]["description"], "Build a Tovra plugin for this request");
}

TEST(McpProtocol, ToolCatalogueShapes) {
    Json tools = tool_list();
    std::vector<std::string> names;
    for (const auto& t : tools) {
        names.push_back(t["name"]);
        EXPECT_EQ(t["inputSchema"]["additionalProperties"], false);
        EXPECT_TRUE(t["inputSchema"]["required"].is_array());
        EXPECT_EQ(dump(t).find("\\u"), std::string::npos);
        // The submit tool is left out because its two titles differ on purpose; both are checked
        // further down.
        if (t["name"] != "tovra_plugin_submit") {
            EXPECT_EQ(t["title"], t["annotations"]["title"]);
        }
    }
    // Comparing vectors pins the order of the catalogue as well as its contents, so a new tool
    // must be added here at its position.
    EXPECT_EQ(names, (std::vector<std::string>{"tovra_plugin_guide", "tovra_plugin_scaffold", "tovra_plugin_validate",
                                               "tovra_plugin_install", "tovra_plugin_test", "tovra_plugin_list",
                                               "tovra_plugin_submit", "tovra_search", "tovra_run"}));
    // Returns a reference into `tools`, which must outlive it. An unknown name falls back to the
    // first tool, so the lambda still returns a valid reference and the comparisons that follow
    // report the mismatch.
    auto by_name = [&tools](std::string_view name) -> const Json& {
        for (const auto& t : tools)
            if (t["name"] == name) return t;
        return tools[0];
    };
    const Json& search = by_name("tovra_search");
    // Comparing dumped text also fixes the key order, which a comparison of JSON values might not.
    EXPECT_EQ(dump(search["inputSchema"]["properties"]["limit"]), R"({"type":"integer","minimum":1,"maximum":50,"default":20})");
    const Json& run = by_name("tovra_run");
    EXPECT_EQ(dump(run["inputSchema"]["properties"]["form"]), R"({"type":"object","additionalProperties":{"type":"string"}})");
    EXPECT_EQ(dump(run["inputSchema"]["required"]), R"(["query","id"])");
    const Json& test = by_name("tovra_plugin_test");
    EXPECT_EQ(test["inputSchema"]["properties"]["form"]["description"], "Form field values by field id");
    EXPECT_EQ(dump(test["inputSchema"]["properties"]["dry_run"]), R"({"type":"boolean","default":true})");
    EXPECT_EQ(dump(by_name("tovra_plugin_list")["inputSchema"]),
              R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
    EXPECT_EQ(dump(by_name("tovra_plugin_guide")["inputSchema"]["required"]), "[]");
    const Json& submit = by_name("tovra_plugin_submit");
    EXPECT_EQ(submit["title"], "Publish a plugin to the Tovra plugin center");
    EXPECT_EQ(submit["annotations"]["title"], "Publish a plugin");
    EXPECT_EQ(dump(submit["annotations"]),
              R"({"title":"Publish a plugin","readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true})");
    // Non-ASCII stays as it is on the wire.
    EXPECT_NE(dump(tools).find("…"), std::string::npos);
    EXPECT_NE(dump(tools).find("›"), std::string::npos);
}

TEST(McpProtocol, ResourcesAndTheGuide) {
    auto state = std::make_shared<McpServerState>(empty_engine());
    auto ask = [&](const std::string& method, const std::string& params) {
        return *handle_message(*state, Json::parse(R"({"id":1,"method":")" + method + R"(","params":)" + params + "}"));
    };
    Json list = ask("resources/list", "{}")["result"]["resources"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(dump(list[0]), R"({"uri":"tovra://docs/plugins","name":"tovra-plugin-guide","title":"Tovra plugin guide",)"
                             R"("description":"Workflow, manifest reference, templates, permissions, list protocol, )"
                             R"(testing and examples for Tovra plugins.","mimeType":"text/markdown"})");
    EXPECT_EQ(list[1]["uri"], "tovra://docs/plugins.zh-CN");
    // Three ways to miss: a URI that differs only in case, params without a URI, and params that
    // are not an object. The last two leave the name in the message empty.
    for (const char* bad : {R"({"uri":"tovra://docs/plugins.zh-cn"})", "{}", "[]"}) {
        Json e = ask("resources/read", bad)["error"];
        EXPECT_EQ(e["code"], -32002);
        EXPECT_EQ(e["message"], std::string("Resource not found: ") + (std::string_view(bad).find("zh-cn") != std::string_view::npos ? "tovra://docs/plugins.zh-cn" : ""));
    }
    Json en = ask("resources/read", R"({"uri":"tovra://docs/plugins"})")["result"]["contents"][0];
    Json zh = ask("resources/read", R"({"uri":"tovra://docs/plugins.zh-CN"})")["result"]["contents"][0];
    // 66 characters reach exactly to the first "#" of the text, which checks the key order and the
    // opening without repeating the guide.
    EXPECT_EQ(dump(en).substr(0, 66), R"({"uri":"tovra://docs/plugins","mimeType":"text/markdown","text":"#)");
    const std::string e = en["text"], z = zh["text"];
    // Same agent guide in front, same three manifests at the end; only the middle differs.
    const std::string head = "# Building Tovra plugins as an agent\n";
    EXPECT_TRUE(e.starts_with(head) && z.starts_with(head));
    const size_t tail_e = e.find("\n---\n\n# Bundled plugins"), tail_z = z.find("\n---\n\n# Bundled plugins");
    // These must be ASSERTs: substr throws when given npos, so the test has to stop here if the
    // heading is missing.
    ASSERT_NE(tail_e, std::string::npos);
    ASSERT_NE(tail_z, std::string::npos);
    EXPECT_EQ(e.substr(tail_e), z.substr(tail_z));
    EXPECT_NE(e.find("\n---\n\n# Plugins\n"), std::string::npos);
    EXPECT_NE(z.find("\n---\n\n# 插件\n"), std::string::npos);
    const size_t flomo = e.find("## dev.tovra.flomo\n\n```json\n{"), links = e.find("## dev.tovra.quicklinks\n"),
                 obsidian = e.find("## dev.tovra.obsidian\n");
    // npos is the largest size_t, so a missing middle heading fails `links < obsidian`, and the
    // explicit checks cover the other two.
    EXPECT_TRUE(flomo != std::string::npos && flomo < links && links < obsidian && obsidian != std::string::npos);
    EXPECT_TRUE(e.ends_with("}\n```\n"));
    // The tool serves the same bytes; only "zh" exactly picks Chinese.
    struct Case {
        const char* args;
        // Points at `e` or `z` above, so the guide is compared in full without a copy per case.
        const std::string* want;
        const char* resource;
    } cases[] = {{R"({"language":"zh"})", &z, "tovra://docs/plugins.zh-CN"},
                 {R"({"language":"ZH"})", &e, "tovra://docs/plugins"},
                 {R"({"language":" zh"})", &e, "tovra://docs/plugins"},
                 {"{}", &e, "tovra://docs/plugins"}};
    for (const auto& c : cases) {
        auto r = call_tool(*state, Json::parse(std::string(R"({"name":"tovra_plugin_guide","arguments":)") + c.args + "}"));
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["content"][0]["text"], *c.want) << c.args;
        EXPECT_EQ((*r)["structuredContent"]["resource"], c.resource);
    }
}

// The handler holds its own copy of `copied`, so it stays valid after this function returns. With
// "4" it yields "[dry-run] copy 4", while the run test expects the line "value: 4".
ResultItem item(std::string id, std::string title, std::string copied) {
    ResultItem r(std::move(id), std::move(title));
    r.subtitle = "sub";
    r.action_label = "Copy";
    r.handler = ItemHandler([copied](const FormValues&) -> Result<Outcome> {
        return Outcome::make_text("[dry-run] copy " + copied);
    });
    return r;
}

// The callback receives the query and decides the rows. It lives on in the provider, so whatever
// it captures must last as long as the state.
std::shared_ptr<McpServerState> fake_state(std::function<std::vector<ResultItem>(std::string_view)> results) {
    tovra::testing::use_config();
    std::vector<ProviderPtr> providers;
    auto calc = std::make_shared<FakeProvider>("calculator");
    calc->on_query = std::move(results);
    providers.push_back(calc);
    return std::make_shared<McpServerState>(engine::Engine(providers));
}

// `args_json` is pasted in as raw JSON, so a caller can send a wrong shape such as "[]". EXPECT is
// used because ASSERT needs a void function; after a failure the caller gets a null Json and its
// own checks fail too.
Json call(McpServerState& s, const std::string& args_json, const char* tool) {
    auto r = call_tool(s, Json::parse(std::string(R"({"name":")") + tool + R"(","arguments":)" + args_json + "}"));
    EXPECT_TRUE(r);
    return r ? *r : Json();
}

TEST(McpTools, SearchRowsLimitsAndHiddenCount) {
    // The private rows come from the same provider as the others and differ by their "clipboard:"
    // ids. The 60 rows for other queries exceed the maximum of 50, so the row counts below show
    // the limit and not a shortage of rows.
    auto state = fake_state([](std::string_view q) {
        std::vector<ResultItem> v;
        if (q == "x") {
            v.push_back(item("clipboard:1", "a", "a"));
            v.push_back(item("clipboard:2", "b", "b"));
        } else {
            for (int i = 0; i < 60; ++i) v.push_back(item("calculator:" + std::to_string(i), "t", "v"));
        }
        return v;
    });
    Json r = call(*state, R"({"query":"x"})", "tovra_search");
    EXPECT_EQ(r["content"][0]["text"],
              "No results.\n(2 private result(s) (clipboard history, agent sessions, recently used) hidden; the user "
              "can allow them with mcp_server.expose_private)\n");
    EXPECT_EQ(r["structuredContent"]["hidden_private"], 2);
    struct {
        const char* limit;
        size_t rows;
    } limits[] = {{"0", 1}, {"100", 50}, {"-5", 20}, {"2.5", 20}, {"\"10\"", 20}, {"7", 7}};
    // Zero is raised to 1 and 100 is cut to 50, but a negative number, a fraction or a quoted
    // number falls back to the default of 20.
    for (auto l : limits) {
        Json s = call(*state, std::string(R"({"query":"y","limit":)") + l.limit + "}", "tovra_search");
        EXPECT_EQ(s["structuredContent"]["results"].size(), l.rows) << l.limit;
    }
    // Bad arguments come back as a normal result with isError set, unlike an unknown tool, which
    // is a JSON-RPC error.
    Json bad = call(*state, "[]", "tovra_search");
    EXPECT_EQ(dump(bad), R"({"content":[{"type":"text","text":"query is required"}],"isError":true,"structuredContent":{"error":"query is required"}})");
    Json scope = call(*state, R"({"query":"y","scope":"nope"})", "tovra_search");
    EXPECT_EQ(scope["content"][0]["text"], "No scope nope: use the `scope` of a result from tovra_search");
}

TEST(McpTools, PureRunInsideTheServer) {
    // The row exists only for this exact query, so a run finds it by giving the query together
    // with the id.
    auto state = fake_state([](std::string_view q) {
        std::vector<ResultItem> v;
        if (q == "2+2") v.push_back(item("calculator:result", "4", "4"));
        return v;
    });
    Json r = call(*state, R"({"query":"2+2","id":"calculator:result"})", "tovra_run");
    EXPECT_EQ(r["content"][0]["text"], "4\nsub\nvalue: 4\n(not copied: results are returned to you instead)");
    EXPECT_EQ(r["structuredContent"]["decision"], "not_needed");
    Json missing = call(*state, R"({"query":"2+2","id":"calculator:zzz"})", "tovra_run");
    EXPECT_EQ(missing["content"][0]["text"],
              "No result calculator:zzz for query \"2+2\". Call tovra_search with the same query first.");
    // The provider has no such row, yet the answer is the privacy refusal and not "No result", so
    // the refusal does not reveal whether the item exists.
    Json priv = call(*state, R"({"query":"2+2","id":"clipboard:1"})", "tovra_run");
    EXPECT_EQ(priv["content"][0]["text"],
              "clipboard:1 is private (clipboard history, agent sessions or recently used items) and isn't available to "
              "agents");
    Json noid = call(*state, R"({"query":"2+2"})", "tovra_run");
    EXPECT_EQ(noid["content"][0]["text"], "id is required");
}

TEST(McpProtocol, ConcurrentCallsAnswerAsTheyFinish) {
    // The first call blocks in its provider until the ping on a later line was answered.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // The wait is bounded at 2000 steps of 5 ms, about 10 seconds. If calls ran one after another,
    // the slow answer would then arrive first and the test would fail instead of hanging.
    auto state = fake_state([gate](std::string_view q) {
        if (q == "slow")
            for (int i = 0; i < 2000 && !gate->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::vector<ResultItem>{};
    });
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE* in = fdopen(fds[0], "r");
    int out_fds[2];
    ASSERT_EQ(pipe(out_fds), 0);
    auto writer = std::make_shared<Writer>();
    writer->out = fdopen(out_fds[1], "w");
    // The loop blocks until its input ends, so it needs a thread of its own. That thread also
    // closes the output stream, once nothing more will be written to it.
    std::thread loop([&] {
        (void)serve_streams(state, in, writer);
        fclose(writer->out);
    });
    std::string lines = R"({"id":1,"method":"tools/call","params":{"name":"tovra_search","arguments":{"query":"slow"}}})" "\n"
                        R"({"id":2,"method":"ping"})" "\n";
    ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    std::FILE* out = fdopen(out_fds[0], "r");
    char buf[4096];
    // Blocks until a full line arrives, so it relies on the ping's answer being flushed while the
    // slow call is still running.
    ASSERT_TRUE(fgets(buf, sizeof buf, out));
    EXPECT_EQ(std::string(buf), std::string(R"({"jsonrpc":"2.0","id":2,"result":{}})") + "\n");
    gate->store(true);
    close(fds[1]);  // end of input: the loop waits for the call
    ASSERT_TRUE(fgets(buf, sizeof buf, out));
    EXPECT_TRUE(std::string(buf).starts_with(R"({"jsonrpc":"2.0","id":1,"result":)"));
    // Join before closing `in`, which the loop's thread reads from.
    loop.join();
    fclose(out);
    fclose(in);
}

}  // namespace
}  // namespace tovra::mcp::server
