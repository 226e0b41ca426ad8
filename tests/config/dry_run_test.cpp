/*
 * Checks how environment variables turn on dry run and test mode, what text dry_run::guard()
 * returns, and that config::env_vars() names the variables which the sources quote. Both modes
 * depend on process-wide state: the environment, and for dry run also the FORCED flag. The last
 * test reads the source tree under TOVRA_SOURCE_DIR, so that folder must exist when the test runs,
 * not just at build time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "config/dry_run.hpp"
#include "test_support.hpp"

using namespace tovra;

TEST(DryRun, OnlyTheExactValueOneTurnsItOn) {
    test::EnvGuard env;
    env.set("TOVRA_DATA_DIR", nullptr);
    // The value is compared as it stands, without trimming or reading it as a number, so " 1" and
    // "01" leave dry run off.
    for (const char* off : {"true", "yes", "0", " 1", "01", "", "1 "}) {
        env.set("TOVRA_DRY_RUN", off);
        EXPECT_FALSE(dry_run::is_active()) << '"' << off << '"';
        EXPECT_FALSE(dry_run::guard("open", "https://x"));
    }
    env.set("TOVRA_DRY_RUN", nullptr);
    EXPECT_FALSE(dry_run::is_active());
    env.set("TOVRA_DRY_RUN", "1");
    EXPECT_TRUE(dry_run::is_active());
    EXPECT_EQ(dry_run::guard("open", "https://example.com/?q=a b"), "[dry-run] open https://example.com/?q=a b");
    EXPECT_FALSE(config::is_test_mode());  // no data folder named
    env.set("TOVRA_DATA_DIR", "");
    EXPECT_TRUE(config::is_test_mode());   // any value counts
}

TEST(DryRun, ForcedCountsForDryRunButNotForTestMode) {
    // The program never clears FORCED; the test does, since tests share a process.
    test::EnvGuard env;
    env.set("TOVRA_DRY_RUN", nullptr);
    env.set("TOVRA_DATA_DIR", "/tmp/x");
    dry_run::FORCED.store(true, std::memory_order_release);
    EXPECT_TRUE(dry_run::is_active());
    EXPECT_EQ(dry_run::guard("copy", "text"), "[dry-run] copy text");
    // The folder is named here, but test mode looks at TOVRA_DRY_RUN itself, which is unset, and
    // not at FORCED.
    EXPECT_FALSE(config::is_test_mode());
    dry_run::FORCED.store(false);
}

TEST(EnvVars, OneListOfDistinctProgramVariables) {
    std::set<std::string_view> names;
    for (const auto& v : config::env_vars()) {
        EXPECT_TRUE(v.name.starts_with("TOVRA_")) << v.name;
        // insert() reports false for a name already in the set, so a duplicate fails here.
        EXPECT_TRUE(names.insert(v.name).second) << v.name;
    }
    for (const char* n : {"TOVRA_DATA_DIR", "TOVRA_DRY_RUN", "TOVRA_TEST_SECRETS", "TOVRA_UPDATE_TARGET"})
        EXPECT_TRUE(names.count(n)) << n;
}

TEST(EnvVars, EveryVariableTheSourcesReadIsListed) {
    std::set<std::string_view> listed;
    for (const auto& v : config::env_vars()) listed.insert(v.name);
    // Variable names are read as string literals; bare TOVRA_ identifiers are build macros.
    const std::regex name("\"(TOVRA_[A-Z0-9_]*[A-Z0-9])\"");
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(TOVRA_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        ++files;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), name), end; it != end; ++it)
            EXPECT_TRUE(listed.count((*it)[1].str())) << (*it)[1].str() << " in " << entry.path().string();
    }
    // Without this, a scan that matched no file would pass with nothing checked.
    EXPECT_GT(files, 0u);
}
