// The MCP client in the real app (the tovra binary on a temporary data
// folder, headless): the panel beside a server that never answers, quitting
// while such a server's start waits, a request a server sends inside an event
// stream, and links to the scopes of tools.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tovra_test/support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// Whether the process runs (a zombie has ended).
bool running(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// One tovra process on the data folder, headless, in dry run (which still
// lets it start the servers inside the data folder and reach 127.0.0.1); its
// output goes to files beside the data folder.
class Tovra {
public:
    Tovra(const fs::path& data, const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
        static int n = 0;
        const std::string tag = std::to_string(++n);
        out_ = data.parent_path() / ("out-" + tag + ".txt");
        err_ = data.parent_path() / ("err-" + tag + ".txt");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view kv(*e);
            const std::string key(kv.substr(0, kv.find('=')));
            if (key.starts_with("TOVRA_") || key.starts_with("LANG") || key.starts_with("LC_") || key == "DISPLAY" ||
                key == "WAYLAND_DISPLAY" || key == "QT_QPA_PLATFORM" || extra.contains(key))
                continue;
            env.emplace_back(kv);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TOVRA_DATA_DIR=" + data.string());
        env.push_back("TOVRA_DRY_RUN=1");
        for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> words{TOVRA_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Tovra() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The wait status once the process has ended, if it ends within `bound`.
    std::optional<int> wait(std::chrono::milliseconds bound) {
        eventually(
            [&] {
                int st = 0;
                if (!status_ && pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
                return status_.has_value();
            },
            bound);
        return status_;
    }
    // Ended normally with status 0 within `bound`.
    bool exits_cleanly(std::chrono::milliseconds bound) {
        auto st = wait(bound);
        return st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }
    std::string both() const { return "stdout:\n" + out() + "\nstderr:\n" + err(); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path out_, err_;
};

// A data folder holding a copy of the fake server (the dry run starts only
// programs inside the data folder) and English texts.
class AppMcp : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data);
        fake = (data / "fake-server").string();
        fs::copy_file(FAKE_MCP_SERVER, fake);
    }

    static Json stdio(const std::string& name, const std::string& command, std::vector<std::string> args = {},
                      Json env = Json::object()) {
        return Json{{"name", name}, {"transport", {{"type", "stdio"}, {"command", command}, {"args", args}, {"env", env}}}};
    }
    void configure(const Json& servers, const Json& extra = Json::object()) {
        Json c = {{"general", {{"language", "en"}}}, {"mcp", {{"servers", servers}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        std::ofstream(data / "config.json") << c.dump(2);
    }
    // The server's tools in the cache file, read by a command of its own.
    void cache_tools(const std::string& server) {
        Tovra cli(data, {"mcp-client", "tools", server});
        ASSERT_TRUE(cli.exits_cleanly(60s)) << cli.both();
    }
    // The server that never answers, recording its process id.
    Json deaf(const std::string& name = "deaf") { return stdio(name, fake, {"deaf"}, {{"FAKE_PID", pid_file.string()}}); }
    pid_t deaf_pid() { return pid_t(std::atoi(read(pid_file).c_str())); }
    std::string log_of(const std::string& server) { return read(data / "mcp" / "logs" / (server + ".log")); }

    tovra::test::TempDir tmp{"tovra-mcp-app"};
    fs::path data = tmp / "data";
    fs::path pid_file = tmp / "deaf.pid";
    std::string fake;
};

// The panel answers from the cached tools and every other provider while a
// server's start waits for an answer that never comes, and the end of the
// self-test ends the process then; the command line waits for every start
// before it answers.
TEST_F(AppMcp, PanelAnswersBesideASilentServerAndTheCommandLineWaits) {
    configure(Json::array({stdio("work", fake), deaf()}));
    cache_tools("work");
    Tovra app(data, {}, {{"TOVRA_SELF_TEST", "echo|2+2"}});
    ASSERT_TRUE(app.exits_cleanly(30s)) << app.both();
    const std::string out = app.out();
    const auto echo = out.find("self-test query \"echo\":");
    ASSERT_NE(echo, std::string::npos) << out;
    EXPECT_NE(out.find("\n  MCP\techo\tThe echo tool", echo), std::string::npos) << out;
    const auto sum = out.find("self-test query \"2+2\":");
    ASSERT_NE(sum, std::string::npos) << out;
    EXPECT_NE(out.find("\t4\t", sum), std::string::npos) << out;
    // The silent server's start was still waiting when the app went, and the
    // server went with it.
    EXPECT_EQ(log_of("deaf").find("initialized"), std::string::npos) << log_of("deaf");
    const pid_t pid = deaf_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return !running(pid); }, 10s)) << "the silent server outlived the app";
    EXPECT_NE(log_of("deaf").find("stopped"), std::string::npos) << log_of("deaf");

    // The command line starts every server first: the tools of one that
    // answers only after two seconds are in its answer.
    configure(Json::array({stdio("work", fake), stdio("slow", fake, {"slow"})}));
    Tovra query(data, {"query", "echo"});
    ASSERT_TRUE(query.exits_cleanly(60s)) << query.both();
    EXPECT_NE(query.out().find("\tmcp:work/echo\n"), std::string::npos) << query.out();
    EXPECT_NE(query.out().find("\tmcp:slow/echo\n"), std::string::npos) << query.out();
}

// Quitting from the menu or with SIGTERM while the only server's start waits
// for its handshake ends the app at once, and the server with it.
TEST_F(AppMcp, QuittingDoesNotWaitForAStart) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool sigterm;
    };
    const std::vector<Case> cases = {
        {"menu", {{"TOVRA_NO_WELCOME", "1"}, {"TOVRA_MENU_SELF_TEST", "Quit Tovra"}}, false},
        {"SIGTERM", {{"TOVRA_NO_WELCOME", "1"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pid_file);
        const std::string name = std::string("deaf-") + (c.sigterm ? "term" : "menu");
        configure(Json::array({deaf(name)}));
        Tovra app(data, {}, c.env);
        if (c.sigterm) {
            // The server runs, its handshake unanswered.
            ASSERT_TRUE(eventually([&] { return deaf_pid() > 0; }, 30s)) << app.both();
            app.signal(SIGTERM);
        }
        ASSERT_TRUE(app.exits_cleanly(30s)) << app.both();
        // With the menu, the quit may come before the server was started at all.
        if (!c.sigterm && !fs::exists(pid_file)) continue;
        const pid_t pid = deaf_pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(eventually([&] { return !running(pid); }, 10s)) << "the server outlived the app";
        EXPECT_NE(log_of(name).find("stopped"), std::string::npos) << log_of(name);
    }
}

// A Streamable HTTP server on 127.0.0.1 whose tool asks the client for input
// (an elicitation) inside the event stream of the call, and finishes the call
// with the code of the answer it got.
class ElicitingServer {
public:
    ElicitingServer() {
        server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
        server_.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~ElicitingServer() {
        {
            std::lock_guard lock(m_);
            closing_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
    // The client's answer to the elicitation, with its session header.
    std::optional<std::pair<Json, std::string>> answer() {
        std::lock_guard lock(m_);
        return answer_;
    }

private:
    void post(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Mcp-Session-Id", "s-7");
        Json m = Json::parse(req.body);
        if (!m.contains("method")) {
            // The client's answer to our request.
            {
                std::lock_guard lock(m_);
                if (m.value("id", Json()) == "elicit-1") answer_ = {m, req.get_header_value("Mcp-Session-Id")};
            }
            cv_.notify_all();
            res.status = 202;
            return;
        }
        if (!m.contains("id")) {
            res.status = 202;
            return;
        }
        const std::string method = m["method"];
        const Json id = m["id"];
        auto json = [&](const Json& result) {
            res.set_content(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump(), "application/json");
        };
        if (method == "initialize") return json({{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", Json::object()}}}});
        if (method == "tools/list")
            return json({{"tools",
                          {{{"name", "ask"},
                            {"description", "Asks the user"},
                            {"inputSchema", {{"type", "object"}}},
                            {"annotations", {{"readOnlyHint", true}}}}}}});
        res.set_chunked_content_provider("text/event-stream", [this, id](size_t, httplib::DataSink& sink) {
            auto event = [&](const Json& j) {
                const std::string s = "data: " + j.dump() + "\n\n";
                sink.write(s.data(), s.size());
            };
            event({{"jsonrpc", "2.0"},
                   {"id", "elicit-1"},
                   {"method", "elicitation/create"},
                   {"params", {{"message", "Your name?"}, {"requestedSchema", {{"type", "object"}}}}}});
            std::unique_lock lock(m_);
            cv_.wait_for(lock, 60s, [this] { return answer_ || closing_; });
            std::string code = "nothing";
            if (answer_ && answer_->first.contains("error")) code = answer_->first["error"].value("code", Json(0)).dump();
            lock.unlock();
            event({{"jsonrpc", "2.0"},
                   {"id", id},
                   {"result", {{"content", {{{"type", "text"}, {"text", "elicitation answered with " + code}}}}}}});
            sink.done();
            return true;
        });
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::optional<std::pair<Json, std::string>> answer_;
};

// The request is answered with "method not found" on the server's session,
// so the call ends as soon as the server finishes it, long before its limit.
TEST_F(AppMcp, ARequestInsideAnEventStreamIsAnsweredAtOnce) {
    ElicitingServer web;
    configure(Json::array({{{"name", "web"},
                            {"timeout_secs", 300},
                            {"transport", {{"type", "http"}, {"url", web.url()}, {"headers", Json::object()}}}}}));
    Tovra run(data, {"run", "mcp:web/ask", "ask"});
    ASSERT_TRUE(run.exits_cleanly(30s)) << run.both();
    EXPECT_NE(run.out().find("elicitation answered with -32601"), std::string::npos) << run.both();
    auto answer = web.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first.dump(),
              R"({"jsonrpc":"2.0","id":"elicit-1","error":{"code":-32601,"message":"Method not found: elicitation/create"}})");
    EXPECT_EQ(answer->second, "s-7");
}

// tovra://scope/ followed by the id of a tool's form scope opens it, for a
// configured server and for one a plugin declares (its name holds a slash);
// a longer path that names no scope still opens its first segment.
TEST_F(AppMcp, ScopeLinksOpenToolScopes) {
    const fs::path plugin = data / "plugins" / "demo";
    fs::create_directories(plugin / "bin");
    std::ofstream(plugin / "plugin.json")
        << R"({"schemaVersion":1,"id":"dev.demo.files","name":{"en":"Demo Files"},"version":"1.2.0","author":"A",)"
           R"("mcpServers":{"files":{"command":"./bin/server"}}})";
    std::ofstream(plugin / "bin" / "server") << "#!/bin/sh\nexec " << fake << " \"$@\"\n";
    fs::permissions(plugin / "bin" / "server", fs::perms::owner_all);
    configure(Json::array({stdio("fk", fake)}),
              {{"plugins", {{"dev.demo.files", {{"enabled", true}, {"consent", {"process:./bin/server"}}}}}}});
    cache_tools("fk");
    cache_tools("dev.demo.files/files");
    struct Case {
        std::string link;
        std::string scope;
    };
    const std::vector<Case> cases = {
        {"tovra://scope/mcp:fk/echo?q=hi", R"(scope=Some("mcp:fk/echo") query="hi")"},
        {"tovra://scope/mcp:dev.demo.files/files/echo", R"(scope=Some("mcp:dev.demo.files/files/echo"))"},
        {"tovra://scope/clipboard/more/segments", R"(scope=Some("clipboard"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        Tovra app(data, {}, {{"TOVRA_SELF_TEST", "1"}, {"TOVRA_SELF_TEST_LINK", c.link}});
        ASSERT_TRUE(app.exits_cleanly(30s)) << app.both();
        const std::string out = app.out();
        const auto line = out.find("self-test link " + c.link + ": ");
        ASSERT_NE(line, std::string::npos) << out;
        const std::string l = out.substr(line, out.find('\n', line) - line);
        EXPECT_NE(l.find(c.scope), std::string::npos) << l;
    }
}

}  // namespace
