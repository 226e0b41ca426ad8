#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

#include "config/data_dir.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

using test::EnvGuard;
using test::make_temp_dir;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(DataDir, EnvFolderIsCreatedPrivateWithParents) {
    const fs::path root = make_temp_dir();
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", (root / "a" / "b").c_str());
    auto dir = config::data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, root / "a" / "b");
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(mode_of(*dir), 0700u);
    // A trailing slash names the same folder, which is still made private.
    const std::string slashed = (root / "c" / "d").string() + "/";
    env.set("TOVRA_DATA_DIR", slashed.c_str());
    auto with_slash = config::data_dir();
    ASSERT_TRUE(with_slash);
    EXPECT_EQ(with_slash->string(), slashed);  // the value, unchanged
    EXPECT_EQ(mode_of(root / "c" / "d"), 0700u);
    fs::remove_all(root);
}

TEST(DataDir, EmptyEnvValueIsAnErrorNotTheWorkingFolder) {
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", "");
    auto dir = config::data_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "创建数据目录 ");
}

TEST(DataDir, MigratesLegacyFolderOnce) {
    const fs::path home = make_temp_dir();
    const fs::path support = home / "Library" / "Application Support";
    fs::create_directories(support / "Orvat");
    std::ofstream(support / "Orvat" / "config.json") << "{}";
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", nullptr);
    env.set("HOME", home.c_str());
    auto dir = config::data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, support / "Tovra");
    EXPECT_TRUE(fs::exists(support / "Tovra" / "config.json"));
    EXPECT_FALSE(fs::exists(support / "Orvat"));
    // Both present: nothing moves.
    fs::create_directories(support / "Orvat");
    ASSERT_TRUE(config::data_dir());
    EXPECT_TRUE(fs::exists(support / "Orvat"));
    fs::remove_all(home);
}

TEST(DataDir, FileInTheWayAndMissingHome) {
    const fs::path home = make_temp_dir();
    const fs::path support = home / "Library" / "Application Support";
    fs::create_directories(support / "Orvat");
    std::ofstream(support / "Tovra") << "x";
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", nullptr);
    env.set("HOME", home.c_str());
    auto dir = config::data_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "创建数据目录 " + (support / "Tovra").string());
    EXPECT_TRUE(fs::exists(support / "Orvat"));  // no migration: the name exists
    env.set("HOME", nullptr);
    auto none = config::data_dir();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "HOME 未设置");
    fs::remove_all(home);
}

TEST(TildePath, Cases) {
    EnvGuard env;
    struct Case {
        const char* home;
        const char* path;
        const char* want;
    } cases[] = {
        {"/home/u", "/home/u", "~"},
        {"/home/u", "/home/u/docs", "~/docs"},
        {"/home/u", "/home/user", "/home/user"},
        {"/home/u", "/etc/x", "/etc/x"},
        {"/home/u/", "/home/u/docs", "~/docs"},
        {"/home/u/", "/home/u", "~"},
        {"/", "/home/u", "/home/u"},
        {nullptr, "/home/u", "/home/u"},
    };
    for (const auto& c : cases) {
        env.set("HOME", c.home);
        EXPECT_EQ(config::tilde_path(c.path), c.want) << (c.home ? c.home : "(unset)") << " " << c.path;
    }
}
