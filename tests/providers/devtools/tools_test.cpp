/*
 * Calls the devtools functions directly and checks the rows they return, their order and their
 * texts. Randomness, the clock and the network interfaces reach the tools through function fields
 * of tl::Env, which a test replaces when it needs fixed results or a failure. `keys` flattens a
 * result list into one string, so a single comparison pins both which rows exist and how they are
 * sorted. The expected texts are English, so the fixture sets the thread's UI language around each
 * test.
 */
#include "providers/devtools/tools.hpp"

#include <cstdlib>
#include <deque>

#include <gtest/gtest.h>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace dt = tovra::providers::devtools;
namespace tl = tovra::providers::devtools::tools;

namespace {

// The UI language is thread state that outlives a test. TearDown sets it again, so a test that
// switches language midway, as JsonLayout does, leaves nothing behind for the next one.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override { tovra::config::set_thread_ui_language(1); }
    void TearDown() override { tovra::config::set_thread_ui_language(2); }
};

// Joins the keys with single spaces in output order; an empty list gives "". A failed tool shows
// up as "error", so the same comparison covers failures.
std::string keys(const std::vector<dt::ToolOutput>& out) {
    std::string s;
    for (const auto& o : out) s += (s.empty() ? "" : " ") + o.key;
    return s;
}

// True as soon as one character of `s` belongs to `chars`; it doesn't say that the others do.
bool has_class(const std::string& s, std::string_view chars) { return s.find_first_of(chars) != std::string::npos; }
constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz", UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                           DIGITS = "0123456789", SYMBOLS = "!@#$%^&*-_=+?";

TEST_F(ToolsTest, Passwords) {
    tl::Env env;
    auto out = tl::password_outputs("", env);
    ASSERT_EQ(keys(out), "symbols alnum");
    EXPECT_EQ(out[0].value.size(), 20u);
    EXPECT_TRUE(has_class(out[0].value, LOWER) && has_class(out[0].value, UPPER) && has_class(out[0].value, DIGITS) &&
                has_class(out[0].value, SYMBOLS));
    EXPECT_FALSE(has_class(out[1].value, SYMBOLS));
    // The alphabet has 26 + 26 + 10 + 13 = 75 characters, and 20 × log2(75) is about 124.6, shown
    // as 125. Without the 13 symbols it is 20 × log2(62), about 119.1.
    EXPECT_EQ(out[0].subtitle, "20 chars · with symbols · ~125 bits");
    EXPECT_EQ(out[1].subtitle, "20 chars · letters and digits · ~119 bits");
    EXPECT_EQ(out[0].rows, (std::vector<std::pair<std::string, std::string>>{{"Length", "20"}, {"Entropy", "~125 bits"}}));
    EXPECT_TRUE(out[0].secret);

    // Four characters is the shortest length allowed and there are four classes, so each class
    // must occur exactly once.
    auto four = tl::password_outputs("4", env);
    for (std::string_view cls : {LOWER, UPPER, DIGITS, SYMBOLS})
        EXPECT_EQ(std::count_if(four[0].value.begin(), four[0].value.end(),
                                [&](char c) { return cls.find(c) != std::string_view::npos; }),
                  1);

    // Length 0 marks the cases that expect the range error. A number out of range is an error, but
    // a word that isn't an unsigned number, such as "-8" or "abc", leaves the default of 20. The
    // overflowing number is passed over and the 6 after it counts.
    struct Case {
        const char* args;
        const char* keys;
        size_t length;
    } cases[] = {{"3", "error", 0},        {"257", "error", 0},         {"0", "error", 0},
                 {"+8", "symbols alnum", 8}, {"-8", "symbols alnum", 20}, {"abc", "symbols alnum", 20},
                 {"nosym 12", "alnum", 12}, {"12 NOSYM", "alnum", 12},   {"99999999999999999999 6", "symbols alnum", 6}};
    for (const auto& c : cases) {
        auto o = tl::password_outputs(c.args, env);
        EXPECT_EQ(keys(o), c.keys) << c.args;
        if (c.length) {
            // The letters-and-digits row is last with or without "nosym", so back() fits both key
            // lists.
            EXPECT_EQ(o.back().value.size(), c.length) << c.args;
        } else {
            EXPECT_EQ(o[0].value, "Password length must be 4–256");
        }
    }
}

TEST_F(ToolsTest, PasswordDrawsRejectAndRedraw) {
    // Scripted draws: 0xFFFFFFFF is above the limit and drawn again; the
    // first password of four letters "aaaa" lacks classes and is made again.
    std::deque<uint32_t> draws = {0xFFFFFFFF, 0, 0, 0, 0, 0, 26, 52, 62};
    tl::Env env;
    // Captures the queue by reference, so refilling `draws` further down also feeds this source.
    // It refuses requests other than four bytes, which pins the size of one draw.
    env.random = [&](std::span<uint8_t> out) -> tovra::Status {
        if (out.size() != 4 || draws.empty()) return tovra::fail("no more draws");
        uint32_t r = draws.front();
        draws.pop_front();
        // Lowest byte first: 62 is handed over as 3E 00 00 00.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(r >> (8 * i));
        return {};
    };
    auto out = tl::password_outputs("4", env);
    // The symbols password comes out as "aA0!"; the letters-and-digits one
    // then finds no more draws: the tool reports the failure instead of a value.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].error);
    EXPECT_EQ(out[0].value, "The system’s random source failed");
    // Eight draws are just enough for two passwords of four. Values index the alphabet in the
    // order lowercase, uppercase, digits, symbols: 0 is "a", 26 is "A", 52 is "0" and 62 is "!".
    // The second password has no symbols, so its last draw is 1, "b".
    draws = {0, 26, 52, 62, 0, 26, 52, 1};
    out = tl::password_outputs("4", env);
    ASSERT_EQ(keys(out), "symbols alnum");
    EXPECT_EQ(out[0].value, "aA0!");
    EXPECT_EQ(out[1].value, "aA0b");
}

TEST_F(ToolsTest, Uuids) {
    tl::Env env;
    // A version 7 UUID starts with the time in milliseconds as 48 bits. This value fills those
    // twelve hex digits with 0123456789ab, which the prefix check below reads back.
    env.unix_millis = [] { return int64_t{0x0123456789AB}; };
    auto out = tl::uuid_outputs("", env);
    ASSERT_EQ(keys(out), "v4 v7");
    for (const auto& o : out) {
        EXPECT_EQ(o.value.size(), 36u);
        EXPECT_EQ(o.value, tovra::util::to_lower(o.value));
        // Position 19 opens the fourth group and holds the variant, whose top bits are 10, so only
        // 8, 9, a and b can appear there.
        EXPECT_TRUE(std::string("89ab").find(o.value[19]) != std::string::npos) << o.value;
    }
    EXPECT_EQ(out[0].value[14], '4');
    EXPECT_EQ(out[1].value[14], '7');
    EXPECT_EQ(out[1].value.substr(0, 13), "01234567-89ab");
    auto up = tl::uuid_outputs("UPPER nodash", env);
    for (const auto& o : up) {
        EXPECT_EQ(o.value.size(), 32u);
        EXPECT_EQ(o.value.find_first_of("abcdef-"), std::string::npos);
    }
    // Two dashes come before the version digit, so without them it moves from position 14 to 12.
    EXPECT_EQ(up[0].value[12], '4');
    EXPECT_EQ(up[1].value[12], '7');

    env.random = [](std::span<uint8_t>) -> tovra::Status { return tovra::fail("getrandom failed"); };
    auto failed = tl::uuid_outputs("", env);
    // One error row stands for both UUIDs, although v7 takes part of its value from the clock.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].error);
}

TEST_F(ToolsTest, HashesBase64AndUrl) {
    auto h = tl::hash_outputs("md5", "hello");
    EXPECT_EQ(keys(h), "md5 sha1 sha256 sha512");
    EXPECT_EQ(h[0].value, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(h[0].subtitle, "MD5");
    EXPECT_EQ(h[2].value, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // The algorithm named by the first argument moves to the front and the others keep their
    // order; the general word "hash" leaves the default order.
    EXPECT_EQ(keys(tl::hash_outputs("sha512", "hello")), "sha512 md5 sha1 sha256");
    EXPECT_EQ(keys(tl::hash_outputs("hash", "hello")), "md5 sha1 sha256 sha512");

    // Decoding is offered only when the result is usable text. Missing padding and the URL-safe
    // alphabet are accepted, while a trailing newline is not. In "aGVsbG9=" the last digit, 9, has
    // the value 61, binary 111101, and its two low bits belong to no byte; "8" is 111100 and
    // passes. A tab may appear in the decoded text, other control characters tested here may not.
    struct B64 {
        const char* text;
        const char* decoded;  // nullptr: only encoded
    } b64[] = {
        {"aGVsbG8=", "hello"},      {"aGVsbG8", "hello"},   {"aGVsbG8=\n", nullptr}, {"two words", nullptr},
        {"aGVsbG9=", nullptr},      // non-zero trailing bits
        {"//79", nullptr},          // bytes that are not UTF-8
        {"AA==", nullptr},          // a NUL
        {"Gw==", nullptr},          // an escape
        {"5Lit5paH", "中文"},         {"PDw_Pz4-", "<<?" "?>>"},  {"CQ==", "\t"},
    };
    for (const auto& c : b64) {
        auto o = tl::base64_outputs(c.text);
        if (c.decoded) {
            ASSERT_EQ(keys(o), "decode encode") << c.text;
            EXPECT_EQ(o[0].value, c.decoded);
        } else {
            EXPECT_EQ(keys(o), "encode") << c.text;
        }
    }
    EXPECT_EQ(tl::base64_outputs("hello")[0].value, "aGVsbG8=");

    // Encoding works on the text as typed, so "%20" becomes "%2520". A decode row needs at least
    // one escape, all escapes complete, and a UTF-8 result. "+" stays a plus sign, and "%+1" makes
    // sure a sign isn't taken for a hex digit.
    struct Url {
        const char* text;
        const char* encoded;
        const char* decoded;
    } urls[] = {
        {"a b&c", "a%20b%26c", nullptr},
        {"a%20b", "a%2520b", "a b"},
        {"100%", "100%25", nullptr},
        {"%zz", "%25zz", nullptr},
        {"%E4%B8%AD", "%25E4%25B8%25AD", "中"},
        {"%E4", "%25E4", nullptr},
        {"a+b%21", "a%2Bb%2521", "a+b!"},
        {"%+1", "%25%2B1", nullptr},
        {"中", "%E4%B8%AD", nullptr},
    };
    for (const auto& c : urls) {
        auto o = tl::url_outputs(c.text);
        EXPECT_EQ(o.back().value, c.encoded) << c.text;
        if (c.decoded) {
            ASSERT_EQ(keys(o), "decode encode") << c.text;
            EXPECT_EQ(o[0].value, c.decoded);
        } else {
            EXPECT_EQ(keys(o), "encode") << c.text;
        }
    }
}

TEST_F(ToolsTest, JsonLayout) {
    // Numbers are copied as written, so 1.50 keeps its zero. The brace and the escaped quote
    // inside the string must not change the nesting, and "[ ]" closes up to "[]".
    auto out = tl::json_outputs(R"({"b": [1.50, {}, [ ]], "a":"x,{\"}"})");
    ASSERT_EQ(keys(out), "pretty minify");
    EXPECT_EQ(out[0].value, "{\n  \"b\": [\n    1.50,\n    {},\n    []\n  ],\n  \"a\": \"x,{\\\"}\"\n}");
    EXPECT_EQ(out[1].value, R"({"b":[1.50,{},[]],"a":"x,{\"}"})");
    // 31 is the length of the minified form; the input with its five spaces has 36 characters.
    EXPECT_EQ(out[0].rows[0], (std::pair<std::string, std::string>{"Characters", "31"}));
    EXPECT_EQ(tl::reformat_json(out[0].value, false).value(), out[1].value);

    EXPECT_FALSE(tl::json_error("[1, 2]"));
    auto trailing = tl::json_error("{} x");
    ASSERT_TRUE(trailing);
    EXPECT_TRUE(trailing->starts_with("Invalid JSON: line 1, column ")) << *trailing;
    // The nesting limit is 128: one level more is an error even though the brackets match.
    std::string deep(129, '['), closing(129, ']');
    EXPECT_TRUE(tl::json_error(deep + closing));
    EXPECT_FALSE(tl::json_error(std::string(128, '[') + std::string(128, ']')));
    auto bad = tl::json_outputs("{oops");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(bad[0].error);
    tovra::config::set_thread_ui_language(0);
    EXPECT_TRUE(tl::json_error("[1,]")->starts_with("JSON 无效：第 1 行第 "));
}

TEST_F(ToolsTest, CaseStyles) {
    // The index relies on the default order of styles; at() throws if the list is too short.
    auto words = [](const char* text) { return tl::case_outputs("", text).at(2).value; };  // snake_case
    EXPECT_EQ(words("helloWorld"), "hello_world");
    // A run of capitals ends before the one that starts a lowercase word. A capital after a digit
    // starts a word too, but a lowercase letter after a digit doesn't, as "abc123def" shows.
    EXPECT_EQ(words("XMLParser"), "xml_parser");
    EXPECT_EQ(words("v2Api"), "v2_api");
    EXPECT_EQ(words("abc123def"), "abc123def");
    EXPECT_EQ(words("snake_case-text"), "snake_case_text");
    auto camel = tl::case_outputs("camel", "foo bar");
    std::vector<std::string> values;
    for (const auto& o : camel) values.push_back(o.value);
    EXPECT_EQ(values, (std::vector<std::string>{"fooBar", "FooBar", "foo_bar", "foo-bar", "FOO_BAR", "Foo Bar",
                                                "FOO BAR", "foo bar"}));
    EXPECT_EQ(tl::case_outputs("case", "foo bar")[0].key, "camel");
    EXPECT_EQ(tl::case_outputs("kebab", "foo bar")[0].value, "foo-bar");
    // Uppercase works on the text itself, not on its words, so the dash stays.
    EXPECT_EQ(tl::case_outputs("", "foo-bar")[6].value, "FOO-BAR");
    EXPECT_TRUE(tl::case_outputs("case", "---").empty());
    EXPECT_EQ(tl::capitalize("ßtraße"), "SStraße");
}

TEST_F(ToolsTest, Integers) {
    using U = unsigned __int128;
    // `hex` lets bare hex digits through, yet "255" is still read as decimal and not as 0x255,
    // which is 597. The values fit 64 bits; the edge of the 128-bit range is checked separately
    // below.
    struct Case {
        const char* text;
        bool hex;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"255", true, true, 255},  {"ff", true, true, 255},   {"ff", false, false, 0},  {"0b1010", false, true, 10},
        {"0B1010", false, true, 10}, {"1_000", false, true, 1000}, {"0x", false, false, 0}, {"-5", false, false, 0},
        {"+7", false, true, 7},    {"+", false, false, 0},    {"1010", false, true, 1010}, {"0o17", false, true, 15},
    };
    for (const auto& c : cases) {
        auto v = tl::parse_integer(c.text, c.hex);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (v) {
            EXPECT_EQ(*v, U(c.value)) << c.text;
        }
    }
    EXPECT_FALSE(tl::parse_integer("340282366920938463463374607431768211456", false));  // 2^128
    auto max = tl::parse_integer("340282366920938463463374607431768211455", false);
    ASSERT_TRUE(max);
    // 2^128 - 1 is 128 one bits, or 32 hex digits of four bits each.
    EXPECT_EQ(tl::base_outputs(*max)[1].value, "0x" + std::string(32, 'f'));
    auto b = tl::base_outputs(255);
    EXPECT_EQ(keys(b), "dec hex bin oct");
    EXPECT_EQ(b[0].value + " " + b[1].value + " " + b[2].value + " " + b[3].value, "255 0xff 0b11111111 0o377");
    EXPECT_EQ(tl::base_outputs(0)[2].value, "0b0");
}

// Builds a JWT part with the tool's own encoder. The encode row is last whether or not a decode
// row comes before it; then the alphabet is switched to the URL-safe one and the padding dropped.
std::string b64url(std::string_view s) {
    std::string enc = tl::base64_outputs(s).back().value;
    for (char& c : enc) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!enc.empty() && enc.back() == '=') enc.pop_back();
    return enc;
}

TEST_F(ToolsTest, JwtAndClaims) {
    tl::Env env;
    env.unix_millis = [] { return int64_t{1700000000000}; };
    std::string header = b64url(R"({"alg":"HS256","typ":"JWT"})");
    auto out = tl::jwt_outputs(header + "." + b64url(R"({"sub":"1","exp":1})") + ".sig", env);
    ASSERT_EQ(keys(out), "payload header exp");
    EXPECT_EQ(out[0].value, "{\n  \"sub\": \"1\",\n  \"exp\": 1\n}");
    EXPECT_EQ(out[2].value, "1970-01-01 00:00:01 UTC");
    EXPECT_EQ(out[2].subtitle, "exp · expired");
    for (const auto& o : out) EXPECT_TRUE(o.no_history);

    // Claims that aren't whole numbers, here 1.5 and a quoted number, give no row, while a
    // negative time is valid. `exp` equals the fixed clock to the second, and that still counts as
    // not expired.
    auto claims = tl::jwt_outputs(
        header + "." + b64url(R"({"exp":1700000000,"iat":1.5,"nbf":"1700000000","auth_time":-1})") + ".x", env);
    ASSERT_EQ(keys(claims), "payload header exp auth_time");
    EXPECT_EQ(claims[2].subtitle, "exp · not expired");
    EXPECT_EQ(claims[3].value, "1969-12-31 23:59:59 UTC");
    EXPECT_EQ(keys(tl::jwt_outputs(header + "." + b64url("[1]") + ".x", env)), "payload header");
    // This many seconds lies about three million years ahead; the claim's row is left out and the
    // token is still shown.
    EXPECT_EQ(keys(tl::jwt_outputs(header + "." + b64url(R"({"exp":99999999999999})") + ".x", env)),
              "payload header");

    EXPECT_EQ(tl::jwt_outputs("abc", env)[0].value, "A JWT has three dot-separated parts");
    // "e30" is the encoding of {}, so only the header can be the cause of this error.
    EXPECT_EQ(tl::jwt_outputs("!!.e30.x", env)[0].value, "header isn’t Base64URL text");
    auto not_json = tl::jwt_outputs(header + "." + b64url("nope") + ".x", env);
    ASSERT_EQ(not_json.size(), 1u);
    EXPECT_TRUE(not_json[0].value.starts_with("Invalid JSON")) << not_json[0].value;
}

TEST_F(ToolsTest, Lorem) {
    auto out = tl::lorem_outputs("lorem", "");
    ASSERT_EQ(keys(out), "latin chinese");
    EXPECT_TRUE(out[0].value.starts_with("Lorem ipsum dolor sit amet"));
    // 50 words by default, hence 49 spaces. Counts are held between 1 and 2000, as the requests
    // for 0 and 5000 below show.
    EXPECT_EQ(std::count(out[0].value.begin(), out[0].value.end(), ' '), 49);
    EXPECT_EQ(out[0].value.back(), '.');
    EXPECT_EQ(tl::lorem_outputs("lorem", "1")[0].value, "Lorem.");
    EXPECT_EQ(tl::lorem_outputs("lorem", "0")[0].value, "Lorem.");
    // The source text starts over after "laborum"; the repeat is lowercase and no full stop comes
    // between.
    EXPECT_NE(tl::lorem_outputs("lorem", "100")[0].value.find("laborum lorem ipsum"), std::string::npos);
    auto big = tl::lorem_outputs("lorem", "5000")[0].value;
    EXPECT_EQ(std::count(big.begin(), big.end(), ' '), 1999);

    auto zh = tl::lorem_outputs("假文", "");
    ASSERT_EQ(keys(zh), "chinese latin");
    EXPECT_EQ(tovra::util::char_count(zh[0].value), 104u);
    auto ten = tl::lorem_outputs("假文", "10");
    // Ten characters were asked for and twenty come back, because the Chinese text ends with a
    // whole sentence.
    EXPECT_EQ(ten[0].value, "清晨的街道还很安静，路灯一盏接一盏熄灭。");
}

TEST_F(ToolsTest, LocalAddresses) {
    tl::Env env;
    env.interfaces = [] {
        // Listed with IPv6 before IPv4 and utun3 before en0, so the expected order can't come from
        // the input order.
        return std::vector<tl::LocalAddress>{{"utun3", true, "2001:db8::2"},
                                             {"en0", true, "2001:db8::1"},
                                             {"utun3", false, "10.8.0.2"},
                                             {"en0", false, "192.168.1.5"}};
    };
    auto out = tl::ip_outputs(env);
    EXPECT_EQ(keys(out), "en0-ipv4 utun3-ipv4 en0-ipv6 utun3-ipv6");
    EXPECT_EQ(out[0].subtitle, "Local IPv4 · en0");
    EXPECT_EQ(out[0].value, "192.168.1.5");
    env.interfaces = [] { return std::vector<tl::LocalAddress>{}; };
    auto none = tl::ip_outputs(env);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].value, "No connected network interface");

    // The real list never holds loopback or link-local addresses.
    for (const auto& a : tl::system_addresses()) {
        EXPECT_FALSE(a.address.starts_with("127.")) << a.address;
        EXPECT_NE(a.address, "::1");
        EXPECT_FALSE(a.address.starts_with("fe80:")) << a.address;
    }
}

}  // namespace
