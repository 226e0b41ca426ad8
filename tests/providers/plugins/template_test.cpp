// The plugin template language: grammar, errors in both languages, filters
// and escaping, the standard resolver, dates and JSON paths.

#include "providers/plugins/template.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "util/lang.hpp"

namespace tovra::providers::plugins {
namespace {

using tmpl::TemplateFilter;
using tmpl::TemplateVar;

// The member initialiser reads the current language before the body changes it, and the destructor
// puts it back. That also happens when a failed ASSERT returns out of the test early.
struct Lang {
    explicit Lang(bool english) : was(config::is_english()) { config::store_ui_is_english(english); }
    ~Lang() { config::store_ui_is_english(was); }
    bool was;
};

// ASSERT can't be used in a function that returns a value, so bad text is recorded as a failure
// and an empty value is handed back.
util::json::Value json(std::string_view text) {
    auto v = util::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : util::json::Value{};
}

TEST(TemplateGrammar, ParsesLiteralsVariablesAndFilters) {
    auto t = tmpl::parse("} {a}}} {{ query | trim | url }}x{{date:%d %b}}{{response.data.items.0.title}}");
    ASSERT_TRUE(t.has_value()) << t.error().to_string();
    // Two literals and three variables. The last two variables touch, and no empty literal is put
    // between them. The size is asserted because the lines below index up to 4.
    ASSERT_EQ(t->size(), 5u);
    EXPECT_TRUE((*t)[0].is_literal);
    EXPECT_EQ((*t)[0].literal, "} {a}}} ");  // text before the first "{{" is not examined
    EXPECT_EQ((*t)[1].var.kind, TemplateVar::Kind::Query);
    EXPECT_EQ((*t)[1].filters, (std::vector{TemplateFilter::Trim, TemplateFilter::Url}));
    EXPECT_EQ((*t)[2].literal, "x");
    EXPECT_EQ((*t)[3].var.kind, TemplateVar::Kind::Date);
    // Spaces inside a date format are kept, although those around a variable name or a filter are
    // dropped.
    EXPECT_EQ((*t)[3].var.format, "%d %b");
    EXPECT_EQ((*t)[4].var.kind, TemplateVar::Kind::Response);
    // The path stays one dotted string after the "response." prefix is taken off.
    EXPECT_EQ((*t)[4].var.key, "data.items.0.title");
    EXPECT_TRUE(tmpl::parse("")->empty());
}

TEST(TemplateGrammar, AcceptsAndRejectsNames) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The longest accepted date format and the first one refused. Parentheses matter here: braces
    // would build a string from a two-character list.
    const std::string fmt64(64, 'x'), fmt65(65, 'x');
    // A closing pair counts as plain text only when an opening pair comes later: "}} {{query}}"
    // parses, but "{{query}} }}" and "a }}" fail. Names and filters are case-sensitive, and a
    // hyphen may stand inside an id but not start it. A bare date is valid, while "date:" with
    // nothing after it is not.
    for (const Case& c : std::vector<Case>{
             {"{{form.a-b_c}}", true}, {"{{item.0}}", true}, {"{{pref.Key9}}", true},
             {"{{clipboard}}{{time}}{{date}}", true}, {"{{date:" + fmt64 + "}}", true},
             {"{{query|upper|lower|upper}}", true}, {"}} {{query}}", true},
             {"{{}}", false}, {"{{Query}}", false}, {"{{form.}}", false}, {"{{form.-a}}", false},
             {"{{response.data..id}}", false}, {"{{response.}}", false}, {"{{date:}}", false},
             {"{{date:" + fmt65 + "}}", false}, {"{{query|}}", false}, {"{{query||url}}", false},
             {"{{query|URL}}", false}, {"{{query", false}, {"{{query}} }}", false}, {"a }}", false},
             {"{{pref.a b}}", false}}) {
        auto t = tmpl::parse(c.text);
        EXPECT_EQ(t.has_value(), c.ok) << c.text;
    }
}

TEST(TemplateGrammar, ErrorTextsInBothLanguages) {
    struct Case {
        std::string text, en, zh;
    };
    // The expected texts also fix how the template is quoted. A tab is shown as \t, and names are
    // trimmed first, so "{{ Query |url}}" is reported as {{Query}}. An empty filter appears as "".
    const std::vector<Case> cases{
        {"x {{query", "Template \"x {{query\" has a {{ without a matching }}", "模板 \"x {{query\" 里的 {{ 没有配对的 }}"},
        {"{{query}} }}\t", "Template \"{{query}} }}\\t\" has a stray }}", "模板 \"{{query}} }}\\t\" 里有多余的 }}"},
        {"{{ Query |url}}",
         "Unknown template variable {{Query}} (available: query, form.<id>, pref.<id>, item.<key>, response.<path>, "
         "clipboard, date, time)",
         "不认识的模板变量 {{Query}}（可用：query、form.<id>、pref.<id>、item.<key>、response.<路径>、clipboard、date、"
         "time）"},
        {"{{date:}}", "{{date:…}} needs a strftime format of at most 64 characters",
         "{{date:…}} 的格式要写成 strftime 格式，且不超过 64 个字符"},
        {"{{query| URL }}", "Unknown filter \"URL\" (available: url, json, trim, upper, lower)",
         "不认识的过滤器 \"URL\"（可用：url、json、trim、upper、lower）"},
        {"{{query||url}}", "Unknown filter \"\" (available: url, json, trim, upper, lower)",
         "不认识的过滤器 \"\"（可用：url、json、trim、upper、lower）"},
    };
    for (const Case& c : cases) {
        {
            // Both the parse and to_string run while this object lives, so the language holds
            // whichever of them picks the text.
            Lang en(true);
            auto t = tmpl::parse(c.text);
            ASSERT_FALSE(t.has_value()) << c.text;
            EXPECT_EQ(t.error().to_string(), c.en);
        }
        {
            Lang zh(false);
            auto t = tmpl::parse(c.text);
            ASSERT_FALSE(t.has_value()) << c.text;
            EXPECT_EQ(t.error().to_string(), c.zh);
        }
    }
}

TEST(TemplateRender, FiltersAndEscaping) {
    TemplateVars vars;
    vars.query = " a b ";
    // Filters run from left to right: " a b " is trimmed to "a b" and then encoded. The other
    // order would encode the outer spaces before trim could remove them.
    EXPECT_EQ(*render_template("{{ query | trim | url }}", vars), "a%20b");
    EXPECT_EQ(*render_template("{{query|upper|lower}}", vars), " a b ");
    EXPECT_EQ(*render_template("[{{query}}{{query}}]", vars), "[ a b  a b ]");
    EXPECT_EQ(*render_template("", vars), "");
    EXPECT_EQ(*render_template("{single} braces", vars), "{single} braces");

    vars.query = "é \"q\"\n\t\\\x01\x1f/";
    // The url filter encodes byte by byte, so é becomes the two UTF-8 bytes C3 and A9. The slash
    // is encoded too, so a value can't add a path segment.
    EXPECT_EQ(*render_template("{{query|url}}", vars), "%C3%A9%20%22q%22%0A%09%5C%01%1F%2F");
    EXPECT_EQ(*render_template("{{query|json}}", vars), "é \\\"q\\\"\\n\\t\\\\\\u0001\\u001f/");
    vars.query = "\b\f\r";
    EXPECT_EQ(*render_template("{{query|json}}", vars), "\\b\\f\\r");
    vars.query = "straße ǆ";
    EXPECT_EQ(*render_template("{{query|upper}}", vars), "STRASSE Ǆ");  // full mapping, longer
    vars.query = "ÀB\u3000";
    EXPECT_EQ(*render_template("{{query|lower|trim}}", vars), "àb");  // Unicode white space trimmed
}

TEST(TemplateRender, StandardResolver) {
    TemplateVars vars;
    vars.query = "q";
    vars.form = std::map<std::string, std::string>{{"name", "N"}};
    vars.item = std::map<std::string, std::string>{{"arg", "A"}};
    // Collects the keys the pref callback receives, so the test can tell which variables were
    // resolved at all.
    std::vector<std::string> asked;
    vars.pref = [&](std::string_view k) -> Result<std::string> {
        asked.emplace_back(k);
        if (k == "bad") return fail("no store");
        return std::string("P:") + std::string(k);
    };
    vars.clipboard = [] { return Result<std::string>(std::string("clip")); };
    vars.response = json(R"({"code":12,"ok":true,"obj":{"a":[1,"x"]},"nul":null,"s":"t\"x","items":[{"title":"T"}]})");

    // A key that is absent from the form or item map renders as nothing and is not an error, hence
    // the empty fields between the bars.
    EXPECT_EQ(*render_template("{{form.name}}|{{form.none}}|{{item.arg}}|{{item.uid}}|{{pref.k}}|{{clipboard}}", vars),
              "N||A||P:k|clip");
    // Strings are inserted without quotes and with their escapes undone, while objects come out as
    // compact JSON. Null and a missing path both leave an empty text.
    EXPECT_EQ(*render_template("{{response.code}} {{response.ok}} {{response.obj}} [{{response.nul}}] "
                               "[{{response.missing}}] {{response.s}} {{response.items.0.title}}",
                               vars),
              "12 true {\"a\":[1,\"x\"]} [] [] t\"x T");

    // A failing resolver fails the whole render. The "a" before it is not returned, and the
    // resolver's error comes through unchanged.
    auto err = render_template("a{{pref.bad}}b{{pref.later}}", vars);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().to_string(), "no store");
    EXPECT_EQ(asked.back(), "bad");  // rendering stopped at the error

    TemplateVars bare;  // no maps, no response, no resolvers: everything empty
    EXPECT_EQ(*render_template("{{form.a}}{{item.b}}{{response.c}}{{pref.d}}{{clipboard}}", bare), "");
}

TEST(TemplateRender, DatesInTheLocalZone) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    TemplateVars vars;
    vars.now = 1700000000;  // 2023-11-14 22:13:20 UTC, 2023-11-15 06:13:20 in Shanghai
    EXPECT_EQ(*render_template("{{date}} {{time}} {{date:%Y%m%d-%H%M%S}}", vars), "2023-11-15 06:13 20231115-061320");
    // Zero is an ordinary time here, not a mark for "unset".
    EXPECT_EQ(tmpl::format_date(0, "%Y"), "1970");
    EXPECT_EQ(tmpl::format_date(vars.now, std::string(300, 'x')), "");  // does not fit 256 bytes
    // The explicit length keeps the NUL and the x in the view. A format with a NUL inside gives an
    // empty text instead of being cut to "%Y".
    EXPECT_EQ(tmpl::format_date(vars.now, std::string_view("%Y\0x", 4)), "");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(TemplateJsonPath, Lookups) {
    const auto v = json(R"({"data":{"items":[{"id":7},{"id":8}]},"a.b":1,"n":null})");
    struct Case {
        std::string path;
        // No text means that the lookup must return a null pointer.
        std::optional<std::string> text;
    };
    // A leading "$." is skipped, and array steps must be whole numbers within range: with two
    // items, 1 and +1 work, but -1, 2 and 1x don't. Dots always split the path, so the key "a.b"
    // can't be reached. A JSON null is found and reads "null", unlike in a rendered template,
    // where it is empty.
    for (const Case& c : std::vector<Case>{{"data.items.1.id", "8"},
                                           {"$.data.items.0.id", "7"},
                                           {"data.items.+1.id", "8"},
                                           {"data.items.-1.id", std::nullopt},
                                           {"data.items.2.id", std::nullopt},
                                           {"data.items..id", std::nullopt},
                                           {"data.items.1x", std::nullopt},
                                           {"data.items.99999999999999999999999", std::nullopt},
                                           {"data.items.0.id.deeper", std::nullopt},
                                           {"a.b", std::nullopt},
                                           {"n", "null"},
                                           {"data", R"({"items":[{"id":7},{"id":8}]})"}}) {
        const util::json::Value* found = tmpl::json_path(v, c.path);
        EXPECT_EQ(found != nullptr, c.text.has_value()) << c.path;
        if (found && c.text) {
            EXPECT_EQ(tmpl::json_text(*found), *c.text) << c.path;
        }
    }
}

}  // namespace
}  // namespace tovra::providers::plugins
