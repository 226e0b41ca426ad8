/*
 * Runs the screenshot settings changes through a fake view and the global store, then reads the
 * result back from the published snapshot or from config.json in the test's own folder.
 */
#include <gtest/gtest.h>

#include "config/screenshot.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using List = std::vector<std::string>;

using ScreenshotChanges = StoreTest;

TEST_F(ScreenshotChanges, OcrLanguagesKeepAtLeastOne) {
    FakeSettingsView view;
    config::update_ocr_language(view, "ja-JP", true);
    EXPECT_EQ(file_config().screenshot.ocr_languages, (List{"zh-Hans", "en-US", "ja-JP"}));
    config::update_ocr_language(view, "en-US", true);   // already there: keeps its place
    config::update_ocr_language(view, "ko-KR", false);  // not there
    EXPECT_EQ(config::current()->screenshot.ocr_languages, (List{"zh-Hans", "en-US", "ja-JP"}));
    ASSERT_TRUE(config::update([](Config& c) { c.screenshot.ocr_languages = {"en-US"}; }));
    config::update_ocr_language(view, "en-US", false);
    EXPECT_EQ(config::current()->screenshot.ocr_languages, List{"en-US"});
    ASSERT_TRUE(config::update([](Config& c) { c.screenshot.ocr_languages = {"a", "b", "a"}; }));
    config::update_ocr_language(view, "a", false);
    // Removing "a" drops both copies; "b" remains, so the list isn't emptied and the change is
    // accepted.
    EXPECT_EQ(file_config().screenshot.ocr_languages, List{"b"});
    // Five view calls, five redraws, though three left the list as it was.
    EXPECT_EQ(view.redraws, 5);
}

TEST_F(ScreenshotChanges, FolderIsStoredAsGivenAndResetWritesNull) {
    FakeSettingsView view;
    config::update_screenshot_folder(view, fs::path(" /home/u/截图 ") / std::string("bad\xFF"));
    // The lone byte FF isn't valid UTF-8 and becomes U+FFFD (EF BF BD); the spaces stay.
    EXPECT_EQ(file_config().screenshot.save_dir, " /home/u/截图 /bad\xEF\xBF\xBD");
    config::reset_screenshot_folder(view);
    const std::string text = file_text();
    EXPECT_NE(text.find("\"save_dir\": null,\n    \"ocr_languages\""), std::string::npos);
}
