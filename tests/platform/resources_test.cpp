/*
 * Checks the lookup of resource files, which tries the bundle's Resources folder first and then
 * the source tree, and the X11 helpers when no display is set. The lookup tests build a small
 * bundle and source tree in a temporary folder and pass both places in, so the result does not
 * depend on where the test runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/resources.hpp"
#include <fstream>

#include "util/fs.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {
// A failed open also gives false, since the stream keeps its fail state through the write.
bool write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}
}  // namespace

TEST(ResourcesDir, BundleCopyFirstThenSourceTreeDirectoriesSkipped) {
    std::string tmpl = (fs::temp_directory_path() / "tovra-res-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    const fs::path exe = root / "Tovra.app/Contents/MacOS/tovra";
    const fs::path bundled = root / "Tovra.app/Contents/Resources";
    const fs::path dev = root / "src/resources";
    fs::create_directories(exe.parent_path());
    fs::create_directories(bundled);
    fs::create_directories(dev);
    // The two copies differ in content, so reading the result back shows which one was chosen.
    ASSERT_TRUE(write_file(bundled / "AppIcon-64.png", "bundle"));
    ASSERT_TRUE(write_file(dev / "AppIcon-64.png", "dev"));
    ASSERT_TRUE(write_file(dev / "menubar-template.png", "dev"));
    fs::create_directories(bundled / "menubar-template.png");  // a directory of that name does not count
    fs::create_directories(dev / "folder");

    auto a = resources::resources_dir_in(exe, dev, "AppIcon-64.png");
    ASSERT_TRUE(a);
    // Path comparison is by elements, so a normalised result without the ".." would not be equal.
    EXPECT_EQ(*a, exe.parent_path() / "../Resources" / "AppIcon-64.png");  // not normalised
    EXPECT_EQ(util::read_file(*a).value(), "bundle");
    EXPECT_EQ(resources::resources_dir_in(exe, dev, "menubar-template.png"), dev / "menubar-template.png");
    // With an empty executable path there is no bundle to try, and the source tree answers.
    EXPECT_EQ(resources::resources_dir_in({}, dev, "AppIcon-64.png"), dev / "AppIcon-64.png");
    EXPECT_FALSE(resources::resources_dir_in(exe, dev, "folder"));
    EXPECT_FALSE(resources::resources_dir_in(exe, dev, "missing.png"));
    fs::remove_all(root);
}

TEST(ResourcesDir, FindsTheShippedIconsFromABuildFolder) {
    // A test executable is not in a bundle; the source tree's copy is found.
    EXPECT_FALSE(resources::bundle_path());
    auto p = resources::resources_dir("icons/search.svg");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, fs::path(TOVRA_SOURCE_DIR) / "resources/icons/search.svg");
}

#include "platform/x11_windows.hpp"

TEST(X11Windows, WithoutADisplayNothingIsKnownAndNothingActivated) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    // Has to precede the calls below; it is restored at the end only if it was set before.
    unsetenv("DISPLAY");
    EXPECT_FALSE(platform::x11::display_available());
    EXPECT_EQ(platform::x11::active_window_pid(1), 0);
    EXPECT_FALSE(platform::x11::activate_pid(1));
    EXPECT_FALSE(platform::x11::activate_pid(0));
    if (old) setenv("DISPLAY", saved.c_str(), 1);
}
