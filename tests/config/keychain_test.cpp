/*
 * Tests the keychain::get, set and remove calls, the helpers that recognise secret names and parse
 * name-value lines, and the real backend without a session bus. The calls work on the backend that
 * platform::set_keychain() installed last, so a test that uses them installs its own first. Error
 * texts depend on the UI language, which with_ui_language() sets for the lambda: 0 gives Chinese,
 * 1 gives English.
 */
#include <gtest/gtest.h>

#include "config/keychain.hpp"
#include "platform/keychain.hpp"
#include "util/lang.hpp"

using namespace tovra;
using platform::KeychainFailure;

namespace {
std::shared_ptr<platform::SimKeychain> fresh() {
    auto sim = std::make_shared<platform::SimKeychain>();
    platform::set_keychain(sim);
    return sim;
}
}  // namespace

TEST(Keychain, RoundTripAbsentAndReplace) {
    auto sim = fresh();
    // The result has two layers: the outer one holds an error or a value, and the inner optional
    // is empty when no item exists. The star unwraps just the outer layer.
    EXPECT_EQ(*keychain::get("dev.tovra.launcher", "model:m1"), std::nullopt);
    EXPECT_TRUE(keychain::remove("dev.tovra.launcher", "model:m1"));  // absent is fine
    ASSERT_TRUE(keychain::set("dev.tovra.launcher", "model:m1", " sk-1 "));
    EXPECT_EQ(*keychain::get("dev.tovra.launcher", "model:m1"), " sk-1 ");  // stored unchanged
    ASSERT_TRUE(keychain::set("dev.tovra.launcher", "model:m1", "sk-2"));
    EXPECT_EQ(*keychain::get("dev.tovra.launcher", "model:m1"), "sk-2");
    ASSERT_TRUE(keychain::remove("dev.tovra.launcher", "model:m1"));
    EXPECT_EQ(*keychain::get("dev.tovra.launcher", "model:m1"), std::nullopt);
}

TEST(Keychain, FailedStoreKeepsTheOldValue) {
    auto sim = fresh();
    ASSERT_TRUE(keychain::set("dev.tovra.mcp", "gh/env:TOKEN", "old"));
    sim->fail_next_store({KeychainFailure::Other, "boom"});
    config::with_ui_language(1, [] {
        auto r = keychain::set("dev.tovra.mcp", "gh/env:TOKEN", "new");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Couldn't save to the keyring (dev.tovra.mcp / gh/env:TOKEN): boom");
    });
    EXPECT_EQ(*keychain::get("dev.tovra.mcp", "gh/env:TOKEN"), "old");
}

TEST(Keychain, ErrorTexts) {
    auto sim = fresh();
    config::with_ui_language(0, [&] {
        sim->fail_next_find({KeychainFailure::Refused, "locked"});
        auto refused = keychain::get("s", "a");
        ASSERT_FALSE(refused);
        // A refusal gets its own message in place of the general read failure, with the backend's
        // word kept as the root cause.
        EXPECT_TRUE(refused.error().message().starts_with("密钥环不允许这个版本的 Tovra 读取已存的 Key"));
        EXPECT_EQ(refused.error().root_cause(), "locked");

        sim->fail_next_find({KeychainFailure::Unavailable, "The name org.freedesktop.secrets was not provided"});
        auto none = keychain::get("s", "a");
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message(), "读取密钥环（s / a）失败");
        EXPECT_EQ(none.error().chain().size(), 3u);  // context, no-service note, backend words

        sim->fail_next_remove({KeychainFailure::Other, "x"});
        EXPECT_EQ(keychain::remove("s", "a").error().message(), "删除密钥环（s / a）失败");
    });
    // These bytes can't occur in UTF-8. Storing accepts them; reading them back reports an error
    // instead of returning broken text.
    ASSERT_TRUE(keychain::set("s", "bin", "\xff\xfe"));
    auto bad = keychain::get("s", "bin");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "密钥环里的 API Key 不是 UTF-8 文本");
}

TEST(SecretNames, WholeWordsOnly) {
    for (const char* yes : {"GITHUB_TOKEN", "OPENAI_API_KEY", "X-Api-Key", "Authorization", "github.pat", "Cookie",
                            "x-api-key", "MY_PAT"})
        EXPECT_TRUE(secrets::is_secret_name(yes)) << yes;
    // MONKEY ends in KEY but is a single word, and plurals such as TOKENS don't count.
    for (const char* no : {"TOKENS", "PASSPHRASE", "APIKEYS", "MONKEY", "KEYRING", "PATH", "KEYS", ""})
        EXPECT_FALSE(secrets::is_secret_name(no)) << no;
    EXPECT_TRUE(secrets::is_secret_name("中KEY"));  // non-ASCII separates words
}

TEST(NameValueLines, ParsesAndReportsTheFirstBadLine) {
    // The comment and the blank line are skipped, the carriage return is dropped, B splits at its
    // first equals sign, and the later A wins: A is 2 and B is x=y.
    auto ok = secrets::parse_name_value_lines("# comment\n\nA = 1\r\nB=x=y\nA=2", U'=');
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x=y"}}));
    config::with_ui_language(1, [] {
        EXPECT_EQ(secrets::parse_name_value_lines("A", U'=').error(), "Line 1 should be name=value");
        EXPECT_EQ(secrets::parse_name_value_lines("\n=1", U'=').error(), "Line 2 has no name");
    });
    config::with_ui_language(0, [] {
        EXPECT_EQ(secrets::parse_name_value_lines("X-Token", U':').error(), "第 1 行要写成 名字:值");
    });
    auto headers = secrets::parse_name_value_lines("Authorization: Bearer a:b", U':');
    EXPECT_EQ(headers->at("Authorization"), "Bearer a:b");
}

TEST(SecretService, NoSessionBusIsAnErrorNotACrash) {
    // Without a session bus the real backend must fail cleanly.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // getenv() may point into the environment itself, so the value is copied before setenv()
    // replaces it.
    std::string saved_value = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovra-test-bus", 1);
    platform::set_keychain(platform::make_secret_service_keychain());
    auto r = keychain::get("dev.tovra.launcher", "model:none");
    auto w = keychain::set("dev.tovra.launcher", "model:none", "x");
    // The address is put back before the ASSERT lines, since a failed ASSERT leaves the test at
    // once.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(r);
    ASSERT_FALSE(w);
    EXPECT_EQ(r.error().chain().size(), 3u) << r.error().to_string();
    EXPECT_FALSE(r.error().root_cause().empty());
}
