/*
 * Builds small plugin manifests from JSON fragments, derives their permissions and compares the
 * resulting keys and user-facing sentences with exact lists. The helpers wrap the fragments into a
 * full manifest and parse it without a folder, so the scripts named need not exist. Because whole
 * vectors are compared, a change in sorting or merging fails just as a wrong permission does.
 */
#include <gtest/gtest.h>

#include "shared/plugin_permissions.hpp"
#include "shared/plugin_validate.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::shared::plugins::manifest;

namespace {

// `extra` must be empty or begin with a comma, as it is pasted straight after the author member;
// `commands` holds comma-separated objects. If parsing fails, the test is marked failed and empty
// permissions are returned, so the error result is not dereferenced.
Permissions derive_from(const std::string& extra, const std::string& commands) {
    const std::string text = R"({"schemaVersion":1,"id":"com.example.p","name":"N","version":"1.0.0","author":"A")" +
                             extra + R"(,"commands":[)" + commands + "]}";
    auto m = parse(text, std::nullopt);
    EXPECT_TRUE(m) << text << (m ? "" : m.error()[0]);
    return m ? Permissions::derive(*m) : Permissions{};
}

// `k` goes into the id (0 gives "c0"), because two commands with the same id make the manifest
// invalid.
std::string action(int k, const std::string& a) {
    return R"({"id":"c)" + std::to_string(k) + R"(","title":"T","action":)" + a + "}";
}

}  // namespace

TEST(PluginPermissions, KeysAndSentences) {
    const std::string prefs = R"(,"preferences":[{"id":"w","type":"secret","title":"T","allowedHosts":["api.x.com","b.com"]}])"
                              R"(,"permissions":["clipboard.read"],"mcpServers":{"m":{"command":"npx"},"r":{"url":"https://mcp.y.org/v1"}})";
    // The host api.x.com is reached twice: as a literal, lowercased from API.x.com, and through
    // preference w.
    Permissions p = derive_from(
        prefs, action(0, R"({"type":"http","method":"POST","url":"https://API.x.com/a"})") + "," +
                   action(1, R"({"type":"http","method":"POST","url":"{{pref.w}}"})") + "," +
                   action(2, R"({"type":"open","url":"obsidian://new?x={{query|url}}"})") + "," +
                   action(3, R"({"type":"open","url":"HTTPS://example.com/{{query}}"})") + "," +
                   action(4, R"({"type":"open","url":"raycast:x"})") + "," +
                   action(5, R"({"type":"script","path":"s.sh","output":"silent"})") + "," +
                   R"({"id":"l","title":"T","list":{"script":{"path":"l.sh"}}})");
    // Keys are unique and in byte order, so "open:*" comes before "open:https". Both routes to
    // api.x.com collapse into one key.
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"clipboard:read", "exec", "network:api.x.com", "network:b.com",
                                                  "network:mcp.y.org", "open:*", "open:https", "open:obsidian",
                                                  "open:raycast", "process:npx"}));
    // Sentences keep what the keys drop: api.x.com appears twice because one entry names its
    // preference. Custom schemes share a sentence, while https has its own.
    EXPECT_EQ(config::with_ui_language(1, [&] { return p.describe(); }),
              (std::vector<std::string>{"Network access: api.x.com", "Network access: api.x.com (URL comes from preference w)",
                                        "Network access: b.com (URL comes from preference w)", "Network access: mcp.y.org",
                                        "Open web pages in your browser",
                                        "Open obsidian://, raycast:// links (launches the matching app)",
                                        "Open any link or file", "Read the clipboard",
                                        "Run scripts from the plugin folder (as you, not sandboxed)",
                                        "Run a local program: npx (MCP server, as you, not sandboxed)"}));
    EXPECT_EQ(config::with_ui_language(0, [&] { return p.describe()[5]; }), "打开 obsidian://、raycast:// 链接（会启动对应的 App）");
}

TEST(PluginPermissions, ClipboardKeystrokesAndEmpty) {
    // A paste needs both clipboard writing and keystrokes, whether it is an action or a script's
    // output. An open URL that is all template gives "open:*", since its scheme is unknown until
    // it runs.
    struct Case {
        std::string commands;
        std::vector<std::string> keys;
    } cases[] = {
        {action(0, R"({"type":"paste","text":"x"})"), {"clipboard:write", "keystrokes"}},
        {action(0, R"({"type":"script","path":"s","output":"paste"})"), {"clipboard:write", "exec", "keystrokes"}},
        {action(0, R"({"type":"script","path":"s","output":"copy"})"), {"clipboard:write", "exec"}},
        {action(0, R"({"type":"copy","text":"x"})"), {"clipboard:write"}},
        {action(0, R"({"type":"open","url":"{{query}}"})"), {"open:*"}},
        {R"({"id":"l","title":"T","list":{"script":{"path":"l"},"action":{"type":"copy","text":"{{item.arg}}"}}})",
         {"clipboard:write", "exec"}},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_from("", c.commands).keys(), c.keys) << c.commands;
    Permissions none;
    EXPECT_TRUE(none.keys().empty());
    EXPECT_TRUE(none.describe().empty());
    Permissions keys;
    // Set by hand, because the derived cases above yield keystrokes together with clipboard
    // writing.
    keys.keystrokes = true;
    EXPECT_EQ(config::with_ui_language(1, [&] { return keys.describe(); }),
              std::vector<std::string>{"Send Ctrl+V to the front app (needs Accessibility permission)"});
}
