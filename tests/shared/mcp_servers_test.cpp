/*
 * Pins down the rules for MCP server entries: which names are valid, how a URL yields its host,
 * which values are refused, and which servers count as enabled. Most tests run a small table
 * through one function and compare either the value or the exact message. Messages depend on the
 * UI language, so those checks run inside with_ui_language, where 1 gives English and 0 Chinese.
 * The last test covers the manager's hooks, which stay installed between calls and so have to be
 * cleared again.
 */
#include <gtest/gtest.h>

#include "shared/mcp_manager_hooks.hpp"
#include "shared/mcp_servers.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::shared::mcp;

TEST(McpServers, NameRule) {
    // The length limit counts characters, not bytes: 64 copies of this character take 192 bytes in
    // UTF-8 and still pass, while one more character fails.
    const std::string han64 = [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "服";
        return s;
    }();
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"github", true},        {"my server-1_v2.0", true}, {han64, true},   {han64 + "务", false},
        {std::string(64, 'a'), true}, {"", false},           {" lead", false}, {"trail ", false},
        {"a/b", false},          {"a:b", false},             {"a@b", false},  {"Ⅻ ²", true},  // Nl, No
        {"tab\there", false},
    };
    for (const auto& c : cases) EXPECT_EQ(servers::is_valid_name(c.name), c.valid) << c.name;
}

TEST(McpServers, CheckUrlGivesTheLowerCaseHost) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: an error
        const char* error_en;
    } cases[] = {
        {"https://API.Example.com/mcp", "api.example.com", nullptr},
        {"http://user:pw@Host:8080?x=1", "host", nullptr},
        {"https://a@b@c.example#frag", "c.example", nullptr},
        {"http://[::1]:3000/mcp", "[::1]", nullptr},
        {"http://[::1", "[::1]", nullptr},  // an unclosed bracket is closed
        {"http://[FE80::1]x:9/", "[fe80::1]", nullptr},
        {"https://ÄB.Example", "Äb.example", nullptr},  // ASCII letters only
        {"https://host", "host", nullptr},
        {"HTTPS://host", nullptr, "URL HTTPS://host must start with https:// or http://"},
        {"ftp://host", nullptr, "URL ftp://host must start with https:// or http://"},
        {"https:///path", nullptr, "URL https:///path has no host"},
        {"http://user@:80/", nullptr, "URL http://user@:80/ has no host"},
        {"https://", nullptr, "URL https:// has no host"},
    };
    for (const auto& c : cases) {
        auto r = config::with_ui_language(1, [&] { return servers::check_url(c.url); });
        if (c.host) {
            // ASSERT stops here on an error, because the next line dereferences the result.
            ASSERT_TRUE(r) << c.url;
            EXPECT_EQ(*r, c.host);
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error().to_string(), c.error_en);
        }
    }
    // The address stands in the message exactly as it was given.
    auto zh = config::with_ui_language(0, [] { return servers::check_url("x\"y"); });
    EXPECT_EQ(zh.error().to_string(), "地址 x\"y 要以 https:// 或 http:// 开头");
    zh = config::with_ui_language(0, [] { return servers::check_url("http://@"); });
    EXPECT_EQ(zh.error().to_string(), "地址 http://@ 没有主机名");
}

// The s suffix matters: it builds the string from the literal's full length, so a\0b keeps its NUL
// and the b after it. A plain const char* would end at the NUL and the value would pass.
TEST(McpServers, LineBreaksAndNulAreRefusedWithoutEchoingTheValue) {
    using std::string_literals::operator""s;
    EXPECT_TRUE(servers::check_header("X-Api-Key", "abc def"));
    for (const std::string& bad : {"a\r\nX-Evil: 1"s, "a\nb"s, "a\0b"s}) {
        auto h = config::with_ui_language(1, [&] { return servers::check_header("Authorization", bad); });
        ASSERT_FALSE(h);
        // The message names the header but leaves its value out, since that may be a credential.
        EXPECT_EQ(h.error().to_string(), "Header \"Authorization\" can't contain line breaks or NUL characters");
        EXPECT_FALSE(servers::check_env_value("TOKEN", bad));
    }
    EXPECT_FALSE(servers::check_header("X\r\nInjected", "v"));
    // The first header is fine and the second is not, so the check has to go through the whole
    // list.
    EXPECT_FALSE(servers::check_transport_values(config::HttpTransport{"https://h", {{"A", "ok"}, {"B", "x\ny"}}}));
    EXPECT_FALSE(servers::check_transport_values(config::StdioTransport{"cmd", {}, {{"V", "x\0y"s}}, {}}));
    EXPECT_TRUE(servers::check_transport_values(config::StdioTransport{"cmd", {}, {{"V", "plain"}}, {}}));
}

// A server needs its own switch on, and the mcp extension must not be switched off. With no
// extension entry the servers count as on, so a and c are listed before the entry exists.
TEST(McpServers, EnabledServersFollowTheSwitches) {
    config::Config c;
    c.mcp.servers = {{"a", true, false, config::HttpTransport{"https://a", {}}, {}, {}},
                     {"b", false, false, config::HttpTransport{"https://b", {}}, {}, {}},
                     {"c", true, true, config::StdioTransport{"c", {}, {}, {}}, {}, {}}};
    auto names = [](const std::vector<config::ServerConfig>& v) {
        std::vector<std::string> out;
        for (const auto& s : v) out.push_back(s.name);
        return out;
    };
    EXPECT_EQ(names(servers::enabled_servers(c)), (std::vector<std::string>{"a", "c"}));
    c.extensions["mcp"].enabled = true;
    EXPECT_EQ(names(servers::enabled_servers(c)).size(), 2u);
    c.extensions["mcp"].enabled = false;
    EXPECT_TRUE(servers::enabled_servers(c).empty());
}

TEST(McpManager, CallsTheInstalledHooks) {
    manager::stop_server("none installed");  // nothing runs, nothing to stop
    std::vector<std::string> calls;
    manager::set_hooks({[&](const std::string& n) { calls.push_back("stop " + n); },
                        [&](const std::string& n) { calls.push_back("forget " + n); }});
    manager::stop_server("a");
    manager::forget_server("b");
    // The hooks capture the local vector by reference. Clearing them keeps later calls from
    // writing to it after this test has ended, and the call for c goes unrecorded.
    manager::set_hooks({});
    manager::forget_server("c");
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "forget b"}));
}
