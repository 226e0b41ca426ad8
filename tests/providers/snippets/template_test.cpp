/*
 * Exercises snippet templates from parsing to rendered text. Tests built on render_with pass in
 * the time, clipboard, arguments and snippet list, so the output is exact; render_preview and
 * render depend on environment variables and the simulated pasteboard. A clipboard or snippet
 * placeholder that cannot be filled is expected back as text, not as an error.
 */
#include "providers/snippets/template.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/sim/sim.hpp"
#include "tovra_test/support.hpp"

namespace sn = tovra::providers::snippets;
namespace tmpl = tovra::providers::snippets::tmpl;

namespace {

// Every part of this moment but the year is a single digit, so padded and plain tokens differ: MM
// gives 03 and M gives 3.
tmpl::RenderContext context() {
    tmpl::RenderContext c;
    c.now = {2024, 3, 5, 9, 7, 4};
    return c;
}

}  // namespace

// Text that does not parse as a placeholder stays exactly as typed, as {date||trim} does. A
// clipboard or snippet placeholder that parses but has no value is written back in a normal form:
// {clipboard|uppercase} gains spaces around the bar, and attributes come out sorted by name.
TEST(SnippetTemplate, CasesRenderAsExpected) {
    struct Case {
        const char* text;
        // Null means that the text is not compared, which the random UUID needs.
        const char* want;
        // Counts characters, not bytes, from the end of the text back to the first {cursor}. In
        // ab{cursor}cd{cursor}ef, cdef follows, so 4; çà gives 2 although it takes four bytes in
        // UTF-8.
        std::optional<uint64_t> cursor_back;
    } cases[] = {
        {"plain text", "plain text", std::nullopt},
        {"", "", std::nullopt},
        {"open { brace", "open { brace", std::nullopt},
        {"lone } brace", "lone } brace", std::nullopt},
        {"{{date}}", "{2024-03-05}", std::nullopt},
        {"{Date} {today}", "{Date} {today}", std::nullopt},
        {"{date format=\"yyyy/M/d\"}", "2024/3/5", std::nullopt},
        {"{date format=\"d.M.yy\"}", "5.3.24", std::nullopt},
        {"{date format=\"HH:mm:ss H y m s\"}", "09:07:04 9 y m s", std::nullopt},
        {"{time}", "09:07", std::nullopt},
        {"{datetime format=\"yy\"}", "2024-03-05 09:07", std::nullopt},
        {"{date | uppercase}={date|uppercase}", "2024-03-05=2024-03-05", std::nullopt},
        {"{date||trim}", "{date||trim}", std::nullopt},
        {"{date format=2024}", "{date format=2024}", std::nullopt},
        {"{date format=\"x}", "{date format=\"x}", std::nullopt},
        {"{clipboard}", "{clipboard}", std::nullopt},
        {"{clipboard|uppercase}", "{clipboard | uppercase}", std::nullopt},
        {"ab{cursor}cd{cursor}ef", "abcdef", 4},
        {"é{cursor}çà", "éçà", 2},
        {"{argument name=\"who\" default=\"there\"}", "there", std::nullopt},
        {"{argument}", "", std::nullopt},
        {"{argument name=\"a\" default=\"\"}", "", std::nullopt},
        {"{argument name=\"x\" name=\"who\"}", "", std::nullopt},
        {"{snippet name=\"missing\"  z=\"1\"   a=\"2\"}", "{snippet a=\"2\" name=\"missing\" z=\"1\"}", std::nullopt},
        {"{uuid | custom-thing | lowercase}", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = tmpl::render_with(c.text, context());
        if (c.want) {
            EXPECT_EQ(r.text, c.want);
        }
        EXPECT_EQ(r.cursor_back, c.cursor_back);
    }
}

TEST(SnippetTemplate, ArgumentsAndModifiers) {
    auto c = context();
    c.clipboard = "  abc  ";
    // An {argument} with a missing or blank name looks up the key "argument", and an empty value
    // such as e gives way to the default.
    c.arguments = {{"who", "Ann"}, {"argument", "plain"}, {"q", "a b&c"}, {"j", "say \"hi\"\n\x01/é"}, {"e", ""}};
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"{argument name=\"who\" default=\"there\"}", "Ann"},
        {"{argument name=\"e\" default=\"fallback\"}", "fallback"},
        {"{argument name=\"  \"}", "plain"},
        {"{argument}", "plain"},
        {"{clipboard|trim|uppercase}", "ABC"},
        {"{clipboard}", "  abc  "},
        {"{argument name=\"q\" | percent-encode}", "a%20b%26c"},
        {"{argument name=\"j\" | json-stringify}", "\"say \\\"hi\\\"\\n\\u0001/é\""},
        {"{argument name=\"who\" | uppercase | lowercase}", "ann"},
        {"{cursor | uppercase}x", "x"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.text);
        EXPECT_EQ(tmpl::render_with(cs.text, c).text, cs.want);
    }
    c.arguments = {{"s", "straße"}};
    EXPECT_EQ(tmpl::render_with("{argument name=\"s\"|uppercase}", c).text, "STRASSE");
    // An empty clipboard is a value and renders as nothing, while an unset one leaves the
    // placeholder in the text.
    c.clipboard = "";
    EXPECT_EQ(tmpl::render_with("[{clipboard}]", c).text, "[]");
}

TEST(SnippetTemplate, UuidsAreFreshAndVersionFour) {
    auto r = tmpl::render_with("{uuid} {uuid}", context());
    // Two UUIDs of 36 characters and the space make 73; the check also keeps the substr and index
    // calls below in range.
    ASSERT_EQ(r.text.size(), 73u);
    std::string a = r.text.substr(0, 36), b = r.text.substr(37);
    EXPECT_NE(a, b);
    for (const auto& u : {a, b}) {
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        for (char ch : u) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << u;
    }
}

// Each expansion of self adds one pair of angle brackets, so four pairs show the depth limit; the
// fifth reference stays as text instead of recursing forever.
TEST(SnippetTemplate, NestedSnippetsStopAfterFourExpansions) {
    std::vector<sn::Snippet> list = {
        {"1", "self", "", "<{snippet name=\"self\"}>", {}},
        {"2", "sig", "", "Best,{cursor} {argument name=\"who\"}", {}},
        {"3", "outer", "", "{snippet name=\"sig\" | uppercase}", {}},
    };
    auto c = context();
    // Only the address is stored, so list must outlive c.
    c.snippets = &list;
    c.arguments = {{"who", "Bo"}};
    EXPECT_EQ(tmpl::render_with("{snippet name=\"self\"}", c).text, "<<<<{snippet name=\"self\"}>>>>");
    // A {cursor} inside a nested snippet does not count; modifiers apply to the whole expansion.
    auto r = tmpl::render_with("{snippet name=\"outer\"}!", c);
    EXPECT_EQ(r.text, "BEST, BO!");
    EXPECT_EQ(r.cursor_back, std::nullopt);
    EXPECT_EQ(sn::snippet_by_name(list, "SIG"), std::nullopt);
}

TEST(SnippetTemplate, ParseKeepsAttributesSortedAndModifiersInOrder) {
    auto tokens = tmpl::parse("a{argument  default = \"x\" name=\"n\" |  trim | b }c");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(std::get<std::string>(tokens[0]), "a");
    auto& ph = std::get<tmpl::Placeholder>(tokens[1]);
    EXPECT_EQ(ph.name, "argument");
    EXPECT_EQ(ph.attributes, (std::map<std::string, std::string>{{"default", "x"}, {"name", "n"}}));
    EXPECT_EQ(ph.modifiers, (std::vector<std::string>{"trim", "b"}));
    EXPECT_EQ(std::get<std::string>(tokens[2]), "c");
}

// A value with a zone is converted to TZ, so 23:30Z becomes 07:30 on the next day in Shanghai; one
// without a zone is taken as local time. Surrounding spaces are ignored.
TEST(SnippetTemplate, TheClockFollowsTovraNow) {
    tovra::test::EnvGuard env;
    env.set("TZ", "Asia/Shanghai");
    env.set("TOVRA_NOW", "0");
    EXPECT_EQ(tmpl::render_preview("{datetime}", {}), "1970-01-01 08:00");
    env.set("TOVRA_NOW", " 2024-03-05T23:30Z ");
    EXPECT_EQ(tmpl::render_preview("{datetime}", {}), "2024-03-06 07:30");
    env.set("TOVRA_NOW", "2024-03-05T09:07");
    EXPECT_EQ(tmpl::render_preview("{datetime}", {}), "2024-03-05 09:07");
    env.set("TOVRA_NOW", "2024-03-05T09:07:xx");
    EXPECT_EQ(tmpl::render_preview("{date format=\"ss\"}", {}), "00");
    env.set("TOVRA_NOW", "next tuesday");
    auto year = tmpl::render_preview("{date format=\"yyyy\"}", {});
    EXPECT_GE(std::stoi(year), 2024);  // the real clock
}

// In a dry run the pasteboard is not read, and only the fixture file supplies text. With the last
// argument false, the placeholder stays even though the pasteboard holds text.
TEST(SnippetTemplate, ClipboardSourcesForCopyAndPaste) {
    tovra::test::TempDir dir;
    tovra::test::EnvGuard env;
    env.set("TOVRA_PLATFORM", "sim");
    env.set("TOVRA_DRY_RUN", nullptr);
    env.set("TOVRA_CLIPBOARD_FIXTURE", nullptr);
    auto& pb = tovra::platform::sim::pasteboard();
    pb.reset();
    // Nothing on the clipboard at all: written back as in a preview.
    EXPECT_EQ(tmpl::render("{clipboard|trim}", {}, {}, true).text, "{clipboard | trim}");
    ASSERT_TRUE(pb.copy_text("from the pasteboard"));
    EXPECT_EQ(tmpl::render("{clipboard}", {}, {}, true).text, "from the pasteboard");
    EXPECT_EQ(tmpl::render("{clipboard}", {}, {}, false).text, "{clipboard}");
    env.set("TOVRA_DRY_RUN", "1");
    EXPECT_EQ(tmpl::render("{clipboard}", {}, {}, true).text, "{clipboard}");
    std::ofstream(dir / "clip.txt") << "fixture text";
    env.set("TOVRA_CLIPBOARD_FIXTURE", (dir / "clip.txt").c_str());
    EXPECT_EQ(tmpl::render("{clipboard}", {}, {}, true).text, "fixture text");
    // The pasteboard still holds its text here, so a missing fixture does not fall back to it.
    env.set("TOVRA_CLIPBOARD_FIXTURE", (dir / "missing.txt").c_str());
    EXPECT_EQ(tmpl::render("{clipboard}", {}, {}, true).text, "{clipboard}");
    pb.reset();
}

TEST(SnippetTemplate, DateFormatTokens) {
    tmpl::DateTime t{7, 12, 31, 23, 59, 58};
    EXPECT_EQ(tmpl::date_format(t, "yyyy yy MM dd HH mm ss M d H"), "0007 07 12 31 23 59 58 12 31 23");
    // A longer year is not cut, and yyyyy is read as yyyy plus a plain y.
    EXPECT_EQ(tmpl::date_format({12345, 1, 2, 3, 4, 5}, "yyyyy"), "12345y");
}
