/*
 * Pins down the JSON form of Config in both directions: the exact text it writes, and what it
 * accepts or refuses when reading. Reading starts from defaults, so a partial text yields a full
 * Config, while wrong types, unknown enum names and repeated struct fields give an error with a
 * position. The tests compare whole Config values where they can, so a field lost on the way shows
 * up without a check of its own. Older search engine lists are covered too, since they are
 * converted while reading.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"

using namespace tovra;
using config::Config;

namespace {
// Returns the error text for input that must be refused. If the input is accepted after all, the
// check records a failure and an empty string is returned, so error() is not called on a
// successful result.
std::string read_error(std::string_view text) {
    auto r = Config::deserialize(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().to_string();
}
}  // namespace

// Compares the complete default text, so a new key, a changed default or a different order fails
// here until the expected text is updated as well.
TEST(ConfigFile, DefaultIsWrittenInKeyOrderWithExactLayout) {
    auto text = Config{}.to_pretty_json();
    ASSERT_TRUE(text);
    // Unset values do not all look alike: retention_days, save_dir and model_id are written as
    // null, whereas updates appears as an empty object because its feed_url is left out. Empty
    // lists and objects stay on one line, and the text ends without a line break.
    const std::string expected = R"({
  "general": {
    "hotkey": "alt-space",
    "launch_at_login": false,
    "show_menubar_icon": true,
    "reset_after_secs": 90,
    "panel_screen": "mouse",
    "auto_check_updates": true,
    "language": "system"
  },
  "extensions": {},
  "models": [],
  "translate": {
    "model_id": null,
    "target": "auto"
  },
  "clipboard": {
    "enabled": true,
    "retention_days": null,
    "record_images": true,
    "skip_concealed": true,
    "ignore_apps": [
      "com.apple.Passwords"
    ],
    "auto_paste": true
  },
  "screenshot": {
    "save_dir": null,
    "ocr_languages": [
      "zh-Hans",
      "en-US"
    ]
  },
  "web_search": {
    "order": [],
    "builtin": {},
    "custom": []
  },
  "system_commands": {
    "confirm_dangerous": true
  },
  "files": {
    "roots": [
      "~"
    ],
    "excluded": [
      "node_modules",
      ".git",
      "Library",
      "target"
    ],
    "in_root_search": true
  },
  "devtools": {
    "public_ip_url": ""
  },
  "appearance": "system",
  "script_dirs": [],
  "plugins": {},
  "mcp": {
    "servers": [],
    "idle_secs": 600
  },
  "updates": {},
  "onboarding_done": false,
  "mcp_server": {
    "expose_private": false
  }
})";
    EXPECT_EQ(*text, expected);
    // An empty object must read as the same defaults that a fresh Config holds, which ties the
    // reader's defaults to the member initial values.
    auto empty = Config::deserialize("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Config{});
}

TEST(ConfigFile, MissingKeysTakeDefaultsUnknownKeysAreSkipped) {
    // The unknown keys hold a number and a nested array with an object in it. The reader has to
    // step over such a value completely to find the braces that follow.
    auto c = Config::deserialize(R"({"theme": 3, "appearance": "dark", "general": {"language": "en", "x": [1, {"y": null}]}})");
    ASSERT_TRUE(c) << c.error().to_string();
    // Starting from a default Config and setting two fields checks that everything not named in
    // the text kept its default.
    Config expected;
    expected.appearance = config::Appearance::Dark;
    expected.general.language = config::UiLanguage::En;
    EXPECT_EQ(*c, expected);
    // Leading and trailing white space is allowed.
    EXPECT_TRUE(Config::deserialize(" \t\r\n{}\n\n"));
}

TEST(ConfigFile, StrictAboutTypesDuplicatesAndTrailingText) {
    // The column counts from 1 and points at the last character read when the error was found. In
    // {"general": null} the null fills columns 13 to 16, so 16 is reported. A repeated field is
    // reported at the closing quote of its second key, before the value is read, and a missing
    // field at the closing brace of its object, as with column 24 for the model without a name.
    // 4294967296 is one more than an unsigned 32-bit field can hold.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"appearance": "dark", "appearance": "light"})", "duplicate field `appearance` at line 1 column 35"},
        {R"({"appearance": "Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 21"},
        {R"({"general": null})", "invalid type: null, expected struct General at line 1 column 16"},
        {R"({} {})", "trailing characters at line 1 column 4"},
        {R"({"general": {"language": "zh-Hans"}})", "unknown variant `zh-Hans`, expected one of `system`, `zh_hans`, `en` at line 1 column 34"},
        {R"({"general": {"panel_screen": "Primary"}})", "unknown variant `Primary`, expected one of `mouse`, `primary` at line 1 column 38"},
        {R"({"general": {"reset_after_secs": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 35"},
        {R"({"general": {"reset_after_secs": 1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 36"},
        {R"({"general": {"hotkey": null}})", "invalid type: null, expected a string at line 1 column 27"},
        {R"({"clipboard": {"retention_days": 4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
        {R"({"files": {"roots": "~"}})", "invalid type: string, expected a sequence at line 1 column 23"},
        {R"({"files": {"roots": null}})", "invalid type: null, expected a sequence at line 1 column 24"},
        {R"({"extensions": {"files": {"enabled": true, "enabled": false}}})", "duplicate field `enabled` at line 1 column 52"},
        {R"({"screenshot": {"ocr_languages": [1]}})", "invalid type: integer `1`, expected a string at line 1 column 35"},
        {R"({"system_commands": {"confirm_dangerous": "true"}})", "invalid type: string, expected a boolean at line 1 column 48"},
        {R"({"devtools": {"public_ip_url": null}})", "invalid type: null, expected a string at line 1 column 35"},
        {R"({"models": [{"id": "m1", "name": "a", "kind": "openai", "base_url": "", "model": ""}]})",
         "unknown variant `openai`, expected one of `anthropic`, `open_ai_compatible`, `ollama` at line 1 column 54"},
        {R"({"models": [{"id": "m1"}]})", "missing field `name` at line 1 column 24"},
        {R"({"mcp": {"servers": [{"name": "a", "transport": {"command": "x"}}]}})", "missing field `type` at line 1 column 64"},
        {R"({"mcp": {"servers": [{"name": "a", "transport": {"type": "ws"}}]}})",
         "unknown variant `ws`, expected one of `stdio`, `http` at line 1 column 61"},
        {R"({"onboarding_done": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
    };
    // The input is added to the failure message because the cases carry no names of their own.
    for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(ConfigFile, NullableKeysAndWrittenForms) {
    // Null is accepted for these optional keys, whereas the strict cases above refuse it for plain
    // strings, lists and sections.
    auto c = Config::deserialize(R"({"plugins_registry_url": null, "updates": {"feed_url": null},
        "clipboard": {"retention_days": 30, "ignore_apps": []},
        "translate": {"model_id": null}, "screenshot": {"save_dir": null, "ocr_languages": []}})");
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_FALSE(c->plugins_registry_url);
    EXPECT_FALSE(c->updates.feed_url);
    EXPECT_EQ(c->clipboard.retention_days, 30u);
    EXPECT_TRUE(c->clipboard.ignore_apps.empty());  // an explicit empty list stays empty
    EXPECT_TRUE(c->screenshot.ocr_languages.empty());
    auto text = c->to_pretty_json();
    // An unset registry address is left out of the text altogether instead of being written as
    // null.
    EXPECT_EQ(text->find("plugins_registry_url"), std::string::npos);
    EXPECT_NE(text->find("\"retention_days\": 30"), std::string::npos);
    EXPECT_NE(text->find("\"ignore_apps\": []"), std::string::npos);
    // The section itself is still written although its only value given here was null.
    EXPECT_NE(text->find("\"updates\": {}"), std::string::npos);
}

// Moves nearly every field away from its default before writing and reading back. A field that was
// not written, or not read, would return as its default and break the comparison. A new config
// field should get a value here too.
TEST(ConfigFile, RoundTripOfEverySection) {
    Config c;
    c.general.hotkey = "cmd-space";
    // This is the largest unsigned 64-bit value. It would not survive a detour through a signed
    // integer or a double.
    c.general.reset_after_secs = 18446744073709551615ull;
    c.general.panel_screen = config::PanelScreen::Primary;
    c.set_extension_enabled("files", false);
    c.set_extension_hotkey("clipboard", std::string());
    c.extensions["agents"].alias = "ag";
    c.models.push_back({"m18f", "我的模型", config::ModelKind::Ollama, "http://127.0.0.1:11434", "llama"});
    c.translate.model_id = "m18f";
    // Zero is a value in its own right and must not come back as unset.
    c.clipboard.retention_days = 0;
    c.screenshot.save_dir = "~/截图";
    c.web_search.order = {"bing", "google"};
    c.web_search.builtin["bing"] = true;
    c.web_search.custom.push_back({"custom-1", "DDG", "https://duckduckgo.com/?q={query}", false});
    c.system_commands.confirm_dangerous = false;
    // The default holds "~", so an emptied list must be written out, or reading would bring the
    // default back.
    c.files.roots = {};
    // Mixes a quote, a line break, a tab and a control character to exercise the escaping that is
    // checked below.
    c.devtools.public_ip_url = "https://ip.example/\"q\"\n\t\x01";
    c.appearance = config::Appearance::Light;
    c.script_dirs = {"/a", "/b"};
    c.plugins["p"].enabled = true;
    c.plugins["p"].consent = {"net"};
    c.plugins["p"].prefs["k"] = "v";
    c.plugins["p"].installed = config::RegistryInstall{"main", "1.2.0"};
    // Indexing the map is enough to create an entry with default values, and such an entry has to
    // survive as well.
    c.plugins["q"];
    // The two servers differ on purpose: one per transport kind, and only the first has a secret
    // and a timeout.
    config::ServerConfig s1{"srv", true, true, config::StdioTransport{"npx", {"-y"}, {{"A", "1"}}, "/tmp"}, {"env:TOKEN"}, 5};
    config::ServerConfig s2{"web", false, false, config::HttpTransport{"https://x", {{"X-A", "b"}}}, {}, std::nullopt};
    c.mcp.servers = {s1, s2};
    c.mcp.idle_secs = 30;
    c.plugins_registry_url = "https://registry.example";
    c.updates.feed_url = "https://a, https://b";
    c.onboarding_done = true;
    c.mcp_server.expose_private = true;
    auto text = c.to_pretty_json();
    ASSERT_TRUE(text);
    // Reading back what was just written must give an equal Config, not merely a valid one.
    auto back = Config::deserialize(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c);
    // Control characters are escaped with lower-case hex; "/" and non-ASCII stay as they are.
    EXPECT_NE(text->find(R"("https://ip.example/\"q\"\n\t\u0001")"), std::string::npos);
    EXPECT_NE(text->find("\"~/截图\""), std::string::npos);
    // The extension entry writes all three keys; the transport writes its tag first.
    EXPECT_NE(text->find("\"files\": {\n      \"enabled\": false,\n      \"alias\": null,\n      \"hotkey\": null\n    }"),
              std::string::npos);
    EXPECT_NE(text->find("\"transport\": {\n          \"type\": \"stdio\""), std::string::npos);
    // An empty secrets list and an absent timeout are left out.
    const auto web = text->find("\"name\": \"web\"");
    // The search begins at the second server, because the first one has both a secret and a
    // timeout that would be found otherwise.
    EXPECT_EQ(text->find("secrets", web), std::string::npos);
    EXPECT_EQ(text->find("timeout_secs", web), std::string::npos);
}

TEST(ConfigFile, TransportTagMayStandAnywhereAndExtensionIdsRepeat) {
    // Here url comes before type, so the reader cannot settle the transport kind from the first
    // key. The repeated "files" is allowed because extension ids are map keys; the same repetition
    // of a struct field is an error.
    auto c = Config::deserialize(R"({"mcp": {"servers": [{"transport": {"url": "https://x", "type": "http"}, "name": "a"}]},
        "extensions": {"files": {"enabled": false}, "files": {"alias": "f"}}})");
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_TRUE(std::holds_alternative<config::HttpTransport>(c->mcp.servers[0].transport));
    // A repeated id in the map: the later entry replaces the earlier one.
    EXPECT_TRUE(c->extensions.at("files").enabled);
    // The earlier entry's enabled value of false is not merged in: the later entry gives only an
    // alias, so enabled falls back to true.
    EXPECT_EQ(c->extensions.at("files").alias, "f");
}

// An old engine with a built-in id becomes an on/off entry in builtin, and one with another id
// becomes a custom engine. Both ids go into order in the sequence of the old list.
TEST(ConfigFile, LegacyEnginesAreConverted) {
    auto c = Config::deserialize(R"({"web_search": {"engines": [
        {"id": "bing", "name": "Bing", "url": "u", "enabled": true},
        {"id": "mine", "name": "Mine", "url": "https://m/?q={query}"}]}})");
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->web_search.order, (std::vector<std::string>{"bing", "mine"}));
    EXPECT_EQ(c->web_search.builtin.at("bing"), true);
    // Only "mine" may end up here; "bing" must not be added a second time as a custom engine.
    ASSERT_EQ(c->web_search.custom.size(), 1u);
    // The old entry has no enabled key, and that counts as switched on.
    EXPECT_TRUE(c->web_search.custom[0].enabled);
    // The old key is not written again, so saving completes the conversion.
    EXPECT_EQ(c->to_pretty_json()->find("engines"), std::string::npos);
    // Next to a non-empty order the legacy list is ignored.
    auto d = Config::deserialize(R"({"web_search": {"order": ["google"], "engines": [{"id": "mine"}]}})");
    // The ignored entry has neither a name nor a url, and still the text is accepted.
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->web_search.custom.empty());
    EXPECT_EQ(d->web_search.order, (std::vector<std::string>{"google"}));
}
