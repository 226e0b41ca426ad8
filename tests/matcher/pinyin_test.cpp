/*
 * Checks the compiled-in pinyin table, first on chosen characters and then by a sweep over all
 * code points that holds each spelling to a small alphabet and forbids repeats.
 */
#include "matcher/pinyin.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovra::matcher {
namespace {

// Copies the views into strings so that a whole list, order included, can be compared; a character
// without readings gives an empty vector.
std::vector<std::string> all(char32_t c) {
    std::vector<std::string> out;
    for (std::string_view r : builtin_pinyin().readings(c)) out.emplace_back(r);
    return out;
}

TEST(BuiltinPinyin, KnownCharacters) {
    const PinyinConversion& p = builtin_pinyin();
    EXPECT_EQ(p.main_reading(U'中'), "zhong");
    EXPECT_EQ(all(U'中'), std::vector<std::string>{"zhong"});  // tones differ only: one spelling
    EXPECT_EQ(all(U'重'), (std::vector<std::string>{"zhong", "chong", "tong"}));
    EXPECT_EQ(all(U'乐'), (std::vector<std::string>{"le", "yue"}));
    EXPECT_EQ(all(U'〇'), std::vector<std::string>{"ling"});
    EXPECT_EQ(p.main_reading(U'绿'), "lü");
    EXPECT_EQ(p.main_reading(U'女'), "nü");
    EXPECT_EQ(p.main_reading(U'龘'), "da");
    // Extension B, outside the Basic Multilingual Plane.
    EXPECT_TRUE(p.has_reading(U'\U00020000'));
    const auto ei = all(U'欸');
    // Searches the list because only the presence of "ê" is required, not its position.
    EXPECT_NE(std::find(ei.begin(), ei.end(), "ê"), ei.end());
    for (char32_t c : {U'a', U'Z', U'0', U'。', U'，', U'ア', U'한', U'\U0010FFFF'}) EXPECT_FALSE(p.has_reading(c));
    EXPECT_EQ(p.main_reading(U'a'), "");
}

TEST(BuiltinPinyin, EverySpellingIsPlain) {
    const PinyinConversion& p = builtin_pinyin();
    size_t characters = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto readings = p.readings(c);
        if (readings.empty()) continue;
        ++characters;
        for (size_t i = 0; i < readings.size(); ++i) {
            std::string_view r = readings[i];
            ASSERT_FALSE(r.empty());
            // Lower-case a-z, ü (C3 BC) and ê (C3 AA) only; no v spelling for ü.
            for (size_t j = 0; j < r.size(); ++j) {
                // Plain char may be signed, in which case the byte C3 would be negative and never
                // equal 0xC3.
                const unsigned char ch = static_cast<unsigned char>(r[j]);
                if (ch == 0xC3 && j + 1 < r.size() && (r[j + 1] == '\xBC' || r[j + 1] == '\xAA')) {
                    // Steps over the second byte of the pair; the loop's own increment steps over
                    // the first.
                    ++j;
                    continue;
                }
                ASSERT_TRUE(ch >= 'a' && ch <= 'z') << std::hex << uint32_t(c) << " " << r;
            }
            // Needs its own check because 'v' passes the a-z range above. ADD_FAILURE lets the
            // sweep go on and report further characters.
            if (r.find('v') != std::string_view::npos) ADD_FAILURE() << std::hex << uint32_t(c) << " " << r;
            for (size_t j = 0; j < i; ++j) ASSERT_NE(readings[j], r) << std::hex << uint32_t(c);
        }
    }
    // With an empty table the loop would check nothing and pass, so a minimum count is required.
    EXPECT_GT(characters, 40000u);
}

}  // namespace
}  // namespace tovra::matcher
