/*
 * Checks where secrets are read and written in two modes chosen by environment variables. With
 * TOVRA_DATA_DIR and TOVRA_DRY_RUN=1 set, MCP secrets live in a JSON file in the data folder and
 * plugin secrets are read from TOVRA_TEST_SECRETS; otherwise both go to the installed keychain.
 * The fixture starts each test in the first mode with a fresh simulated keychain, and a test
 * changes the variables to switch.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "config/secrets.hpp"
#include "platform/keychain.hpp"
#include "test_support.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

using namespace tovra;
using tovra::test::EnvGuard;

namespace {

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir("tovra-secrets");
        env.set("TOVRA_DATA_DIR", dir.c_str());
        env.set("TOVRA_DRY_RUN", "1");
        env.set("TOVRA_TEST_SECRETS", nullptr);
        // Shared with the platform layer, so a test can look at what the code under test stored.
        sim = std::make_shared<platform::SimKeychain>();
        platform::set_keychain(sim);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Dereferences the read result unchecked, so call it only once a store has written the file.
    std::string file() { return *util::read_file(dir / "test-keychain.json"); }

    std::filesystem::path dir;
    EnvGuard env;
    std::shared_ptr<platform::SimKeychain> sim;
};

}  // namespace

TEST_F(SecretsTest, TestModeMcpStoreWritesSortedPrivateFile) {
    EXPECT_EQ(*secrets::get_mcp_secret("a", "env:TOKEN"), std::nullopt);
    ASSERT_TRUE(secrets::store_mcp_secret("b", "env:TOKEN", "  tb  "));
    ASSERT_TRUE(secrets::store_mcp_secret("a", "header:Authorization", "Bearer x"));
    // "b" was stored first but comes second: entries are ordered by key, not by time. "  tb  " was
    // trimmed.
    EXPECT_EQ(file(), "{\n  \"a/header:Authorization\": \"Bearer x\",\n  \"b/env:TOKEN\": \"tb\"\n}");
    struct stat st {};
    stat((dir / "test-keychain.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*secrets::get_mcp_secret("b", "env:TOKEN"), "tb");
    // A value that is blank after trimming deletes the entry instead of storing an empty string.
    ASSERT_TRUE(secrets::store_mcp_secret("b", "env:TOKEN", "   "));
    EXPECT_EQ(file(), "{\n  \"a/header:Authorization\": \"Bearer x\"\n}");
    EXPECT_TRUE(sim->items().empty());  // the keychain is never touched in test mode
}

TEST_F(SecretsTest, DamagedTestKeychainReadsAsEmpty) {
    // Valid JSON, but 5 isn't a string, so the whole file counts as empty and the next store
    // replaces it without "x/env:A".
    std::ofstream(dir / "test-keychain.json") << "{\"x/env:A\": 5}";
    EXPECT_EQ(*secrets::get_mcp_secret("x", "env:A"), std::nullopt);
    ASSERT_TRUE(secrets::store_mcp_secret("y", "env:B", "v"));
    EXPECT_EQ(file(), "{\n  \"y/env:B\": \"v\"\n}");
}

TEST_F(SecretsTest, PluginSecretsComeFromTheEnvironmentInTestMode) {
    ASSERT_TRUE(secrets::store_mcp_secret("p", "pref", "in-file"));
    EXPECT_EQ(*secrets::get_plugin_secret("p", "pref"), std::nullopt);  // file is not consulted
    env.set("TOVRA_TEST_SECRETS", R"({"p/pref": "from-env"})");
    EXPECT_EQ(*secrets::get_plugin_secret("p", "pref"), "from-env");
    config::with_ui_language(1, [] {
        // Even an empty value, which deletes the entry outside test mode, is refused here.
        auto r = secrets::set_plugin_secret("p", "pref", "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Test mode (TOVRA_DATA_DIR + TOVRA_DRY_RUN=1) never writes to the keyring");
    });
    // A malformed value is reported without echoing its text, and counts as absent.
    env.set("TOVRA_TEST_SECRETS", R"({"p/pref": "hunter2)");
    testing::internal::CaptureStderr();
    EXPECT_EQ(*secrets::get_plugin_secret("p", "pref"), std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("tovra: TOVRA_TEST_SECRETS 不是 {\"键\": \"值\"} 形式的 JSON，忽略："));
    EXPECT_EQ(err.find("hunter2"), std::string::npos);
}

TEST_F(SecretsTest, OutsideTestModeStoresGoToTheKeychainTrimmed) {
    // Unsetting this one variable ends test mode. TOVRA_DATA_DIR still names the folder, so the
    // last check can show that no file was written there.
    env.set("TOVRA_DRY_RUN", nullptr);
    ASSERT_TRUE(secrets::store_mcp_secret("gh", "env:GITHUB_TOKEN", " ghp_1 \n"));
    ASSERT_TRUE(secrets::set_plugin_secret("weather", "api_key", "k"));
    auto items = sim->items();
    EXPECT_EQ((items[{"dev.tovra.mcp", "gh/env:GITHUB_TOKEN"}]), "ghp_1");
    EXPECT_EQ((items[{"dev.tovra.plugins", "weather/api_key"}]), "k");
    EXPECT_EQ(*secrets::get_mcp_secret("gh", "env:GITHUB_TOKEN"), "ghp_1");
    ASSERT_TRUE(secrets::set_plugin_secret("weather", "api_key", "  "));
    EXPECT_EQ(*secrets::get_plugin_secret("weather", "api_key"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "test-keychain.json"));
}
