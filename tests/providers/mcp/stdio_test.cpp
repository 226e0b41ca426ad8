// The stdio transport against the fake server: requests matched by id,
// the server's own requests, time-outs with cancellation, odd output, an
// exit with requests waiting, and closing.
#include <signal.h>

#include "mcp_fixture.hpp"
#include "providers/mcp/client.hpp"

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;
using mcp::Json;

namespace {

class Stdio : public McpTest {
protected:
    mcp::TransportPtr start(const std::vector<std::string>& args, std::map<std::string, std::string> vars = {}) {
        config::StdioTransport t;
        t.command = FAKE_MCP_SERVER;
        t.args = args;
        t.env = std::move(vars);
        env_record = (dir / "record.txt").string();
        t.env["FAKE_RECORD"] = env_record;
        t.env["FAKE_PID"] = (dir / "pid.txt").string();
        log = manager::ServerLog{dir / "mcp" / "logs" / "stdio.log"};
        auto r = mcp::client::spawn_stdio(t, log, [this](bool exited) { (exited ? exits : changes)++; });
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return r ? *r : nullptr;
    }
    pid_t pid() {
        pid_t p = 0;
        eventually([&] {
            auto t = util::read_file(dir / "pid.txt");
            if (t && !t->empty()) p = std::stoi(*t);
            return p > 0;
        });
        return p;
    }
    std::string recorded() {
        auto t = util::read_file(env_record);
        return t ? *t : "";
    }
    std::string log_file() {
        auto t = util::read_file(log.path);
        return t ? *t : "";
    }
    std::string env_record;
    manager::ServerLog log;
    std::atomic<int> exits{0}, changes{0};
};

TEST_F(Stdio, RequestsAreMatchedByIdAcrossThreads) {
    auto t = start({});
    ASSERT_TRUE(t);
    auto init = t->request("initialize", Json::object(), 5s);
    ASSERT_TRUE(init) << init.error().to_string();
    EXPECT_EQ((*init)["serverInfo"]["name"], "fake");
    // Concurrent calls: each gets its own answer, whatever the order.
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            Json params = {{"name", "sleep"}, {"arguments", {{"ms", (8 - i) * 10}, {"n", i}}}};
            auto r = t->request("tools/call", params, 5s);
            if (r && Json::parse((*r)["content"][0]["text"].get<std::string>())["n"] == i) ++right;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(right, 8);
    // The first request had id 1; written as compact JSON, one per line.
    EXPECT_NE(recorded().find(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"), std::string::npos);
    EXPECT_NE(log_file().find("start pid="), std::string::npos);
}

TEST_F(Stdio, AnswersPingAndRefusesOtherServerRequests) {
    auto t = start({});
    auto r = t->request("tools/call", Json{{"name", "ping"}}, 5s);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ((*r)["content"][0]["text"], "pong");
    const std::string rec = recorded();
    EXPECT_NE(rec.find(R"({"jsonrpc":"2.0","id":"srv-ping","result":{}})"), std::string::npos) << rec;
    EXPECT_NE(rec.find(R"("error":{"code":-32601,"message":"Method not found: sampling/createMessage"})"),
              std::string::npos)
        << rec;
}

TEST_F(Stdio, TimeOutSendsCancelledAndDropsTheLateReply) {
    auto t = start({});
    auto r = t->request("tools/call", Json{{"name", "sleep"}, {"arguments", {{"ms", 600}}}}, 200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "tools/call timed out (no answer in 0 s)");
    EXPECT_TRUE(eventually([&] { return recorded().find(R"("notifications/cancelled","params":{"requestId":1,"reason":"timeout"})") != std::string::npos; }));
    // The late reply is dropped; the next request still gets its own.
    std::this_thread::sleep_for(600ms);
    auto next = t->request("tools/call", Json{{"name", "echo"}, {"arguments", {{"x", 1}}}}, 5s);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["content"][0]["text"], R"({"x":1})");
}

TEST_F(Stdio, BannerAndBatchLines) {
    auto banner = start({"banner"});
    ASSERT_TRUE(banner->request("initialize", Json::object(), 5s));
    EXPECT_TRUE(eventually([&] { return log_file().find("stdout (not JSON) fake server 1.0 starting") != std::string::npos; }));
    banner->close();
    auto batch = start({"batch"});
    auto r = batch->request("tools/list", Json::object(), 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["tools"].size(), 4u);
}

TEST_F(Stdio, ExitFailsWaitingRequestsAtOnce) {
    auto t = start({"exit-on-two"});
    std::vector<std::thread> threads;
    std::vector<std::string> errors(2);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            auto r = t->request("tools/call", Json{{"name", "x"}}, 20s);
            errors[i] = r ? "ok" : r.error().to_string();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(errors[0], "The server returned error -32000: server exited");
    EXPECT_EQ(errors[1], "The server returned error -32000: server exited");
    EXPECT_TRUE(eventually([&] { return !t->is_alive() && exits == 1; }));
    auto after = t->request("tools/list", Json::object(), 1s);
    EXPECT_EQ(after.error().to_string(), "The server has exited");
    EXPECT_NE(log_file().find("stdout closed"), std::string::npos);
}

// A server that exits on its own is closed and reaped at once, also when a
// process it left behind keeps its output open.
TEST_F(Stdio, ServerThatExitsIsClosedAndReapedAtOnce) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"plain exit", "echo $$ > \"$PIDF\"; read line; exit 3"},
        {"output held by a leftover", "echo $$ > \"$PIDF\"; sleep 30 & echo $! > \"$KIDF\"; read line; exit 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "pid.txt");
        fs::remove(dir / "kid.txt");
        config::StdioTransport st;
        st.command = "/bin/sh";
        st.args = {"-c", c.script};
        st.env = {{"PIDF", (dir / "pid.txt").string()}, {"KIDF", (dir / "kid.txt").string()}};
        std::atomic<int> ended{0};
        auto r = mcp::client::spawn_stdio(st, manager::ServerLog{dir / "exit.log"}, [&](bool exited) {
            if (exited) ++ended;
        });
        ASSERT_TRUE(r) << r.error().to_string();
        auto t = *r;
        const pid_t p = pid();
        // The request it reads before exiting fails as the server's end, not as a time-out.
        auto reply = t->request("tools/call", Json{{"name", "x"}}, 60s);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().to_string(), "The server returned error -32000: server exited");
        EXPECT_TRUE(eventually([&] { return process_state(p) == 0; })) << "not reaped: " << process_state(p);
        EXPECT_FALSE(t->is_alive());
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(t->notify("x", Json::object()).error().to_string(), "The server is closed");
        if (auto kid = util::read_file(dir / "kid.txt"); kid && !kid->empty()) {
            const pid_t k = std::stoi(*kid);
            EXPECT_TRUE(eventually([&] { return !process_exists(k) || process_state(k) == 'Z'; }))
                << "the leftover in its group still runs";
        }
        t->close();
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(Stdio, StderrIsReadLossilyAndDrained) {
    auto t = start({"stderr-noise"});
    ASSERT_TRUE(t->request("initialize", Json::object(), 5s));
    EXPECT_TRUE(eventually([&] { return log_file().find("stderr noise line 1999") != std::string::npos; }));
    EXPECT_NE(log_file().find("stderr bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"), std::string::npos);
}

TEST_F(Stdio, OverlongLineIsCutAndSkipped) {
    auto t = start({"long-line"});
    auto r = t->request("initialize", Json::object(), 10s);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(t->is_alive());
    EXPECT_NE(log_file().find("stdout (not JSON) {\"jsonrpc\""), std::string::npos);
}

TEST_F(Stdio, CloseReapsAndKillsAServerThatIgnoresSigterm) {
    auto t = start({"ignore-term"});
    const pid_t p = pid();
    ASSERT_TRUE(process_exists(p));
    // It ignores the end of its input and SIGTERM: after about 2 s it is killed.
    const auto start_time = std::chrono::steady_clock::now();
    t->close();
    const auto took = std::chrono::steady_clock::now() - start_time;
    EXPECT_GT(took, 1500ms);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(process_state(p), 0) << "left a zombie or a running process";
    EXPECT_FALSE(t->is_alive());
    EXPECT_EQ(t->notify("x", Json::object()).error().to_string(), "The server is closed");
}

TEST_F(Stdio, CloseReturnsWithTheServersEndLogged) {
    // The server ends once its input does, leaving its output open for a
    // moment in a process of another session, which no signal to its group
    // reaches: close() returns only after the output's end is read and
    // logged, so nothing is written to the log (or its folder made again)
    // after it.
    config::StdioTransport t;
    t.command = "/bin/sh";
    t.args = {"-c", "cat >/dev/null; setsid sleep 0.2 &"};
    const fs::path logs = dir / "logs";
    auto tr = mcp::client::spawn_stdio(t, manager::ServerLog{logs / "s.log"}, nullptr);
    ASSERT_TRUE(tr) << tr.error().to_string();
    (*tr)->close();
    auto text = util::read_file(logs / "s.log");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("stdout closed"), std::string::npos) << *text;
}

TEST_F(Stdio, ProgramLookupAndWorkingFolder) {
    // A command without a slash is found on the extended path; a folder is not a program.
    auto sh = mcp::client::find_program("sh", "/nonexistent:/bin");
    ASSERT_TRUE(sh);
    EXPECT_EQ(*sh, "/bin/sh");
    auto missing = mcp::client::find_program("bin", "/usr:/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Command bin not found (not on PATH; install it or use a full path)");
    // The search path keeps PATH and adds the usual folders that exist.
    EnvGuard g;
    g.set("PATH", "/nowhere");
    const std::string path = mcp::client::search_path();
    EXPECT_TRUE(path.starts_with("/nowhere:"));
    EXPECT_NE(path.find(":/usr/bin"), std::string::npos);
    // cwd "~/x" starts in x under HOME; a configured PATH wins in the child.
    const fs::path home = getenv("HOME");
    fs::create_directories(home / "x");
    config::StdioTransport t;
    t.command = "/bin/sh";
    t.args = {"-c", "pwd > \"$OUT\"; echo \"$PATH\" >> \"$OUT\"; cat >/dev/null"};
    t.env = {{"OUT", (dir / "out.txt").string()}, {"PATH", "/custom"}};
    t.cwd = "~/x";
    auto tr = mcp::client::spawn_stdio(t, manager::ServerLog{dir / "l.log"}, nullptr);
    ASSERT_TRUE(tr) << tr.error().to_string();
    (*tr)->close();
    auto out = util::read_file(dir / "out.txt");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (home / "x").string() + "\n/custom\n");
}

TEST(McpErrorText, CodeAndMessage) {
    struct Case { const char* error; const char* text; };
    const Case cases[] = {
        {R"({"code":-32602,"message":"bad"})", "The server returned error -32602: bad"},
        {R"({"message":"m"})", "The server returned error 0: m"},
        {R"({"code":1.5,"message":7})", "The server returned error 0: "},
        {R"({"code":18446744073709551615})", "The server returned error 0: "},
    };
    config::store_ui_is_english(true);
    for (const auto& c : cases) EXPECT_EQ(mcp::client::error_text(Json::parse(c.error)).to_string(), c.text);
}

}  // namespace
