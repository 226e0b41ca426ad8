// The connection manager, the tools cache and the lifecycle against the fake
// server: one start per server, the handshake, paging, back-off, the dry-run
// rule, hidden secrets, events, dead connections, idle stops.
#include <fcntl.h>

#include <fstream>

#include "mcp_fixture.hpp"
#include "config/dry_run.hpp"
#include "config/secrets.hpp"

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;
using manager::ServerState;
using mcp::Json;

namespace {

class Manager : public McpTest {};

TEST_F(Manager, ConcurrentConnectsStartOneProcess) {
    const std::string name = unique("one");
    auto server = add(fake(name, {}, {{"FAKE_RECORD", (dir / "rec.txt").string()}}));
    std::vector<std::thread> threads;
    std::vector<mcp::TransportPtr> got(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            auto r = manager::connect(server);
            if (r) got[i] = *r;
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (auto& g : got) EXPECT_EQ(g, got[0]);
    auto rec = util::read_file(dir / "rec.txt");
    ASSERT_TRUE(rec);
    size_t inits = 0;
    for (size_t p = 0; (p = rec->find("\"initialize\"", p)) != std::string::npos; ++p) ++inits;
    EXPECT_EQ(inits, 1u);
    // The handshake as sent: version, empty capabilities, the client's name.
    EXPECT_NE(rec->find(R"("params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"tovra","title":"Tovra","version":"0.4.1"}})"),
              std::string::npos);
    EXPECT_NE(rec->find(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"), std::string::npos);
    const auto st = manager::server_status(name);
    EXPECT_EQ(st.state.kind, ServerState::Kind::Running);
    EXPECT_EQ(st.protocol_version, "2025-06-18");
    auto tools = manager::cached_tools(server);
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->size(), 4u);
    const std::string log = log_text(name);
    EXPECT_NE(log.find("initialized server=fake protocol=2025-06-18\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tools/list: 4 tools"), std::string::npos);
}

TEST_F(Manager, ProtocolVersions) {
    struct Case { const char* mode; const char* line; };
    const Case cases[] = {
        {"protocol=2024-11-05", "protocol=2024-11-05\n"},
        {"protocol=2099-01-01", "protocol=2099-01-01 (newer than Tovra knows; continuing)"},
        {"protocol=none", "protocol=2025-11-25\n"},
    };
    for (const auto& c : cases) {
        const std::string name = unique("proto");
        auto s = add(fake(name, {c.mode}));
        ASSERT_TRUE(manager::connect(s)) << c.mode;
        EXPECT_NE(log_text(name).find(c.line), std::string::npos) << c.mode;
    }
}

TEST_F(Manager, PagedAndEndlessToolLists) {
    auto paged = add(fake(unique("paged"), {"paged"}));
    ASSERT_TRUE(manager::connect(paged));
    auto tools = manager::cached_tools(paged);
    ASSERT_TRUE(tools);
    std::vector<std::string> names;
    for (auto& t : *tools) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1", "b2", "c1"}));
    auto endless = add(fake(unique("endless"), {"endless"}));
    ASSERT_TRUE(manager::connect(endless));
    EXPECT_EQ(manager::cached_tools(endless)->size(), 50u);
}

TEST_F(Manager, FailuresBackOffAndSuccessResets) {
    const std::string name = unique("backoff");
    auto cfg = fake(name);
    std::get<config::StdioTransport>(cfg.transport).command = "/nonexistent/server";
    auto server = add(cfg);
    auto r = manager::connect(server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Couldn't start /nonexistent/server: No such file or directory (os error 2)");
    auto st = manager::server_status(name);
    EXPECT_EQ(st.failures, 1u);
    ASSERT_TRUE(st.retry_at);
    const auto left = *st.retry_at - manager::Clock::now();
    EXPECT_GT(left, 1500ms);
    EXPECT_LE(left, 2s);
    // Inside the window: refused at once, not counted.
    auto again = manager::connect(server);
    EXPECT_EQ(again.error().to_string(),
              "“" + name + "” just failed; try again in 2 s (last error: Couldn't start /nonexistent/server: No such file or directory (os error 2))");
    EXPECT_EQ(manager::server_status(name).failures, 1u);
    // Further failures wait 4, 8, 16, 32, then 60 s.
    for (int secs : {4, 8, 16, 32, 60, 60}) {
        manager::record_failure(name, "x");
        const auto wait = *manager::server_status(name).retry_at - manager::Clock::now();
        EXPECT_GT(wait, std::chrono::seconds(secs) - 500ms) << secs;
        EXPECT_LE(wait, std::chrono::seconds(secs)) << secs;
    }
    st = manager::server_status(name);
    EXPECT_EQ(st.failures, 7u);
    EXPECT_EQ(st.state, (ServerState{ServerState::Kind::Error, "x"}));
    // A successful start resets the count.
    manager::clear_failures(name);
    ASSERT_TRUE(config::update([&](config::Config& c) { c.mcp.servers.back() = fake(name); }));
    auto fixed = mcp::servers::find_server(*config::current(), name);
    ASSERT_TRUE(manager::connect(*fixed));
    st = manager::server_status(name);
    EXPECT_EQ(st.failures, 0u);
    EXPECT_FALSE(st.retry_at);
    EXPECT_FALSE(st.last_error);
}

TEST_F(Manager, HandshakeErrorsHideSecrets) {
    const std::string name = unique("secret");
    const std::string token = "ghp_0123456789abcdefghijklmnopqrstuvwxyz";
    auto cfg = fake(name, {"fail-init"});
    cfg.secrets = {"env:FAKE_SECRET"};
    ASSERT_TRUE(secrets::store_mcp_secret(name, "env:FAKE_SECRET", token));
    auto server = add(cfg);
    auto r = manager::connect(server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Handshake failed: The server returned error -1: bad token ••••");
    EXPECT_EQ(manager::server_status(name).last_error, r.error().to_string());
    // The closed process's exit does not count as a second failure.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(manager::server_status(name).failures, 1u);
    const std::string log = log_text(name);
    EXPECT_NE(log.find("error Handshake failed: The server returned error -1: bad token ••••"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    // Values of three characters or fewer are not hidden.
    const std::string short_name = unique("short");
    auto short_cfg = fake(short_name, {"fail-init"});
    short_cfg.secrets = {"env:FAKE_SECRET"};
    ASSERT_TRUE(secrets::store_mcp_secret(short_name, "env:FAKE_SECRET", "abc"));
    EXPECT_EQ(manager::connect(add(short_cfg)).error().to_string(),
              "Handshake failed: The server returned error -1: bad token abc");
}

// A server that echoes its secret on standard error: the log line is masked too.
TEST_F(Manager, StandardErrorLinesInTheLogHideSecrets) {
    const std::string name = unique("stderr-secret");
    const std::string token = "ghp_stderr0123456789abcdefghijklmnop";
    auto cfg = fake(name, {"stderr-secret"});
    cfg.secrets = {"env:FAKE_SECRET"};
    ASSERT_TRUE(secrets::store_mcp_secret(name, "env:FAKE_SECRET", token));
    auto r = manager::connect(add(cfg));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(eventually([&] {
        return log_text(name).find("stderr starting with --env API_TOKEN=••••\n") != std::string::npos;
    })) << log_text(name);
    EXPECT_EQ(log_text(name).find(token), std::string::npos) << log_text(name);
}

TEST_F(Manager, SilentServerTimesOutInHandshake) {
    // 90 s is the real limit; a request of the transport itself shows the wording.
    auto server = add(fake(unique("silent"), {"silent"}));
    config::StdioTransport t = std::get<config::StdioTransport>(server.transport);
    auto tr = mcp::client::spawn_stdio(t, manager::ServerLog{dir / "s.log"}, nullptr);
    ASSERT_TRUE(tr);
    auto r = (*tr)->request("tools/list", Json::object(), 1s);
    EXPECT_EQ(r.error().to_string(), "tools/list timed out (no answer in 1 s)");
    (*tr)->close();
}

TEST_F(Manager, DryRunRefusesWithoutRecording) {
    EnvGuard g;
    g.set("TOVRA_DRY_RUN", "1");
    auto outside = add(fake(unique("dry")));  // the helper lies outside the data folder
    auto r = manager::connect(outside);
    ASSERT_FALSE(r);
    EXPECT_TRUE(manager::is_dry_run_blocked(r.error()));
    EXPECT_EQ(r.error().to_string(), "[dry-run] server not started");
    EXPECT_EQ(manager::server_status(outside.name).failures, 0u);
    EXPECT_EQ(manager::server_status(outside.name).state.kind, ServerState::Kind::Stopped);
    // In test mode a copy inside the data folder may run; a symbolic link to
    // the outside does not count.
    fs::copy_file(FAKE_MCP_SERVER, dir / "fake", fs::copy_options::overwrite_existing);
    fs::create_symlink(FAKE_MCP_SERVER, dir / "link");
    auto inside = fake(unique("inside"));
    std::get<config::StdioTransport>(inside.transport).command = (dir / "fake").string();
    EXPECT_TRUE(manager::connect(add(inside)));
    auto linked = fake(unique("linked"));
    std::get<config::StdioTransport>(linked.transport).command = (dir / "link").string();
    EXPECT_TRUE(manager::is_dry_run_blocked(manager::connect(add(linked)).error()));
    // HTTP: only loopback hosts, as libcurl parses them too.
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        {"http://127.0.0.1:9/mcp", true}, {"http://LOCALHOST/mcp", true}, {"http://[::1]:8/x", true},
        {"https://example.com/mcp", false}, {"http://127.0.0.1\\@example.com/", false},
        {"http://localhost.example.com/", false}, {"ftp://localhost/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager::resolve_launch(config::HttpTransport{c.url, {}}), c.allowed) << c.url;
}

TEST_F(Manager, ADeadConnectionIsClosedBeforeItIsReplaced) {
    const std::string name = unique("dead");
    auto server = add(fake(name, {"exit-on-call"}, {{"FAKE_PID", (dir / "pid").string()}}));
    auto t = manager::connect(server);
    ASSERT_TRUE(t);
    const pid_t first = std::stoi(*util::read_file(dir / "pid"));
    EXPECT_FALSE((*t)->request("tools/call", Json{{"name", "x"}}, 5s));
    EXPECT_TRUE(eventually([&] { return manager::server_status(name).state.kind == ServerState::Kind::Error; }));
    EXPECT_EQ(manager::server_status(name).last_error, "The server exited unexpectedly (see the log)");
    // Reaped as soon as it ended, before anything connects again.
    EXPECT_TRUE(eventually([&] { return process_state(first) == 0; })) << process_state(first);
    manager::clear_failures(name);
    t->reset();
    auto second = manager::connect(server);
    ASSERT_TRUE(second) << second.error().to_string();
    // The exited first process was reaped: no zombie left behind.
    EXPECT_EQ(process_state(first), 0);
}

TEST_F(Manager, EventsOfAnOlderLaunchAreIgnored) {
    const std::string name = unique("gen");
    auto server = add(fake(name));
    ASSERT_TRUE(manager::connect(server));
    const uint64_t gen = manager::server_status(name).generation;
    manager::on_server_event(name, gen - 1, true);
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Running);
    // A stop raises the generation, so the exit that follows is no crash.
    manager::stop_server(name);
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Stopped);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Stopped);
    EXPECT_EQ(manager::server_status(name).failures, 0u);
    EXPECT_NE(log_text(name).find("stopped"), std::string::npos);
}

TEST_F(Manager, ListChangedDropsAndRereadsTheCache) {
    const std::string name = unique("changed");
    auto server = add(fake(name, {"list-changed"}));
    ASSERT_TRUE(manager::connect(server));
    EXPECT_TRUE(eventually([&] { return log_text(name).find("tools/list_changed: 4 tools") != std::string::npos; }));
    EXPECT_TRUE(eventually([&] { return manager::cached_tools(server).has_value(); }));
}

TEST_F(Manager, ReconcileStopsIdleServersButNotBusyOnes) {
    ASSERT_TRUE(config::update([](config::Config& c) { c.mcp.idle_secs = 10; }));  // raised to 30
    const std::string idle = unique("idle"), busy = unique("busy"), resident = unique("resident");
    auto a = add(fake(idle));
    auto b = add(fake(busy));
    auto rc = fake(resident);
    rc.resident = true;
    auto c = add(rc);
    ASSERT_TRUE(manager::connect(a));
    ASSERT_TRUE(manager::connect(b));
    ASSERT_TRUE(manager::connect(c));
    const auto now = manager::Clock::now();
    manager::reconcile(now + 29s);
    EXPECT_EQ(manager::server_status(idle).state.kind, ServerState::Kind::Running);
    manager::adjust_in_flight(busy, +1);
    manager::reconcile(now + 31s);
    EXPECT_EQ(manager::server_status(idle).state.kind, ServerState::Kind::Stopped);
    EXPECT_EQ(manager::server_status(busy).state.kind, ServerState::Kind::Running);
    EXPECT_EQ(manager::server_status(resident).state.kind, ServerState::Kind::Running);
    manager::adjust_in_flight(busy, -1);
    manager::reconcile(manager::Clock::now() + 31s);
    EXPECT_EQ(manager::server_status(busy).state.kind, ServerState::Kind::Stopped);
    // A resident server that was stopped is started again by the next pass.
    manager::stop_server(resident);
    manager::reconcile(manager::Clock::now());
    EXPECT_TRUE(eventually([&] { return manager::server_status(resident).state.kind == ServerState::Kind::Running; }));
    // A server removed from the configuration is stopped.
    ASSERT_TRUE(config::update([&](config::Config& cfg) {
        std::erase_if(cfg.mcp.servers, [&](auto& s) { return s.name == resident; });
    }));
    manager::reconcile(manager::Clock::now());
    EXPECT_EQ(manager::server_status(resident).state.kind, ServerState::Kind::Stopped);
}

// The idle pass and a tool call meeting. A call that connects just after
// the pass found the server idle, and a pass that comes between a call's
// connect and its request, both leave the call running to its reply.
TEST_F(Manager, IdleStopNeverEndsACallInFlight) {
    ASSERT_TRUE(config::update([](config::Config& c) { c.mcp.idle_secs = 30; }));
    const fs::path rec = dir / "race.txt";
    const fs::path release = dir / "release";
    const std::string name = unique("race");
    auto server = add(fake(name, {}, {{"FAKE_RECORD", rec.string()}}));
    ASSERT_TRUE(manager::connect(server));
    struct Unhook {
        ~Unhook() { manager::set_test_hook_for_tests({}); }
    } unhook;

    // 1. The pass has chosen the server; a call connects and sends before it stops.
    std::thread call;
    Result<Outcome> held = fail(Error("not run"));
    std::atomic<bool> sent{false};
    manager::set_test_hook_for_tests([&](manager::TestPoint p, const std::string& n) {
        if (p != manager::TestPoint::IdleChosen || n != name || call.joinable()) return;
        call = std::thread([&] { held = manager::call_tool(name, "sleep", {{"text", release.string()}}, false); });
        sent = eventually([&] {
            auto t = util::read_file(rec);
            return t && t->find("\"tools/call\"") != std::string::npos;
        });
    });
    manager::reconcile(manager::Clock::now() + 31s);
    ASSERT_TRUE(call.joinable());
    EXPECT_TRUE(sent);
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Running);
    { std::ofstream(release) << ""; }
    call.join();
    ASSERT_TRUE(held) << held.error().to_string();
    ASSERT_EQ(held->kind, Outcome::Kind::Detail);
    EXPECT_EQ(manager::server_status(name).in_flight, 0u);

    // 2. A pass runs after the call connected and before it sent its request.
    int passes = 0;
    manager::set_test_hook_for_tests([&](manager::TestPoint p, const std::string& n) {
        if (p != manager::TestPoint::CallConnected || n != name || passes++) return;
        manager::reconcile(manager::Clock::now() + 31s);
    });
    auto echoed = manager::call_tool(name, "echo", {{"text", "hi"}}, false);
    EXPECT_EQ(passes, 1);
    ASSERT_TRUE(echoed) << echoed.error().to_string();
    ASSERT_EQ(echoed->kind, Outcome::Kind::Detail);
    EXPECT_EQ(echoed->detail->blocks[0].text, R"({"text":"hi"})");
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Running);

    // Once nothing is in flight the same pass stops it.
    manager::set_test_hook_for_tests({});
    manager::reconcile(manager::Clock::now() + 31s);
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Stopped);
}

TEST_F(Manager, StartServersListsOnceAndStopsNonResident) {
    const std::string name = unique("bulk");
    auto s = add(fake(name, {}, {{"FAKE_RECORD", (dir / "bulk.txt").string()}}));
    manager::start_servers({s});
    EXPECT_TRUE(manager::cached_tools(s));
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Stopped);
    manager::start_servers({s});  // cached now: not started again
    auto rec = util::read_file(dir / "bulk.txt");
    EXPECT_EQ(std::count(rec->begin(), rec->end(), '\n'), 3);  // initialize, initialized, tools/list
    manager::forget_server(name);
    EXPECT_FALSE(manager::cached_tools(s));
    EXPECT_EQ(manager::server_status(name).state.kind, ServerState::Kind::Stopped);
    EXPECT_FALSE(manager::server_status(name).last_error);
}

// ---- tools cache -----------------------------------------------------------------

class Cache : public McpTest {
protected:
    fs::path file() { return dir / "mcp" / "tools.json"; }
    void write(const std::string& text) {
        fs::create_directories(dir / "mcp");
        ASSERT_TRUE(util::save_atomic(file(), text));
        manager::reload_cache_for_tests();
    }
};

TEST_F(Cache, StoreLookupAndFingerprint) {
    auto s = add(fake(unique("c")));
    EXPECT_FALSE(manager::cached_tools(s));
    manager::store_tools(s, {Json::parse(R"({"name":"b","z":1,"a":2})"), Json::parse(R"({"noname":1})")});
    auto t = manager::cached_tools(s);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 1u);  // the descriptor without a name is left out, but kept
    auto text = util::read_file(file());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"name\": \"b\",\n        \"z\": 1,\n        \"a\": 2"), std::string::npos) << *text;
    EXPECT_NE(text->find("\"noname\": 1"), std::string::npos);
    EXPECT_NE(text->back(), '\n');
    // Changed launch settings hide the entry; an empty list is a list.
    s.secrets = {"env:X"};
    EXPECT_FALSE(manager::cached_tools(s));
    manager::store_tools(s, {});
    EXPECT_EQ(manager::cached_tools(s)->size(), 0u);
    // A fresh process reads what was written.
    manager::reload_cache_for_tests();
    EXPECT_EQ(manager::cached_tools(s)->size(), 0u);
}

TEST_F(Cache, FileForms) {
    auto s = add(fake(unique("f")));
    const std::string fp = mcp::servers::fingerprint(s);
    write("{\"" + s.name + "\": [\"" + fp + "\", [{\"name\":\"x\"}]]}\n");
    ASSERT_TRUE(manager::cached_tools(s));
    EXPECT_EQ(manager::cached_tools(s)->at(0).name, "x");
    manager::delete_cached_tools("nothing");  // rewrites in the object form
    EXPECT_NE(util::read_file(file())->find("\"fingerprint\": \"" + fp + "\""), std::string::npos);
    for (const std::string& bad : std::vector<std::string>{"not json", "{\"" + s.name + "\": {\"fingerprint\": \"" + fp + "\"}}",
                                  "{\"" + s.name + "\": {\"fingerprint\":\"" + fp + "\",\"fingerprint\":\"" + fp + "\",\"tools\":[]}}",
                                  "{} x"}) {
        write(bad);
        EXPECT_FALSE(manager::cached_tools(s)) << bad;
    }
}

// The app and an mcp-client process write the file at the same time: each
// write goes through a temporary of its own, so the file is always one whole
// snapshot and no temporary stays behind.
TEST_F(Cache, ConcurrentWritersLeaveAWholeFile) {
    fs::create_directories(dir / "mcp");
    std::vector<std::string> payloads;
    for (char c : std::string("abcd")) payloads.push_back("{\"" + std::string(1, c) + "\": \"" + std::string(300000, c) + "\"}");
    std::atomic<bool> bad{false};
    std::vector<std::thread> writers;
    for (const auto& p : payloads)
        writers.emplace_back([&p] {
            for (int i = 0; i < 30; ++i) manager::write_tools_file(p);
        });
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            auto t = util::read_file(file());
            if (t && std::find(payloads.begin(), payloads.end(), *t) == payloads.end()) bad = true;
        }
    });
    for (auto& w : writers) w.join();
    writing = false;
    reader.join();
    EXPECT_FALSE(bad);
    auto t = util::read_file(file());
    ASSERT_TRUE(t);
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), *t), payloads.end());
    for (const auto& e : fs::directory_iterator(dir / "mcp"))
        EXPECT_EQ(e.path().filename(), "tools.json") << e.path();
}

}  // namespace
