#include "providers/emoji/table.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "matcher/matcher.hpp"
#include "util/unicode.hpp"

namespace em = tovra::providers::emoji;

namespace {

const em::EmojiEntry* find(std::string_view glyph) {
    for (const auto& e : em::table())
        if (e.glyph == glyph) return &e;
    return nullptr;
}

}  // namespace

TEST(EmojiTable, EveryRowHasSixFieldsAndTheKindsAreKnown) {
    size_t lines = 0;
    size_t start = 0;
    const auto text = em::TABLE_TEXT;
    ASSERT_TRUE(text.starts_with("#"));
    ASSERT_TRUE(text.ends_with("\n"));
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        auto line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("#")) continue;
        ++lines;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
        auto kind = line.substr(line.find('\t') + 1);
        kind = kind.substr(0, kind.find('\t'));
        EXPECT_TRUE(kind == "e" || kind == "et" || kind == "s") << line;
    }
    EXPECT_EQ(em::table().size(), lines);
    EXPECT_EQ(em::table().front().glyph, "😀");
    EXPECT_EQ(em::table().front().name_en, "grinning face");
    // Emoji first, then the symbols.
    auto first_symbol = std::find_if(em::table().begin(), em::table().end(), [](const auto& e) { return e.is_symbol; });
    EXPECT_TRUE(std::all_of(first_symbol, em::table().end(), [](const auto& e) { return e.is_symbol; }));
    ASSERT_TRUE(find("👋"));
    EXPECT_TRUE(find("👋")->takes_skin_tones);
    ASSERT_TRUE(find("⌘"));
    EXPECT_TRUE(find("⌘")->is_symbol);
    ASSERT_TRUE(find("\U0001F3FD"));  // the skin-tone modifiers are symbols
    EXPECT_TRUE(find("\U0001F3FD")->is_symbol);
}

TEST(EmojiTable, ParseRows) {
    EXPECT_EQ(em::parse_table("# comment\tx\tx\tx\tx\tx\n   \n😀\te\tgrinning face\tsmile\t嘿嘿\n").size(), 0u);
    auto table = em::parse_table("★\ts\tstar\tbright||shine\t星\t星星");
    ASSERT_EQ(table.size(), 1u);
    const auto& e = table.front();
    EXPECT_TRUE(e.is_symbol);
    EXPECT_FALSE(e.takes_skin_tones);
    const auto keywords = em::split_keywords(e.keywords_en);
    ASSERT_EQ(keywords.size(), 3u);
    EXPECT_EQ(keywords[1], "");
    EXPECT_EQ(e.key_count, 2u + 4u);  // two names, four keywords
    // The empty keyword never matches a non-empty query; "shine" still does.
    EXPECT_FALSE(em::score_entry(table, e, "zzz", false));
    EXPECT_EQ(em::score_entry(table, e, "shine", false), 940u);
    table = em::parse_table("# head\n★\ts\tstar\tshine\t星\t星星\nbroken line\n\n☆\ts\twhite star\tshine\t白星\t星\n");
    ASSERT_EQ(table.size(), 2u);
    // "shine" and "星" are prepared once for both rows.
    EXPECT_EQ(table.key_ids.size(), 8u);
    EXPECT_EQ(table.keys.size(), 6u);
    EXPECT_EQ(em::score_entry(table, table[1], "shine", false), 940u);
}

TEST(EmojiScore, GlyphNameAndKeywordTiers) {
    const auto* grin = find("😀");
    ASSERT_TRUE(grin);
    EXPECT_EQ(em::score_entry(em::table(), *grin, "😀", true), 1000u);
    EXPECT_EQ(em::score_entry(em::table(), *grin, "grinning face", true), 1000u);
    EXPECT_FALSE(em::score_entry(em::table(), *grin, "smile", true));
    auto kw = tovra::matcher::score("smile", "smile");
    EXPECT_EQ(em::score_entry(em::table(), *grin, "smile", false), kw.second - 60);
    EXPECT_FALSE(em::score_entry(em::table(), *grin, "   ", false));

    const auto* smiling = find("☺️");
    ASSERT_TRUE(smiling);
    EXPECT_EQ(em::score_entry(em::table(), *smiling, "☺", true), 1000u);

    // Chinese keywords through pinyin: 😄 has 开心 among its keywords.
    const auto* laugh = find("😄");
    ASSERT_TRUE(laugh);
    auto s = em::score_entry(em::table(), *laugh, "kaixin", false);
    ASSERT_TRUE(s);
    auto direct = tovra::matcher::match_keys("kaixin", tovra::matcher::SearchKeys::make("开心"));
    ASSERT_TRUE(direct);
    EXPECT_EQ(*s, std::max(direct->score - 60, 0u));
    EXPECT_LE(*s, 940u);
}

TEST(EmojiSearch, OrderAndLimit) {
    auto entries = em::parse_table(
        "A\te\tapple one\tfruit\t甲\t甲\n"
        "B\te\tapple two\tfruit\t乙\t乙\n"
        "C\te\tapple three\tfruit\t丙\t丙\n"
        "D\te\tbanana\tfruit\t丁\t丁\n");
    // Same score: table order without recents.
    auto hits = em::search_in(entries, "fruit", false, 10, {});
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].entry->glyph, "A");
    EXPECT_EQ(hits[3].entry->glyph, "D");
    // Recent ones first, newest first.
    hits = em::search_in(entries, "fruit", false, 10, {"C", "X", "B"});
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].entry->glyph, "C");
    EXPECT_EQ(hits[1].entry->glyph, "B");
    EXPECT_EQ(hits[2].entry->glyph, "A");
    // A better score wins over recency; the limit cuts.
    hits = em::search_in(entries, "banana", false, 1, {"A"});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].entry->glyph, "D");
    EXPECT_TRUE(em::search_in(entries, "apple", true, 2, {}).size() == 2);
}

// The score worked out the long way: the glyph with and without U+FE0F
// built as texts, every key prepared from the row's own texts and matched
// with no mask check.
struct ReferenceKeys {
    tovra::matcher::SearchKeys name_en, name_zh;
    std::vector<tovra::matcher::SearchKeys> keywords;
};

ReferenceKeys reference_keys(const em::EmojiEntry& e) {
    ReferenceKeys r{tovra::matcher::SearchKeys::make(e.name_en), tovra::matcher::SearchKeys::make(e.name_zh), {}};
    for (auto field : {e.keywords_en, e.keywords_zh})
        for (auto k : em::split_keywords(field)) r.keywords.push_back(tovra::matcher::SearchKeys::make(k));
    return r;
}

std::optional<uint32_t> reference_score(const em::EmojiEntry& e, const ReferenceKeys& keys, std::string_view query,
                                        bool names_only) {
    std::string bare;
    for (size_t i = 0; i < e.glyph.size();) {
        const size_t at = i;
        if (tovra::util::next_char(e.glyph, i) != 0xFE0F) bare += e.glyph.substr(at, i - at);
    }
    if (query == e.glyph || query == bare) return 1000;
    std::optional<uint32_t> name, keyword;
    auto best = [](std::optional<uint32_t>& b, const std::optional<tovra::matcher::Match>& m) {
        if (m && (!b || m->score > *b)) b = m->score;
    };
    best(name, tovra::matcher::match_keys(query, keys.name_en));
    best(name, tovra::matcher::match_keys(query, keys.name_zh));
    if (names_only) return name;
    for (const auto& k : keys.keywords) best(keyword, tovra::matcher::match_keys(query, k));
    if (keyword) keyword = *keyword >= 60 ? *keyword - 60 : 0;
    if (name && keyword) return std::max(*name, *keyword);
    return name ? name : keyword;
}

TEST(EmojiScore, EveryEntryScoresAsTheLongWay) {
    std::vector<ReferenceKeys> keys;
    for (const auto& e : em::table()) keys.push_back(reference_keys(e));
    for (std::string_view q : {"smile", "SMILE", "cat", "heart", "rocket", "xiao", "xl", "笑", "猫", "红心", "❤",
                               "❤️", "☺", "👍🏽", "1f600", "", " ", "  cat ", "-", "_x", "zzzz", "q", "thumbs up"}) {
        SCOPED_TRACE(std::string(q));
        size_t hits = 0;
        for (size_t i = 0; i < em::table().size(); ++i)
            for (bool names_only : {false, true}) {
                const auto& e = em::table()[i];
                const auto want = reference_score(e, keys[i], q, names_only);
                ASSERT_EQ(em::score_entry(em::table(), e, q, names_only), want) << e.glyph << " " << e.name_en;
                hits += want.has_value();
            }
        if (q == "smile" || q == "❤" || q == "笑") {
            EXPECT_GT(hits, 0u);
        }
    }
}
