/*
 * Checks how a path is quoted for a desktop entry, how the XDG login item is written and removed,
 * and which executable paths count as lying in an app bundle. The login item tests point
 * XDG_CONFIG_HOME at a fresh temporary folder, where the item keeps its file under autostart. The
 * environment belongs to the whole process, so the variable is set before the calls that depend on
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/login_item.hpp"
#include "platform/resources.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
namespace fs = std::filesystem;

// In the second case `$` becomes `\$` and then `\\$`, while a lone backslash becomes two and then
// four.
TEST(DesktopExec, QuotesAndEscapesAPath) {
    EXPECT_EQ(platform::desktop_exec_arg("/opt/Tovra.app/Contents/MacOS/tovra"),
              "\"/opt/Tovra.app/Contents/MacOS/tovra\"");
    // Spaces stay inside the quotes; $ ` " \ are escaped; % doubled; the
    // backslash is escaped once more by the file's string rules.
    EXPECT_EQ(platform::desktop_exec_arg("/a b/$x`y\"z\\w%f"), "\"/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w%%f\"");
}

TEST(XdgLoginItem, RegisterStatusUnregister) {
    std::string tmpl = (fs::temp_directory_path() / "tovra-xdg-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer it is given, hence the writable `tmpl`.
    const fs::path root = mkdtemp(tmpl.data());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the setenv below may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    auto item = platform::make_xdg_login_item("/x y/Tovra.app/Contents/MacOS/tovra");
    EXPECT_EQ(item->status(), platform::LoginItemStatus::NotRegistered);
    ASSERT_TRUE(item->register_app());
    EXPECT_EQ(item->status(), platform::LoginItemStatus::Enabled);
    const auto text = util::read_file(root / "autostart" / "tovra.desktop");
    ASSERT_TRUE(text);
    // The newlines at both ends pin the whole line: the path with its space inside the quotes, the
    // argument outside them.
    EXPECT_NE(text->find("\nExec=\"/x y/Tovra.app/Contents/MacOS/tovra\" --login-item\n"), std::string::npos);
    ASSERT_TRUE(item->unregister_app());
    EXPECT_EQ(item->status(), platform::LoginItemStatus::NotRegistered);
    EXPECT_TRUE(item->unregister_app());  // absent is fine
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}

TEST(XdgLoginItem, FailuresAreWordedInTheUiLanguage) {
    test::EnvGuard env;
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    auto item = platform::make_xdg_login_item("/opt/Tovra.app/Contents/MacOS/tovra");
    config::with_ui_language(1, [&] {
        auto r = item->register_app();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "HOME is not set");
    });
    config::with_ui_language(0, [&] {
        auto r = item->unregister_app();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "HOME 未设置");
    });
    EXPECT_EQ(item->status(), platform::LoginItemStatus::NotFound);

    // A file where the autostart folder belongs.
    std::string tmpl = (fs::temp_directory_path() / "tovra-xdg-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    std::ofstream(root / "autostart") << "x";
    // The item was made before this change, so register_app has to look the variable up when
    // called.
    env.set("XDG_CONFIG_HOME", root.c_str());
    config::with_ui_language(1, [&] {
        auto r = item->register_app();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().to_string().starts_with("Couldn't create " + (root / "autostart").string() + ": "))
            << r.error().to_string();
    });
    fs::remove_all(root);
}

TEST(Resources, BundleLayout) {
    EXPECT_EQ(resources::bundle_of("/b/Tovra.app/Contents/MacOS/tovra"), fs::path("/b/Tovra.app"));
    // Three near misses: no bundle folders at all, no Contents/MacOS, and a folder without the
    // .app ending.
    EXPECT_FALSE(resources::bundle_of("/b/build/tovra"));
    EXPECT_FALSE(resources::bundle_of("/b/Tovra.app/tovra"));
    EXPECT_FALSE(resources::bundle_of("/b/Tovra/Contents/MacOS/tovra"));
    EXPECT_TRUE(resources::bundle_of(TOVRA_BINARY));  // the build lays the app out as a bundle
}
