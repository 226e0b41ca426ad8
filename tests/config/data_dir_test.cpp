/*
 * Exercises the choice, creation and migration of the data folder, and the shortening of paths
 * under the home folder. The tests steer data_dir through TOVRA_DATA_DIR, XDG_DATA_HOME and HOME,
 * so each sets or clears the variables that matter before calling it. Temporary folders stand in
 * for the home folder, which keeps the real one out of play. Because data_dir creates and moves
 * folders as it resolves the path, the checks look at the disk as well as at the returned value.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "config/data_dir.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

using test::EnvGuard;
using test::make_temp_dir;

// Keeps only the nine permission bits, so the result compares directly with values like 0700. The
// zeroed struct makes a failed stat yield 0, which does not match 0700.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(DataDir, EnvFolderIsCreatedPrivateWithParents) {
    const fs::path root = make_temp_dir();
    EnvGuard env;
    // Neither "a" nor "b" exists yet, so the missing parent has to be created too.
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

TEST(DataDir, DefaultFollowsXdgDataHome) {
    const fs::path home = make_temp_dir();
    EnvGuard env;
    // A null value leaves the variable unset. TOVRA_DATA_DIR has to be cleared first, because it
    // would otherwise decide the folder.
    env.set("TOVRA_DATA_DIR", nullptr);
    env.set("HOME", home.c_str());
    env.set("XDG_DATA_HOME", nullptr);
    auto dir = config::data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, home / ".local" / "share" / "Tovra");
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(mode_of(*dir), 0700u);
    // An absolute XDG_DATA_HOME is used; a relative one is ignored.
    env.set("XDG_DATA_HOME", (home / "xdg").c_str());
    EXPECT_EQ(config::data_dir().value(), home / "xdg" / "Tovra");
    env.set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(config::data_dir().value(), home / ".local" / "share" / "Tovra");
    // Ignoring the relative value also means that nothing is created under the working folder.
    EXPECT_FALSE(fs::exists("relative"));
    fs::remove_all(home);
}

// Each round sets up a home with one or both of the earlier folders, lets data_dir move one of
// them, and calls it a second time to show that no further move happens.
TEST(DataDir, MovesTheEarlierFoldersOnce) {
    struct Case {
        std::vector<const char*> present;  // folders under ~/Library/Application Support
        const char* moved;                 // the one whose contents end up in the data folder
    } cases[] = {
        {{"Tovra"}, "Tovra"},
        {{"Orvat"}, "Orvat"},
        {{"Tovra", "Orvat"}, "Tovra"},  // today's folder wins; the former one stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moved);
        const fs::path home = make_temp_dir();
        const fs::path support = home / "Library" / "Application Support";
        for (const char* name : c.present) {
            fs::create_directories(support / name / "clipboard-images");
            // Each config.json holds the name of its own folder, so the text found at the
            // destination tells which folder was moved.
            std::ofstream(support / name / "config.json") << name;
        }
        EnvGuard env;
        env.set("TOVRA_DATA_DIR", nullptr);
        env.set("XDG_DATA_HOME", nullptr);
        env.set("HOME", home.c_str());
        auto dir = config::data_dir();
        ASSERT_TRUE(dir) << dir.error().to_string();
        const fs::path want = home / ".local" / "share" / "Tovra";
        EXPECT_EQ(*dir, want);
        std::ifstream in(want / "config.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, c.moved);
        EXPECT_TRUE(fs::is_directory(want / "clipboard-images"));
        // The contents are moved and not copied, so the source folder must be gone.
        EXPECT_FALSE(fs::exists(support / c.moved));
        for (const char* name : c.present) {
            // Making one side a string_view compares the characters; two plain pointers would be
            // compared by address.
            if (std::string_view(name) != c.moved) {
                EXPECT_TRUE(fs::exists(support / name / "config.json"));
            }
        }
        // The new folder exists now: a folder of the old kind made later stays where it is.
        fs::create_directories(support / "Tovra");
        // The different text "later" would show up in the data folder if the second call replaced
        // its contents.
        std::ofstream(support / "Tovra" / "config.json") << "later";
        ASSERT_TRUE(config::data_dir());
        EXPECT_TRUE(fs::exists(support / "Tovra" / "config.json"));
        std::ifstream again(want / "config.json");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), c.moved);
        fs::remove_all(home);
    }
}

// A plain rename fails between file systems, so the folder has to be copied and the source
// removed. The test uses /dev/shm as the second one and is skipped if that is absent or lies on
// the same device as the temporary folder.
TEST(DataDir, MovesAcrossFileSystems) {
    const fs::path home = make_temp_dir();
    struct stat a {}, b {};
    if (stat(home.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // This is an array and not a pointer to a literal because mkdtemp writes the final name into
    // it.
    char tmpl[] = "/dev/shm/tovra-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path xdg = tmpl;
    const fs::path old = home / "Library" / "Application Support" / "Tovra";
    fs::create_directories(old / "snippets");
    std::ofstream(old / "snippets" / "a.json") << "[1]";
    // The link target is relative to the link's own folder. The copy must recreate the link itself
    // and not the file it leads to.
    fs::create_symlink("snippets/a.json", old / "link");
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", nullptr);
    env.set("HOME", home.c_str());
    env.set("XDG_DATA_HOME", xdg.c_str());
    auto dir = config::data_dir();
    ASSERT_TRUE(dir) << dir.error().to_string();
    EXPECT_EQ(*dir, xdg / "Tovra");
    std::ifstream in(xdg / "Tovra" / "snippets" / "a.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[1]");
    EXPECT_TRUE(fs::is_symlink(xdg / "Tovra" / "link"));
    EXPECT_FALSE(fs::exists(old));
    // Nothing is left beside it from the copy.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(xdg)) ++entries;
    // The one entry is the Tovra folder; a leftover working copy would raise the count.
    EXPECT_EQ(entries, 1u);
    // This folder lies outside home, so it needs its own removal.
    fs::remove_all(xdg);
    fs::remove_all(home);
}

TEST(DataDir, FileInTheWayAndMissingHome) {
    const fs::path home = make_temp_dir();
    const fs::path support = home / "Library" / "Application Support";
    const fs::path share = home / ".local" / "share";
    fs::create_directories(support / "Orvat");
    fs::create_directories(share);
    // A regular file sits where the data folder should be. The folder cannot be created, but the
    // name is taken, and that alone rules out a migration.
    std::ofstream(share / "Tovra") << "x";
    EnvGuard env;
    env.set("TOVRA_DATA_DIR", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", home.c_str());
    auto dir = config::data_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "创建数据目录 " + (share / "Tovra").string());
    EXPECT_TRUE(fs::exists(support / "Orvat"));  // no migration: the name exists
    // With the other two variables already cleared, no base for the default path remains, and the
    // error must say so.
    env.set("HOME", nullptr);
    auto none = config::data_dir();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "HOME 未设置");
    fs::remove_all(home);
}

// The home folder is shortened only at a path boundary: "/home/u" is a prefix of "/home/user", yet
// that path stays as it is. A trailing slash in HOME makes no difference. A home of "/" shortens
// nothing, and neither does an unset one.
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
        // The null home is replaced in the message, since a null character pointer must not be
        // streamed.
        EXPECT_EQ(config::tilde_path(c.path), c.want) << (c.home ? c.home : "(unset)") << " " << c.path;
    }
}
