/*
 * Fixes how plugin manifests are read from JSON, down to the exact wording and position of each
 * fault. Text is parsed first and the typed readers then walk the parsed value, so syntax errors
 * and manifest faults stay apart. Most tests append a fragment to a shared valid head and compare
 * the fault text, where an empty string means it was read. The other tests look at the values
 * read, at defaults, and at how localized texts and tint names resolve.
 */
#include <gtest/gtest.h>

#include "shared/plugin_manifest.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::shared::plugins::manifest;

namespace {

// Holds the five required members and no closing brace, so that tests can append more. It is 71
// characters long, which the expected columns build on: a following ,"commands":null adds 16 and
// ends at column 87.
const std::string HEAD = R"({"schemaVersion":1,"id":"a.b","name":"N","version":"1.0.0","author":"A")";

// The reader's outcome for a top-level text: "" when it reads, else the fault text.
std::string fault_of(const std::string& text) {
    auto v = util::json::parse(text);
    // The prefix keeps a typing mistake in a test's JSON from passing as a fault of the reader.
    if (!v) return "json: " + v.error().to_string();
    auto m = Manifest::read(*v);
    return m ? "" : m.error().text();
}

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. If the read
// fails, the caller gets an empty Manifest and its own checks go on from there.
Manifest read_ok(const std::string& text) {
    auto v = util::json::parse(text);
    EXPECT_TRUE(v) << text;
    auto m = Manifest::read(*v);
    EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error().text());
    return m ? *m : Manifest{};
}

// A manifest with one command whose remaining members are `command`.
std::string with_command(const std::string& command) {
    // The command object is still open after the title, so the fragment must be empty or begin
    // with a comma. The ending closes the command, the list and the manifest.
    return HEAD + R"(,"commands":[{"id":"c","title":"T")" + command + "}]}";
}

}  // namespace

// The column shows where reading stopped. An unknown or duplicate field is reported at the closing
// quote of its key, a wrong value at its last character, and a missing field at the closing brace.
// In {"nmae":1} the key ends at column 7; {"name":"N"} ends at column 12. When several fields are
// missing, the first in the fixed order is named, here schemaVersion.
TEST(ManifestReader, TopLevelFaults) {
    const std::string keys =
        "one of `$comment`, `$schema`, `schemaVersion`, `id`, `name`, `description`, `version`, `author`, "
        "`homepage`, `license`, `icon`, `tint`, `permissions`, `preferences`, `commands`, `mcpServers`";
    // Numbers are strict: 1.0 is no integer, and 4294967296 is one more than a u32 can hold. A
    // null list is refused, so a list without entries has to be left out or written as empty.
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {R"({"nmae":1})", "unknown field `nmae`, expected " + keys + " at line 1 column 7"},
        {R"({"schemaVersion":1,"id":"a.b","name":"N","version":"1"})", "missing field `author` at line 1 column 55"},
        {R"({"name":"N"})", "missing field `schemaVersion` at line 1 column 12"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
        {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"schemaVersion":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {"\"x\"", "invalid type: string, expected struct Manifest at line 1 column 3"},
        {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {HEAD + R"(,"commands":null})", "invalid type: null, expected a sequence at line 1 column 87"},
        {HEAD + R"(,"permissions":null})", "invalid type: null, expected a sequence at line 1 column 90"},
        {HEAD + R"(,"name":5})", "duplicate field `name` at line 1 column 78"},
        {R"({"schemaVersion":1,"id":"a.b","name":[1],"version":"1.0.0","author":"A"})",
         "data did not match any variant of untagged enum Text at line 1 column 40"},
        {R"({"schemaVersion":1,"id":"a.b","name":{"en":1},"version":"1.0.0","author":"A"})",
         "data did not match any variant of untagged enum Text at line 1 column 45"},
    };
    for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.want) << c.text;
}

// A $comment may hold any JSON, and null for description or icon counts as absent. Server names
// are keys of a map rather than fields, so a repeated name is no fault here, unlike a repeated
// top-level field.
TEST(ManifestReader, TopLevelOptionalsAndComments) {
    auto m = read_ok(HEAD + R"(,"$comment":{"any":[1]},"$schema":"x","description":null,"icon":null,"tint":"green",)"
                            R"("mcpServers":{"b":{},"a":{"command":"x"},"b":{"url":"https://h"}}})");
    EXPECT_FALSE(m.description);
    EXPECT_FALSE(m.icon);
    // The tint is held as the text that was given; parse_tint is what maps a name to a Tint.
    EXPECT_EQ(m.tint, "green");
    ASSERT_EQ(m.mcp_servers.size(), 2u);
    // The map is ordered by name, so a comes first although b stands first in the JSON.
    EXPECT_EQ(m.mcp_servers.begin()->first, "a");
    EXPECT_EQ(m.mcp_servers.at("b").url, "https://h");  // the later entry wins
    EXPECT_TRUE(m.commands.empty());
}

// Null is accepted where absence has a meaning of its own (subtitle, argument, action, list,
// timeoutMs) and refused where a missing member gets a default (keywords, form, minQueryLength,
// cacheSeconds). A $comment is allowed on the command itself, but not inside its argument, list or
// script. The wording depends on the number of known fields: two are joined by "or", more are
// listed after "one of".
TEST(ManifestReader, CommandArgumentAndListFaults) {
    struct Case {
        std::string command;
        std::string want;  // "" reads
    } cases[] = {
        {R"(,"subtitle":null,"$comment":{"o":1})", ""},
        {R"(,"keywords":null)", "invalid type: null, expected a sequence"},
        {R"(,"argument":{"required":"yes"})", "invalid type: string, expected a boolean"},
        {R"(,"argument":{"$comment":"x"})", "unknown field `$comment`, expected `placeholder` or `required`"},
        {R"(,"list":{"$comment":1,"script":{"path":"a"}})",
         "unknown field `$comment`, expected one of `script`, `action`, `minQueryLength`, `cacheSeconds`"},
        {R"(,"list":{"script":{"path":"a","$comment":1}})",
         "unknown field `$comment`, expected one of `path`, `args`, `env`, `timeoutMs`"},
        {R"(,"list":{"script":{"path":"a"},"minQueryLength":null})", "invalid type: null, expected u64"},
        {R"(,"list":{"script":{"path":"a"},"cacheSeconds":null})", "invalid type: null, expected u64"},
        {R"(,"list":{"script":{"path":"a","timeoutMs":null}})", ""},
        {R"(,"list":{"script":{"path":"a","env":{"A":1}}})", "invalid type: integer `1`, expected a string"},
        {R"(,"list":{})", "missing field `script`"},
        {R"(,"form":null)", "invalid type: null, expected a sequence"},
        {R"(,"action":null,"list":null,"argument":null)", ""},
        {R"(,"titel":"x")",
         "unknown field `titel`, expected one of `$comment`, `id`, `title`, `subtitle`, `keywords`, `icon`, `tint`, "
         "`argument`, `form`, `action`, `list`"},
    };
    for (const auto& c : cases) {
        std::string got = fault_of(with_command(c.command));
        // Cuts the position off, since this table is about the wording and the columns would shift
        // with every change to the head. Text without a position stays as it is.
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.want) << c.command;
    }
    // An empty argument object still counts as present, with required false and no placeholder.
    // The repeated B in env is no fault, and its later value 3 wins.
    auto m = read_ok(with_command(R"(,"argument":{},"list":{"script":{"path":"s","env":{"B":"1","A":"2","B":"3"}}})"));
    const Command& cmd = m.commands[0];
    ASSERT_TRUE(cmd.argument);
    EXPECT_FALSE(cmd.argument->required);
    EXPECT_FALSE(cmd.argument->placeholder);
    ASSERT_TRUE(cmd.list);
    // Both members were left out, and both become 0.
    EXPECT_EQ(cmd.list->min_query_length, 0u);
    EXPECT_EQ(cmd.list->cache_seconds, 0u);
    EXPECT_EQ(cmd.list->script.env, (std::map<std::string, std::string>{{"A", "2"}, {"B", "3"}}));
}

// The type may stand anywhere in the object, and it decides which other fields are known: url is
// fine for open but unknown for copy. Names of types, methods and output modes must match in case,
// so Open, get and Copy are all refused. An http action without method and url reports the method
// first. A $comment is refused here, though the command around it may have one.
TEST(ManifestReader, ActionFaults) {
    struct Case {
        std::string action;
        std::string want;  // "" reads; positions included where they matter
    } cases[] = {
        {R"({"url":"https://x","type":"open"})", ""},
        {R"("open")", "invalid type: string, expected internally tagged enum ActionSpec"},
        {R"({"url":"x"})", "missing field `type`"},
        {R"({"type":"Open","url":"x"})",
         "unknown variant `Open`, expected one of `open`, `http`, `script`, `copy`, `paste`"},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"type":"open","type":"open","url":"x"})", "duplicate field `type`"},
        {R"({"type":"http","url":"https://x"})", "missing field `method`"},
        {R"({"type":"http"})", "missing field `method`"},
        {R"({"type":"http","method":"get","url":"x"})",
         "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`"},
        {R"({"type":"http","method":"Post","url":"x"})",
         "unknown variant `Post`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`"},
        {R"({"type":"http","method":"GET","url":"x","success":null})",
         "invalid type: null, expected struct Success"},
        {R"({"type":"http","method":"GET","url":"x","success":{"status":[70000]}})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"type":"http","method":"GET","url":"x","timeoutMs":1500.0})",
         "invalid type: floating point `1500.0`, expected u64"},
        {R"({"type":"http","method":"GET","url":"x","timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"http","method":"GET","url":"x","headers":{"A":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"type":"http","method":"GET","url":"x","message":5})",
         "data did not match any variant of untagged enum Text"},
        {R"({"type":"open","url":"x","$comment":"c"})", "unknown field `$comment`, expected `url`"},
        {R"({"type":"copy","url":"x"})", "unknown field `url`, expected `text`"},
        {R"({"type":"script","path":"a","output":"Copy"})",
         "unknown variant `Copy`, expected one of `message`, `silent`, `copy`, `paste`"},
        {R"({"type":"script","path":"a","args":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"http","method":"GET","url":"x","url":"y"})", "duplicate field `url`"},
    };
    for (const auto& c : cases) {
        std::string got = fault_of(with_command(R"(,"action":)" + c.action));
        // Only the wording is compared here; the positions have a test of their own.
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.want) << c.action;
    }
}

TEST(ManifestReader, ActionPositions) {
    // Payload faults carry the position after the action object; faults of
    // `type` carry their own.
    const std::string text = "{\"type\":\"http\",\n\"method\":\"get\",\"url\":\"x\"\n}";
    auto v = util::json::parse(text);
    ASSERT_TRUE(v);
    auto a = ActionSpec::read(*v);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().pos, (util::json::Pos{3, 1}));
    auto w = util::json::parse("{\"url\":\"x\",\n\"type\":\"nope\"}");
    auto b = ActionSpec::read(*w);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().pos, (util::json::Pos{2, 13}));
}

// Checks what a successful read yields, above all for null, empty and left-out members.
TEST(ManifestReader, ActionValues) {
    auto v = util::json::parse(
        R"({"type":"http","method":"POST","url":"u","json":null,"headers":{"X":"1","X":"2"},"success":{},"timeoutMs":0})");
    auto a = ActionSpec::read(*v);
    ASSERT_TRUE(a) << a.error().text();
    const HttpSpec* h = a->http();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->method, HttpMethod::Post);
    // A json member of null means no body, the same as leaving it out.
    EXPECT_FALSE(h->json);
    // Repeated headers follow the rule for maps: the later one wins.
    EXPECT_EQ(h->headers.at("X"), "2");
    EXPECT_EQ(h->timeout_ms, 0u);
    // An empty success object is allowed and sets no conditions, whereas null in its place is a
    // fault.
    EXPECT_TRUE(h->success.status.empty());
    EXPECT_FALSE(h->success.optional);
    auto s = util::json::parse(R"({"success":{"equals":null,"jsonPath":"a"},"type":"http","method":"GET","url":"u"})");
    auto b = ActionSpec::read(*s);
    ASSERT_TRUE(b);
    // Here success comes before type, so its members have to be read correctly although the kind
    // of action is not yet known at that point. A null equals counts as absent.
    EXPECT_FALSE(b->http()->success.equals);
    auto sc = util::json::parse(R"({"type":"script","path":"a.sh"})");
    auto c = ActionSpec::read(*sc);
    ASSERT_TRUE(c);
    // Without an output member, a script's result is shown as a message.
    EXPECT_EQ(c->script()->output, OutputMode::Message);
    auto p = util::json::parse(R"({"type":"paste","text":"t"})");
    auto d = ActionSpec::read(*p);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, ActionSpec::Type::Paste);
    EXPECT_EQ(d->text()->text, "t");
}

// A default is a string for every type, so a checkbox takes "true" in quotes and refuses the bare
// boolean. Missing members are named in the order id, type, title. Preferences and form fields
// have separate lists of types: secret and checkbox work only in the first, textarea only in the
// second. A $comment is allowed on a preference, a form field and a server, but not on a select
// option.
TEST(ManifestReader, PreferencesFormsAndServers) {
    struct Case {
        std::string members;  // after HEAD
        std::string want;
    } cases[] = {
        {R"(,"preferences":[{"id":"a","type":"checkbox","title":"T","default":true}])",
         "invalid type: boolean `true`, expected a string"},
        {R"(,"preferences":[{"id":"a","type":"checkbox","title":"T","default":"true"}])", ""},
        {R"(,"preferences":[{"id":"a","type":"password","title":"T"}])",
         "unknown variant `password`, expected one of `text`, `secret`, `select`, `checkbox`"},
        {R"(,"preferences":[{"id":"a","type":"Secret","title":"T"}])",
         "unknown variant `Secret`, expected one of `text`, `secret`, `select`, `checkbox`"},
        {R"(,"preferences":[{}])", "missing field `id`"},
        {R"(,"preferences":[{"title":"T"}])", "missing field `id`"},
        {R"(,"preferences":[{"id":"a"}])", "missing field `type`"},
        {R"(,"preferences":[{"id":"a","type":"text"}])", "missing field `title`"},
        {R"(,"preferences":[{"id":"a","type":"text","title":"T","required":null}])",
         "invalid type: null, expected a boolean"},
        {R"(,"preferences":[{"id":"a","type":"text","title":"T","options":null}])",
         "invalid type: null, expected a sequence"},
        {R"(,"preferences":[{"id":"a","type":"text","title":"T","allowedHosts":null}])",
         "invalid type: null, expected a sequence"},
        {R"(,"preferences":[{"$comment":null,"id":"a","type":"text","title":"T","description":null,"placeholder":null,"default":null}])",
         ""},
        {R"(,"preferences":[{"id":"a","type":"select","title":"T","options":[{"title":"x","value":1}]}])",
         "invalid type: integer `1`, expected a string"},
        {R"(,"preferences":[{"id":"a","type":"select","title":"T","options":[{"value":"v"}]}])",
         "missing field `title`"},
        {R"(,"preferences":[{"id":"a","type":"select","title":"T","options":[{"$comment":1,"title":"x","value":"v"}]}])",
         "unknown field `$comment`, expected `title` or `value`"},
        {R"(,"commands":[{"id":"c","title":"T","form":[{"id":"f","type":"checkbox","label":"L"}]}])",
         "unknown variant `checkbox`, expected one of `text`, `textarea`, `select`"},
        {R"(,"commands":[{"id":"c","title":"T","form":[{"id":"f","type":"secret","label":"L"}]}])",
         "unknown variant `secret`, expected one of `text`, `textarea`, `select`"},
        {R"(,"commands":[{"id":"c","title":"T","form":[{"id":"f","type":"text"}]}])", "missing field `label`"},
        {R"(,"commands":[{"id":"c","title":"T","form":[{"$comment":[1],"id":"f","type":"text","label":"L"}]}])", ""},
        {R"(,"mcpServers":{"s":{"args":null}})", "invalid type: null, expected a sequence"},
        {R"(,"mcpServers":{"s":{"command":null,"cwd":null,"url":null,"$comment":5}})", ""},
        {R"(,"mcpServers":{"s":{"env":null}})", "invalid type: null, expected a map"},
        {R"(,"mcpServers":{"s":{"port":1}})",
         "unknown field `port`, expected one of `$comment`, `command`, `args`, `env`, `cwd`, `url`, `headers`"},
    };
    for (const auto& c : cases) {
        // Each fragment starts with a comma, and the added brace closes the object that the head
        // opened.
        std::string got = fault_of(HEAD + c.members + "}");
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.want) << c.members;
    }
}

TEST(ManifestReader, MemberFaultsCarryTheirOwnPosition) {
    // Records other than an action's payload report where the fault is.
    EXPECT_EQ(fault_of("{\"preferences\":[\n{\"id\":\"a\",\"type\":\"password\"}]}"),
              "unknown variant `password`, expected one of `text`, `secret`, `select`, `checkbox` at line 2 column 27");
}

// English takes en and falls back to the Chinese text if en is absent. Chinese prefers zh-Hans to
// zh, so with E, Z and H given it shows H. An entry that is present but empty is used as it is:
// with en set to "", English shows nothing instead of falling back. Other languages such as ja are
// not consulted, and a plain string serves both.
TEST(ManifestText, ResolvesByLanguageAndListsTexts) {
    auto text = [](const std::string& json) {
        auto v = util::json::parse(json);
        // Dereferences without a check, so it must only be given JSON that reads as a Text.
        return *Text::read(*v);
    };
    struct Case {
        std::string json;
        std::string en, zh;
    } cases[] = {
        {R"({"en":"Notes","zh-Hans":"笔记"})", "Notes", "笔记"},
        {R"({"en":"Notes","zh":"笔记"})", "Notes", "笔记"},
        {R"({"zh-Hans":"笔记"})", "笔记", "笔记"},
        {R"({"ja":"ノート"})", "", ""},
        {R"({"en":"","zh-Hans":"笔记"})", "", "笔记"},
        {R"({"en":"E","zh":"Z","zh-Hans":"H"})", "E", "H"},
        {R"({})", "", ""},
        {R"("plain")", "plain", "plain"},
    };
    for (const auto& c : cases) {
        Text t = text(c.json);
        EXPECT_EQ(config::with_ui_language(1, [&] { return std::string(t.resolve()); }), c.en) << c.json;
        EXPECT_EQ(config::with_ui_language(0, [&] { return std::string(t.resolve()); }), c.zh) << c.json;
    }
    // The list has a fixed order with English first, even though zh-Hans comes first in this JSON.
    EXPECT_EQ(text(R"({"zh-Hans":"笔记","en":"Notes"})").texts(), (std::vector<std::string_view>{"Notes", "笔记"}));
    EXPECT_EQ(text(R"("x")").texts(), (std::vector<std::string_view>{"x"}));
    auto arr = util::json::parse(R"(["a"])");
    // An array is neither a string nor an object, so it fits no form of Text. The fault points at
    // its closing bracket in column 5.
    auto bad = Text::deserialize(*arr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "data did not match any variant of untagged enum Text at line 1 column 5");
}

// Names are matched exactly, without trimming or folding case, so " green" and "Green" give no
// tint.
TEST(ManifestTint, ExactLowerCaseNames) {
    EXPECT_EQ(parse_tint("green"), Tint::Green);
    EXPECT_EQ(parse_tint("graphite"), Tint::Graphite);
    EXPECT_FALSE(parse_tint("Green"));
    EXPECT_FALSE(parse_tint(" green"));
}
