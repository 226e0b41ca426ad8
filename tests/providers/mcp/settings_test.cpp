/*
 * Checks how MCP server entries are read, saved, renamed, removed and switched, and that
 * config.json, the keychain and the running servers stay in step. Most tests save through the
 * config functions and then compare three things: the file or the in-memory snapshot, the items in
 * a simulated keychain, and the list of stop and forget calls recorded by the manager hooks.
 * Failures are forced by blocking the config file or by making the next keychain step fail, and
 * afterwards nothing may be lost or half changed. Tests clear the recorded calls after their
 * setup, so that a later comparison covers just the step under test.
 */
#include <gtest/gtest.h>

#include "providers/mcp/settings.hpp"
#include "config/secrets.hpp"
#include "util/fs.hpp"
#include "platform/keychain.hpp"
#include "shared/mcp_manager_hooks.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using config::current;
using config::HttpTransport;
using config::ServerConfig;
using config::StdioTransport;
using platform::KeychainFailure;
using std::string_literals::operator""s;

namespace {

// Gives each test a fresh simulated keychain and hooks that only write down what the manager would
// have been told.
class McpSettings : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // In dry-run mode secrets go to a JSON file in the test folder and not to the keychain, so
        // the simulated one would stay empty.
        env.set("TOVRA_DRY_RUN", nullptr);
        sim = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(sim);
        // Both hooks write to one list, so the order of stops and forgets is checked too.
        shared::mcp::manager::set_hooks({[this](const std::string& n) { calls.push_back("stop " + n); },
                                            [this](const std::string& n) { calls.push_back("forget " + n); }});
        // The tests compare whole error messages, which are written in English here.
        config::store_ui_is_english(true);
    }
    void TearDown() override {
        // The hooks hold a pointer to this fixture and must be gone before it is.
        shared::mcp::manager::set_hooks({});
        StoreTest::TearDown();
    }
    // Picks the items of the MCP service and drops the service name, leaving keys such as
    // “github/env:GITHUB_TOKEN”: server name, slash, then the kind and name of the secret.
    std::map<std::string, std::string> mcp_items() {
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : sim->items())
            if (k.first == "dev.tovra.mcp") out[k.second] = v;
        return out;
    }
    std::shared_ptr<platform::SimKeychain> sim;
    std::vector<std::string> calls;
};

// An enabled, non-resident command server; the variables in env are what the secret checks work
// on.
ServerConfig stdio(std::string name, std::map<std::string, std::string> env = {}) {
    return {name, true, false, StdioTransport{"npx", {"-y", "srv"}, std::move(env), {}}, {}, {}};
}
// The same for an HTTP server, where headers take the place of the variables.
ServerConfig http(std::string name, std::string url, std::map<std::string, std::string> headers = {}) {
    return {name, true, false, HttpTransport{url, std::move(headers)}, {}, {}};
}

}  // namespace

TEST(McpRecords, ReadingAndWriting) {
    // Null is refused for enabled but accepted for timeout_secs, and a repeated key or a negative
    // idle_secs is refused. The one readable row also shows that unknown keys are ignored and that
    // type needn't come first.
    struct Case {
        const char* json;
        bool readable;
    } cases[] = {
        {R"({"mcp":{"servers":[{"transport":{"type":"stdio","command":"x"}}]}})", false},  // no name
        {R"({"mcp":{"servers":[{"name":"a","transport":{"type":"sse","url":"x"}}]}})", false},
        {R"({"mcp":{"servers":[{"name":"a","transport":{"command":"x"}}]}})", false},  // no type
        {R"({"mcp":{"servers":[{"name":"a","transport":{"type":"http"}}]}})", false},  // no url
        {R"({"mcp":{"servers":[{"name":"a","enabled":null,"transport":{"type":"http","url":"u"}}]}})", false},
        {R"({"mcp":{"servers":[{"name":"a","name":"b","transport":{"type":"http","url":"u"}}]}})", false},
        {R"({"mcp":{"servers":[{"name":"a","transport":{"url":"u","type":"http","x":1},"timeout_secs":null}]}})", true},
        {R"({"mcp":{"idle_secs":-1}})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Config::deserialize(c.json).has_value(), c.readable) << c.json;

    auto none = Config::deserialize("{}");
    // An empty configuration is written with its defaults spelled out. The match includes line
    // breaks and indentation, so it pins the layout of the file as well.
    EXPECT_NE(none->to_pretty_json()->find("\"mcp\": {\n    \"servers\": [],\n    \"idle_secs\": 600\n  }"),
              std::string::npos);
    auto c = Config::deserialize(
        R"({"mcp":{"servers":[{"name":"a","transport":{"command":"run","type":"stdio","cwd":null}}]}})");
    ASSERT_TRUE(c);
    const ServerConfig& s = c->mcp.servers[0];
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.resident);
    EXPECT_EQ(std::get<StdioTransport>(s.transport).cwd, std::nullopt);
    // Empty args and env are written, while an unset cwd, an empty secrets list and an unset time
    // limit are left out: the entry closes right after its transport.
    EXPECT_NE(c->to_pretty_json()->find(R"("name": "a",
        "enabled": true,
        "resident": false,
        "transport": {
          "type": "stdio",
          "command": "run",
          "args": [],
          "env": {}
        }
      }
    ],)"),
              std::string::npos)
        << *c->to_pretty_json();
    // Writing and reading back must give an equal configuration.
    EXPECT_EQ(*Config::deserialize(*c->to_pretty_json()), *c);
}

TEST_F(McpSettings, ChecksRefuseBeforeAnythingChanges) {
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("taken"), {}));
    // Saving “taken” may have called a hook already; from here on the list must stay empty.
    calls.clear();
    const std::string before = file_text();
    // The old_name is empty for a new server and set for a rename, and a name in use is refused
    // both ways. The row with a NUL needs the s suffix, since a plain literal would end at that
    // character and look valid.
    struct Case {
        ServerConfig server;
        std::optional<std::string> old_name;
        std::string error;
    } cases[] = {
        {stdio(" lead"), {}, "Invalid name \" lead\": use letters, digits, spaces, - _ . (max 64)"},
        {stdio("a/b"), {}, "Invalid name \"a/b\": use letters, digits, spaces, - _ . (max 64)"},
        {stdio("taken"), {}, "A server named “taken” already exists"},
        {stdio("taken"), "other", "A server named “taken” already exists"},
        {http("h", "ftp://x"), {}, "URL ftp://x must start with https:// or http://"},
        {{"s", true, false, StdioTransport{"  ", {}, {}, {}}, {}, {}}, {}, "The command can't be empty"},
        {stdio("s", {{"1TOKEN", "v"}}), {}, "Environment variable \"1TOKEN\" may only use letters, digits and _"},
        {stdio("s", {{"MY-TOKEN", "v"}}), {}, "Environment variable \"MY-TOKEN\" may only use letters, digits and _"},
        {stdio("s", {{"GITHUB_TOKEN", "ghp\nx"}}), {},
         "The value of environment variable \"GITHUB_TOKEN\" can't contain line breaks or NUL characters"},
        {stdio("s", {{"DEBUG", "1\0rm"s}}), {},
         "The value of environment variable \"DEBUG\" can't contain line breaks or NUL characters"},
        {http("h", "https://h", {{"Authorization", "Bearer t\r\nX-Evil: 1"}}), {},
         "Header \"Authorization\" can't contain line breaks or NUL characters"},
    };
    for (const auto& c : cases) {
        auto r = config::save_mcp_server(c.old_name, c.server, {});
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // A refused save must leave no trace: same file text, no keychain item, no hook called.
    EXPECT_EQ(file_text(), before);
    EXPECT_TRUE(sim->items().empty());
    EXPECT_TRUE(calls.empty());
    // Saving an edited server under its own name is fine.
    EXPECT_EQ(config::save_mcp_server("taken", stdio("taken"), {}), "taken");
}

TEST_F(McpSettings, SecretValuesMoveToTheKeychainAndStayThere) {
    // GITHUB_TOKEN is recognised as a secret and moves to the keychain without its surrounding
    // spaces, while DEBUG stays in the configuration as a plain value.
    auto r = config::save_mcp_server(std::nullopt, stdio("github", {{"GITHUB_TOKEN", " ghp_1 "}, {"DEBUG", "1"}}), {});
    ASSERT_EQ(r, "github");
    EXPECT_EQ(mcp_items(), (std::map<std::string, std::string>{{"github/env:GITHUB_TOKEN", "ghp_1"}}));
    ServerConfig stored = current()->mcp.servers.at(0);
    EXPECT_EQ(stored.secrets, std::vector<std::string>{"env:GITHUB_TOKEN"});
    EXPECT_EQ(std::get<StdioTransport>(stored.transport).env, (std::map<std::string, std::string>{{"DEBUG", "1"}}));
    EXPECT_EQ(file_text().find("ghp_1"), std::string::npos);
    // The configuration lists which secrets exist, so they can be looked up later, but holds none
    // of their values.
    EXPECT_NE(file_text().find("\"secrets\": [\n"), std::string::npos);
    EXPECT_EQ(calls, (std::vector<std::string>{"forget github"}));

    // The line left without a value keeps the stored token and its listing.
    ServerConfig edit = stored;
    // An empty value means “unchanged” and not “delete”: the stored token and its listing survive,
    // and no empty variable is written to env.
    std::get<StdioTransport>(edit.transport).env["GITHUB_TOKEN"] = "";
    std::get<StdioTransport>(edit.transport).env["API_KEY"] = "k2";
    ASSERT_TRUE(config::save_mcp_server("github", edit, {}));
    stored = current()->mcp.servers.at(0);
    // The list is kept sorted, so the new API_KEY comes before the older GITHUB_TOKEN.
    EXPECT_EQ(stored.secrets, (std::vector<std::string>{"env:API_KEY", "env:GITHUB_TOKEN"}));
    EXPECT_EQ(std::get<StdioTransport>(stored.transport).env.count("GITHUB_TOKEN"), 0u);
    EXPECT_EQ(mcp_items().size(), 2u);

    // Clearing a stored secret unlists and deletes it, even with nothing else changed.
    ASSERT_TRUE(config::save_mcp_server("github", stored, {"env:GITHUB_TOKEN"}));
    EXPECT_EQ(current()->mcp.servers.at(0).secrets, std::vector<std::string>{"env:API_KEY"});
    EXPECT_EQ(mcp_items(), (std::map<std::string, std::string>{{"github/env:API_KEY", "k2"}}));

    // Turned into an HTTP server, the env: secret stays listed and stored.
    ServerConfig as_http = current()->mcp.servers.at(0);
    // X-Api-Key counts as a secret and leaves the headers, Accept does not and remains as the
    // single stored header.
    as_http.transport = HttpTransport{"https://mcp.example", {{"X-Api-Key", "hk"}, {"Accept", "json"}}};
    ASSERT_TRUE(config::save_mcp_server("github", as_http, {}));
    EXPECT_EQ(current()->mcp.servers.at(0).secrets, (std::vector<std::string>{"env:API_KEY", "header:X-Api-Key"}));
    EXPECT_EQ(std::get<HttpTransport>(current()->mcp.servers.at(0).transport).headers.size(), 1u);
}

TEST_F(McpSettings, RenameMovesSecretsOnlyOnceTheSaveSucceeded) {
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("first"), {}));
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("old", {{"TOKEN", "t1"}, {"PASSWORD", "p1"}}), {}));
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("last"), {}));
    // The server sits between two others, so the test can also see that a rename keeps its place
    // in the list.
    ServerConfig renamed = current()->mcp.servers.at(1);
    renamed.name = "new";
    // Listed, but without a keychain item. The rename has to skip it and must not fail or create
    // an empty item.
    renamed.secrets.push_back("env:UNSTORED");
    std::sort(renamed.secrets.begin(), renamed.secrets.end());

    // A failed save loses nothing: the old copies stay, the new ones go again.
    const auto before_items = mcp_items();
    // Makes the next save fail after the secrets have been copied to the new name, so those copies
    // have to be removed again.
    block_config_file();
    calls.clear();
    auto failed = config::save_mcp_server("old", renamed, {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("Couldn't save ")) << failed.error().to_string();
    EXPECT_EQ(mcp_items(), before_items);
    // The snapshot in memory must not run ahead of a file that could not be written.
    EXPECT_EQ(current()->mcp.servers.at(1).name, "old");
    EXPECT_TRUE(calls.empty());

    // A keychain failure while copying also leaves the old copies, and says saving again is safe.
    fs::remove_all(dir / "config.json");
    // Fails one store only; the attempt after it goes through again.
    sim->fail_next_store({KeychainFailure::Other, "busy"});
    auto kc = config::save_mcp_server("old", renamed, {});
    ASSERT_FALSE(kc);
    EXPECT_TRUE(kc.error().to_string().starts_with("The server wasn't saved: a keyring step failed")) << kc.error().to_string();
    EXPECT_EQ(mcp_items(), before_items);

    ASSERT_EQ(config::save_mcp_server("old", renamed, {}), "new");
    EXPECT_EQ(mcp_items(), (std::map<std::string, std::string>{{"new/env:PASSWORD", "p1"}, {"new/env:TOKEN", "t1"}}));
    const auto& servers = current()->mcp.servers;
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[1].name, "new");  // kept its place
    // The calls were last cleared before the keychain failure, so exactly two entries also prove
    // that the failed attempt told the manager nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"forget old", "forget new"}));
}

// Another process (mcp-client add) saves a server of the same name after this
// process took its snapshot: the save is refused against config.json as it is
// then, and leaves the file and the keychain as that process left them.
TEST_F(McpSettings, NameTakenByAnotherProcessRefusesTheSave) {
    // One row adds a new server and the other renames “old” to the taken name while also clearing
    // a secret, which must not be deleted if the save is refused.
    struct Case {
        std::optional<std::string> old_name;
        std::vector<std::string> cleared;
    } cases[] = {{std::nullopt, {}}, {"old", {"env:PASSWORD"}}};
    for (const auto& c : cases) {
        // Each row starts from an empty snapshot, file and keychain, or the second would find the
        // “dup” left by the first.
        config::ConfigStore::global().reset_for_tests(Config{});
        fs::remove(dir / "config.json");
        sim = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(sim);
        ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("old", {{"TOKEN", "t1"}, {"PASSWORD", "p1"}}), {}));
        // Both variants carry a TOKEN that would land on the key dup/env:TOKEN, which the other
        // process is about to fill.
        ServerConfig mine = c.old_name ? current()->mcp.servers.at(0) : stdio("dup", {{"TOKEN", "mine"}});
        mine.name = "dup";
        // A further secret under the new name; if any were stored before the refusal, the
        // comparison of items would show dup/env:API_KEY.
        std::get<StdioTransport>(mine.transport).env["API_KEY"] = "k-mine";

        // The other process's save: its secret, then its entry in config.json.
        ASSERT_TRUE(secrets::store_mcp_secret("dup", "env:TOKEN", "theirs"));
        // Works on a copy and writes the file directly, so the snapshot of this process never
        // learns of “dup” and a check against it alone would let the save through.
        Config theirs = current()->clone();
        ServerConfig dup = stdio("dup");
        dup.secrets = {"env:TOKEN"};
        theirs.mcp.servers.push_back(dup);
        ASSERT_TRUE(util::save_atomic(dir / "config.json", *theirs.to_pretty_json()));
        const std::string before = file_text();
        const auto items = mcp_items();
        calls.clear();

        auto r = config::save_mcp_server(c.old_name, mine, c.cleared);
        ASSERT_FALSE(r) << c.old_name.value_or("(add)");
        EXPECT_EQ(r.error().to_string(), "A server named “dup” already exists");
        EXPECT_EQ(file_text(), before);
        EXPECT_EQ(mcp_items(), items);
        // “theirs” must be neither overwritten with the value from this save nor deleted while
        // undoing it.
        EXPECT_EQ(mcp_items().at("dup/env:TOKEN"), "theirs");
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(McpSettings, TestModeRenameKeepsTheFileStoreConsistentWhenTheSaveFails) {
    // From here on secrets go to test-keychain.json, so the rename has to undo its copies in that
    // file as well.
    env.set("TOVRA_DRY_RUN", "1");
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, http("a", "https://a", {{"Authorization", "Bearer s3cret"}}), {}));
    const std::string keys = *util::read_file(dir / "test-keychain.json");
    EXPECT_EQ(keys, "{\n  \"a/header:Authorization\": \"Bearer s3cret\"\n}");
    ServerConfig renamed = current()->mcp.servers.at(0);
    renamed.name = "b";
    block_config_file();
    // Whatever the failed save prints is captured, to make sure the secret value isn't part of it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config::save_mcp_server("a", renamed, {}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("s3cret"), std::string::npos);
    // Compared byte by byte: the copy for “b” is gone and the entry for “a” is unchanged.
    EXPECT_EQ(*util::read_file(dir / "test-keychain.json"), keys);
}

TEST_F(McpSettings, RemoveForgetsDeletesSecretsAndDropsEveryEntry) {
    // An unknown name is an error, and no hook may be called for it.
    auto missing = config::remove_mcp_server("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No server nope");
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("s", {{"TOKEN", "t"}, {"API_KEY", "k"}}), {}));
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("keep"), {}));
    calls.clear();
    const std::string before = file_text();
    // Fails the first deletion. The secrets list is sorted, so the message names env:API_KEY and
    // not env:TOKEN.
    sim->fail_next_remove({KeychainFailure::Other, "locked"});
    auto r = config::remove_mcp_server("s");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "The server s wasn't removed; you can try again: Couldn't delete from the keyring (dev.tovra.mcp / "
              "s/env:API_KEY): locked");
    // The entry stays in the file after the failure, with its list of secrets, which is what makes
    // a second attempt possible.
    EXPECT_EQ(file_text(), before);
    // The server is forgotten before its secrets are deleted, so this call is recorded although
    // the removal failed.
    EXPECT_EQ(calls, (std::vector<std::string>{"forget s"}));

    ASSERT_TRUE(config::remove_mcp_server("s"));
    EXPECT_TRUE(mcp_items().empty());
    ASSERT_EQ(current()->mcp.servers.size(), 1u);
    EXPECT_EQ(current()->mcp.servers[0].name, "keep");
}

TEST_F(McpSettings, FlagsStopAServerOnlyWhenSwitchedOff) {
    ASSERT_TRUE(config::save_mcp_server(std::nullopt, stdio("s"), {}));
    // The rows build on each other: the second starts with the resident flag set by the first. An
    // unset flag is left as it is. The last row names no existing server, so the flags of “s”
    // don't change, yet the call succeeds and the stop is still passed on.
    struct Case {
        std::string name;
        std::optional<bool> enabled, resident;
        bool enabled_after, resident_after;
        std::vector<std::string> calls;
    } cases[] = {
        {"s", std::nullopt, true, true, true, {}},
        {"s", false, std::nullopt, false, true, {"stop s"}},
        {"s", true, false, true, false, {}},
        {"none", false, true, true, false, {"stop none"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        // Removing the file first proves that each update writes it anew, even the one that
        // changes no entry.
        fs::remove(dir / "config.json");
        ASSERT_TRUE(config::update_mcp_server_flags(c.name, c.enabled, c.resident));
        EXPECT_TRUE(fs::exists(dir / "config.json"));
        EXPECT_EQ(file_config().mcp.servers[0].enabled, c.enabled_after);
        EXPECT_EQ(file_config().mcp.servers[0].resident, c.resident_after);
        EXPECT_EQ(calls, c.calls);
    }
    block_config_file();
    calls.clear();
    EXPECT_FALSE(config::update_mcp_server_flags("s", false, std::nullopt));
    // The stop comes after a successful save, so a failed one must neither stop the server nor
    // show it as disabled.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(current()->mcp.servers[0].enabled);
}
