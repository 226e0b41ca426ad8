/*
 * Feeds manifest texts to the parser and compares the full, ordered list of problems it reports,
 * mostly in English with spot checks in Chinese. Faults in reading the JSON end in a single
 * positioned problem, whereas rule violations are collected so that one manifest can yield many.
 * File existence is tested separately, since it is checked just when a plugin folder is given. The
 * last tests cover the pieces the rules rest on: host extraction, the http URL rule, quoting and
 * the template parser.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shared/plugin_template.hpp"
#include "shared/plugin_validate.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::shared::plugins::manifest;
namespace fs = std::filesystem;

namespace {

using Problems = std::vector<std::string>;

// The problems of a manifest text, in English (empty when it is valid).
Problems problems_en(const std::string& text, const std::optional<fs::path>& folder = std::nullopt) {
    // Parsing happens inside the callback because the messages are worded in the language active
    // while it runs.
    return config::with_ui_language(1, [&] {
        auto r = parse(text, folder);
        return r ? Problems{} : r.error();
    });
}

// A valid manifest whose top level gets `extra` and whose only command is `command`.
std::string manifest(const std::string& extra, const std::string& command = R"({"id":"c","title":"T","action":{"type":"open","url":"https://x"}})") {
    // `extra` has to be empty or start with a comma. `command` may hold several objects joined by
    // commas, which is how the multi-command cases are built.
    return R"({"schemaVersion":1,"id":"com.example.p","name":"N","version":"1.0.0","author":"A")" + extra +
           R"(,"commands":[)" + command + "]}";
}

// The id is fixed to "c", so using this twice in one manifest also produces a duplicate id
// problem. `members` begins with a comma unless it is empty.
std::string cmd(const std::string& members) { return R"({"id":"c","title":"T")" + members + "}"; }
[[maybe_unused]] std::string http(const std::string& members) {
    return cmd(R"(,"action":{"type":"http","method":"POST","url":"https://api.example.com/x")" + members + "}");
}

}  // namespace

// An unknown field, a missing field or bad syntax stops the reading, so exactly one problem comes
// back and no rule is checked. The position appears twice, in the prefix and at the end of the
// message.
TEST(ManifestParse, ReadingFaultsAreOneFramedProblem) {
    const std::string keys =
        "one of `$comment`, `$schema`, `schemaVersion`, `id`, `name`, `description`, `version`, `author`, "
        "`homepage`, `license`, `icon`, `tint`, `permissions`, `preferences`, `commands`, `mcpServers`";
    EXPECT_EQ(problems_en("{\n  \"nmae\": 1}"),
              Problems{"plugin.json line 2, column 8: unknown field `nmae`, expected " + keys + " at line 2 column 8"});
    // A missing field is noticed when the object closes, so the position is that of the final
    // brace, character 59.
    EXPECT_EQ(problems_en(R"({"schemaVersion":1,"id":"a.b","name":"N","version":"1.0.0"})"),
              Problems{"plugin.json line 1, column 59: missing field `author` at line 1 column 59"});
    // Several required fields are absent here, but just the first one, `schemaVersion`, is named.
    EXPECT_EQ(problems_en(R"({"name":"N"})"),
              Problems{"plugin.json line 1, column 12: missing field `schemaVersion` at line 1 column 12"});
    // The default manifest is 161 characters long and the added space is the 162nd, so the second
    // object starts at column 163. A change to the default text in the helper moves this number.
    EXPECT_EQ(problems_en(manifest("") + " {}"),
              Problems{"plugin.json line 1, column 163: trailing characters at line 1 column 163"});
    // Trailing whitespace is accepted, unlike other trailing text.
    EXPECT_TRUE(problems_en(manifest("") + " \n\t\r\n").empty());
    // A UTF-8 byte order mark is not skipped; it fails as the first character of the text.
    EXPECT_EQ(problems_en("\xEF\xBB\xBF" + manifest("")),
              Problems{"plugin.json line 1, column 1: expected value at line 1 column 1"});
    // In Chinese just the translated frame is compared, not the detail that follows it.
    auto zh = config::with_ui_language(0, [] { return parse("[", std::nullopt).error(); });
    ASSERT_EQ(zh.size(), 1u);
    EXPECT_TRUE(zh[0].starts_with("plugin.json 第 1 行第 1 列：")) << zh[0];
}

// A wrong schema version doesn't stop the checks: the bad id is still reported after it. The same
// text is parsed in both languages and must give the same problems in the same order.
TEST(ManifestParse, TopLevelProblemsInOrderBothLanguages) {
    const std::string text = R"({"schemaVersion":2,"id":"MyPlugin","name":"N","version":"1.0.0","author":"A","commands":[)" +
                             cmd(R"(,"action":{"type":"open","url":"https://x"})") + "]}";
    EXPECT_EQ(problems_en(text),
              (Problems{"schemaVersion: this version of Tovra only supports 1",
                        "id: \"MyPlugin\" isn't a reverse-DNS id (e.g. com.example.my-plugin: lowercase letters, digits, -)"}));
    auto zh = config::with_ui_language(0, [&] { return parse(text, std::nullopt).error(); });
    EXPECT_EQ(zh, (Problems{"schemaVersion: 这个版本的 Tovra 只支持 1",
                            "id: \"MyPlugin\" 不是反向域名形式的 id（如 com.example.my-plugin，小写字母、数字、-）"}));
}

// An id needs at least two dot-separated labels made of lowercase letters, digits and inner
// hyphens. An empty label, or a hyphen at either end of a label, makes it invalid.
TEST(ManifestParse, IdsAndVersions) {
    for (const char* good : {"a.b", "com.example.my-plugin", "a1.b2.c3"}) EXPECT_TRUE(is_valid_id(good)) << good;
    for (std::string bad : {"a", "a..b", "A.b", "a_b.c", "-a.b", "a-.b", ".a.b", "a.b."}) EXPECT_FALSE(is_valid_id(bad)) << bad;
    // The length limit is 100 characters: "a." plus 99 letters makes 101 and is refused, while 98
    // letters make exactly 100 and pass.
    EXPECT_FALSE(is_valid_id("a." + std::string(99, 'b')));
    EXPECT_TRUE(is_valid_id("a." + std::string(98, 'b')));
    // A version is exactly three dot-separated numbers. Leading zeros are accepted, as in
    // "01.2.3", but suffixes, a fourth number, spaces and empty parts are not.
    struct Case {
        std::string version;
        bool ok;
    } cases[] = {{"1.0", false}, {"1.0.0-beta", false}, {"01.2.3", true}, {"1.2.3.4", false}, {" 1.2.3", false}, {"1..3", false}};
    for (const auto& c : cases) {
        std::string text = manifest("");
        // The first "1.0.0" in the text is the version value, and 5 is its length. Changing the
        // version in the helper's manifest means changing both here.
        text.replace(text.find("1.0.0"), 5, c.version);
        auto p = problems_en(text);
        EXPECT_EQ(p.empty(), c.ok) << c.version;
        if (!c.ok) {
            EXPECT_EQ(p, Problems{"version: " + quote(c.version) + " isn't an x.y.z version"});
        }
    }
}

// Each row is a whole manifest with its complete problem list, so a new, lost or reordered problem
// fails the row. The order follows the checks rather than the JSON text. In "script actions", for
// instance, the template faults in env and stdin are reported before the bad path, although the
// path is written first.
TEST(ManifestParse, RuleTable) {
    // Limits are tried on both sides where they matter. An http timeout of 30000 passes and 30001
    // fails; a list script may take 3000 but not 3001; a script action may take 120000 but not
    // 120001. Zero is refused for both http and list scripts. Among status codes, 99 is refused
    // and 599 is accepted.
    struct Case {
        // Printed when a row fails, to tell which one it was.
        std::string what;
        // One text often breaks several rules at once, to show that a fault doesn't hide the next.
        // In "preferences", the second entry repeats the id "_a" and so gets both an invalid id
        // and a duplicate id problem. In "servers", the variable 1X has a bad name and a forbidden
        // template, and both are listed.
        std::string text;
        // Paths use zero-based indexes, and an empty list means the manifest is valid. An entry
        // without faults leaves a gap: "http rules" has nothing for commands[4], whose URL with
        // user info, capitals and a port is acceptable. In "open urls", commands[0] passes because
        // its whole URL is a template, and commands[3] because it starts with a real scheme,
        // whereas "1x:y" fails since a scheme can't start with a digit.
        Problems want;
    } cases[] = {
        {"name only zh-Hans", manifest(R"(,"description":{"zh-Hans":"说明"})"),
         {"description: localized text needs an \"en\" entry (the fallback)"}},
        {"zh tag and blank en", manifest(R"(,"description":{"en":"  ","zh":"x"})"),
         {"description.en: must not be empty", "description: unsupported language \"zh\" (use en or zh-Hans)"}},
        {"blank author and tint", manifest(R"(,"tint":"Blue","permissions":["clipboard.read","network"])"),
         {"tint: unknown tint \"Blue\" (use blue, indigo, purple, orange, teal, green, red, gray or graphite)",
          "permissions[1]: unknown permission \"network\". Only \"clipboard.read\" can be declared; network, open and "
          "script permissions are derived from the manifest"}},
        {"png icon outside", manifest(R"(,"icon":"../i.png")"),
         {"icon: icon path must be relative to the plugin folder without .."}},
        {"Lucide names", manifest(R"(,"icon":"notebook-pen")", cmd(R"(,"icon":"no-such-icon","action":{"type":"open","url":"https://x"})")),
         {"commands[0].icon: no built-in icon named \"no-such-icon\" (use a Lucide icon name such as notebook-pen, or a "
          ".png in the plugin folder)"}},
        {"capital PNG is a name", manifest(R"(,"icon":"I.PNG")"),
         {"icon: no built-in icon named \"I.PNG\" (use a Lucide icon name such as notebook-pen, or a .png in the "
          "plugin folder)"}},
        {"neither commands nor servers", R"({"schemaVersion":1,"id":"a.b","name":"N","version":"1.0.0","author":" "})",
         {"author: must not be empty", "commands: needs at least one command (or an mcpServers entry)"}},
        {"servers alone", R"({"schemaVersion":1,"id":"a.b","name":"N","version":"1.0.0","author":"A","mcpServers":{"s":{"command":"npx"}}})",
         {}},
        {"preferences",
         manifest(R"(,"preferences":[{"id":"_a","type":"secret","title":"T","default":"k"},)"
                  R"({"id":"_a","type":"select","title":"","options":[],"default":"x"},)"
                  R"({"id":"c","type":"checkbox","title":"T","default":"yes","allowedHosts":["h"]},)"
                  R"({"id":"d","type":"text","title":"T","options":[{"title":"o","value":"v"}],"allowedHosts":["Api.x","a:1",".a"]},)"
                  R"({"id":"e","type":"select","title":"T","options":[{"title":"o","value":"v"},{"title":" ","value":"v"}],"default":"v"}])"),
         {"preferences[0].id: id \"_a\" may only contain letters, digits, _ and -, starting with a letter or digit",
          "preferences[0].default: secrets can't have a default (keys don't belong in the manifest)",
          "preferences[1].id: id \"_a\" may only contain letters, digits, _ and -, starting with a letter or digit",
          "preferences[1].id: duplicate id \"_a\"", "preferences[1].title: must not be empty",
          "preferences[1].options: a select needs at least one option",
          "preferences[1].default: default must be one of the option values",
          "preferences[2].default: a checkbox default must be \"true\" or \"false\"",
          "preferences[2].allowedHosts: only text and secret preferences can declare allowedHosts",
          "preferences[3].options: only selects have options",
          "preferences[3].allowedHosts[0]: \"Api.x\" isn't a lowercase host name (no scheme or port)",
          "preferences[3].allowedHosts[1]: \"a:1\" isn't a lowercase host name (no scheme or port)",
          "preferences[3].allowedHosts[2]: \".a\" isn't a lowercase host name (no scheme or port)",
          "preferences[4].options[1].title: must not be empty",
          "preferences[4].options[1].value: duplicate option value \"v\""}},
        {"servers",
         manifest(R"(,"preferences":[{"id":"k","type":"secret","title":"T"}],"mcpServers":{)"
                  R"("a":{"command":"npx","url":"https://x"},"b":{},"c":{"command":"npx -y"},)"
                  R"("d":{"url":"https://h/{{pref.k}}","cwd":"x"},"e":{"url":"ftp://h"},)"
                  R"("f":{"command":"./bin/s","cwd":"../x","headers":{"A":"1"},"env":{"1X":"{{query}}","K":"{{pref.k}} {{pref.z}}"}},)"
                  R"("g_":{"url":"https://h","headers":{"H":"{{pref"}}})"),
         {"mcpServers.a: needs exactly one of command or url", "mcpServers.b: needs exactly one of command or url",
          "mcpServers.c.command: use a program name (npx, uvx… looked up on PATH) or a ./relative path in the plugin "
          "folder; put arguments in args",
          "mcpServers.d.url: an MCP server URL can't use templates (the host must be known before enabling)",
          "mcpServers.d: http servers can't have args, env or cwd", "mcpServers.e.url: must start with https:// or http://",
          "mcpServers.f.cwd: cwd must be relative to the plugin folder without ..",
          "mcpServers.f.headers: stdio servers have no headers",
          "mcpServers.f.env.1X: environment variable names may only use letters, digits and _",
          "mcpServers.f.env.1X: MCP server env and headers may only use {{pref.<id>}}",
          "mcpServers.f.env.K: no preference \"z\" (declare it in preferences)",
          "mcpServers.g_.headers.H: Template \"{{pref\" has a {{ without a matching }}"}},
        {"command shape", manifest("", cmd(R"(,"keywords":["k"," "],"icon":"x.png","tint":"pink")") + "," +
                                           cmd(R"(,"action":{"type":"copy","text":"t"},"list":{"script":{"path":"s"}})") + "," +
                                           R"({"id":"bad id","title":{"en":"E","fr":"F"}})"),
         {"commands[0].tint: unknown tint \"pink\" (use blue, indigo, purple, orange, teal, green, red, gray or graphite)",
          "commands[0].keywords[1]: must not be empty",
          "commands[0]: needs an action or a list", "commands[1].id: duplicate id \"c\"",
          "commands[1]: use either action or list, not both",
          "commands[2].id: id \"bad id\" may only contain letters, digits, _ and -, starting with a letter or digit",
          "commands[2].title: unsupported language \"fr\" (use en or zh-Hans)", "commands[2]: needs an action or a list"}},
        {"form fields", manifest(R"(,"preferences":[{"id":"s","type":"secret","title":"T"}])",
                                 cmd(R"(,"form":[{"id":"a","type":"text","label":"L","default":"{{form.a}} {{form.zz}} {{clipboard}} {{pref.s}}"},)"
                                     R"({"id":"a","type":"select","label":"L","options":[]},{"id":"b","type":"textarea","label":"L","options":[{"title":"o","value":"v"}]}],)"
                                     R"("action":{"type":"copy","text":"{{form.b}} {{form.z}} {{item.title}} {{response.a}}"})")),
         {"commands[0].form[0].default: form defaults can't reference form fields",
          "commands[0].form[0].default: the clipboard can't be read here (rendered while typing)",
          "commands[0].form[0].default: form defaults can't use secret preferences",
          "commands[0].form[1].id: duplicate id \"a\"", "commands[0].form[1].options: a select needs at least one option",
          "commands[0].form[2].options: only selects have options",
          "commands[0].action.text: this command has no form field \"z\"",
          "commands[0].action.text: {{item.title}} is only available in list.action",
          "commands[0].action.text: {{response.*}} is only available in an http message"}},
        {"clipboard needs the permission", manifest("", cmd(R"(,"action":{"type":"paste","text":"{{clipboard}}"})")),
         {"commands[0].action.text: uses {{clipboard}}, so permissions must include \"clipboard.read\""}},
        {"clipboard with the permission", manifest(R"(,"permissions":["clipboard.read"])", cmd(R"(,"action":{"type":"paste","text":"{{clipboard}}"})")),
         {}},
        {"open urls", manifest("", cmd(R"(,"action":{"type":"open","url":"{{query}}"})") + "," +
                                       R"({"id":"d","title":"T","action":{"type":"open","url":"no scheme"}},)"
                                       R"({"id":"e","title":"T","action":{"type":"open","url":"1x:y"}},)"
                                       R"({"id":"f","title":"T","action":{"type":"open","url":"obsidian://new?x={{query|url}}"}})"),
         {"commands[1].action.url: must start with a scheme (https:, obsidian: …) or be a template",
          "commands[2].action.url: must start with a scheme (https:, obsidian: …) or be a template"}},
        {"http rules",
         manifest(R"(,"preferences":[{"id":"w","type":"secret","title":"T","allowedHosts":["h.com"]},{"id":"n","type":"text","title":"T"}])",
                  cmd(R"(,"action":{"type":"http","method":"GET","url":"{{ pref.w }}","json":{"a":["{{query}}","{{form.q}}"]},"body":"b",)"
                      R"("headers":{"":"x","X Y":"1","Ok-1":"{{nope}}"},"timeoutMs":30001,"success":{"status":[99,599],"jsonPath":"a"},)"
                      R"("message":{"en":"{{response.a.b}} {{form.q}}"}})") + "," +
                      R"({"id":"d","title":"T","action":{"type":"http","method":"DELETE","url":"https://{{query}}.x","body":"b","timeoutMs":0}},)"
                      R"({"id":"e","title":"T","action":{"type":"http","method":"POST","url":"{{pref.n}}"}},)"
                      R"({"id":"f","title":"T","action":{"type":"http","method":"POST","url":"{{pref.w|trim}}"}},)"
                      R"({"id":"g","title":"T","action":{"type":"http","method":"PUT","url":"https://u:p@API.Example.com:8443/x","timeoutMs":30000,"success":{"status":[200],"jsonPath":"a","equals":1}}},)"
                      R"({"id":"h","title":"T","action":{"type":"http","method":"POST","url":"https://[::1]:80/"}})"),
         {"commands[0].action.headers.Ok-1: Unknown template variable {{nope}} (available: query, form.<id>, pref.<id>, "
          "item.<key>, response.<path>, clipboard, date, time)",
          "commands[0].action.json.a[1]: this command has no form field \"q\"",
          "commands[0].action: use either json or body, not both", "commands[0].action: GET requests can't have a body",
          "commands[0].action.headers: invalid header name \"\"", "commands[0].action.headers: invalid header name \"X Y\"",
          "commands[0].action.timeoutMs: must be between 1 and 30000 milliseconds",
          "commands[0].action.success.status[0]: 99 isn't an HTTP status code",
          "commands[0].action.success: jsonPath and equals go together",
          "commands[0].action.message: this command has no form field \"q\"",
          "commands[1].action.url: the host can't be a template (network access must be known before enabling)",
          "commands[1].action: DELETE requests can't have a body",
          "commands[1].action.timeoutMs: must be between 1 and 30000 milliseconds",
          "commands[2].action.url: the URL comes from preference \"n\", which must declare allowedHosts",
          "commands[3].action.url: the host can't be a template; when the whole URL comes from a preference, start with "
          "{{pref.<id>}}",
          "commands[5].action.url: invalid host \"[\""}},
        {"list commands",
         manifest("", cmd(R"(,"form":[{"id":"a","type":"text","label":"L"}],"list":{"script":{"path":"/abs","env":{"A-B":"{{form.a}}"},)"
                          R"("timeoutMs":3001,"args":["{{clipboard}}","{{item.x}}"]},"action":{"type":"open","url":"{{item.url}} {{item.nope}} {{form.a}}"}})") + "," +
                          R"({"id":"d","title":"T","list":{"script":{"path":"ok.sh","timeoutMs":3000}}},)"
                          R"({"id":"e","title":"T","list":{"script":{"path":"","timeoutMs":0}}})"),
         {"commands[0].form: list commands can't have a form",
          "commands[0].list.script.path: script path must be relative to the plugin folder, not absolute, and without ..",
          "commands[0].list.script.env.A-B: environment variable names may only use letters, digits and _",
          "commands[0].list.script.timeoutMs: must be between 1 and 3000 milliseconds",
          "commands[0].list.script.args[0]: the clipboard can't be read here (rendered while typing)",
          "commands[0].list.script.args[1]: {{item.x}} is only available in list.action",
          "commands[0].list.script.env.A-B: list scripts can't use form fields",
          "commands[0].list.action.url: list items have no field \"nope\" (available: title, subtitle, arg, uid, url)",
          "commands[0].list.action.url: this command has no form field \"a\"",
          "commands[2].list.script.path: script path must be relative to the plugin folder, not absolute, and without ..",
          "commands[2].list.script.timeoutMs: must be between 1 and 3000 milliseconds"}},
        {"script actions",
         manifest("", cmd(R"(,"action":{"type":"script","path":"a/../b","env":{"9":"{{date:}}"},"timeoutMs":120001,"stdin":"{{query}} }}"})") + "," +
                          R"({"id":"d","title":"T","action":{"type":"script","path":"./x.sh","timeoutMs":120000}})"),
         {"commands[0].action.env.9: {{date:…}} needs a strftime format of at most 64 characters",
          "commands[0].action.stdin: Template \"{{query}} }}\" has a stray }}",
          "commands[0].action.path: script path must be relative to the plugin folder, not absolute, and without ..",
          "commands[0].action.env.9: environment variable names may only use letters, digits and _",
          "commands[0].action.timeoutMs: must be between 1 and 120000 milliseconds"}},
    };
    // What a template may use depends on where it is rendered. {{clipboard}} in a paste action
    // needs the declared permission, but in a form default or a list script it is refused with a
    // different message, as those are rendered while typing. {{item.*}} belongs to list actions,
    // {{response.*}} to http messages, and server env and headers accept preferences alone.
    for (const auto& c : cases) EXPECT_EQ(problems_en(c.text), c.want) << c.what;
}

// The same text is valid without a folder and has three problems with one, so file checks must
// stay tied to the folder argument. Callers that parse without a folder learn nothing about
// missing files.
TEST(ManifestParse, FilesAreCheckedOnlyWithAFolder) {
    const fs::path dir = fs::path(::testing::TempDir()) / "plugin-files";
    // Clears what an interrupted earlier run may have left, since a stray file here could turn a
    // "not found" into a pass. Removing a folder that doesn't exist is not an error.
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is looked up. The content isn't a real image, and no problem is expected for it.
    std::ofstream(dir / "icon.png") << "png";
    std::ofstream(dir / "bin" / "list.sh") << "#!/bin/sh\n";
    // Two paths exist as files, icon.png and bin/list.sh, and must not be reported. The last
    // command names "bin", which exists but is a directory, and it still counts as not found: a
    // script has to be a file.
    const std::string text =
        manifest(R"(,"icon":"icon.png","mcpServers":{"s":{"command":"./bin/server"}})",
                 cmd(R"(,"icon":"./missing.png","list":{"script":{"path":"bin/list.sh"}})") + "," +
                     R"({"id":"d","title":"T","action":{"type":"script","path":"bin"}})");
    EXPECT_TRUE(problems_en(text).empty());
    // The server path is shown without its leading "./", while the icon path is shown as written.
    EXPECT_EQ(problems_en(text, dir), (Problems{"mcpServers.s.command: script bin/server not found",
                                                "commands[0].icon: icon file ./missing.png not found",
                                                "commands[1].action.path: script bin not found"}));
    // The checks above are non-fatal, so this cleanup runs even when one of them fails.
    fs::remove_all(dir);
}

// Shows how the host is cut out of a URL, then how the http rule uses it to tell a literal host
// from one supplied by a preference.
TEST(ManifestParse, UrlHostAndHttpUrlRule) {
    EXPECT_EQ(url_host("u:p@host:80"), "host");
    // User info ends at the last @, so "a@b@c:1" drops "a@b@" and then the port, leaving "c".
    EXPECT_EQ(url_host("a@b@c:1"), "c");
    // The cut is made at the first colon, so an IPv6 literal shrinks to "[". The URL rule refuses
    // that as an invalid host, as the "http rules" row shows.
    EXPECT_EQ(url_host("[::1]:8080"), "[");
    // Capitals are kept at this level; lowercasing happens in the URL check below.
    EXPECT_EQ(url_host("Plain"), "Plain");
    // The last list holds the preference's allowed hosts, which a URL taken from it needs.
    const std::vector<Preference> prefs{Preference{"w", PreferenceType::Text, Text("T"), {}, {}, false, {}, {}, {"a.com", "b.com"}}};
    // User info and port are dropped and the host is lowercased, so differently written URLs for
    // one host compare equal.
    auto lit = check_http_url("https://User@API.Example.com:8443/p?q", prefs);
    ASSERT_TRUE(lit);
    EXPECT_EQ(*lit->host(), "api.example.com");
    // The placeholder must come first, but spaces inside the braces and a path after them are
    // fine. The result carries the preference id and its allowed hosts in place of one host.
    auto pref = check_http_url("{{  pref.w }}/path", prefs);
    ASSERT_TRUE(pref && pref->from_pref());
    EXPECT_EQ(pref->from_pref()->pref, "w");
    EXPECT_EQ(pref->from_pref()->hosts, (std::vector<std::string>{"a.com", "b.com"}));
    EXPECT_FALSE(check_http_url("HTTPS://x", prefs));
    EXPECT_FALSE(check_http_url("https://", prefs));
}

TEST(ManifestQuote, EscapesAsTheProblemsShowThem) {
    EXPECT_EQ(quote(std::string("a\"\\\t\r\n\0\x01", 8)), "\"a\\\"\\\\\\t\\r\\n\\0\\u{1}\"");
}

TEST(PluginTemplate, ParseErrorsAndVariables) {
    using namespace tovra::shared::plugins::tmpl;
    // Returns an empty string when the template parses, so "" in the checks below means success.
    // With a single argument, `parse` picks the template parser over the manifest one.
    auto err = [](std::string_view t) {
        return config::with_ui_language(1, [&] {
            auto r = parse(t);
            return r ? std::string() : r.error().to_string();
        });
    };
    const std::string unknown = " (available: query, form.<id>, pref.<id>, item.<key>, response.<path>, clipboard, date, time)";
    // An empty name after a bar is treated as an unknown filter, not skipped.
    EXPECT_EQ(err("{{query|}}"), "Unknown filter \"\" (available: url, json, trim, upper, lower)");
    EXPECT_EQ(err("{{query||url}}"), "Unknown filter \"\" (available: url, json, trim, upper, lower)");
    // Filter names are case-sensitive, as are variable names.
    EXPECT_EQ(err("{{query|URL}}"), "Unknown filter \"URL\" (available: url, json, trim, upper, lower)");
    EXPECT_EQ(err("{{}}"), "Unknown template variable {{}}" + unknown);
    // The name is trimmed before it is looked up, so the message shows it without the spaces.
    EXPECT_EQ(err("{{ Query }}"), "Unknown template variable {{Query}}" + unknown);
    EXPECT_EQ(err("{{form.}}"), "Unknown template variable {{form.}}" + unknown);
    // A form id must start with a letter or digit, and a response path can't have an empty
    // segment.
    EXPECT_EQ(err("{{form.-a}}"), "Unknown template variable {{form.-a}}" + unknown);
    EXPECT_EQ(err("{{response.data..id}}"), "Unknown template variable {{response.data..id}}" + unknown);
    // 65 characters is one over the format limit; the next line shows that 64 is still accepted.
    EXPECT_EQ(err("{{date:" + std::string(65, 'x') + "}}"), "{{date:…}} needs a strftime format of at most 64 characters");
    EXPECT_EQ(err("{{date:" + std::string(64, 'x') + "}}"), "");
    EXPECT_EQ(err("a {{query"), "Template \"a {{query\" has a {{ without a matching }}");
    // A }} after the last placeholder is an error, but one before a placeholder is plain text, as
    // the first accepted template below shows.
    EXPECT_EQ(err("{{query}} }}"), "Template \"{{query}} }}\" has a stray }}");
    for (const char* ok : {"}} {{query}}", "{{form.a-b_c}}", "{{item.0}}", "{{response.data.items.0.title}}", "{a}", ""})
        EXPECT_EQ(err(ok), "") << ok;
    // Splits into three parts: the literal "}} x", the query with its filters, and the date. No
    // empty literal is put between the two adjacent placeholders.
    auto t = parse("}} x{{ query | trim | url }}{{date:%Y %m}}");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 3u);
    EXPECT_EQ((*t)[0].literal, "}} x");
    EXPECT_EQ((*t)[1].var.kind, TemplateVar::Kind::Query);
    // Filters keep their written order, which matters because trimming after URL encoding would no
    // longer see the spaces.
    EXPECT_EQ((*t)[1].filters, (std::vector<TemplateFilter>{TemplateFilter::Trim, TemplateFilter::Url}));
    // Everything after the colon belongs to the format, including the inner space.
    EXPECT_EQ((*t)[2].var.format, "%Y %m");
}
