/*
 * Checks how the UI language follows from the setting and the system's language tags, how the
 * setting is read from text, and how a switch is counted. The current language and its generation
 * counter are process-wide, and the counter goes up on a real change, not on a repeated one.
 */
#include <gtest/gtest.h>

#include "config/language.hpp"
#include "platform/locale.hpp"

using namespace tovra;
using config::UiLanguage;

TEST(UiLanguage, SystemResolution) {
    struct Case {
        std::vector<std::string> tags;
        bool english;
    } cases[] = {
        {{"fr-FR", "zh-Hans-CN", "en-US"}, false},
        {{"ja-JP"}, true},
        {{"EN-gb"}, true},
        {{}, true},
        {{"zh-Hant-TW"}, false},
        {{"C", "zh_CN.UTF-8"}, false},  // one-character tags are skipped
        {{"C.UTF-8"}, true},
    };
    // The first tag that names Chinese or English decides, so zh-Hans-CN wins over the later en-US
    // once fr-FR is passed over. With no such tag the result is English.
    for (const auto& c : cases) EXPECT_EQ(config::resolves_to_english(UiLanguage::System, c.tags), c.english);
    EXPECT_FALSE(config::resolves_to_english(UiLanguage::ZhHans, {"en-US"}));
    EXPECT_TRUE(config::resolves_to_english(UiLanguage::En, {"zh-CN"}));
}

TEST(UiLanguage, TextsMatchExactly) {
    EXPECT_EQ(config::ui_language_from_text("zh_hans"), UiLanguage::ZhHans);
    EXPECT_FALSE(config::ui_language_from_text("zh-Hans"));
    EXPECT_FALSE(config::ui_language_from_text("EN"));
    EXPECT_EQ(config::to_text(UiLanguage::En), "en");
}

TEST(UiLanguage, ApplyBumpsGenerationOnlyOnChange) {
    config::apply_ui_language(UiLanguage::ZhHans);
    // The counter is shared by the whole process, so the test compares with a starting value
    // instead of a fixed number.
    const auto g = config::UI_LANGUAGE_GENERATION.load();
    config::apply_ui_language(UiLanguage::En);
    config::apply_ui_language(UiLanguage::En);
    EXPECT_TRUE(config::is_english());
    EXPECT_EQ(config::UI_LANGUAGE_GENERATION.load(), g + 1);
    config::apply_ui_language(UiLanguage::ZhHans);
    EXPECT_FALSE(config::is_english());
}

TEST(PreferredLanguages, FollowsGlibcOrder) {
    using platform::preferred_languages_from;
    // The LANGUAGE list is split at colons and comes first, followed by one locale: the first of
    // LC_ALL, LC_MESSAGES and LANG that isn't empty.
    EXPECT_EQ(preferred_languages_from("fr:zh_CN", "", "", "de_DE.UTF-8"),
              (std::vector<std::string>{"fr", "zh_CN", "de_DE.UTF-8"}));
    EXPECT_EQ(preferred_languages_from("", "en_US.UTF-8", "zh_CN.UTF-8", "fr_FR"),
              (std::vector<std::string>{"en_US.UTF-8"}));
    EXPECT_EQ(preferred_languages_from("", "", "zh_CN.UTF-8", "fr_FR"), (std::vector<std::string>{"zh_CN.UTF-8"}));
    // LANGUAGE is ignored under the C locale.
    EXPECT_EQ(preferred_languages_from("zh_CN", "C", "", ""), (std::vector<std::string>{"C"}));
}
