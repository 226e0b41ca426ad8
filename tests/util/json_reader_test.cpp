/*
 * Feeds JSON text to the parser and its typed readers, and checks the values, error wording and
 * positions that come back. The parser turns text into a tree of values, and read_field then fills
 * a C++ variable from a node of that tree, so a failure can come from either step. Both steps name
 * a line and column. The tests compare whole messages, so a change of wording or of position shows
 * up here.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "util/json_reader.hpp"

using namespace tovra;
namespace json = tovra::util::json;

namespace {
// Gives the message for a text that must be refused. EXPECT_FALSE does not stop the test, so an
// accepted text yields an empty string here, which equals none of the expected messages.
std::string parse_error(std::string_view text) {
    auto r = json::parse(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().to_string();
}
}  // namespace

TEST(JsonReader, KeepsKindsNumberTokensPositionsAndDuplicates) {
    auto r = json::parse("{\"a\": 18446744073709551615,\n \"b\": -3, \"c\": 1.0, \"a\": [true, null, \"x\\u00e9\\ud83d\\ude00\"]}");
    ASSERT_TRUE(r) << r.error().to_string();
    const json::Value& v = *r;
    ASSERT_EQ(v.members.size(), 4u);
    // This is 2^64 - 1, the largest u64. A double cannot hold it exactly, so the integer kinds
    // need a field of their own.
    EXPECT_EQ(v.members[0].value.number_kind, json::NumberKind::Unsigned);
    EXPECT_EQ(v.members[0].value.u, 18446744073709551615ull);
    EXPECT_EQ(v.members[1].value.number_kind, json::NumberKind::Negative);
    EXPECT_EQ(v.members[1].value.i, -3);
    EXPECT_EQ(v.members[1].value.begin, (json::Pos{2, 7}));
    EXPECT_EQ(v.members[2].value.number_kind, json::NumberKind::Float);
    EXPECT_EQ(v.members[2].value.text, "1.0");
    EXPECT_EQ(v.members[3].key, "a");
    ASSERT_TRUE(v.find("a")->is_array());  // find gives the last duplicate
    EXPECT_EQ(v.find("a")->items[2].text, "x\xC3\xA9\xF0\x9F\x98\x80");
    // An integer beyond u64 is kept as a float token.
    auto big = json::parse("18446744073709551616");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->number_kind, json::NumberKind::Float);
}

TEST(JsonReader, SyntaxErrorsNamePositionOnly) {
    // The column is where the parser gave up: in `{"a" 1}` the 1 found instead of a colon is
    // character 6. When the text ends too early it is the last character read, so the seven
    // characters of `{"k": 1` give 7 and empty text gives 0.
    const std::pair<const char*, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{\"a\": \"sec", "EOF while parsing a string at line 1 column 10"},
        {"{\"a\":\n  tru }", "expected ident at line 2 column 6"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"\"a\\q\"", "invalid escape at line 1 column 4"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"{\"k\": 1", "EOF while parsing an object at line 1 column 7"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

TEST(JsonReader, ErrorsNeverEchoInput) {
    // A secret in a broken file must not reach the error text.
    const std::string secret = "sk-live-SECRET123";
    // Each text breaks at another point near the secret: a bare word after a value, a comma before
    // the closing brace, a bad escape inside the string, and a key without its colon.
    for (const std::string& text : {"{\"token\": \"" + secret + "\" " + secret + "}",
                                   "{\"token\": \"" + secret + "\", }", "[\"" + secret + "\\x\"]",
                                   "{\"" + secret + "\" 1}"}) {
        const std::string e = parse_error(text);
        EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
    }
    // A string where a number belongs is named by its type only.
    auto v = json::parse("\"" + secret + "\"");
    uint64_t n = 0;
    auto s = json::read_field(*v, n);
    ASSERT_FALSE(s);
    // A wrong type is reported at the last character of the value: 17 characters and two quotes
    // make column 19.
    EXPECT_EQ(s.error().to_string(), "invalid type: string, expected u64 at line 1 column 19");
}

TEST(JsonReader, DepthLimit) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    // The 129th bracket is the one refused, so 128 open levels still pass under the default limit.
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
    std::string ok(100, '[');
    ok += std::string(100, ']');
    EXPECT_TRUE(json::parse(ok));
    EXPECT_FALSE(json::parse(ok, {.max_depth = 10}));
}

TEST(JsonReader, ScalarReadersUseSerdeStyleMessages) {
    // Parses and reads in one step. The target is taken by reference, so a test can look at what
    // was stored after an "ok".
    auto err = [](std::string_view text, auto&& out) {
        auto v = json::parse(text);
        EXPECT_TRUE(v);
        auto s = json::read_field(*v, out);
        return s ? std::string("ok") : s.error().to_string();
    };
    uint64_t u = 0;
    uint32_t u32 = 0;
    bool b = false;
    std::string str;
    EXPECT_EQ(err("-1", u), "invalid value: integer `-1`, expected u64 at line 1 column 2");
    EXPECT_EQ(err("1.5", u), "invalid type: floating point `1.5`, expected u64 at line 1 column 3");
    // A fraction of zero does not make a number an integer: the kind follows from how the token is
    // written, not from its value.
    EXPECT_EQ(err("1.0", u), "invalid type: floating point `1.0`, expected u64 at line 1 column 3");
    // One more than the largest u32. The reader has to refuse it by range, since cutting it to 32
    // bits would store 0.
    EXPECT_EQ(err("4294967296", u32), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(err("4294967295", u32), "ok");
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_EQ(err("null", b), "invalid type: null, expected a boolean at line 1 column 4");
    EXPECT_EQ(err("true", str), "invalid type: boolean `true`, expected a string at line 1 column 4");
    // Starts with a value so that the check below proves that null clears the optional, not just
    // that it is left alone.
    std::optional<std::string> opt = "x";
    EXPECT_EQ(err("null", opt), "ok");
    EXPECT_FALSE(opt);
    std::vector<std::string> list;
    EXPECT_EQ(err("{}", list), "invalid type: map, expected a sequence at line 1 column 2");
    std::map<std::string, int64_t> m;
    EXPECT_EQ(err("{\"a\": 1, \"a\": 2}", m), "ok");
    EXPECT_EQ(m.at("a"), 2);  // maps keep the later value
}

namespace {
enum class Color { Red, Green };
constexpr json::Variant<Color> COLORS[] = {{"red", Color::Red}, {"green", Color::Green}};

// A sample record with one required field and two that may be absent. The initial values of count
// and color are what an absent field leaves behind.
struct Inner {
    std::string name;
    uint64_t count = 7;
    Color color = Color::Red;
};
// The reader for a vector of Inner finds this overload through argument-dependent lookup, so it
// has to stay in the same namespace as Inner.
Status read_field(const json::Value& v, Inner& in) {
    return json::Record(v, "Inner")
        .required("name", in.name)
        .field("count", in.count)
        .field("color", [&](const json::Value& x) { return json::read_enum(x, COLORS, in.color); })
        .finish();
}
}  // namespace

TEST(JsonReader, RecordRules) {
    auto read = [](std::string_view text, std::vector<Inner>& out) {
        auto v = json::parse(text);
        EXPECT_TRUE(v);
        auto s = json::read_field(*v, out);
        return s ? std::string("ok") : s.error().to_string();
    };
    std::vector<Inner> out;
    ASSERT_EQ(read("[{\"name\": \"a\", \"extra\": {\"deep\": [1]}}, {\"name\": \"b\", \"color\": \"green\"}]", out), "ok");
    EXPECT_EQ(out[0].count, 7u);  // missing keeps the default
    EXPECT_EQ(out[1].color, Color::Green);
    // Unlike the map above, a record refuses a repeated key. Column 21 is the closing quote of the
    // second `name`.
    EXPECT_EQ(read("[{\"name\": \"a\", \"name\": \"b\"}]", out), "duplicate field `name` at line 1 column 21");
    // That a field is missing is known when the object ends, so the position is its closing brace,
    // column 13.
    EXPECT_EQ(read("[{\"count\": 1}]", out), "missing field `name` at line 1 column 13");
    EXPECT_EQ(read("[null]", out), "invalid type: null, expected struct Inner at line 1 column 5");
    // Names of variants match by exact case. An unknown one is echoed in the message, together
    // with the accepted names.
    EXPECT_EQ(read("[{\"name\": \"a\", \"color\": \"Green\"}]", out),
              "unknown variant `Green`, expected one of `red`, `green` at line 1 column 31");
    EXPECT_EQ(read("[{\"name\": \"a\", \"color\": 3}]", out),
              "invalid type: integer `3`, expected variant identifier at line 1 column 25");
}
