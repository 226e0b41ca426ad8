#include <gtest/gtest.h>

#include "util/unicode.hpp"

using namespace tovra::util;

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\u3000中文\u00a0"), "中文");  // ideographic space, no-break space
    EXPECT_EQ(trim("\u200b x"), "\u200b x");      // zero-width space is not White_Space
    EXPECT_EQ(trim("   "), "");
}

TEST(Unicode, LowerCaseIsFullMapping) {
    EXPECT_EQ(to_lower("HeLLo"), "hello");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(to_lower("İ"), "i\u0307");
}

TEST(Unicode, UpperCaseFullAndAscii) {
    struct Case {
        const char* text;
        const char* full;
        const char* ascii;
    } cases[] = {
        {"", "", ""},
        {"abc-xyz_09", "ABC-XYZ_09", "ABC-XYZ_09"},
        {"straße", "STRASSE", "STRAßE"},
        {"éa中", "ÉA中", "éA中"},
        {"ǆ", "Ǆ", "ǆ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_upper(c.text), c.full) << c.text;
        EXPECT_EQ(ascii_upper(c.text), c.ascii) << c.text;
    }
}

TEST(Unicode, Utf8ValidityAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("中文 ok"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(char_count("中a文"), 3u);
}

TEST(Unicode, DebugQuoteEscapes) {
    EXPECT_EQ(debug_quote("a\"b\\c\n\x1b"), "\"a\\\"b\\\\c\\n\\u{1b}\"");
    EXPECT_EQ(debug_quote("中"), "\"中\"");
}

TEST(Unicode, SplitWhiteSpace) {
    EXPECT_EQ(split_white_space("  10:30\u3000纽约 换成\t伦敦 "),
              (std::vector<std::string>{"10:30", "纽约", "换成", "伦敦"}));
    EXPECT_TRUE(split_white_space(" \n ").empty());
}
