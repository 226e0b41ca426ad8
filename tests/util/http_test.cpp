/*
 * Runs the HTTP client against a real server on the loopback interface and checks bodies, headers,
 * status handling, size limits, redirects and timeouts. The fixture starts the server on a free
 * port before each test and stops it afterwards, with its address given by a helper. A request
 * passes through its target check, its redirects and its limits, and a failure comes back as an
 * error whose outer message names the request and whose root cause gives the reason. The tests
 * without the fixture cover what needs no server: refused addresses, target parsing and loopback
 * detection.
 */
#include "util/http.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "util/lang.hpp"

namespace http = tovra::util::http;

namespace {

// A real HTTP server on 127.0.0.1 with a few routes.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(64 * 1024, 'x'), "text/plain");
        });
        server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
        // The target lies in a block reserved for documentation, so no real host is meant to
        // answer if the hop were sent by mistake.
        server_.Get("/away", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://192.0.2.1/ok");
        });
        // Answers after at most 100 * 50 ms = 5 seconds, or within about 50 ms once stop_ is set.
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.set_content("late", "text/plain");
        });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Test") + ":" + req.body, "text/plain");
        });
        // Binding apart from listening makes the port known before the thread starts, and avoids
        // clashes between test runs in parallel. SetUp then waits for the server to run, so a
        // test's first request finds it ready.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // Set before the server is stopped, so a handler still stalling ends early and the join
        // does not wait out its 5 seconds.
        stop_ = true;
        server_.stop();
        thread_.join();
        tovra::config::set_thread_ui_language(2);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because the server's handler threads read it while the test thread writes it.
    std::atomic<bool> stop_{false};
};

}  // namespace

TEST_F(HttpTest, GetsBodyAndFailsOnStatus) {
    auto ok = http::get(url("/ok"));
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "hello");
    EXPECT_EQ(ok->content_type, "text/plain");

    auto missing = http::get(url("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Request to " + url("/missing") + " failed: the server answered with status 404");

    // With fail_on_status off, an error status is an ordinary response, and its body can be read.
    http::Request lenient;
    lenient.url = url("/missing");
    lenient.fail_on_status = false;
    auto r = http::send(lenient);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "nope");
}

TEST_F(HttpTest, PostsBodyAndHeaders) {
    http::Request req;
    req.method = "POST";
    req.url = url("/echo");
    req.headers = {{"X-Test", "yes"}};
    req.body = "payload";
    auto r = http::send(req);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->body, "yes:payload");
}

TEST_F(HttpTest, CapsTheBody) {
    http::Request req;
    req.url = url("/big");
    req.max_body = 1000;
    auto r = http::send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root_cause(), "the response is larger than 1000 bytes");
    // The body is exactly this long, so the limit is inclusive: only a longer body fails.
    req.max_body = 64 * 1024;
    EXPECT_TRUE(http::send(req));
}

TEST_F(HttpTest, RedirectsOnlyWhenAskedAndChecksEveryHop) {
    // By default a redirect is a failed request.
    auto r = http::get(url("/hop"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root_cause(), "the server answered with status 302");

    std::vector<std::string> hosts;
    http::Request req;
    req.url = url("/hop");
    req.max_redirects = 3;
    // Called for the first address as well as for each redirect, which is why the list below holds
    // the same host twice. An error returned here ends the request and becomes its root cause.
    req.check_target = [&](const http::Target& t) -> tovra::Status {
        hosts.push_back(t.host + ":" + std::to_string(t.port));
        if (!http::is_loopback_host(t.host)) return tovra::fail("outside host " + t.host);
        return {};
    };
    auto followed = http::send(req);
    ASSERT_TRUE(followed) << followed.error().to_string();
    EXPECT_EQ(followed->body, "hello");
    // The response carries the address that finally answered, not the one asked for.
    EXPECT_EQ(followed->url, url("/ok"));
    std::string here = "127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(hosts, (std::vector<std::string>{here, here}));

    // A hop to an outside host is stopped before it is sent.
    hosts.clear();
    // The request is reused with its check, which still writes to the same list. Port 80 is filled
    // in from the scheme.
    req.url = url("/away");
    auto away = http::send(req);
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().root_cause(), "outside host 192.0.2.1");
    EXPECT_EQ(hosts.back(), "192.0.2.1:80");
}

TEST_F(HttpTest, TotalTimeoutBoundsAStalledServer) {
    http::Request req;
    req.url = url("/stall");
    req.total_timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    auto r = http::send(req);
    ASSERT_FALSE(r);
    // The bound is below the 5 seconds the route stalls, so passing shows that the client gave up
    // by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // Leaves out the first letter so that both "Timed out" and "timed out" match.
    EXPECT_NE(r.error().root_cause().find("imed out"), std::string_view::npos) << r.error().to_string();
}

TEST(Http, RefusesOtherSchemesAndBadAddresses) {
    // There is no fixture here to set the language, so it is set around the lambda alone. A failed
    // ASSERT inside leaves only the lambda.
    tovra::config::with_ui_language(1, [] {
        for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://localhost/", "not a url", ""}) {
            auto r = http::get(bad);
            ASSERT_FALSE(r) << bad;
            EXPECT_TRUE(r.error().message().starts_with("Invalid address")) << r.error().to_string();
        }
        // Nothing listens on the port: the connection error names the address.
        auto refused = http::get("http://127.0.0.1:1/x");
        ASSERT_FALSE(refused);
        // The outer message names only the request; the reason for the refusal is kept in the
        // cause.
        EXPECT_EQ(refused.error().message(), "Request to http://127.0.0.1:1/x failed");
    });
}

TEST(Http, ParsesTargetsAndLoopback) {
    auto t = http::parse_target("https://Example.ORG/a?b");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->scheme, "https");
    EXPECT_EQ(t->port, 443);
    auto v6 = http::parse_target("http://[::1]:8080/");
    ASSERT_TRUE(v6);
    // The brackets belong to the URL syntax and are stripped, so the host can go straight to the
    // loopback check.
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 8080);
    // A user-info part does not fool the host check: the host is what libcurl connects to.
    auto tricky = http::parse_target("http://127.0.0.1@evil.example/");
    ASSERT_TRUE(tricky);
    EXPECT_EQ(tricky->host, "evil.example");

    // The whole 127 block counts, as does its IPv4-mapped IPv6 form, and names are matched without
    // regard to case.
    for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.9.8.7", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(http::is_loopback_host(h)) << h;
    // Near misses: names that merely contain "localhost", the short form "127.1" and the
    // unspecified address are all refused.
    for (const char* h : {"example.org", "localhost.example.org", "a.localhost", "127.1", "128.0.0.1", "10.0.0.1", "::2", "0.0.0.0", ""})
        EXPECT_FALSE(http::is_loopback_host(h)) << h;
}
