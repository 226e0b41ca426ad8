/*
 * Checks how the file-search section of the config is read, and how script folders are added and
 * removed through the settings view. Adding stores the path without trailing slashes but selects
 * the text as chosen; removing works on the selected folder. Since an add may leave the list as it
 * is and still save, the tests delete config.json first to see whether a write took place.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/folders.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;

TEST(FilesSection, ReadRules) {
    auto c = Config::deserialize(R"({"files": {"in_root_search": false}})");
    ASSERT_TRUE(c);
    // A missing list gets its default, here "~" for the roots, while the explicit empty list below
    // stays empty through reading and writing.
    EXPECT_EQ(c->files.roots, std::vector<std::string>{"~"});
    EXPECT_EQ(c->files.excluded.size(), 4u);
    EXPECT_FALSE(c->files.in_root_search);
    auto e = Config::deserialize(R"({"files": {"roots": []}})");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->files.roots.empty());
    EXPECT_NE(e->to_pretty_json()->find("\"roots\": []"), std::string::npos);
    // A repeated key makes the whole config unreadable, even with equal values.
    EXPECT_FALSE(Config::deserialize(R"({"files": {"roots": [], "roots": []}})"));
    EXPECT_FALSE(Config::deserialize(R"({"script_dirs": null})"));
}

using ScriptFolders = StoreTest;

TEST_F(ScriptFolders, AddFollowsTheTrailingSlashAndDefaultFolderRules) {
    FakeSettingsView view;
    config::update_in_root_search(view, false);
    EXPECT_FALSE(file_config().files.in_root_search);

    config::add_script_dir(view, "/work/scripts/");
    EXPECT_EQ(config::current()->script_dirs, std::vector<std::string>{"/work/scripts"});
    EXPECT_EQ(view.s.selected_script_folder, "/work/scripts/");  // the chosen text as given
    // None of these may add an entry: two match the stored folder once trailing slashes are
    // dropped, the last two are the default folder under the data folder, and "/" is not taken
    // either. The full list is compared after the loop.
    const std::vector<std::string> unchanged{"/work/scripts", "/work/scripts//", "/", (dir / "scripts").string(),
                                             dir.string() + "/scripts/"};
    for (const std::string& same : unchanged) {
        fs::remove(dir / "config.json");
        view.s.status_line = "old";
        config::add_script_dir(view, same);
        EXPECT_TRUE(fs::exists(dir / "config.json")) << same;  // saved all the same
        EXPECT_FALSE(view.s.status_line);
    }
    config::add_script_dir(view, "/Work/Scripts");  // case differs: a new entry
    EXPECT_EQ(file_config().script_dirs, (std::vector<std::string>{"/work/scripts", "/Work/Scripts"}));
}

TEST_F(ScriptFolders, AddWithUnusableDataFolderOnlyShowsTheStatus) {
    FakeSettingsView view;
    const fs::path file = dir / "file";
    // A regular file in the path makes it impossible to create a data folder below it.
    std::ofstream(file) << "";
    env.set("TOVRA_DATA_DIR", (file / "sub").c_str());
    view.s.selected_script_folder = "/keep";
    testing::internal::CaptureStderr();
    config::add_script_dir(view, "/x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(view.s.status_line);
    EXPECT_TRUE(view.s.status_line->starts_with("默认脚本目录不可用："));
    EXPECT_EQ(view.s.selected_script_folder, "/keep");
    EXPECT_TRUE(config::current()->script_dirs.empty());
}

TEST_F(ScriptFolders, RemoveTakesTheSelectionAndEveryEqualEntry) {
    FakeSettingsView view;
    ASSERT_TRUE(config::update([](Config& c) { c.script_dirs = {"/a", "/b", "/a"}; }));
    fs::remove(dir / "config.json");
    config::remove_script_dir(view);  // nothing selected
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_EQ(view.redraws, 0);
    view.s.selected_script_folder = "/a";
    config::remove_script_dir(view);
    EXPECT_EQ(file_config().script_dirs, std::vector<std::string>{"/b"});
    EXPECT_FALSE(view.s.selected_script_folder);
}
