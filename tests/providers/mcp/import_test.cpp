// Other clients' server lists, pasted JSON, names and the featured catalog;
// `tovra mcp-client import` run as the real binary on a fake home folder.

#include <gtest/gtest.h>

#include <fstream>

#include "../../cli/run_binary.hpp"
#include "config/store.hpp"
#include "providers/mcp/import.hpp"
#include "providers/mcp/import_cli.hpp"
#include "providers/mcp/import_toml.hpp"
#include "test_support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::mcp::servers;
using config::HttpTransport;
using config::StdioTransport;
namespace fs = std::filesystem;

namespace {

// Replaces a file that already exists, which lets a test write the same path again with other
// content. The temporary stream is closed at the end of the statement, so the text is on disk
// before the code under test reads it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Both helpers need a candidate whose config was accepted. std::get throws if the transport is of
// the other kind, which fails the test.
const StdioTransport& stdio_of(const ImportCandidate& c) { return std::get<StdioTransport>(c.config->transport); }
const HttpTransport& http_of(const ImportCandidate& c) { return std::get<HttpTransport>(c.config->transport); }

// Lists the names in order and marks a refused entry with "!", so one comparison covers order,
// names and validity: a good "github" and a refused "bad" give {"github", "bad!"}.
std::vector<std::string> names(const std::vector<ImportCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name + (c.config ? "" : "!"));
    return out;
}

// Gives each test an empty home folder, so that the lists found are only those the test wrote.
class Import : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        config::store_ui_is_english(true);
        home = test::make_temp_dir("tovra-home");
        env.set("HOME", home.c_str());
        // Either variable would point the import at another folder, so values from the machine
        // running the tests are cleared.
        env.set("CLAUDE_CONFIG_DIR", nullptr);
        env.set("CODEX_HOME", nullptr);
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing, so the base class still
        // gets its turn.
        std::error_code ec;
        fs::remove_all(home, ec);
        StoreTest::TearDown();
    }
    fs::path home;
};

}  // namespace

// Letters of any script and inner spaces stay, outer white space is trimmed, and other characters
// become "-", one for one, so "!!!" gives "---". U+3000 counts as white space, so a key made only
// of blanks ends up empty and falls back to "server". A name of 70 characters is cut to 64.
TEST(ImportNames, Sanitize) {
    struct Case {
        std::string key, name;
    } cases[] = {
        {"my server", "my server"},
        {"my/server", "my-server"},
        {"  数据库 tools  ", "数据库 tools"},
        {"\u2603 tools", "- tools"},
        {"!!!", "---"},
        {" \t\u3000", "server"},
        {"a\tb", "a-b"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {"", "server"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.key), c.name) << c.key;
}

TEST(ImportPasted, ShapesAndEntries) {
    config::store_ui_is_english(true);
    // Arguments that are not strings become their JSON text.
    auto r = parse_pasted_json(R"(  {"mcpServers": {"a": {"command": "npx", "args": ["-y", 5, true, null]}}}  )");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->at(0).name, "a");
    EXPECT_EQ(r->at(0).source, ImportSource::Pasted);
    // Pasted text comes from no file, so there is no path to show.
    EXPECT_TRUE(r->at(0).path.empty());
    EXPECT_EQ(stdio_of(r->at(0)).args, (std::vector<std::string>{"-y", "5", "true", "null"}));
    EXPECT_FALSE(r->at(0).config->resident);
    EXPECT_TRUE(r->at(0).config->secrets.empty());

    // The errors of the whole text.
    struct Case {
        // The error is compared as a prefix, which leaves the JSON parser's own wording open. An
        // object with a command or url at the top level is one entry without a name, even when the
        // url is a number. In a bare map a single value that isn't an object, such as "b": 1,
        // makes the whole text count as no server list.
        const char* text;
        const char* error;
    } errors[] = {
        {R"({"command": "npx"})", "Missing a server name: use {\"name\": {\"command\": …}} or {\"mcpServers\": {…}}"},
        {R"({"url": 1})", "Missing a server name"},
        {"{}", "No servers found"},
        {"[1]", "No servers found"},
        {R"({"a": {"command": "x"}, "b": 1})", "No servers found"},
        {"{nope", "Not valid JSON: "},
    };
    for (const auto& c : errors) {
        auto e = parse_pasted_json(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_TRUE(e.error().starts_with(c.error)) << e.error();
    }
    // Once mcpServers is present, an empty or wrongly typed value is a valid list of nothing,
    // while a bare "{}" is an error.
    auto empty = parse_pasted_json(R"({"mcpServers": {}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto wrong = parse_pasted_json(R"({"mcpServers": [1]})");
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(wrong->empty());

    // A bare map of servers; a bad entry stays in the list with its reason.
    auto map = parse_pasted_json(R"({"b": {"url": "https://x/mcp", "type": "SSE"}, "a": {"url": 3, "command": "npx"}})");
    ASSERT_TRUE(map);
    // The order is that of the text, not the alphabet. "b" is refused although its type is written
    // "SSE"; "a" is good because its command outranks the url that isn't text.
    EXPECT_EQ(names(*map), (std::vector<std::string>{"b!", "a"}));
    EXPECT_EQ(map->at(0).config.error(), "The legacy HTTP+SSE transport isn't supported yet (stdio and Streamable HTTP only)");
    // The language is a global switch, which is why tests that compare English text set it
    // themselves first.
    config::store_ui_is_english(false);
    EXPECT_EQ(parse_pasted_json("{}").error(), "没有找到服务器");
}

TEST(ImportEntries, ParseEntry) {
    config::store_ui_is_english(true);
    // Parses the text and hands it on under the fixed name "k". The JSON has to be valid, since
    // the value is used right after the check.
    auto entry = [](const char* json) {
        auto v = util::json::parse(json);
        EXPECT_TRUE(v);
        return parse_entry("k", *v);
    };
    // Kinds: sse refuses, http or none is Streamable HTTP; serverUrl stands in for url.
    EXPECT_FALSE(entry(R"({"url":"https://h/mcp","type":"Sse"})"));
    // The kind may stand under "transport" as well as "type".
    EXPECT_FALSE(entry(R"({"url":"https://h/mcp","transport":"sse"})"));
    auto h = entry(R"({"url":"https://h/mcp","type":"http","headers":{"X":"1","A":2}})");
    ASSERT_TRUE(h);
    // The number 2 becomes the text "2", as arguments do.
    EXPECT_EQ(std::get<HttpTransport>(h->transport).headers, (std::map<std::string, std::string>{{"A", "2"}, {"X", "1"}}));
    EXPECT_TRUE(entry(R"({"serverUrl":"https://h/mcp"})"));
    // serverUrl is used only when url is absent; a url of the wrong type is not replaced by it.
    EXPECT_FALSE(entry(R"({"url":5,"serverUrl":"https://h/mcp"})"));
    // Command wins over url; a command that is not a string is tried as remote.
    auto both = entry(R"({"command":"npx","url":"https://h","cwd":"/w","env":{"K":"v"}})");
    ASSERT_TRUE(both);
    const auto& s = std::get<StdioTransport>(both->transport);
    EXPECT_EQ(s.command, "npx");
    EXPECT_EQ(s.cwd, "/w");
    EXPECT_EQ(s.env.at("K"), "v");
    EXPECT_TRUE(std::holds_alternative<HttpTransport>(entry(R"({"command":1,"url":"https://h"})")->transport));
    EXPECT_EQ(entry(R"({"args":[]})").error(), "Has neither a command nor a url");
    // A value that isn't an object gets the same error as an object with neither key.
    EXPECT_EQ(entry("[]").error(), "Has neither a command nor a url");
    // enabled / disabled.
    struct Flag {
        // An entry is on unless a real boolean turns it off. "disabled": true wins over "enabled":
        // true. Text such as "no" or "yes" is ignored, so {"disabled": "yes", "enabled": false} is
        // off because of enabled alone.
        const char* json;
        bool enabled;
    } flags[] = {
        {R"({"command":"x"})", true},
        {R"({"command":"x","disabled":true,"enabled":true})", false},
        {R"({"command":"x","enabled":"no"})", true},
        {R"({"command":"x","enabled":false})", false},
        {R"({"command":"x","disabled":"yes","enabled":false})", false},
        {R"({"command":"x","disabled":false})", true},
    };
    for (const auto& f : flags) EXPECT_EQ(entry(f.json)->enabled, f.enabled) << f.json;
}

TEST(ImportText, MapsAndLines) {
    auto v = util::json::parse(R"({"b":5,"a":"x","c":true,"d":null,"e":{"n":[1,2.5]}})");
    ASSERT_TRUE(v);
    auto m = import_text_map(&*v);
    // Strings keep their text without quotes; everything else becomes compact JSON, so 5 gives "5"
    // and a nested object stays one string.
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "x"}, {"b", "5"}, {"c", "true"}, {"d", "null"}, {"e", R"({"n":[1,2.5]})"}}));
    // A null pointer stands for a key that isn't there and gives an empty map.
    EXPECT_TRUE(import_text_map(nullptr).empty());
    // The lines follow the map's key order with no newline after the last. Values aren't escaped:
    // "x=y" keeps its own equals sign, so only the first one in a line separates.
    EXPECT_EQ(env_lines({{"A", "1"}, {"B", "x=y"}}, "="), "A=1\nB=x=y");
    EXPECT_EQ(env_lines({{"Authorization", "Bearer t"}}, ": "), "Authorization: Bearer t");
    EXPECT_EQ(env_lines({}, "="), "");
}

TEST(ImportToml, Conversion) {
    auto doc = toml::parse(R"(s = "x"
i = -3
f = 1.5
n = nan
inf = inf
b = true
d = 1979-05-27T07:32:00Z
a = [1, "two"]
[t]
z = 1
a = 2
)");
    util::json::Value v = toml_to_json(doc);
    // JSON has no nan or inf, so both become null, and a date becomes its text. Keys come out
    // sorted, not in file order, inside the nested table too: t is written as z, a and read back
    // as a, z.
    EXPECT_EQ(util::json::compact_text(v), R"({"a":[1,"two"],"b":true,"d":"1979-05-27T07:32:00Z","f":1.5,"i":-3,"inf":null,"n":null,"s":"x","t":{"a":2,"z":1}})");
}

TEST_F(Import, ClaudeCodeFilesAndProjects) {
    // Servers can stand at the top level and under a project's path. The github entry appears in
    // both places with different commands, so a test can tell which one was taken.
    write(home / ".claude.json", R"({
      "mcpServers": {"github": {"command": "npx", "args": ["-y", "gh"]}, "bad": {"url": "https://x", "type": "sse"}},
      "projects": {"/work/app/": {"mcpServers": {"github": {"command": "other"}, "local": {"url": "https://l/mcp"}}},
                   "/elsewhere": {"mcpServers": {"nope": {"command": "x"}}}}})");
    fs::path project = home / "proj";
    write(project / ".mcp.json", R"({"mcpServers": {"proj": {"command": "./run"}}})");
    auto plain = import_candidates(ImportSource::ClaudeCode, std::nullopt);
    // Without a project folder only the top-level servers count; those under "projects" and the
    // .mcp.json file are left out.
    EXPECT_EQ(names(plain), (std::vector<std::string>{"github", "bad!"}));
    EXPECT_EQ(plain[0].path, home / ".claude.json");
    // The project matches with its trailing slashes removed; the top-level github wins.
    auto with = import_candidates(ImportSource::ClaudeCode, fs::path("/work/app"));
    // The servers of "/work/app/" are added after the top-level ones, and those of "/elsewhere"
    // stay out.
    EXPECT_EQ(names(with), (std::vector<std::string>{"github", "bad!", "local"}));
    EXPECT_EQ(stdio_of(with[0]).command, "npx");
    auto folder = import_candidates(ImportSource::ClaudeCode, project);
    // This folder has no entry under "projects", so its third server comes from its own .mcp.json,
    // as the path shows.
    EXPECT_EQ(names(folder), (std::vector<std::string>{"github", "bad!", "proj"}));
    EXPECT_EQ(folder[2].path, project / ".mcp.json");
    // The config folder naming the home folder reads the file once.
    env.set("CLAUDE_CONFIG_DIR", (home.string() + "/").c_str());
    EXPECT_EQ(import_candidates(ImportSource::ClaudeCode, std::nullopt).size(), 2u);
    // Another folder first: its names come first, the home file's duplicates drop.
    fs::path other = home / "cfg";
    write(other / ".claude.json", R"({"mcpServers": {"github": {"url": "https://g/mcp"}}})");
    env.set("CLAUDE_CONFIG_DIR", other.c_str());
    auto both = import_candidates(ImportSource::ClaudeCode, std::nullopt);
    EXPECT_EQ(names(both), (std::vector<std::string>{"github", "bad!"}));
    // The home file's github is a command and this one a url, so the kind shows that the first
    // file won. The "bad!" entry still comes from the home file.
    EXPECT_TRUE(std::holds_alternative<HttpTransport>(both[0].config->transport));
}

TEST_F(Import, BrokenFilesAreSkippedWithOneLine) {
    write(home / ".claude.json", "{broken");
    // A good file for another source, read further down once the Claude Code file is replaced.
    write(home / ".cursor" / "mcp.json", R"({"mcpServers": {"c": {"command": "x"}}})");
    testing::internal::CaptureStderr();
    auto claude = import_candidates(ImportSource::ClaudeCode, std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(claude.empty());
    // The line names the file that failed. It is in Chinese although SetUp chose English, so that
    // switch doesn't govern this message.
    EXPECT_NE(err.find("tovra: 读取 " + (home / ".claude.json").string() + " 失败："), std::string::npos) << err;
    // One newline means one line, whatever the parser said about the file.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // A file that isn't UTF-8 is skipped silently; a wrong mcpServers type gives nothing.
    write(home / ".claude.json", "{\"mcpServers\": {\"\xff\": {}}}");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(import_candidates(ImportSource::ClaudeCode, std::nullopt).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    write(home / ".claude.json", R"({"mcpServers": []})");
    EXPECT_TRUE(import_candidates(ImportSource::ClaudeCode, std::nullopt).empty());
    // Sources are not compared with each other.
    write(home / ".claude.json", R"({"mcpServers": {"c": {"command": "y"}}})");
    // Both files have a server named "c", and both are kept, because names are compared only
    // within one source. Codex has no config file here and adds nothing.
    auto all = collect(import_all({ImportSource::ClaudeCode, ImportSource::Codex, ImportSource::Cursor}, std::nullopt));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].source, ImportSource::ClaudeCode);
    EXPECT_EQ(all[1].source, ImportSource::Cursor);
    // With no home folder and no CODEX_HOME there is nowhere to look, which gives an empty list
    // and not a failure.
    env.set("HOME", nullptr);
    EXPECT_TRUE(import_candidates(ImportSource::Cursor, std::nullopt).empty());
    EXPECT_TRUE(import_candidates(ImportSource::Codex, std::nullopt).empty());
}

TEST_F(Import, CodexConfig) {
    // Four tables for the four outcomes: zeta is a plain command, alpha has a token that is set,
    // beta an empty token and headers read from variables, gamma a token variable that isn't set.
    write(home / ".codex" / "config.toml", R"(
model = "x"
[mcp_servers.zeta]
command = "npx"
args = ["-y", "z"]
env = { A = "1", N = 2 }

[mcp_servers.alpha]
url = "https://a.example/mcp"
bearer_token_env_var = "ALPHA_TOKEN"
http_headers = { "X-Team" = "t" }

[mcp_servers.beta]
url = "https://b.example/mcp"
bearer_token_env_var = "EMPTY_TOKEN"
env_http_headers = { "X-Key" = "KEY_VAR" }

[mcp_servers.gamma]
url = "https://c.example/mcp"
bearer_token_env_var = "UNSET_TOKEN_VAR"
)");
    env.set("ALPHA_TOKEN", "s3cret");
    env.set("EMPTY_TOKEN", "");
    env.set("UNSET_TOKEN_VAR", nullptr);
    auto list = import_candidates(ImportSource::Codex, std::nullopt);
    // The order is alphabetical because TOML tables are held sorted; zeta is first in the file but
    // last here.
    EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "beta", "gamma", "zeta"}));
    // The token is read from ALPHA_TOKEN during the import and joined with the fixed headers,
    // giving "Bearer s3cret".
    EXPECT_EQ(http_of(list[0]).headers, (std::map<std::string, std::string>{{"Authorization", "Bearer s3cret"}, {"X-Team", "t"}}));
    EXPECT_FALSE(list[0].note);
    EXPECT_EQ(list[1].note, "Some headers come from environment variables (env_http_headers); add them after importing");
    // A variable that is set but empty must not produce a bare "Bearer " header.
    EXPECT_FALSE(http_of(list[1]).headers.contains("Authorization"));
    // What the import can't fill in becomes a note that names the variable; the server is still
    // offered.
    EXPECT_EQ(list[2].note, "Codex reads the token from $UNSET_TOKEN_VAR; add an Authorization header after importing");
    EXPECT_EQ(stdio_of(list[3]).env, (std::map<std::string, std::string>{{"A", "1"}, {"N", "2"}}));
    EXPECT_EQ(list[3].path, home / ".codex" / "config.toml");
    // CODEX_HOME names the folder of config.toml; a broken file gives one line.
    fs::path codex = home / "cx";
    // The good config.toml under the home folder is still there, so the empty result below also
    // shows that CODEX_HOME replaces that folder and isn't merely read before it.
    write(codex / "config.toml", "[mcp_servers\n");
    env.set("CODEX_HOME", codex.c_str());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(import_candidates(ImportSource::Codex, std::nullopt).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tovra: 读取 " + (codex / "config.toml").string() + " 失败："), std::string::npos);
}

TEST(ImportCatalog, Entries) {
    const auto& c = featured_catalog();
    std::vector<std::string> ids;
    for (const auto& f : c) {
        ids.push_back(f.id);
        // Holds when exactly one of the two is set: a catalog entry is either a local command or a
        // remote address.
        EXPECT_NE(f.command.has_value(), f.url.has_value()) << f.id;
        EXPECT_TRUE(f.homepage.starts_with("https://")) << f.id;
    }
    // Pins the order as well as the ids, so adding or moving an entry means changing this list.
    EXPECT_EQ(ids, (std::vector<std::string>{"filesystem", "fetch", "git", "memory", "sequential-thinking", "time", "playwright", "context7"}));
    auto ctx = featured("context7");
    // Both parts are required before going on, because the next lines read through them.
    ASSERT_TRUE(ctx && ctx->url);
    EXPECT_TRUE(ctx->url->starts_with("https://") && ctx->url->ends_with("/mcp"));
    // The prefix tells where the value goes, here a request header; the import of gh below uses
    // "env:" for a variable.
    EXPECT_EQ(ctx->inputs.at(0).key, "header:Context7-API-Key");
    EXPECT_FALSE(ctx->inputs.at(0).required);
    // The last argument is a placeholder, not a real folder.
    EXPECT_EQ(featured("filesystem")->args.back(), "{value}");
    EXPECT_FALSE(featured("nope"));
}

// The command word through the real binary: list, add, a second run.
TEST(ImportCommand, RealBinary) {
    test::DataDir dir;
    fs::path home = dir.path() / "home";
    write(home / ".claude.json", R"({"mcpServers": {"gh": {"command": "npx", "args": ["-y", "a b"], "env": {"GITHUB_TOKEN": "tok"}},
        "old": {"url": "https://o/sse", "type": "sse"}}})");
    write(home / ".cursor" / "mcp.json", R"({"mcpServers": {"gh": {"command": "dup"}, "remote": {"url": "https://r.example/mcp"}}})");
    test::EnvGuard guard;
    guard.set("HOME", home.c_str());
    // LANG makes the program print English, which the exact comparisons below depend on.
    std::map<std::string, std::string> env{{"LANG", "en_US.UTF-8"}};
    auto list = test::run_binary(TOVRA_BINARY, {"mcp-client", "import", "--list"}, dir, env);
    ASSERT_EQ(list.status, 0) << list.err;
    // Each line is source, name, state and target, separated by tabs. An argument with a space is
    // quoted, as in 'a b', and an unsupported server has an empty target, so its line ends with a
    // tab. Listing doesn't compare sources, so gh is "new" twice.
    EXPECT_EQ(list.out,
              "Claude Code\tgh\tnew\tnpx -y 'a b'\n"
              "Claude Code\told\tunsupported: The legacy HTTP+SSE transport isn't supported yet (stdio and Streamable HTTP only)\t\n"
              "Cursor\tgh\tnew\tdup\n"
              "Cursor\tremote\tnew\thttps://r.example/mcp\n");
    auto bad = test::run_binary(TOVRA_BINARY, {"mcp-client", "import", "--from", "Nope"}, dir, env);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Unknown source \"Nope\" (use claude, codex or cursor)"), std::string::npos) << bad.err;
    auto missing = test::run_binary(TOVRA_BINARY, {"mcp-client", "import", "--from"}, dir, env);
    EXPECT_NE(missing.err.find("--from needs a value"), std::string::npos) << missing.err;

    // Source names match whatever their case. Claude Code is read first, so its gh is added and
    // Cursor's is dropped; the unsupported "old" is neither reported as added nor turned into a
    // failing status.
    auto first = test::run_binary(TOVRA_BINARY, {"mcp-client", "import", "--from", "Claude-Code", "--from", "cursor"}, dir, env);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Added gh\nAdded remote\n");
    std::ifstream in(dir.path() / "config.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"env:GITHUB_TOKEN\""), std::string::npos);
    // The search is case-sensitive, so the variable name GITHUB_TOKEN doesn't match "tok"; only
    // the secret's value would. The config keeps just the key "env:GITHUB_TOKEN".
    EXPECT_EQ(text.find("tok"), std::string::npos) << "the token stays out of config.json";
    // Without --from the known sources are searched. The names saved by the first run now count as
    // taken, and finding nothing new is still a success.
    auto again = test::run_binary(TOVRA_BINARY, {"mcp-client", "import"}, dir, env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "No new servers to import\n");

    // `add --json` saves pasted servers through the same path.
    auto pasted = test::run_binary(TOVRA_BINARY,
                                   {"mcp-client", "add", "--json", R"({"mcpServers": {"p": {"command": "npx"}, "q": {"url": "https://q/sse", "type": "sse"}}})"},
                                   dir, env);
    // One bad entry doesn't stop the good one: p is saved and q is reported with its reason, but
    // the status is 1 because something was left out.
    EXPECT_EQ(pasted.status, 1);
    EXPECT_EQ(pasted.out, "Added p\n");
    EXPECT_NE(pasted.err.find("q: The legacy HTTP+SSE transport isn't supported yet"), std::string::npos) << pasted.err;
    EXPECT_NE(pasted.err.find("1 not added"), std::string::npos) << pasted.err;
}
