/*
 * Tests the developer tools from typed query to copied result. A query goes through the global
 * list or the tool scope, becomes tool outputs and then result items whose handlers copy to a
 * simulated pasteboard. The clock and the network interfaces come from an Env that the fixture
 * fills with fixed values. The public IP lookup is the part that uses the network, and it talks to
 * a small HTTP server on the loopback address.
 */
#include "providers/devtools/provider.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "history/history.hpp"
#include "platform/sim/sim.hpp"
#include "util/lang.hpp"

namespace dt = tovra::providers::devtools;
namespace tl = tovra::providers::devtools::tools;
namespace fs = std::filesystem;
using tovra::ResultItem;

namespace {

class DevToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        dir_ = fs::temp_directory_path() / ("tovra-devtools-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("TOVRA_DATA_DIR", dir_.c_str(), 1);
        setenv("TOVRA_PLATFORM", "sim", 1);
        unsetenv("TOVRA_DRY_RUN");
        unsetenv("TOVRA_PUBLIC_IP_URL");
        // The simulated pasteboard is shared by the whole process, so text copied by an earlier
        // test has to be cleared.
        tovra::platform::sim::pasteboard().reset();
        env_.unix_millis = [] { return int64_t{1700000000000}; };
        // A single made-up interface keeps the ip results independent of the machine: one
        // eth0-ipv4 item, whatever the host has.
        env_.interfaces = [] { return std::vector<tl::LocalAddress>{{"eth0", false, "192.168.1.5"}}; };
    }
    void TearDown() override {
        tovra::config::set_thread_ui_language(2);
        fs::remove_all(dir_);
    }
    static std::string ids(const std::vector<ResultItem>& items) {
        std::string s;
        // Drops the leading "devtools:", which is 9 characters, so devtools:uuid:v4 becomes
        // uuid:v4. substr throws if an id is shorter than that.
        for (const auto& i : items) s += (s.empty() ? "" : " ") + i.id.substr(9);
        return s;
    }
    // A new provider is built for every call here and in scoped(), so no query can depend on an
    // earlier one.
    std::vector<ResultItem> global(std::string_view q) { return dt::DevToolsProvider(env_).query(q); }
    std::vector<ResultItem> scoped(std::string_view q) { return dt::DevToolsProvider(env_).query_scope(q, ""); }

    fs::path dir_;
    tl::Env env_;
};

TEST_F(DevToolsTest, OutputItems) {
    // The lengths 120 and 121 lie on either side of the title limit, and "nope" is a tool name
    // without an icon of its own.
    std::vector<dt::ToolOutput> outs = {dt::ToolOutput("base", "a", "A", std::string(120, 'x')),
                                        dt::ToolOutput("base", "b", "B", std::string(121, 'y')),
                                        dt::ToolOutput("nope", "c", "C", "{\n  \"a\":  1\n}"),
                                        dt::ToolOutput("base", "d", "D", "two  spaces")};
    auto items = dt::output_items(outs, 1);
    ASSERT_EQ(items.size(), 4u);
    // Scores count down from the given base and stop at 0. With a base of 1 they are 1, 0, 0; an
    // unsigned value that went on falling would wrap to a huge score and move the item to the top.
    EXPECT_EQ(items[0].score, 1u);
    EXPECT_EQ(items[1].score, 0u);
    EXPECT_EQ(items[2].score, 0u);
    EXPECT_EQ(items[0].id, "devtools:base:a");
    EXPECT_EQ(items[0].title, std::string(120, 'x'));
    EXPECT_FALSE(items[0].detail);
    // The cut title keeps 120 characters and gains an ellipsis, while the detail page holds the
    // full text. The uncut item needs no detail.
    EXPECT_EQ(items[1].title, std::string(120, 'y') + "…");
    ASSERT_TRUE(items[1].detail);
    EXPECT_EQ(items[1].detail->blocks.at(0).text, std::string(121, 'y'));
    // Text with line breaks is folded into one line with single spaces for the title. Item d has
    // no line break, so its double space stays. Copying gives the original text, as checked below.
    EXPECT_EQ(items[2].title, "{ \"a\": 1 }");
    EXPECT_EQ(items[2].icon, tovra::Icon::symbol("wrench", tovra::Tint::Graphite));
    EXPECT_EQ(items[0].icon, tovra::Icon::symbol("binary", tovra::Tint::Graphite));
    EXPECT_EQ(items[3].title, "two  spaces");
    EXPECT_EQ(items[0].action_label, "Copy");
    EXPECT_EQ(items[0].section, "Dev Tools");

    ASSERT_TRUE(items[2].handler());
    EXPECT_EQ(tovra::platform::sim::pasteboard().content().text, "{\n  \"a\":  1\n}");

    auto err = dt::output_items({dt::ToolOutput::make_error("json", "bad")}, 1050);
    EXPECT_EQ(err[0].id, "devtools:json:error");
    EXPECT_EQ(err[0].action_label, "Can’t process");
    // There is nothing to copy from an error, so the window stays open and the handler hands the
    // message back as text.
    EXPECT_TRUE(err[0].handler.keep_open);
    auto outcome = err[0].handler();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, tovra::Outcome::Kind::Text);
    EXPECT_EQ(outcome->text, "bad");
}

TEST_F(DevToolsTest, DispatchAndGlobalSearch) {
    // Input recognised by its form alone stays silent when it does not parse, as with 0xzz and
    // {oops. Once a tool is named, as in "dec ff" or "json {oops", the failure is shown as an
    // error item.
    struct Case {
        const char* query;
        const char* ids;
    } cases[] = {
        {"uuid", "uuid:v4 uuid:v7"},
        {"HEX 255", "base:dec base:hex base:bin base:oct"},
        {"dec ff", "base:error"},
        {"0x1F", "base:dec base:hex base:bin base:oct"},
        {"0xzz", ""},
        {"{\"a\":1}", "json:pretty json:minify"},
        {"{oops", ""},
        {"json {oops", "json:error"},
        {"ip", "ip:eth0-ipv4 ip:public tool:lorem"},  // "ip" is part of the keyword "lorem ipsum"
        {"pwd 3", "password:error"},
        {"d", ""},
        {"dev tools", "scope"},
        {"md5 hello", "hash:md5 hash:sha1 hash:sha256 hash:sha512"},
        {"lorem", "lorem:latin lorem:chinese"},
        {"camel foo bar", "case:camel case:pascal case:snake case:kebab case:constant case:title case:upper case:lower"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(global(c.query)), c.ids) << c.query;
    }

    auto uuid = global("uuid");
    EXPECT_EQ(uuid[0].score, 1050u);
    EXPECT_EQ(uuid[1].score, 1049u);
    auto dec = global("dec ff");
    EXPECT_EQ(dec[0].title, "Not an integer: ff");
    auto ip = global("ip");
    EXPECT_EQ(ip[1].score, 1049u);
    EXPECT_EQ(ip[1].title, "Public IP");
    EXPECT_EQ(ip[1].subtitle, "Press Return to look it up (https://api.ipify.org)");
    EXPECT_EQ(global("dev tools").back().score, 1000u);

    // "md5" alone is not dispatched; in the global list it offers the hash entry.
    auto md5 = global("md5");
    ASSERT_EQ(ids(md5), "tool:hash");
    EXPECT_EQ(md5[0].score, 1000u);
    EXPECT_EQ(md5[0].action_label, "Use");
    EXPECT_TRUE(md5[0].handler.keep_open);
    // The entry does not compute anything; it moves the user into the scope with "hash " already
    // typed, the trailing space leaving room for the text to hash.
    auto enter = md5[0].handler();
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->kind, tovra::Outcome::Kind::EnterScopeWith);
    EXPECT_EQ(enter->scope, "devtools");
    EXPECT_EQ(enter->text, "hash ");

    // The eyJ form is read as a token.
    std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9.c2ln";
    EXPECT_EQ(ids(global(token)), "jwt:payload jwt:header jwt:exp");
}

TEST_F(DevToolsTest, Scope) {
    dt::DevToolsProvider p(env_);
    auto s = p.scope();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "devtools");
    // The trailing space belongs to each keyword.
    EXPECT_EQ(s->keywords, (std::vector<std::string>{"dev ", "开发 ", "开发工具 "}));
    EXPECT_EQ(s->tint, tovra::Tint::Graphite);

    auto empty = scoped("  ");
    // An empty scope query, blanks included, lists the tools, scored from 1000 down to 990 in list
    // order.
    ASSERT_EQ(empty.size(), 11u);
    EXPECT_EQ(empty.front().title, "Generate UUID");
    EXPECT_EQ(empty.front().score, 1000u);
    EXPECT_EQ(empty.back().title, "IP Address");
    EXPECT_EQ(empty.back().score, 990u);

    // Inside the scope "md5" is read in two ways: as the name of a tool, which comes first at
    // 1000, and as plain text to convert, whose results start at 600.
    auto md5 = scoped("md5");
    ASSERT_FALSE(md5.empty());
    EXPECT_EQ(md5[0].id, "devtools:tool:hash");
    EXPECT_EQ(md5[0].score, 1000u);
    EXPECT_EQ(ids(std::vector<ResultItem>(md5.begin() + 1, md5.end())),
              "base64:encode url:encode hash:md5 hash:sha1 hash:sha256 case:camel case:pascal case:snake case:kebab "
              "case:constant case:title case:upper case:lower");
    EXPECT_EQ(md5[1].score, 600u);

    // Plain text is offered three hashes; sha512 appears when a hash is asked for by name, as in
    // "md5 hello" above. For "?" the case conversions drop out, as there is no word to convert.
    EXPECT_EQ(ids(scoped("x")), "base64:encode url:encode hash:md5 hash:sha1 hash:sha256 case:camel case:pascal "
                                "case:snake case:kebab case:constant case:title case:upper case:lower");
    EXPECT_EQ(ids(scoped("?")), "base64:encode url:encode hash:md5 hash:sha1 hash:sha256");
    EXPECT_EQ(ids(scoped("uuid")), "uuid:v4 uuid:v7");
}

TEST_F(DevToolsTest, SecretsStayOutOfHistory) {
    auto pwd = global("pwd");
    ASSERT_EQ(ids(pwd), "password:symbols password:alnum");
    // The password is generated, so its text cannot be predicted; the length is checked here, and
    // below the copied text is compared with the title. They agree because the handler copies the
    // value that was shown and does not make a new one.
    EXPECT_EQ(pwd[0].title.size(), 20u);
    ASSERT_TRUE(pwd[0].detail);  // the rows give a detail page
    EXPECT_EQ(pwd[0].detail->rows.at(0).first, "Length");
    for (const auto& i : pwd) EXPECT_TRUE(i.no_history);
    ASSERT_TRUE(pwd[0].handler());
    auto copied = tovra::platform::sim::pasteboard().content();
    EXPECT_EQ(copied.text, pwd[0].title);
    // The mark goes to the pasteboard along with the text, so the concealment does not end at the
    // history.
    EXPECT_EQ(copied.mark, tovra::platform::CopyMark::Concealed);

    tovra::history::Store store([this]() -> tovra::Result<fs::path> { return dir_; });
    store.record(pwd[0], "pwd", std::nullopt);
    auto jwt = global("eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9.c2ln");
    store.record(jwt[0], "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9.c2ln", std::nullopt);
    // Neither the password nor the token may leave an entry, although record() was called for
    // both.
    EXPECT_TRUE(store.entries().empty());
    // An ordinary item is recorded, which shows that the list above was empty because of the items
    // and not because the store fails to write.
    store.record(global("uuid")[0], "uuid", std::nullopt);
    EXPECT_EQ(store.entries().size(), 1u);
}

// A real HTTP server on the loopback address that answers with whatever body holds. The handler
// runs on a server thread and reads body without a lock, so a test may change it only between
// requests; hits is atomic because both sides use it.
class IpServer {
public:
    IpServer() {
        server_.Get("/ip", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(body, "text/plain");
        });
        // The system picks a free port before the thread starts, so url() is complete when the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The wait that follows makes sure the server is running before a test sends a request or
        // the destructor calls stop().
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~IpServer() {
        // stop() must come before join(), as the thread ends only when the listening loop does.
        // Without the join, destroying a running std::thread would end the process.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ip"; }
    std::string body;
    std::atomic<int> hits{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(DevToolsTest, PublicIpLookup) {
    IpServer server;
    setenv("TOVRA_PUBLIC_IP_URL", server.url().c_str(), 1);
    EXPECT_EQ(tl::public_ip_service(), server.url());

    // The answer is trimmed and rewritten in the canonical IPv6 form: lower case, with the run of
    // zero groups as "::". Both the page and the copied text use that form.
    server.body = "\n2001:DB8:0:0::1\r\n";
    auto ok = tl::public_ip_lookup(server.url());
    ASSERT_TRUE(ok) << ok.error().to_string();
    ASSERT_EQ(ok->kind, tovra::Outcome::Kind::Detail);
    EXPECT_EQ(ok->detail->heading, "Public IP");
    EXPECT_EQ(ok->detail->blocks.at(0).text, "2001:db8::1");
    EXPECT_TRUE(ok->detail->blocks.at(0).large);
    EXPECT_EQ(ok->detail->blocks.at(1).text, server.url());
    ASSERT_EQ(ok->detail->actions.size(), 1u);
    ASSERT_TRUE(ok->detail->actions[0].handler());
    EXPECT_EQ(tovra::platform::sim::pasteboard().content().text, "2001:db8::1");

    server.body = "<html><body>" + std::string(200, 'x') + "</body></html>";
    auto html = tl::public_ip_lookup(server.url());
    ASSERT_FALSE(html);
    // The error quotes the first 80 characters of the reply: 12 of markup plus 68 of the 200 x's.
    EXPECT_EQ(html.error().message(), server.url() + " didn’t return an IP address: <html><body>" + std::string(68, 'x'));

    auto down = tl::public_ip_lookup("http://127.0.0.1:1/ip");
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message(), "Couldn't look up the public IP (http://127.0.0.1:1/ip)");
    // message() is the outer text alone; the cause of the failed connection is kept further down
    // the chain.
    EXPECT_GT(down.error().chain().size(), 1u);

    // Dry run: the local test server is still asked; an outside host is not.
    setenv("TOVRA_DRY_RUN", "1", 1);
    server.body = "203.0.113.7";
    int before = server.hits;
    auto local = tl::public_ip_lookup(server.url());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->detail->blocks.at(0).text, "203.0.113.7");
    // The counter proves that the request was really sent despite dry run.
    EXPECT_EQ(server.hits, before + 1);
    unsetenv("TOVRA_PUBLIC_IP_URL");
    auto outside = tl::public_ip_lookup("https://api.ipify.org");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->kind, tovra::Outcome::Kind::Text);
    EXPECT_EQ(outside->text, "[dry-run] fetch https://api.ipify.org");
}

// The configuration is loaded once per process; CTest runs every test in a
// process of its own, so this one sees the file written here.
TEST_F(DevToolsTest, PublicIpServiceFallbacks) {
    // The file lies in the data folder from SetUp and has to exist before anything loads the
    // configuration.
    std::ofstream(dir_ / "config.json") << R"({"devtools": {"public_ip_url": "http://127.0.0.1:9/configured"}})";
    // A value of blanks counts as unset, so the configured address is used. It is only compared as
    // text; nothing connects to it.
    setenv("TOVRA_PUBLIC_IP_URL", "   ", 1);
    EXPECT_EQ(tl::public_ip_service(), "http://127.0.0.1:9/configured");
}

}  // namespace
