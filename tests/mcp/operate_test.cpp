// What agents see of results and the rules of running them.
#include <gtest/gtest.h>

#include "mcp/ipc.hpp"
#include "mcp/operate.hpp"

namespace tovra::mcp::operate {
namespace {

TEST(McpOperate, PrivacyAndPurity) {
    // Privacy goes by the whole leading segment of the id: bare "clipboard" counts, while
    // "clipboards:x" does not, so a plain starts-with test would be wrong.
    for (const char* id : {"clipboard:123", "agents:abc", "recent:apps:/Applications/Safari.app", "clipboard"})
        EXPECT_TRUE(is_private(id)) << id;
    for (const char* id : {"clipboards:x", "apps:x"}) EXPECT_FALSE(is_private(id)) << id;
    // The provider alone doesn't decide purity. "calculator:2+2" stops being pure once an action
    // is named, and "dictionary:define:word" is pure where "dictionary:open" is not.
    struct {
        const char* id;
        std::optional<std::string> action;
        bool pure;
    } cases[] = {{"calculator:2+2", std::nullopt, true},  {"calculator:2+2", "Copy", false},
                 {"recent:time:tokyo", std::nullopt, true}, {"dictionary:open", std::nullopt, false},
                 {"dictionary:define:word", std::nullopt, true}, {"screenshot:ocr-file:/tmp/a.png", std::nullopt, true},
                 {"screenshot:ocr-screen", std::nullopt, false}, {"files:/tmp", std::nullopt, false}};
    for (const auto& c : cases) EXPECT_EQ(is_pure(c.id, c.action), c.pure) << c.id;
}

TEST(McpOperate, RowsAndSchemas) {
    ResultItem r("recent:apps:/Applications/Safari.app", "Safari");
    r.action_label = "Open";
    Json row = agent_row(r);
    // The exact dump pins the key order as well as the values. The provider is "apps" although the
    // id starts with "recent:", so that first segment is skipped.
    EXPECT_EQ(dump(row), R"({"id":"recent:apps:/Applications/Safari.app","title":"Safari","subtitle":"","group":"",)"
                         R"("provider":"apps","action":"Open","actions":[],"form":[],"needs_approval":true,"scope":null})");
    ItemFormField f{"size", "Size", "s", ItemFieldKind::select({{"Small", "s"}, {"Large", "l"}}), true};
    // Options are label and value pairs, but the schema gives the values alone: "s" and "l", not
    // "Small" and "Large".
    EXPECT_EQ(dump(arg_schema(f)), R"({"key":"size","label":"Size","kind":{"select":["s","l"]},"required":true,"default":"s"})");

    std::vector<ResultItem> results;
    for (int i = 0; i < 3; ++i) results.emplace_back("clipboard:" + std::to_string(i), "c");
    for (int i = 4; i <= 6; ++i) results.emplace_back("apps:" + std::to_string(i), "a");
    size_t hidden = 0;
    // Private rows are dropped before the limit of 2 applies, so the three clipboard rows at the
    // front use up none of it. `hidden` counts those three and not apps:6, which the limit cut
    // off.
    auto rows = result_json(results, false, 2, hidden);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "apps:4");
    EXPECT_EQ(rows[1]["id"], "apps:5");
    EXPECT_EQ(hidden, 3u);
}

TEST(McpOperate, FormPairsAndDefaults) {
    Json form = Json::parse(R"({"n":3,"s":"x","b":true,"o":null})");
    FormValues pairs = form_fields(&form);
    // Values that aren't strings become their JSON text, so null turns into "null", and the pairs
    // come out in key order. An array gives no pairs instead of an error.
    EXPECT_EQ(pairs, (FormValues{{"b", "true"}, {"n", "3"}, {"o", "null"}, {"s", "x"}}));
    Json arr = Json::parse("[1,2]");
    EXPECT_TRUE(form_fields(&arr).empty());
    ResultItem r("x:y", "t");
    r.form = std::vector<ItemFormField>{{"a", "A", "1", ItemFieldKind::text(""), false},
                                        {"b", "B", "", ItemFieldKind::text(""), false}};
    // Field "a" wasn't given and keeps its default "1"; "b" takes the given value over its empty
    // default.
    EXPECT_EQ(form_values(r, {{"b", "x"}}), (FormValues{{"a", "1"}, {"b", "x"}}));
}

TEST(McpOperate, ResolveAction) {
    ResultItem r("x:y", "t");
    r.action_label = "Open";
    r.actions.emplace_back("Copy", std::nullopt, ItemHandler());
    r.actions.emplace_back("Reveal", std::nullopt, ItemHandler());
    // Labels match without regard to case, and the action keeps its own spelling. On a miss the
    // error lists the main action first, then the others in order.
    auto c = resolve_action(r, std::string("COPY"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->label, "Copy");
    auto bad = resolve_action(r, std::string("Nope"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "No action named \"Nope\" (available: Open / Copy / Reveal)");
}

TEST(McpOperate, RunOutcome) {
    // Keeps the two kinds of failure apart: " [error]" marks an outcome with is_error set, "ERR "
    // a failed Result.
    auto text = [](const char* reply) {
        auto r = run_outcome("id", "Copy", Json::parse(reply));
        return r ? r->text + (r->is_error ? " [error]" : "") : "ERR " + r.error().to_string();
    };
    EXPECT_EQ(text(R"({"ok":true,"decision":"allowed","failed":false,"output":"done"})"),
              "The user allowed it. Result:\ndone");
    EXPECT_EQ(text(R"({"ok":true,"decision":"allowed","failed":true,"output":"boom"})"),
              "The user allowed it, but it failed: boom [error]");
    EXPECT_EQ(text(R"({"ok":true,"decision":"timeout"})"),
              "The user didn't answer within 60 seconds, so it was not run (counts as denied). [error]");
    EXPECT_EQ(text(R"({"ok":true,"decision":"denied"})"),
              "The user denied it in Tovra; nothing was run. Don't retry unless they ask. [error]");
    // Only the boolean true accepts a reply. The string "true" and a reply that isn't an object
    // are both refusals, and without an error text the reason is "unknown error".
    EXPECT_EQ(text(R"({"ok":"true"})"), "ERR Tovra refused the request: unknown error");
    EXPECT_EQ(text(R"({"ok":false,"error":"nope"})"), "ERR Tovra refused the request: nope");
    EXPECT_EQ(text(R"([])"), "ERR Tovra refused the request: unknown error");
}

TEST(McpOperate, DisplayNames) {
    // "codex-claude" shows that the Claude match wins over the rest of the name. Stripping comes
    // before the fallback: two bidirectional marks leave nothing, which gives "Agent". Of the
    // escape sequence just the control byte goes, so "[31m" stays as text.
    struct {
        std::string in, out;
    } cases[] = {{"claude-code", "Claude Code"}, {"Cursor-IDE", "Cursor"}, {"codex-claude", "Claude Code"},
                 {"  my agent  ", "my agent"}, {std::string(50, 'a'), std::string(40, 'a')}, {"", "Agent"},
                 {"   ", "Agent"},
                 // Control and bidirectional characters never reach the screen.
                 {"evil\u202Eedoc\x1b[31m", "eviledoc[31m"}, {"\u2066\u2069", "Agent"}};
    for (const auto& c : cases) EXPECT_EQ(ipc::agent_display_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tovra::mcp::operate
