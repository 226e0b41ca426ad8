// Tool descriptors, argument forms, argument checks and result pages.
#include "mcp_fixture.hpp"
#include "providers/mcp/tools.hpp"

#include <fstream>

using namespace tovra;
using namespace tovra::test;
using mcp::Json;
using manager::ArgKind;

namespace {

// Dereferences the result of parse_tool without a check, so the descriptor has to be one that it
// accepts. Descriptors that are meant to be refused go to parse_tool directly.
manager::McpTool tool_of(const char* descriptor) { return *manager::parse_tool(Json::parse(descriptor)); }

TEST(McpTool, Descriptors) {
    auto bare = tool_of(R"({"name":"t"})");
    EXPECT_EQ(bare.description, "");
    EXPECT_FALSE(bare.title);
    // The hints have three states, and this checks that none is set, not that none is true. Absent
    // and false must stay apart: in the confirmation cases below, {} asks for nothing while
    // "readOnlyHint":false does.
    EXPECT_FALSE(bare.read_only_hint || bare.destructive_hint || bare.idempotent_hint || bare.open_world_hint);
    EXPECT_EQ(bare.input_schema, (Json{{"type", "object"}}));
    EXPECT_FALSE(manager::schema_to_form(bare.input_schema));
    // A title of blanks counts as no title, and the annotation's title is kept in its own field.
    // The string "true" isn't a boolean, so that hint stays unset, while a real false is stored.
    auto blank = tool_of(R"({"name":"t","title":"  ","annotations":{"title":"Nice","readOnlyHint":"true","openWorldHint":false}})");
    EXPECT_FALSE(blank.title);
    EXPECT_EQ(blank.annotation_title, "Nice");
    EXPECT_FALSE(blank.read_only_hint);
    EXPECT_EQ(blank.open_world_hint, false);
    EXPECT_EQ(tool_of(R"({"name":"t","annotations":{"title":"From annotations"}})").display_name(), "From annotations");
    // A name that isn't a string, or a descriptor that isn't an object, gives no tool at all
    // instead of one with empty fields.
    EXPECT_FALSE(manager::parse_tool(Json::parse(R"({"name":5})")));
    EXPECT_FALSE(manager::parse_tool(Json::parse("[]")));
}

TEST(McpTool, Confirmation) {
    struct Case { const char* annotations; bool needs; };
    // A destructiveHint of true asks even beside a readOnlyHint of true. A readOnlyHint of false
    // asks too, unless openWorldHint or destructiveHint is explicitly false; either one is enough.
    // With no hints nothing is asked.
    const Case cases[] = {
        {R"({})", false},
        {R"({"destructiveHint":true,"readOnlyHint":true})", true},
        {R"({"readOnlyHint":false})", true},
        {R"({"readOnlyHint":false,"openWorldHint":false})", false},
        {R"({"readOnlyHint":false,"destructiveHint":false})", false},
    };
    for (const auto& c : cases) {
        // The joined string is a temporary that lives until the end of this statement, so the
        // pointer from c_str() stays valid while tool_of parses it.
        auto t = tool_of((std::string(R"({"name":"t","annotations":)") + c.annotations + "}").c_str());
        EXPECT_EQ(manager::needs_confirmation(t), c.needs) << c.annotations;
    }
}

TEST(McpTool, ArgumentKinds) {
    struct Case { const char* schema; ArgKind kind; };
    // "null" in a list of types is skipped: ["null","integer"] is an Integer, and a list with
    // nothing else falls back to Json, as does a schema without a type. An enum becomes a choice
    // only when it has values and all are strings; ["a",1] and [] become free text.
    const Case cases[] = {
        {R"({"type":"string"})", ArgKind::String},       {R"({"type":["null","integer"]})", ArgKind::Integer},
        {R"({"type":["null"]})", ArgKind::Json},         {R"({})", ArgKind::Json},
        {R"({"enum":["a",1]})", ArgKind::String},        {R"({"enum":[]})", ArgKind::String},
        {R"({"enum":["a","b"]})", ArgKind::Enum},        {R"({"type":"boolean"})", ArgKind::Boolean},
        {R"({"type":"number"})", ArgKind::Number},       {R"({"type":"array"})", ArgKind::Json},
    };
    for (const auto& c : cases) EXPECT_EQ(manager::arg_kind(Json::parse(c.schema)), c.kind) << c.schema;
}

TEST(McpTool, Forms) {
    config::store_ui_is_english(true);
    // None of these schemas can be split into named fields, so each gives one multi-line field for
    // the whole arguments object. A "properties" that is an array counts as unusable, unlike the
    // empty object further down, which means that there is nothing to fill in.
    for (const char* raw : {R"({"anyOf":[]})", R"({"$ref":"#/x"})", R"({"type":"array"})", R"({"properties":[]})"}) {
        auto f = manager::schema_to_form(Json::parse(raw));
        ASSERT_TRUE(f) << raw;
        ASSERT_EQ(f->size(), 1u);
        // The same id is the key under which build_arguments looks for the raw text, so the two
        // must change together.
        EXPECT_EQ((*f)[0].id, "__arguments_json");
        EXPECT_EQ((*f)[0].label, "Arguments (JSON)");
        EXPECT_EQ((*f)[0].kind, ItemFieldKind::text("{}", true));
    }
    // No form at all, as opposed to a form with no fields: the caller can tell that the tool takes
    // no arguments it knows of.
    EXPECT_FALSE(manager::schema_to_form(Json::parse(R"({"properties":{}})")));
    EXPECT_FALSE(manager::schema_to_form(Json(true)));

    // Required fields come first and the rest keep the order of the schema, so b, declared first,
    // lands third after a and req_flag. This relies on Json keeping the order of keys. The 3 in
    // "required" is not a name and is ignored.
    auto f = manager::schema_to_form(Json::parse(R"({"type":"object","properties":{
        "b":{"type":"string","description":"B text"},
        "a":{"type":"integer","default":5},
        "n":{"type":"number","description":"How many","default":null},
        "flag":{"type":"boolean"},
        "req_flag":{"type":"boolean"},
        "color":{"enum":["red","blue"],"title":"Colour"},
        "long":{"type":"string","maxLength":200},
        "short":{"type":"string","maxLength":199},
        "Query_Text":{"type":"string"},
        "obj":{"type":"object","default":{"k":[1,true]}}
      },"required":["a","req_flag",3]})"));
    ASSERT_TRUE(f);
    std::vector<std::string> ids;
    for (auto& x : *f) ids.push_back(x.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "req_flag", "b", "n", "flag", "color", "long", "short", "Query_Text", "obj"}));
    // Returns a copy of the field and doesn't check for a miss, so the id must be one of those in
    // the list above.
    auto field = [&](const std::string& id) { return *std::find_if(f->begin(), f->end(), [&](auto& x) { return x.id == id; }); };
    EXPECT_EQ(field("a").kind.placeholder, "integer");
    EXPECT_EQ(field("a").default_value, "5");
    EXPECT_TRUE(field("a").required);
    // The type is added to the description when there is one and stands alone otherwise, as for a.
    // A default of null leaves the field empty; it doesn't become the text "null".
    EXPECT_EQ(field("n").kind.placeholder, "How many（number）");
    EXPECT_EQ(field("n").default_value, "");
    EXPECT_EQ(field("b").kind, ItemFieldKind::text("B text", false));
    // An optional boolean needs a third choice with an empty value, so that it can be left out of
    // the arguments. A required one has only Yes and No.
    EXPECT_EQ(field("flag").kind.options,
              (std::vector<std::pair<std::string, std::string>>{{"(not set)", ""}, {"Yes", "true"}, {"No", "false"}}));
    EXPECT_EQ(field("req_flag").kind.options.size(), 2u);
    EXPECT_EQ(field("color").label, "Colour");
    EXPECT_EQ(field("color").kind.options.back(), (std::pair<std::string, std::string>{"blue", "blue"}));
    // A maxLength of 200 is the first that gets a multi-line field; 199 doesn't. Query_Text has no
    // maxLength and still is multi-line, while b, also a plain string, is not: there the field's
    // name decides.
    EXPECT_TRUE(field("long").kind.multiline);
    EXPECT_FALSE(field("short").kind.multiline);
    EXPECT_TRUE(field("Query_Text").kind.multiline);
    EXPECT_EQ(field("obj").label, "obj (JSON)");
    EXPECT_EQ(field("obj").default_value, R"({"k":[1,true]})");
    EXPECT_EQ(field("obj").kind, ItemFieldKind::text("JSON", true));
}

TEST(McpTool, ArgumentsAreCheckedTogether) {
    config::store_ui_is_english(true);
    auto t = tool_of(R"({"name":"t","inputSchema":{"type":"object","properties":{
        "count":{"type":"integer","title":"Count"},"ratio":{"type":"number"},"on":{"type":"boolean"},
        "data":{},"text":{"type":"string"},"pick":{"enum":["x"]}},"required":["count"]}})");
    // Checking goes on after the first problem, and the problems come in the order of the schema's
    // properties, not of the values given. A message starts with the property's title if it has
    // one, otherwise with its id. The optional text and pick are missing without complaint.
    auto bad = manager::build_arguments(t, {{"ratio", "abc"}, {"on", "Yes"}, {"data", "{"}});
    ASSERT_EQ(bad.problems.size(), 4u);
    EXPECT_EQ(bad.problems[0], "Count: required");
    EXPECT_EQ(bad.problems[1], "ratio: must be a number");
    EXPECT_EQ(bad.problems[2], "on: choose Yes or No");
    EXPECT_TRUE(bad.problems[3].starts_with("data: invalid JSON (")) << bad.problems[3];
    // Blanks around a value are trimmed and a leading plus is accepted. "other" passes although
    // the enum holds only "x", so membership isn't checked here, and "extra", which the schema
    // doesn't name, is dropped. The result has the order of the schema.
    auto ok = manager::build_arguments(
        t, {{"count", " +42 "}, {"ratio", "1e3"}, {"on", "yes"}, {"data", "[1]"}, {"text", " hi "}, {"pick", "other"}, {"extra", "1"}});
    EXPECT_TRUE(ok.problems.empty());
    EXPECT_EQ(ok.arguments.dump(), R"({"count":42,"ratio":1000.0,"on":true,"data":[1],"text":"hi","pick":"other"})");
    struct Case { const char* field; const char* value; bool good; };
    // Integers must fit in 64 signed bits: 9223372036854775808 is one above the largest, while its
    // negative is exactly the smallest. "4.0" is refused for its form, not its value. For numbers,
    // "1e999" overflows a double, and the words for infinity and not-a-number are refused as JSON
    // can't hold them.
    const Case cases[] = {
        {"count", "4.0", false}, {"count", "4 2", false}, {"count", "9223372036854775808", false},
        {"count", "-9223372036854775808", true}, {"ratio", "inf", false}, {"ratio", "NaN", false},
        {"ratio", ".5", true}, {"ratio", "+1.", true}, {"ratio", "1e999", false}, {"on", "是", true}, {"on", "否", true},
    };
    for (const auto& c : cases) {
        // The required count is filled in first, so that a problem can come only from the field
        // under test. The count cases overwrite it.
        FormValues values{{"count", "1"}};
        values[c.field] = c.value;
        auto r = manager::build_arguments(t, values);
        EXPECT_EQ(r.problems.empty(), c.good) << c.field << "=" << c.value;
    }
    // The raw field.
    auto raw = tool_of(R"({"name":"r","inputSchema":{"anyOf":[]}})");
    // Blank raw text means no arguments. Text that parses must still be an object, so [1] is
    // refused with a message of its own, and the keys of an accepted object keep the order in
    // which they were typed.
    EXPECT_EQ(manager::build_arguments(raw, {{"__arguments_json", "   "}}).arguments, Json::object());
    EXPECT_EQ(manager::build_arguments(raw, {{"__arguments_json", "[1]"}}).problems.at(0), "Arguments must be a JSON object ({…})");
    EXPECT_TRUE(manager::build_arguments(raw, {{"__arguments_json", "{"}}).problems.at(0).starts_with("Arguments aren't valid JSON: "));
    EXPECT_EQ(manager::build_arguments(raw, {{"__arguments_json", R"({"z":1,"a":2})"}}).arguments.dump(), R"({"z":1,"a":2})");
}

// Rendering a reply can write files: decoded media lands in mcp/images under the fixture's folder,
// where the tests below look for it and count it.
class Reply : public McpTest {
protected:
    mcp::McpServer server() {
        mcp::McpServer s;
        s.name = s.display_name = "srv";
        return s;
    }
    static constexpr const char* PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
};

TEST_F(Reply, PagesOfResults) {
    auto t = tool_of(R"({"name":"t","title":"Tool"})");
    // Seven content items give nine blocks: the embedded resource takes two, its address and its
    // text, and the footer adds one. The duration of 1.25 is shown with one decimal, as 1.2.
    auto page = manager::render_reply(server(), t, Json::parse(std::string(R"({"content":[
        {"type":"text","text":"{\"a\": 1}"},
        {"type":"image","mimeType":"image/png","data":")") + PNG + R"("},
        {"type":"image","mimeType":"image/svg+xml","data":"PHN2Zz48L3N2Zz4="},
        {"type":"image","mimeType":"image/png","data":"not base64!"},
        {"type":"resource","resource":{"uri":"file:///a.txt","text":"hello"}},
        {"type":"resource_link","uri":"https://x/y","name":"Y"},
        {"type":"video"}],"structuredContent":{"a":1}})"), 1.25);
    EXPECT_EQ(page.heading, "Tool");
    EXPECT_FALSE(page.badge);
    EXPECT_EQ(page.icon, Icon::symbol("plug", Tint::Teal));
    ASSERT_EQ(page.blocks.size(), 9u);
    EXPECT_EQ(page.blocks[0], DetailBlock::title("{\"a\": 1}", false));
    EXPECT_EQ(page.blocks[1].kind, DetailBlock::Kind::Image);
    EXPECT_TRUE(page.blocks[1].text.ends_with(".png"));
    EXPECT_TRUE(fs::exists(page.blocks[1].text));
    // An SVG is saved but only its path is shown, not an image block. Data that can't be decoded
    // becomes a line of text in its place, and the items after it are still rendered.
    EXPECT_TRUE(page.blocks[2].text.starts_with("[image/svg+xml saved to ")) << page.blocks[2].text;
    EXPECT_TRUE(page.blocks[2].text.ends_with(".svg]"));
    EXPECT_TRUE(page.blocks[3].text.starts_with("[Couldn't decode image/png content: ")) << page.blocks[3].text;
    EXPECT_EQ(page.blocks[4], DetailBlock::note("file:///a.txt"));
    EXPECT_EQ(page.blocks[5], DetailBlock::code("hello"));
    EXPECT_EQ(page.blocks[6], DetailBlock::field("Y", "https://x/y"));
    EXPECT_EQ(page.blocks[7], DetailBlock::note("(Unknown content type video)"));
    // The structured content equals the first text, so it is not shown again; then the footer.
    EXPECT_EQ(page.blocks.back(), DetailBlock::note("srv · Tool · 1.2 s"));
    EXPECT_EQ(page.rows, (std::vector<std::pair<std::string, std::string>>{{"Server", "srv"}}));
    ASSERT_EQ(page.actions.size(), 2u);
    EXPECT_EQ(page.actions[0].label, "Copy Result");
    EXPECT_TRUE(page.actions[1].handler.runs_primary);
    // One file each for the PNG and the SVG; the item that failed to decode leaves nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "mcp" / "images"), fs::directory_iterator()), 2);
}

TEST_F(Reply, ErrorsEmptyRepliesAndStructuredContent) {
    auto t = tool_of(R"({"name":"t"})");
    auto err = manager::render_reply(server(), t, Json::parse(R"({"isError":true,"content":[{"type":"text","text":"nope"}]})"), 0);
    EXPECT_EQ(err.heading, "“t” failed");
    EXPECT_EQ(err.badge->first, "Error");
    EXPECT_EQ(err.icon, Icon::symbol("triangle-alert", Tint::Red));
    EXPECT_EQ(err.blocks[0], DetailBlock::body("nope"));
    EXPECT_EQ(err.actions[0].label, "Copy Error");
    // A reply with neither content nor structured content still gets a line saying so, followed by
    // the footer, hence two blocks.
    auto empty = manager::render_reply(server(), t, Json::object(), 0);
    ASSERT_EQ(empty.blocks.size(), 2u);
    EXPECT_EQ(empty.blocks[0], DetailBlock::body("(The tool returned no content)"));
    // With no text that repeats it, the structured content is shown, indented by two spaces under
    // a note.
    auto structured = manager::render_reply(server(), t, Json::parse(R"({"structuredContent":{"b":[1,2]}})"), 0);
    EXPECT_EQ(structured.blocks[0], DetailBlock::note("Structured result"));
    EXPECT_EQ(structured.blocks[1], DetailBlock::code("{\n  \"b\": [\n    1,\n    2\n  ]\n}"));
}

TEST_F(Reply, MediaFolderIsPrunedAfterAWeek) {
    // This first save also creates the images folder, which the plain file streams below need to
    // exist.
    auto first = manager::save_media(PNG, "image/png");
    ASSERT_TRUE(first);
    const fs::path images = dir / "mcp" / "images";
    const fs::path old = images / "old.bin", young = images / "young.bin";
    // Each stream is a temporary that closes at the end of its statement, so no later write can
    // undo the file times set next.
    std::ofstream(old) << "x";
    std::ofstream(young) << "y";
    // One hour past seven days, against six days for the other file. Saving is what prunes, so the
    // old file goes only with the second save below.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 7 + 1));
    fs::last_write_time(young, fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    // Blanks and line ends around the data are ignored, and a type that isn't known gets the
    // extension .bin.
    auto second = manager::save_media(" " + std::string(PNG) + "\n", "application/x-unknown");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->ends_with(".bin"));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    // The name is a version 7 UUID.
    const std::string stem = fs::path(*first).stem().string();
    // 32 hex digits and 4 hyphens make 36 characters. The version digit opens the third group,
    // after 8 + 1 + 4 + 1 = 14 characters.
    ASSERT_EQ(stem.size(), 36u);
    EXPECT_EQ(stem[14], '7');
    // Refused are a length that isn't a multiple of four, padding in the middle or too much of it,
    // data after padding, and "YW==", whose last letter sets bits that padding throws away. "YQ=="
    // leaves those bits zero and passes.
    for (const char* bad : {"abc", "ab=c", "a===", "YW==", "YWI=YWI="}) EXPECT_FALSE(manager::save_media(bad, "x")) << bad;
    EXPECT_TRUE(manager::save_media("YQ==", "x"));
}

}  // namespace
