// The MCP client against the reference servers published on npm (installed
// by scripts/install-deps from package-lock.json): server-everything over
// stdio and over Streamable HTTP, server-filesystem over stdio. A missing
// package or Node fails these tests.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "config/store.hpp"
#include "platform/keychain.hpp"
#include "providers/mcp/manager.hpp"
#include "test_support.hpp"
#include "util/http.hpp"
#include "util/process.hpp"

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;
namespace mcp = providers::mcp;
namespace manager = providers::mcp::manager;
using manager::ServerState;
using mcp::Json;

namespace {

// The servers are looked up in the source tree, so the tests find the packages whatever directory
// the test binary runs from.
const fs::path PEERS = fs::path(TOVRA_SOURCE_DIR) / "tests" / "mcp_peers" / "node_modules" / "@modelcontextprotocol";

std::string everything() { return (PEERS / "server-everything" / "dist" / "index.js").string(); }
std::string filesystem_server() { return (PEERS / "server-filesystem" / "dist" / "index.js").string(); }

class Peers : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        env.set("TOVRA_DRY_RUN", nullptr);
        // A fresh simulated keychain for each test, so nothing is read from or written to the
        // user's real one.
        platform::set_keychain(std::make_shared<platform::SimKeychain>());
        // Expected texts below are English, so the language is fixed before anything is rendered.
        config::store_ui_is_english(true);
        manager::reload_cache_for_tests();
        // A fatal failure in SetUp skips the test body, so a missing package is reported here with
        // the remedy and not later as a failed connect.
        ASSERT_TRUE(fs::exists(everything())) << everything() << " is missing: run scripts/install-deps";
        ASSERT_TRUE(fs::exists(filesystem_server())) << filesystem_server() << " is missing: run scripts/install-deps";
    }
    void TearDown() override {
        // Servers are stopped first, so none is still running when the base fixture takes down its
        // own state.
        manager::stop_all();
        StoreTest::TearDown();
    }
    // Adds the server to the stored config and hands back the entry found there by name, so the
    // tests work with what the store holds and not with the local struct.
    mcp::McpServer add(const std::string& name, config::Transport transport) {
        config::ServerConfig c;
        c.name = name;
        c.transport = std::move(transport);
        EXPECT_TRUE(config::update([&](config::Config& cfg) { cfg.mcp.servers.push_back(c); }));
        return *mcp::servers::find_server(*config::current(), name);
    }
    // Passes true as the last argument. FilesystemOverStdio passes false for a write tool and gets
    // the confirmation page instead.
    Result<Outcome> call(const std::string& server, const std::string& tool, FormValues values = {}) {
        return manager::call_tool(server, tool, values, true);
    }
    static std::vector<std::string> names(const std::vector<manager::McpTool>& tools) {
        std::vector<std::string> out;
        for (const auto& t : tools) out.push_back(t.name);
        return out;
    }
    // The everything server's tools, over whichever transport.
    void exercise(const std::string& name, const mcp::McpServer& server) {
        // The handle is kept for the raw requests further down. An ASSERT in this helper ends only
        // the helper; the test that called it goes on.
        auto t = manager::connect(server);
        ASSERT_TRUE(t) << t.error().to_string();
        const auto status = manager::server_status(name);
        EXPECT_EQ(status.state.kind, ServerState::Kind::Running);
        ASSERT_TRUE(status.protocol_version);
        EXPECT_TRUE(manager::is_known_protocol(*status.protocol_version)) << *status.protocol_version;
        // Nothing here asks for a tool list, so connect() must have filled the cache by the time
        // it returns.
        auto tools = manager::cached_tools(server);
        ASSERT_TRUE(tools);
        const auto list = names(*tools);
        for (const char* want : {"echo", "get-sum", "get-tiny-image", "get-structured-content"})
            EXPECT_NE(std::find(list.begin(), list.end(), want), list.end()) << want;

        // The Chinese text shows that UTF-8 survives the trip through the arguments and the reply.
        auto echo = call(name, "echo", {{"message", "hi 你好"}});
        ASSERT_TRUE(echo) << echo.error().to_string();
        ASSERT_EQ(echo->kind, Outcome::Kind::Detail);
        EXPECT_EQ(echo->detail->blocks[0], DetailBlock::title("Echo: hi 你好", false));

        // Form values are strings, but the server must receive numbers: 2 + 3.5 gives 5.5, while
        // joined strings would give 23.5 and fail the check.
        auto sum = call(name, "get-sum", {{"a", "2"}, {"b", "3.5"}});
        ASSERT_TRUE(sum) << sum.error().to_string();
        EXPECT_NE(sum->detail->blocks[0].text.find("5.5"), std::string::npos) << sum->detail->blocks[0].text;

        auto image = call(name, "get-tiny-image");
        ASSERT_TRUE(image) << image.error().to_string();
        auto img = std::find_if(image->detail->blocks.begin(), image->detail->blocks.end(),
                                [](const DetailBlock& b) { return b.kind == DetailBlock::Kind::Image; });
        // Checked with ASSERT because the iterator is dereferenced next. For an image block, text
        // is the path of a file on disk, so the file must exist and hold bytes.
        ASSERT_NE(img, image->detail->blocks.end());
        EXPECT_TRUE(img->text.ends_with(".png"));
        EXPECT_GT(fs::file_size(img->text), 0u);

        auto structured = call(name, "get-structured-content", {{"location", "Chicago"}});
        ASSERT_TRUE(structured) << structured.error().to_string();
        // The blocks are joined because only the presence of the field matters here, not the block
        // it lands in.
        std::string all;
        for (const auto& b : structured->detail->blocks) all += b.text + "\n";
        EXPECT_NE(all.find("temperature"), std::string::npos) << all;

        // An argument the server refuses: the server's own error reaches the page or the error text.
        auto bad = manager::call_tool(name, "get-sum", {{"a", "1"}, {"b", "x"}}, true);
        // Input refused by the form check is not a failed Result: it comes back as a value of kind
        // Text whose message names the tool by its title and the argument at fault.
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->kind, Outcome::Kind::Text);  // our own check: b must be a number
        EXPECT_EQ(bad->text, "“Get Sum Tool” needs valid input: b: must be a number");
        // Sent on the connection directly, past the form check in call_tool(), so the server
        // itself sees a = "x" and no b. It may answer with a result marked isError or with a
        // protocol error, and both branches are accepted.
        auto raw = (*t)->request("tools/call", Json{{"name", "get-sum"}, {"arguments", {{"a", "x"}}}}, 30s);
        if (raw) {
            EXPECT_EQ((*raw)["isError"], true) << raw->dump();
            // This tool is parsed from a name alone, so the heading falls back to “get-sum” where
            // the full definition gave “Get Sum Tool”.
            auto page = manager::render_reply(server, *manager::parse_tool(Json{{"name", "get-sum"}}), *raw, 0);
            EXPECT_EQ(page.heading, "“get-sum” failed");
        } else {
            EXPECT_NE(raw.error().to_string().find("The server returned error"), std::string::npos);
        }
        auto missing = (*t)->request("tools/call", Json{{"name", "no-such-tool"}, {"arguments", Json::object()}}, 30s);
        // The same two forms of refusal are accepted; the left side of the || keeps a failed
        // result from being dereferenced.
        EXPECT_TRUE(!missing || (*missing)["isError"] == true);
    }
};

TEST_F(Peers, EverythingOverStdio) {
    const std::string name = "everything-stdio";
    auto server = add(name, config::StdioTransport{"node", {everything(), "stdio"}, {}, std::nullopt});
    exercise(name, server);
    const std::string log = *util::read_file(*manager::log_path(name));
    EXPECT_NE(log.find("initialized server="), std::string::npos) << log;
    // A server that exits: the status says so and the next connect starts a new one.
    auto t = manager::connect(server);
    ASSERT_TRUE(t);
    // "start pid=" is 10 characters long, so the substring begins at the digits, and stoi stops at
    // the first character after them. The log was read before the connect() above, so the pid
    // belongs to the server exercise() started, and the kill below hits the one behind t only if
    // connect() reused it.
    const std::string start_line = log.substr(log.find("start pid=") + 10);
    const pid_t pid = std::stoi(start_line);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The exit is noticed in the background, so the state is polled for up to 10 s. Running out of
    // time is not a failure by itself; the check of last_error after the loop decides.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (manager::server_status(name).state.kind != ServerState::Kind::Error && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(manager::server_status(name).last_error, "The server exited unexpectedly (see the log)");
    EXPECT_FALSE((*t)->is_alive());
    // The recorded failure is cleared between the crash and the new connect, so this test covers
    // only a reconnect with a clean record.
    manager::clear_failures(name);
    auto again = manager::connect(server);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE((*again)->is_alive());
    // A requested stop ends in Stopped, unlike the killed process, which ended in Error.
    manager::stop_server(name);
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Stopped);
}

// The zeroed sin_port lets the kernel choose a free port, and getsockname() reads back which one.
// The socket is closed so that the server can bind the number itself.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST_F(Peers, EverythingOverStreamableHttp) {
    const int port = free_port();
    util::SpawnOptions o;
    o.argv = {"node", everything(), "streamableHttp"};
    // The server takes its port from the environment; it has to be the same number as in the URL
    // below.
    o.env["PORT"] = std::to_string(port);
    o.null_stdin = o.null_stdout = o.null_stderr = true;
    o.new_process_group = true;
    auto child = util::spawn(o);
    ASSERT_TRUE(child) << child.error().to_string();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    bool up = false;
    // Up to 150 tries with 100 ms pauses, so about 15 s of waiting plus up to 1 s for each probe
    // that hangs.
    for (int i = 0; i < 150 && !up; ++i) {
        util::http::Request probe;
        probe.url = url;
        // An error status counts as being up too, since this bare request is not an MCP call and
        // only the listening matters.
        probe.fail_on_status = false;
        probe.total_timeout = 1s;
        up = util::http::send(probe).has_value();
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "the HTTP server did not come up";
    const std::string name = "everything-http";
    auto server = add(name, config::HttpTransport{url, {}});
    exercise(name, server);
    const std::string log = *util::read_file(*manager::log_path(name));
    EXPECT_NE(log.find("connect " + url), std::string::npos);
    // This ends the session only. The process was started by the test, not by the manager, so the
    // test ends it below. The log is read again afterwards because the closing line is written
    // during the stop.
    manager::stop_server(name);
    EXPECT_NE(util::read_file(*manager::log_path(name))->find("session closed"), std::string::npos);
    (void)child->kill(SIGTERM);
    (void)child->wait();
}

TEST_F(Peers, FilesystemOverStdio) {
    const fs::path root = dir / "files";
    fs::create_directories(root / "sub");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the server reads it.
    std::ofstream(root / "note.txt") << "hello from the file";
    const std::string name = "files";
    // The folder given as argument is the one the server lets its tools reach; the /etc/hostname
    // call below relies on that.
    auto server = add(name, config::StdioTransport{"node", {filesystem_server(), root.string()}, {}, std::nullopt});
    auto t = manager::connect(server);
    ASSERT_TRUE(t) << t.error().to_string();
    const auto list = names(*manager::cached_tools(server));
    EXPECT_NE(std::find(list.begin(), list.end(), "read_text_file"), list.end());
    auto read = call(name, "read_text_file", {{"path", (root / "note.txt").string()}});
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->kind, Outcome::Kind::Detail);
    EXPECT_EQ(read->detail->blocks[0].text, "hello from the file");
    auto dirs = call(name, "list_directory", {{"path", root.string()}});
    ASSERT_TRUE(dirs);
    EXPECT_NE(dirs->detail->blocks[0].text.find("[DIR] sub"), std::string::npos) << dirs->detail->blocks[0].text;
    // Outside the allowed folder: the server's refusal is shown as an error page.
    auto outside = call(name, "read_text_file", {{"path", "/etc/hostname"}});
    // The refusal arrives as a value with an Error badge and not as a failed Result.
    ASSERT_TRUE(outside) << outside.error().to_string();
    EXPECT_EQ(outside->detail->badge->first, "Error");
    // The write tool is marked as changing data: it asks first.
    auto ask = manager::call_tool(name, "write_file", {{"path", (root / "new.txt").string()}, {"content", "x"}}, false);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->detail->badge->first, "Needs confirmation");
    // The file must not exist: the question came before anything was written.
    EXPECT_FALSE(fs::exists(root / "new.txt"));
}

}  // namespace
