// The agent socket: framing limits, the connection handler and the approval
// flow of a run request, over real Unix-domain sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/engine.hpp"
#include "mcp/ipc.hpp"
#include "support.hpp"

namespace tovra::mcp::ipc {
namespace {

using tovra::testing::FakeProvider;
using tovra::testing::TempDir;

// Owns both ends of a connected socket pair. An end set to -1 has been handed to someone else and
// is not closed here.
struct Pair {
    int a = -1, b = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~Pair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // A stream socket may take only part of the data, so the loop resumes at off. MSG_NOSIGNAL
        // turns a closed peer into an error return; without it SIGPIPE could end the whole test
        // program.
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Writes from a second thread because a message near 1 MiB can exceed the socket's buffer: the
// send would then block until someone reads. Shutting down the write side lets the reader see the
// end of the stream instead of waiting for more.
std::string read_error(const std::string& bytes, bool shut) {
    Pair p;
    std::thread w([&] {
        send_all(p.a, bytes);
        if (shut) shutdown(p.a, SHUT_WR);
    });
    auto r = read_message(p.b);
    w.join();
    return r ? dump(*r) : "ERR " + r.error().to_string();
}

TEST(AgentSocket, MessageFraming) {
    // A line of exactly 1 MiB with its line feed is read; one byte more is not.
    std::string pad(MAX_MESSAGE - 3, ' ');
    // The sizes add up as 2 + (MAX_MESSAGE - 3) + 1 = MAX_MESSAGE. The extra space in the next
    // case makes it MAX_MESSAGE + 1.
    EXPECT_EQ(read_error("{}" + pad + "\n", true), "{}");
    EXPECT_EQ(read_error("{} " + pad + "\n", true), "ERR message too long or truncated");
    // The JSON is complete, but the stream ends before a line feed, so it counts as truncated.
    EXPECT_EQ(read_error("{\"a\":1}", true), "ERR message too long or truncated");
    EXPECT_EQ(read_error("", true), "ERR connection closed without a message");
    // One line holds one message: a second value is an error, while the trailing spaces in the
    // next case are accepted.
    EXPECT_TRUE(read_error("{} {}\n", true).starts_with("ERR message isn't JSON: "));
    EXPECT_EQ(read_error("{\"a\":1}  \n", true), "{\"a\":1}");
    // The byte 0xff can't occur in UTF-8, and it is reported as a read error rather than as bad
    // JSON.
    EXPECT_EQ(read_error("\"\xff\"\n", true), "ERR read: stream did not contain valid UTF-8");
}

// Builds an engine with one provider, whose results come from the given function. The same name is
// used to create the provider and to mark it started.
engine::Engine fake_engine(std::function<std::vector<ResultItem>(std::string_view)> results) {
    std::vector<ProviderPtr> providers;
    auto p = std::make_shared<FakeProvider>("apps");
    p->on_query = std::move(results);
    providers.push_back(p);
    engine::Engine e(providers);
    e.mark_started("apps");
    return e;
}

std::string exchange(const std::string& line, const engine::Engine& engine, std::shared_ptr<UiChannel> ui) {
    Pair p;
    // Ownership of this end moves to the handler. If Pair closed it too, the second close could
    // hit an unrelated descriptor that had reused the number.
    int server = p.b;
    p.b = -1;  // the handler closes it
    std::thread t([&] { handle_connection(server, engine, ui); });
    // No shutdown is needed: the line feed ends the message, and the connection stays open for the
    // reply.
    send_all(p.a, line);
    auto r = read_message(p.a);
    t.join();
    return r ? dump(*r) : "ERR " + r.error().to_string();
}

TEST(AgentSocket, RequestsAndRefusals) {
    tovra::testing::use_config();
    auto engine = fake_engine([](std::string_view) { return std::vector<ResultItem>{}; });
    auto ui = std::make_shared<UiChannel>();
    // Request types are case sensitive, so "Run" is unknown. The clipboard id is refused as
    // private although the engine has no results at all, so that answer doesn't depend on a search
    // hit. In the apps:none reply the query q"x is escaped twice, first when it is quoted in the
    // message and then by the JSON dump.
    struct {
        std::string line, reply;
    } cases[] = {
        {R"({"type":"open_plugin","plugin":""})" "\n", R"({"ok":true})"},
        {R"({"type":"open_plugin","plugin":5})" "\n", R"({"ok":false,"error":"missing plugin"})"},
        {R"({"type":"Run"})" "\n", R"j({"ok":false,"error":"unknown request type Some(\"Run\")"})j"},
        {"[]\n", R"({"ok":false,"error":"unknown request type None"})"},
        {"{}\n", R"({"ok":false,"error":"unknown request type None"})"},
        {R"({"type":"run","id":"clipboard:1","query":"x"})" "\n",
         R"j({"ok":false,"error":"this result is private (clipboard history, agent sessions or recently used items)"})j"},
        {R"({"type":"run","id":"apps:none","query":"q\"x"})" "\n",
         R"({"ok":false,"error":"no result apps:none for query \"q\\\"x\" in Tovra"})"},
        // A malformed request is not answered; the client sees the closed connection.
        {"not json\n", "ERR connection closed without a message"},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(c.line, engine, ui), c.reply) << c.line;
    // The channel is shared by all the cases. The first case's empty plugin name is passed on as
    // it is.
    auto first = ui->try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, UiRequest::Kind::OpenPlugin);
    EXPECT_EQ(first->plugin, "");
}

TEST(AgentSocket, ClientAndStartUp) {
    TempDir dir("agent-sock");
    auto sock = dir.path() / "agent.sock";
    Json ping = Json::parse(R"({"v":1,"type":"open_plugin","plugin":"a.b"})");
    // No file, and a file nobody listens on: not running, no error.
    auto none = request_at(sock, ping, 5);
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::holds_alternative<NotRunning>(*none));
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, sock.c_str());
        // Bound but never listening, so a connection attempt finds the file and is refused.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);  // leaves the file behind, like a crashed app
    }
    auto stale = request_at(sock, ping, 5);
    ASSERT_TRUE(stale);
    EXPECT_TRUE(std::holds_alternative<NotRunning>(*stale));

    // The path is 1 + 103 = 104 characters. One that can't be used as a socket address is an
    // error, not NotRunning, so the caller can tell it from an app that is closed.
    std::string long_path = "/" + std::string(103, 'a');
    auto too_long = request_at(long_path, ping, 5);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().to_string(), "connect to Tovra: path must be shorter than SUN_LEN");

    tovra::testing::use_config();
    auto engine = fake_engine([](std::string_view) { return std::vector<ResultItem>{}; });
    auto channel = start_at(sock, engine);  // replaces the stale file
    ASSERT_TRUE(channel) << channel.error().to_string();
    struct stat st{};
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    // Only the owner may read or write the socket, whatever the umask was.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto reply = request_at(sock, ping, 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(dump(std::get<Json>(*reply)), R"({"ok":true})");
    // A second app does not take the live socket away.
    auto second = start_at(sock, engine);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().to_string().find("another Tovra"), std::string::npos);
    // The failed start must not have removed or replaced the first server's socket file.
    auto still = request_at(sock, ping, 5);
    ASSERT_TRUE(still);
    EXPECT_TRUE(std::holds_alternative<Json>(*still));
}

// ---- approval ----------------------------------------------------------------

struct Flow {
    std::shared_ptr<UiChannel> ui = std::make_shared<UiChannel>();
    // Counts how often the result's action really ran. It is declared before engine, whose
    // initializer copies the pointer; members are initialized in declaration order.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    engine::Engine engine = fake_engine([runs = runs](std::string_view q) {
        std::vector<ResultItem> v;
        if (q == "safari") {
            ResultItem r("apps:safari", "Safari");
            r.subtitle = "/Applications/Safari.app";
            r.action_label = "Open";
            // Counts the run before deciding its result, so a failing run counts too. A form value
            // named "fail" selects the failure.
            r.handler = ItemHandler([runs](const FormValues& f) -> Result<Outcome> {
                ++*runs;
                if (f.contains("fail")) return fail("it broke");
                return Outcome::make_text("opened");
            });
            // The fields are listed as b, then a, and only b has a default. That lets the approval
            // page show both its ordering and its filling in of defaults.
            r.form = std::vector<ItemFormField>{{"b", "B", "2", ItemFieldKind::text(""), false},
                                                {"a", "A", "", ItemFieldKind::text(""), false}};
            v.push_back(std::move(r));
        }
        return v;
    });
    // Must be joined through finish() once started: destroying a joinable thread terminates the
    // program.
    std::thread conn;
    // Written by conn and read only after the join in finish(), so it needs no lock.
    Json reply;

    // Sends the request and returns the approval item the UI task would get.
    std::shared_ptr<ResultItem> request(const std::string& req) {
        // handle_run doesn't return until the request is answered, so it gets its own thread while
        // the test plays the launcher.
        conn = std::thread([this, req] {
            reply = handle_run(Json::parse(req), engine, *ui, Peer{4242, "/usr/bin/agent"});
        });
        // Polls for about 10 seconds (2000 times 5 ms), then gives up with null, which the callers
        // assert on.
        for (int i = 0; i < 2000; ++i) {
            if (auto r = ui->try_receive()) return r->item;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }
    std::string finish() {
        conn.join();
        return dump(reply);
    }
};

// Does what choosing Review in the launcher does: runs the item's handler and returns the approval
// page. The page can be taken only once per request.
std::shared_ptr<const ItemDetail> review(const ResultItem& item) {
    auto o = item.handler();
    EXPECT_TRUE(o);
    EXPECT_EQ(o->kind, Outcome::Kind::Detail);
    return o->detail;
}

TEST(AgentApproval, PageAllowAndArming) {
    tovra::testing::use_config();
    Flow f;
    // The form gives a value for a only, so the b = 2 on the page comes from the field's default.
    auto item = f.request(R"({"type":"run","agent":"claude-code","query":"safari","id":"apps:safari","form":{"a":"x"}})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "mcp:confirm");
    EXPECT_EQ(item->section, "Agent");
    // Review leads to a further page, so the launcher stays open; Allow, checked below, doesn't
    // ask for that.
    EXPECT_TRUE(item->handler.keep_open);
    auto page = review(*item);
    ASSERT_TRUE(page);
    EXPECT_NE(page->heading.find("Claude Code"), std::string::npos);
    ASSERT_EQ(page->rows.size(), 2u);
    // Built from the Peer that request() passes in, not from anything in the request itself.
    EXPECT_EQ(page->rows[1].second, "/usr/bin/agent (pid 4242)");
    // Blocks: subtitle, query, form values (a before b), instruction.
    ASSERT_EQ(page->blocks.size(), 4u);
    EXPECT_EQ(page->blocks[2].text, "a = x\nb = 2");
    ASSERT_EQ(page->actions.size(), 2u);
    EXPECT_FALSE(page->actions[0].handler.keep_open);
    EXPECT_EQ(page->actions[1].key, std::optional<std::string>("Esc"));
    // A second Review finds the page gone.
    auto again = item->handler();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, Outcome::Kind::Text);
    // The page is a question: the launcher ignores Return on it for the
    // arming interval after it comes up.
    EXPECT_EQ(page->arming_ms, static_cast<uint32_t>(ARMING_INTERVAL.count()));
    // Showing the page must not have run the action.
    EXPECT_EQ(f.runs->load(), 0);
    // Allow runs the action during this call. Its outcome goes back to the launcher, and the same
    // text is sent to the agent as output.
    auto allowed = page->actions[0].handler();
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->text, "opened");
    EXPECT_EQ(f.finish(), R"({"ok":true,"decision":"allowed","failed":false,"output":"opened"})");
    EXPECT_EQ(f.runs->load(), 1);
    // The request is answered: a later Allow runs nothing.
    auto late = page->actions[0].handler();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, Outcome::Kind::Text);
    EXPECT_EQ(f.runs->load(), 1);
}

TEST(AgentApproval, DenyDropAndFailure) {
    tovra::testing::use_config();
    {
        Flow f;
        auto item = f.request(R"({"type":"run","query":"safari","id":"apps:safari"})");
        ASSERT_TRUE(item);
        auto page = review(*item);
        // The request names no agent, so the page falls back to a general word.
        EXPECT_EQ(page->rows[0].second, "Agent");
        auto d = page->actions[1].handler();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind, Outcome::Kind::Dismiss);
        // A denial is a proper answer, so ok stays true; ok is false when the request itself
        // couldn't be handled.
        EXPECT_EQ(f.finish(), R"({"ok":true,"decision":"denied"})");
    }
    {
        // Dropping the page unanswered (Escape, a later page) denies.
        Flow f;
        auto item = f.request(R"({"type":"run","query":"safari","id":"apps:safari"})");
        ASSERT_TRUE(item);
        // Lets go of the test's only reference without calling a handler. The waiting thread must
        // wake up by itself, or finish() would hang.
        item.reset();
        EXPECT_EQ(f.finish(), R"({"ok":true,"decision":"denied"})");
        EXPECT_EQ(f.runs->load(), 0);
    }
    {
        Flow f;
        auto item = f.request(R"({"type":"run","query":"safari","id":"apps:safari","form":{"fail":"1"}})");
        ASSERT_TRUE(item);
        auto page = review(*item);
        auto r = page->actions[0].handler();
        // The launcher gets the action's error, while the agent gets ok true with failed true: the
        // request was answered, but what it allowed didn't work.
        EXPECT_FALSE(r);
        EXPECT_EQ(f.finish(), R"({"ok":true,"decision":"allowed","failed":true,"output":"it broke"})");
    }
    {
        Flow f;
        // Closed before the request is made, so handle_run has to return at once instead of
        // waiting for an answer that can't come.
        f.ui->close();
        f.conn = std::thread([&] {
            f.reply = handle_run(Json::parse(R"({"query":"safari","id":"apps:safari"})"), f.engine, *f.ui);
        });
        EXPECT_EQ(f.finish(), R"({"ok":false,"error":"Tovra's window isn't available"})");
    }
}

}  // namespace
}  // namespace tovra::mcp::ipc

namespace tovra::mcp::ipc {
namespace {

TEST(AgentApproval, ApproveRequestsNameWhatTheyAllow) {
    UiChannel ui;
    // The plugin is given here, so it is the action that is refused. Both this and the next
    // request fail before a page is needed, which is why they can run without a thread to answer
    // them.
    EXPECT_EQ(dump(handle_approve(Json::parse(R"({"type":"approve","action":"format","plugin":"a.b"})"), ui)),
              R"({"ok":false,"error":"unknown approval \"format\""})");
    EXPECT_EQ(dump(handle_approve(Json::parse(R"({"type":"approve","action":"install"})"), ui)),
              R"({"ok":false,"error":"missing plugin"})");
    // The page names the plugin without the control characters an agent put in.
    std::thread t([&ui] {
        // Answers the request from this thread, because handle_approve below blocks the main one
        // until a decision is made.
        for (int i = 0; i < 2000; ++i) {
            if (auto r = ui.try_receive()) {
                auto page = r->item->handler();
                ASSERT_TRUE(page && page->detail);
                EXPECT_EQ(page->detail->heading.find('\x1b'), std::string::npos);
                EXPECT_NE(page->detail->heading.find("a.b"), std::string::npos);
                ASSERT_EQ(page->detail->rows.size(), 2u);
                (void)page->detail->actions[1].handler();  // Deny
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Json reply = handle_approve(
        Json::parse(R"({"type":"approve","agent":"codex","action":"publish","plugin":"a.b\u001b[2J","dir":"/x"})"), ui,
        Peer{7, "/usr/bin/node"});
    t.join();
    EXPECT_EQ(dump(reply), R"({"ok":true,"decision":"denied"})");
}

}  // namespace
}  // namespace tovra::mcp::ipc

namespace tovra::mcp::ipc {
namespace {

// The Process row: a client running this same executable (as `tovra mcp`,
// started by an agent, runs the app's) stands for its parent; any other
// program that connects is itself.
TEST(AgentSocket, TheProcessBehindThisExecutableIsItsParent) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The child is a copy of this process, so its executable is the same file and its parent is
    // this test. That is why the peer is expected to have this process's own pid.
    pid_t child = fork();
    if (child == 0) {
        // Stays alive until killed, so that its /proc entries can still be read. If a signal
        // handler ever returns, _exit leaves without running the test program's exit handlers in
        // the copy.
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // Has to come before the kill: once the child is reaped, its /proc entries are gone.
    Peer p = describe_peer(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(p.pid, getpid());
    EXPECT_EQ(p.executable, self);

    pid_t other = fork();
    if (other == 0) {
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        // Reached only if exec fails; the child must not go on running the tests.
        _exit(127);
    }
    ASSERT_GT(other, 0);
    // Once it runs sleep rather than this executable.
    std::string exe;
    // Between fork and exec the link still names the test program, and describe_peer would then
    // answer with the parent. Waits up to about 2.5 seconds; the error_code form keeps a failed
    // read from throwing.
    for (int i = 0; i < 500 && exe.find("sleep") == std::string::npos; ++i) {
        std::error_code ec;
        exe = std::filesystem::read_symlink("/proc/" + std::to_string(other) + "/exe", ec).string();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Peer q = describe_peer(other);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(q.pid, other);
    EXPECT_NE(q.executable.find("sleep"), std::string::npos) << q.executable;
}

// Quitting answers the requests still waiting "denied", over the socket.
TEST(AgentApproval, QuittingDeniesTheRequestsStillWaiting) {
    tovra::testing::use_config();
    TempDir t("tovra-ipc-quit");
    Flow f;
    const auto sock = t.path() / "agent.sock";
    // The server has its own channel, so the request is polled from this one below and not from
    // f.ui.
    auto ui = start_at(sock, f.engine);
    ASSERT_TRUE(ui) << ui.error().to_string();
    std::optional<std::string> reply;
    // Waits on its own thread with a 30 second limit, longer than the polling and the denial below
    // together, so a timeout here doesn't get in first.
    std::thread client([&] {
        auto r = request_at(sock, Json::parse(R"({"type":"run","query":"safari","id":"apps:safari"})"), 30);
        if (r && std::holds_alternative<Json>(*r)) reply = dump(std::get<Json>(*r));
        else reply = r ? "not running" : r.error().to_string();
    });
    // The page is up (its item held, as the launcher holds it) and nobody answers.
    std::shared_ptr<ResultItem> item;
    for (int i = 0; i < 2000 && !item; ++i) {
        // Copying the pointer out matters: if the last reference went away with r, that alone
        // would deny the request and the test would prove nothing about quitting.
        if (auto r = (*ui)->try_receive()) item = r->item;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(item);
    // Returns how many requests it denied. The client can be joined afterwards because its answer
    // arrives over the socket.
    EXPECT_EQ(deny_waiting_requests(std::chrono::seconds(5)), 1u);
    client.join();
    EXPECT_EQ(reply, std::optional<std::string>(R"({"ok":true,"decision":"denied"})"));
    // Nothing is left waiting.
    EXPECT_EQ(deny_waiting_requests(std::chrono::seconds(5)), 0u);
}

}  // namespace
}  // namespace tovra::mcp::ipc
