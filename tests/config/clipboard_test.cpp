/*
 * Checks how the clipboard settings are read from JSON and how changes made through the settings
 * view reach config.json. The store tests call the config functions with a FakeSettingsView, then
 * compare the view's selection, status line and redraw count with the file in the fixture's
 * folder. Small app bundles built in a temporary folder supply the Info.plist files from which app
 * identifiers are taken. Several tests delete config.json between two calls, so that its presence
 * afterwards shows whether the second call saved.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <plist/plist.h>

#include "config/clipboard.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;

namespace {
fs::path make_bundle(const fs::path& root, const std::string& name, const std::string& plist_bytes) {
    const fs::path b = root / name;
    fs::create_directories(b / "Contents");
    std::ofstream(b / "Contents" / "Info.plist", std::ios::binary) << plist_bytes;
    return b;
}

// The identifier is inserted as it stands, so it must not contain XML markup. CFBundleName comes
// first so that a reader taking the first string in place of the right key would get "X".
std::string xml_plist(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>X</string><key>CFBundleIdentifier</key><string>" +
           id + "</string></dict></plist>";
}

std::string binary_plist(const std::string& id) {
    plist_t d = plist_new_dict();
    // The dictionary takes ownership of the new string node, so the single plist_free below
    // releases both.
    plist_dict_set_item(d, "CFBundleIdentifier", plist_new_string(id.c_str()));
    char* data = nullptr;
    uint32_t len = 0;
    plist_to_bin(d, &data, &len);
    // The length is passed because binary data can contain zero bytes, at which a plain C string
    // would end.
    std::string out(data, len);
    std::free(data);
    plist_free(d);
    return out;
}
}  // namespace

TEST(ClipboardSection, ReadRules) {
    // A negative number is refused, and so is 1.0: its value is whole, but it is written as a
    // floating point number.
    EXPECT_FALSE(Config::deserialize(R"({"clipboard": {"retention_days": -1}})"));
    EXPECT_FALSE(Config::deserialize(R"({"clipboard": {"retention_days": 1.0}})"));
    // 4294967295 is the largest unsigned 32-bit value and must be accepted. The unknown key is
    // skipped, and the absent ignore_apps takes its default.
    auto c = Config::deserialize(R"({"clipboard": {"retention_days": 4294967295, "zzz": 1}})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->clipboard.retention_days, 4294967295u);
    EXPECT_EQ(c->clipboard.ignore_apps, std::vector<std::string>{"com.apple.Passwords"});
}

using ClipboardChanges = StoreTest;

TEST_F(ClipboardChanges, RetentionWritesNumberOrNull) {
    FakeSettingsView view;
    config::update_clipboard_retention(view, 30);
    // The comma is part of the search so that a longer number such as 300 would not match.
    EXPECT_NE(file_text().find("\"retention_days\": 30,"), std::string::npos);
    config::update_clipboard_retention(view, std::nullopt);
    EXPECT_NE(file_text().find("\"retention_days\": null,"), std::string::npos);
}

TEST_F(ClipboardChanges, AddIgnoredAppFromXmlAndBinaryInfoPlists) {
    FakeSettingsView view;
    const fs::path apps = make_temp_dir("tovra-apps");
    // The spaces around this identifier must be gone in the stored list.
    config::add_ignored_app(view, make_bundle(apps, "A.app", xml_plist("  com.example.a ")));
    config::add_ignored_app(view, make_bundle(apps, "B.app", binary_plist("com.example.b")));
    EXPECT_EQ(file_config().clipboard.ignore_apps,
              (std::vector<std::string>{"com.apple.Passwords", "com.example.a", "com.example.b"}));
    // The app added last becomes the selected one.
    EXPECT_EQ(view.s.selected_ignored_app, "com.example.b");
    fs::remove(dir / "config.json");
    config::add_ignored_app(view, apps / "B.app");  // already listed: unchanged, but saved
    EXPECT_TRUE(fs::exists(dir / "config.json"));
    EXPECT_EQ(config::current()->clipboard.ignore_apps.size(), 3u);
    fs::remove_all(apps);
}

// Goes through three failures in turn: a plist without the identifier, a folder without a plist,
// and a file that is no plist. Each must set the status line and redraw once, which gives the
// count of 3, and none may save or print to stderr.
TEST_F(ClipboardChanges, UnidentifiableBundlesOnlyShowTheStatus) {
    FakeSettingsView view;
    const fs::path apps = make_temp_dir("tovra-apps");
    const fs::path nokey = make_bundle(apps, "N.app",
                                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
                                       "<string>N</string></dict></plist>");
    testing::internal::CaptureStderr();
    // Only this call runs under language 1, which gives the English text; the next failure is
    // reported in Chinese.
    config::with_ui_language(1, [&] { config::add_ignored_app(view, nokey); });
    EXPECT_EQ(view.s.status_line, "Couldn't identify the selected app: " + (nokey / "Contents/Info.plist").string() +
                                      " has no CFBundleIdentifier");
    const fs::path plain = apps / "plain";
    fs::create_directories(plain);
    config::add_ignored_app(view, plain);
    ASSERT_TRUE(view.s.status_line);
    EXPECT_TRUE(view.s.status_line->starts_with("无法识别所选应用：读取 " + (plain / "Contents/Info.plist").string() + ": "))
        << *view.s.status_line;
    const fs::path garbage = make_bundle(apps, "G.app", "not a plist at all");
    config::add_ignored_app(view, garbage);
    EXPECT_TRUE(view.s.status_line->ends_with(": not a property list"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_EQ(view.redraws, 3);
    fs::remove_all(apps);
}

TEST_F(ClipboardChanges, RemoveMatchesTheSelectionExactly) {
    FakeSettingsView view;
    // The two equal entries show that removal takes out every match, and "com.X" shows that case
    // counts.
    ASSERT_TRUE(config::update([](Config& c) { c.clipboard.ignore_apps = {"com.X", "com.x", "com.x"}; }));
    view.s.selected_ignored_app = "com.x";
    config::remove_ignored_app(view);
    EXPECT_EQ(file_config().clipboard.ignore_apps, std::vector<std::string>{"com.X"});
    fs::remove(dir / "config.json");
    config::remove_ignored_app(view);  // the selection was consumed
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}
