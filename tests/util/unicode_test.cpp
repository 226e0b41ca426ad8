/*
 * Checks the text helpers on UTF-8 strings in two ways: against fixed expected results, and
 * against ICU as the reference for white space and lower case. The ICU comparisons sweep whole
 * ranges of code points, so a shortcut in the helpers that departs from the Unicode rules shows up
 * as a mismatch.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/unicode.hpp"

using namespace tovra::util;

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\u3000中文\u00a0"), "中文");  // ideographic space, no-break space
    // Trimming stops at U+200B, so the space behind it stays as well.
    EXPECT_EQ(trim("\u200b x"), "\u200b x");      // zero-width space is not White_Space
    EXPECT_EQ(trim("   "), "");
}

// The white-space test answers ASCII itself: it must agree with the Unicode
// property everywhere.
TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
    // The range runs past U+3000, the highest code point with the property.
    for (char32_t c = 0; c < 0x3100; ++c)
        ASSERT_EQ(is_white_space(c), static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)))
            << static_cast<uint32_t>(c);
}

TEST(Unicode, LowerCaseIsFullMapping) {
    EXPECT_EQ(to_lower("HeLLo"), "hello");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    // One character becomes two code points and two bytes become three, so the result can outgrow
    // its input.
    EXPECT_EQ(to_lower("İ"), "i\u0307");
}

// ICU's full mapping with the root locale, which to_lower gives for every text.
std::string icu_lower(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

TEST(Unicode, LowerCaseOfChineseAndMixedTextIsIcusMapping) {
    // Every character of the blocks around Han text, alone and between
    // letters and a Greek capital whose lower case depends on its neighbours.
    const std::pair<char32_t, char32_t> blocks[] = {{0x2000, 0x2FFF}, {0x3000, 0x4DFF}, {0x4E00, 0x9FFF},
                                                   {0xAC00, 0xD7FF}, {0xFF00, 0xFF5F}, {0x1FFF0, 0x3FFFF}};
    size_t differ = 0;
    for (auto [first, last] : blocks)
        for (char32_t c = first; c <= last; ++c) {
            std::string ch;
            append_utf8(ch, c);
            // In the last form the sigma follows a letter, so it turns into the final form unless
            // ch continues the word; in the third it starts the word and stays a plain sigma.
            for (const std::string& s : {ch, "A" + ch + "Z", "Σ" + ch, "ΑΣ" + ch + " x"}) {
                const std::string want = icu_lower(s);
                // The counter rises on mismatches alone, and the first nine are printed; the total
                // is still checked after the loops.
                if (to_lower(s) != want && ++differ < 10) ADD_FAILURE() << debug_quote(s) << " -> " << debug_quote(to_lower(s));
            }
        }
    EXPECT_EQ(differ, 0u);
    // Several strings hold malformed UTF-8, where to_lower must put replacement characters exactly
    // as ICU's conversion does.
    for (const std::string s : {"", "Visual Studio 代码 2024", "微信 WeChat", "ＡＢＣ中文", "中文ΟΔΟΣ", "ΟΔΟΣ，中文",
                                "İstanbul 中", "\xff中A", "中\xe4\xb8", "\xed\xa0\x80中", "\xc0\xaf中", "Ǆ中文",
                                "中文\xf4\x90\x80\x80", "\u3000ABC\u3002", "汉字\U00020000Ä"})
        EXPECT_EQ(to_lower(s), icu_lower(s)) << debug_quote(s);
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
    // The full mapping may lengthen text (ß to SS), while ascii_upper changes a to z and leaves
    // other characters alone.
    for (const auto& c : cases) {
        EXPECT_EQ(to_upper(c.text), c.full) << c.text;
        EXPECT_EQ(ascii_upper(c.text), c.ascii) << c.text;
    }
}

TEST(Unicode, Utf8ValidityAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("中文 ok"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    const std::string bad = "\xEF\xBF\xBD";
    // Each undecodable byte gives its own replacement character: the cut-off e4 b8 yields two, the
    // encoded surrogate three.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"a\xffz", "a" + bad + "z"},
             {"", ""},
             {"plain ascii", "plain ascii"},
             {"\xff\xfe", bad + bad},
             {"中\xff文", "中" + bad + "文"},
             {"ok\xe4\xb8", "ok" + bad + bad},  // a sequence cut short at the end
             {"\xc3\xa9\xed\xa0\x80!", "é" + bad + bad + bad + "!"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(lossy_utf8(in), out);
    }
    // Counts code points, not the seven bytes.
    EXPECT_EQ(char_count("中a文"), 3u);
}

TEST(Unicode, DebugQuoteEscapes) {
    EXPECT_EQ(debug_quote("a\"b\\c\n\x1b"), "\"a\\\"b\\\\c\\n\\u{1b}\"");
    EXPECT_EQ(debug_quote("中"), "\"中\"");
}

TEST(Unicode, SplitWhiteSpace) {
    // Runs of mixed white space separate once, and blanks at the ends add no empty words.
    EXPECT_EQ(split_white_space("  10:30\u3000纽约 换成\t伦敦 "),
              (std::vector<std::string>{"10:30", "纽约", "换成", "伦敦"}));
    EXPECT_TRUE(split_white_space(" \n ").empty());
}
