// The Streamable HTTP transport against a local server: JSON and
// event-stream replies, session and protocol headers, refusals, redirects,
// a lost session, closing.
#include <httplib.h>

#include <algorithm>
#include <condition_variable>

#include "mcp_fixture.hpp"
#include "providers/mcp/client.hpp"
#include "util/unicode.hpp"

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;
using mcp::Json;

namespace {

// One request as the server saw it. Header names are stored in lower case, so a test can look up
// "mcp-session-id" however the client spelled it; if a header came twice, the later value in
// httplib's order stays.
struct Seen {
    std::string method;
    std::string body;
    std::map<std::string, std::string> headers;
};

// Runs a real httplib server on the loopback address for each test. A test sets the server's
// behaviour with serve(), opens a transport with connect(), and then compares what the client
// returned with what requests() recorded. The handler and the recorded list are touched by
// httplib's threads and by the test body, so both are guarded by seen_m.
class Http : public McpTest {
protected:
    void SetUp() override {
        McpTest::SetUp();
        // Runs on httplib's own threads. The request is recorded before the handler answers it, so
        // once a client call has its reply, requests() already holds that request. The handler is
        // copied under the lock and called after it is released: a slow one then can't hold up
        // other requests, and serve() may swap it while an earlier copy still runs.
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Seen s{req.method, req.body, {}};
            for (const auto& [k, v] : req.headers) s.headers[util::ascii_lower(k)] = v;
            std::function<void(const httplib::Request&, httplib::Response&)> h;
            {
                std::lock_guard lock(seen_m);
                seen_.push_back(s);
                h = handler;
            }
            if (h) h(req, res);
        };
        // POST and DELETE share one handler, so a handler that parses JSON has to allow for the
        // DELETE, which has no body.
        server.Post("/mcp", handle);
        server.Delete("/mcp", handle);
        // The system picks a free port, so tests running side by side don't collide. Binding
        // happens before the thread starts, which makes the port known here for the URL.
        port = server.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until stop() is called, hence a thread of its own.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
        url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    }
    void TearDown() override {
        // stop() has to come first, because it is what makes the listening thread return; join()
        // alone would wait forever. Joining here also ends that thread's use of the members before
        // they are destroyed.
        server.stop();
        thread.join();
        McpTest::TearDown();
    }
    // Opens a transport with the given extra headers and a log in the test's folder. The callback
    // counts a call with true in exits and one with false in changes, so it must not outlive the
    // fixture.
    mcp::TransportPtr connect(std::map<std::string, std::string> headers = {}) {
        log = manager::ServerLog{dir / "http.log"};
        return *mcp::client::connect_http(url, headers, log, [this](bool exited) { (exited ? exits : changes)++; });
    }
    // May be called again in the middle of a test: requests that arrive later get the new handler.
    void serve(std::function<void(const httplib::Request&, httplib::Response&)> h) {
        std::lock_guard lock(seen_m);
        handler = std::move(h);
    }
    static Json id_of(const httplib::Request& req) { return Json::parse(req.body)["id"]; }
    // Returns a copy, since server threads may still be appending to the list.
    std::vector<Seen> requests() {
        std::lock_guard lock(seen_m);
        return seen_;
    }
    // An unreadable log gives an empty string, so a test looking for a line fails on its own
    // check.
    std::string log_file() {
        auto t = util::read_file(log.path);
        return t ? *t : "";
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string url;
    std::mutex seen_m;
    std::vector<Seen> seen_;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    manager::ServerLog log;
    std::atomic<int> exits{0}, changes{0};
};

TEST_F(Http, JsonRepliesCarryTheSessionAndProtocol) {
    serve([](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Mcp-Session-Id", "s-1");
        // The DELETE sent by close() has no body, and parsing an empty string would throw.
        if (req.body.empty()) return;
        Json m = Json::parse(req.body);
        // A message without an id is a notification: it gets 202 and no JSON reply.
        if (!m.contains("id")) {
            res.status = 202;
            return;
        }
        // The version in the initialize result is what the client has to repeat in its later
        // protocol header.
        Json result = m["method"] == "initialize" ? Json{{"protocolVersion", "2025-06-18"}} : Json{{"ok", true}};
        res.set_content(Json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}.dump(), "application/json");
    });
    auto t = connect({{"X-Key", "k"}});
    ASSERT_TRUE(t->request("initialize", Json::object(), 5s));
    ASSERT_TRUE(t->notify("notifications/initialized", Json::object()));
    auto r = t->request("tools/list", nullptr, 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Json{{"ok", true}}));
    t->close();
    auto seen = requests();
    // The four are initialize, the notification, tools/list and the DELETE from close().
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    // The session and the version are known only from the first reply, so the first request can
    // carry neither.
    EXPECT_EQ(seen[0].headers.count("mcp-session-id"), 0u);
    EXPECT_EQ(seen[0].headers.count("mcp-protocol-version"), 0u);
    EXPECT_EQ(seen[0].headers["accept"], "application/json, text/event-stream");
    EXPECT_EQ(seen[0].headers["x-key"], "k");
    EXPECT_EQ(seen[1].headers["mcp-session-id"], "s-1");
    EXPECT_EQ(seen[1].headers["mcp-protocol-version"], "2025-06-18");
    // The notification used up no id, so this request is number 2, and a null params is sent as
    // null instead of being left out.
    EXPECT_EQ(seen[2].body, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":null})");
    EXPECT_EQ(seen[3].method, "DELETE");
    EXPECT_EQ(seen[3].headers["mcp-session-id"], "s-1");
    // The DELETE names the session but leaves out the protocol version.
    EXPECT_EQ(seen[3].headers.count("mcp-protocol-version"), 0u);
    EXPECT_NE(log_file().find("session closed"), std::string::npos);
    EXPECT_FALSE(t->is_alive());
}

TEST_F(Http, EventStreamReplyIsReadAsItArrives) {
    serve([this](const httplib::Request& req, httplib::Response& res) {
        const Json id = id_of(req);
        // The odd capitals and the charset parameter check that the client recognises the media
        // type without regard to either. The id is captured by value because the provider runs
        // after the handler has returned.
        res.set_chunked_content_provider("Text/Event-Stream; charset=utf-8", [id](size_t, httplib::DataSink& sink) {
            auto put = [&](const std::string& s) { sink.write(s.data(), s.size()); };
            // An event with a comment and other fields but no data line carries no message and
            // must be passed over.
            put(": comment\nevent: message\nid: 1\nretry: 5\n\n");
            put("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n");
            // A result with an id that nobody asked for must not be taken as the reply.
            put("data: {\"jsonrpc\":\"2.0\",\"id\":999,\"result\":{\"wrong\":true}}\n\n");
            // The reply is spread over three data lines and two writes, with CRLF line ends and,
            // on the first line, no space after the colon. Joined with newlines the data is one
            // JSON object whose result is {"n": 1}.
            put("data:{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\r\ndata: \"result\":{\"n\":\r\n");
            put("data: 1}}\r\n\r\n");
            // The stream stays open: the reply must not wait for its end.
            std::this_thread::sleep_for(3s);
            sink.done();
            return true;
        });
    });
    auto t = connect();
    const auto start = std::chrono::steady_clock::now();
    auto r = t->request("tools/call", Json::object(), 10s);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, (Json{{"n", 1}}));
    // The server keeps the stream open for three seconds after the reply, so finishing in under
    // two shows that the client didn't wait for its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(changes, 1);
}

TEST_F(Http, EventStreamEndsWithoutReplyOrGrowsTooLarge) {
    serve([](const httplib::Request&, httplib::Response& res) {
        // The request has id 1, so this result with id 77 is no reply, and the stream then ends.
        res.set_content("data: {\"jsonrpc\":\"2.0\",\"id\":77,\"result\":{}}\n\n", "text/event-stream");
    });
    auto t = connect();
    EXPECT_EQ(t->request("x", Json::object(), 5s).error().to_string(), "The server's event stream ended without a reply");
    // The same transport is used again, which shows that the failed stream didn't make it
    // unusable.
    serve([](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            // The data has no newline, so the event never completes and the client has to keep
            // buffering. Twelve chunks of 1048576 bytes make 12582912, past the limit of 10485760.
            const std::string chunk(1 << 20, 'a');
            sink.write("data: ", 6);
            // A write fails once the client has dropped the connection; returning false then ends
            // the stream early.
            for (int i = 0; i < 12; ++i)
                if (!sink.write(chunk.data(), chunk.size())) return false;
            sink.done();
            return true;
        });
    });
    auto big = t->request("x", Json::object(), 20s);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().to_string().find("larger than 10485760 bytes"), std::string::npos)
        << big.error().to_string();
}

TEST_F(Http, StatusesAndBodies) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string error;
    };
    // Each error is compared in full. The 403 case sends 400 characters and expects 300 of them
    // back, which pins the cut of long bodies. In the last case the reply has both an error and a
    // result, and the error wins.
    const std::vector<Case> cases = {
        {401, "no key", "text/plain", "The server refused access (HTTP 401): check the key in the headers. no key"},
        {403, std::string(400, 'x'), "text/plain",
         "The server refused access (HTTP 403): check the key in the headers. " + std::string(300, 'x')},
        {500, "boom", "text/plain", "HTTP 500: boom"},
        {404, "gone", "text/plain", "HTTP 404: gone"},  // no session: an ordinary status
        {200, "", "application/json", "The server's reply isn't JSON: "},
        {200, "<html>", "text/html", "The server's reply isn't JSON: <html>"},
        {200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad"},"result":{}})", "application/json",
         "The server returned error -32602: bad"},
    };
    for (const auto& c : cases) {
        serve([&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.content_type);
        });
        // A new transport for each case starts its ids at 1 again, which the fixed id in the last
        // body relies on.
        auto t = connect();
        auto r = t->request("tools/list", Json::object(), 5s);
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error().to_string(), c.error) << c.status;
    }
    // Failed requests without a session are errors of that request only; none is reported as the
    // end of the connection.
    EXPECT_EQ(exits, 0);
}

TEST_F(Http, RedirectsAreNotFollowed) {
    int other_hits = 0;
    // This route bypasses the shared handler, so other_hits is the only trace of a visit. A client
    // that followed the redirect by repeating the POST would be counted here, having passed its
    // Authorization header on to another address.
    server.Post("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
        ++other_hits;
        res.set_content("{}", "application/json");
    });
    serve([this](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + "/elsewhere");
    });
    auto t = connect({{"Authorization", "Bearer secret"}});
    auto r = t->request("tools/list", Json::object(), 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "HTTP 302: ");
    EXPECT_EQ(other_hits, 0);
}

TEST_F(Http, LostSessionEndsTheConnection) {
    std::atomic<int> n{0};
    serve([&n](const httplib::Request& req, httplib::Response& res) {
        // The first reply opens session "abc"; every request after it gets 404. With a session
        // open, 404 means that the session is gone, unlike the plain "HTTP 404: gone" of a client
        // that has none.
        if (n++ == 0) {
            res.set_header("mcp-session-id", "abc");
            res.set_content(Json{{"jsonrpc", "2.0"}, {"id", Json::parse(req.body)["id"]}, {"result", Json::object()}}.dump(),
                            "application/json");
            return;
        }
        res.status = 404;
    });
    auto t = connect();
    ASSERT_TRUE(t->request("initialize", Json::object(), 5s));
    auto r = t->request("tools/list", Json::object(), 5s);
    EXPECT_EQ(r.error().to_string(), "The server session expired; try again");
    EXPECT_FALSE(t->is_alive());
    // The loss is reported through the callback once, with true.
    EXPECT_EQ(exits, 1);
}

TEST_F(Http, NotifyRefusedOnlyLogsAndOddSessionIdsAreIgnored) {
    std::atomic<int> n{0};
    serve([&n](const httplib::Request& req, httplib::Response& res) {
        // Request 0 sets a good session id, request 1 offers one with bytes outside ASCII, and
        // request 2 is the notification, refused with 400.
        const int i = n++;
        if (i == 0) res.set_header("mcp-session-id", "good");
        if (i == 1) res.set_header("mcp-session-id", "bad\xc3\xa9");
        if (Json::parse(req.body).contains("id"))
            res.set_content(Json{{"jsonrpc", "2.0"}, {"id", Json::parse(req.body)["id"]}, {"result", 1}}.dump(),
                            "application/json");
        else
            res.status = 400;
    });
    auto t = connect();
    ASSERT_TRUE(t->request("a", Json::object(), 5s));
    ASSERT_TRUE(t->request("b", Json::object(), 5s));
    // The refusal still counts as success for the caller; it shows up only in the log.
    EXPECT_TRUE(t->notify("notifications/x", Json::object()));
    EXPECT_NE(log_file().find("notify notifications/x: HTTP 400"), std::string::npos);
    // The last request is the notification, sent after the odd id was offered, so "good" here
    // shows that the odd id didn't replace it.
    EXPECT_EQ(requests().back().headers["mcp-session-id"], "good");
}

TEST_F(Http, UnreachableServer) {
    // Nothing is expected to listen on port 1, so the connection is refused quickly. No callback
    // is given.
    auto t = *mcp::client::connect_http("http://127.0.0.1:1/mcp", {}, manager::ServerLog{dir / "u.log"}, nullptr);
    auto r = t->request("initialize", Json::object(), 2s);
    ASSERT_FALSE(r);
    // Only the start is compared, because the reason after it comes from the network layer.
    EXPECT_TRUE(r.error().to_string().starts_with("Couldn't reach http://127.0.0.1:1/mcp: ")) << r.error().to_string();
    t->close();  // no session: no DELETE, nothing logged
}

// A request the server sends inside the event stream of a call is answered
// as over stdio (a ping with an empty result, anything else with "method not
// found"), each answer a POST of its own on the session, while the stream
// stays open: the server can then finish the call.
TEST_F(Http, RequestsInsideAnEventStreamAreAnswered) {
    // Shared with the server's threads, which may outlive this body.
    struct Answers {
        std::mutex m;
        std::condition_variable cv;
        std::vector<Json> list;
    };
    auto got = std::make_shared<Answers>();
    serve([got](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Mcp-Session-Id", "s-2");
        Json msg = Json::parse(req.body);
        // A message without a method is the client's answer to one of the server's own requests.
        if (!msg.contains("method")) {
            {
                std::lock_guard lock(got->m);
                got->list.push_back(msg);
            }
            // Notified after the lock is released, so the waiting stream can take it at once.
            got->cv.notify_all();
            res.status = 202;
            return;
        }
        const Json id = msg["id"];
        if (msg["method"] == "initialize") {
            res.set_content(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"protocolVersion", "2025-06-18"}}}}.dump(),
                            "application/json");
            return;
        }
        // Holds the shared answers and the id by value, since this runs after the handler has
        // returned.
        res.set_chunked_content_provider("text/event-stream", [got, id](size_t, httplib::DataSink& sink) {
            auto put = [&](const Json& j) {
                const std::string s = "data: " + j.dump() + "\n\n";
                sink.write(s.data(), s.size());
            };
            put({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}});
            put({{"jsonrpc", "2.0"}, {"id", "r"}, {"method", "roots/list"}});
            std::unique_lock lock(got->m);
            // The stream waits here until both answers have come in as separate POSTs. After 20
            // seconds it gives up and reports false, so a client that stays quiet during a call
            // fails the test instead of hanging it.
            const bool both = got->cv.wait_for(lock, 20s, [&] { return got->list.size() >= 2; });
            lock.unlock();
            put({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"answered", both}}}});
            sink.done();
            return true;
        });
    });
    auto t = connect();
    ASSERT_TRUE(t->request("initialize", Json::object(), 5s));
    // The limit is well above the server's 20 seconds, so missing answers show as {"answered":
    // false} and not as a timeout.
    auto r = t->request("tools/call", Json::object(), 60s);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, (Json{{"answered", true}}));
    std::vector<std::string> bodies;
    {
        std::lock_guard lock(got->m);
        for (const auto& a : got->list) bodies.push_back(a.dump());
    }
    // The two answers may arrive in either order; sorted, the one for "p" comes before the one for
    // "r".
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          R"({"jsonrpc":"2.0","id":"p","result":{}})",
                          R"({"jsonrpc":"2.0","id":"r","error":{"code":-32601,"message":"Method not found: roots/list"}})"}));
    for (auto& s : requests()) {
        // Skips the client's own calls, leaving only the answers, which must carry the session and
        // version headers too.
        if (s.body.find("\"method\"") != std::string::npos) continue;
        EXPECT_EQ(s.headers["mcp-session-id"], "s-2");
        EXPECT_EQ(s.headers["mcp-protocol-version"], "2025-06-18");
    }
}

}  // namespace
