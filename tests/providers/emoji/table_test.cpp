#include "providers/emoji/table.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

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
                               "❤️", "☺", "#\u20E3", "#\uFE0F\u20E3", "©", "\uFE0F", "👍🏽", "1f600", "", " ", "  cat ", "-", "_x", "zzzz", "q", "thumbs up"}) {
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

namespace {

// Every field of two tables' rows and keys, the pinyin blocks byte by byte.
void expect_same_tables(const em::EmojiTable& got, const em::EmojiTable& want) {
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.key_ids, want.key_ids);
    ASSERT_EQ(got.keys.size(), want.keys.size());
    ASSERT_EQ(got.ascii_glyph_bytes, want.ascii_glyph_bytes);
    for (size_t i = 0; i < want.size(); ++i) {
        const auto &g = got[i], &w = want[i];
        ASSERT_EQ(std::tie(g.glyph, g.name_en, g.name_zh, g.keywords_en, g.keywords_zh),
                  std::tie(w.glyph, w.name_en, w.name_zh, w.keywords_en, w.keywords_zh));
        ASSERT_EQ(std::tie(g.reach_mask, g.first_key, g.key_count, g.is_symbol, g.takes_skin_tones),
                  std::tie(w.reach_mask, w.first_key, w.key_count, w.is_symbol, w.takes_skin_tones))
            << w.glyph;
    }
    for (size_t k = 0; k < want.keys.size(); ++k) {
        const auto g = got.keys[k], w = want.keys[k];
        ASSERT_EQ(std::string_view(g.text, g.size), std::string_view(w.text, w.size)) << k;
        ASSERT_EQ(std::tie(g.compact_differs, g.has_sep, g.mask), std::tie(w.compact_differs, w.has_sep, w.mask)) << k;
        ASSERT_EQ(got.keys.reach(k), want.keys.reach(k)) << k;
        ASSERT_EQ(g.units == nullptr, w.units == nullptr) << k;
        if (w.units) {
            const size_t n = tovra::matcher::unit_block_size(w.units);
            ASSERT_EQ(tovra::matcher::unit_block_size(g.units), n) << k;
            ASSERT_TRUE(std::equal(g.units, g.units + n, w.units)) << k;
        }
    }
}

}  // namespace

// The table a start uses comes from arrays written while building; it must be
// the table that parsing the text gives.
TEST(EmojiTable, PreparedArraysGiveTheParsedTable) {
    const em::EmojiTable parsed = em::parse_table(em::TABLE_TEXT);
    auto prepared = em::table_from_prepared(em::PREPARED, em::TABLE_TEXT);
    ASSERT_TRUE(prepared.has_value());
    expect_same_tables(*prepared, parsed);
    expect_same_tables(em::table(), parsed);
    // The searches agree too, order included.
    for (std::string_view q : {"smile", "xiao", "红心", "cat face", "1f600"}) {
        auto a = em::search_in(parsed, q, false, 200, {});
        auto b = em::search(q, false, 200, {});
        ASSERT_EQ(a.size(), b.size()) << q;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].entry->glyph, b[i].entry->glyph) << q;
            EXPECT_EQ(a[i].score, b[i].score) << q;
        }
    }
}

TEST(EmojiSearch, AnAsciiGlyphIsFoundByAQueryTypedOnFromAnother) {
    // "ab" is a glyph (U+FE0F aside) of the first row alone; the query "a"
    // finds only the second row by its name, yet "ab" typed on from it still
    // finds the first row's glyph; "abc", longer than any ASCII glyph, only
    // the name. A glyph with other characters is not an ASCII one.
    const auto table = em::parse_table("a\xEF\xB8\x8F" "b\ts\tzzz\tzz\t字\t字\n😀\te\tabacus\tx\t算盘\t算\n"
                                       "*\xEF\xB8\x8F\xE2\x83\xA3\ts\tuvw\tx\t井\t井\n");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.ascii_glyph_bytes, 2u);
    EXPECT_EQ(em::longest_ascii_glyph(std::span(table.entries).subspan(1)), 0u);
    std::vector<uint32_t> first, second, third;
    em::search_in(table, "a", true, 10, {}, nullptr, first);
    ASSERT_EQ(first, std::vector<uint32_t>{1});
    const auto ab = em::search_in(table, "ab", true, 10, {}, &first, second);
    ASSERT_EQ(ab.size(), 2u);
    EXPECT_EQ(ab[0].entry, &table[0]);
    EXPECT_EQ(ab[0].score, 1000u);
    EXPECT_EQ(ab[1].entry, &table[1]);
    EXPECT_EQ(second, (std::vector<uint32_t>{0, 1}));
    const auto abc = em::search_in(table, "abc", true, 10, {}, &second, third);
    ASSERT_EQ(abc.size(), 1u);
    EXPECT_EQ(abc[0].entry, &table[1]);
    EXPECT_EQ(third, std::vector<uint32_t>{1});
    // The compiled-in table's ASCII glyphs are single characters.
    EXPECT_EQ(em::table().ascii_glyph_bytes, 1u);
}

TEST(EmojiTable, PreparedArraysThatDoNotFitAreRefused) {
    // Arrays made from another text.
    EXPECT_FALSE(em::table_from_prepared(em::PREPARED, em::TABLE_TEXT.substr(1)).has_value());
    // A row that points past the text, and a key number past the keys.
    std::vector<em::PreparedRow> rows(em::PREPARED.rows.begin(), em::PREPARED.rows.end());
    rows.back().keywords_zh[1] = static_cast<uint32_t>(em::TABLE_TEXT.size());
    em::PreparedTable damaged = em::PREPARED;
    damaged.rows = rows;
    EXPECT_FALSE(em::table_from_prepared(damaged, em::TABLE_TEXT).has_value());
    std::vector<uint32_t> ids(em::PREPARED.key_ids.begin(), em::PREPARED.key_ids.end());
    ids.back() = static_cast<uint32_t>(em::PREPARED.keys.size());
    damaged = em::PREPARED;
    damaged.key_ids = ids;
    EXPECT_FALSE(em::table_from_prepared(damaged, em::TABLE_TEXT).has_value());
    // Keys cut short.
    damaged = em::PREPARED;
    damaged.keys = damaged.keys.first(damaged.keys.size() - 1);
    damaged.reaches = damaged.reaches.first(damaged.reaches.size() - 1);
    EXPECT_FALSE(em::table_from_prepared(damaged, em::TABLE_TEXT).has_value());
}

TEST(EmojiSearch, TypedOnFromTheLastQueryAsSearchedAfresh) {
    // Each prefix of each query searched among the hits of the prefix before
    // it (when that one narrows to it) gives the whole table's hits, in the
    // same order with the same scores, by names only and with keywords. A
    // glyph typed on from another ("👍" then "👍🏽") is found though the
    // shorter one's names did not find it.
    const auto& table = em::table();
    const std::vector<std::string> queries = {"smiling face", "heart", "rocket", "cat face", "thumbs up", "red",
                                              "xiaolian", "xl", "笑脸", "爱心", "flag: ch", "  party  ", "a-b",
                                              "❤️", "👍🏽", "#️⃣", "zzzz", "face with tears"};
    std::vector<std::string> recent = {"🚀", "😀"};
    size_t narrowed = 0;
    for (const bool names_only : {true, false})
        for (const auto& query : queries) {
            std::vector<uint32_t> last;
            std::optional<tovra::matcher::Query> last_query;
            for (size_t i = 0; i < query.size();) {
                tovra::util::next_char(query, i);
                const std::string typed = query.substr(0, i);
                const tovra::matcher::Query q(typed);
                const bool narrows = last_query && last_query->narrows_to(q);
                std::vector<uint32_t> fresh_ids, ids;
                const auto fresh = em::search_in(table, typed, names_only, SIZE_MAX, recent, nullptr, fresh_ids);
                const auto got = em::search_in(table, typed, names_only, SIZE_MAX, recent, narrows ? &last : nullptr, ids);
                narrowed += narrows;
                ASSERT_EQ(got.size(), fresh.size()) << typed;
                for (size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].entry, fresh[k].entry) << typed;
                    EXPECT_EQ(got[k].score, fresh[k].score) << typed;
                }
                EXPECT_EQ(ids, fresh_ids) << typed;
                EXPECT_EQ(em::search_in(table, typed, names_only, SIZE_MAX, recent).size(), fresh.size());
                last = std::move(ids);
                last_query.emplace(typed);
            }
        }
    EXPECT_GT(narrowed, 100u);
    // A glyph that begins with another's ("👨‍💻" after "👨") is found by
    // itself, though the shorter glyph's hits do not hold it.
    const em::EmojiEntry* longer = nullptr;
    std::string shorter;
    for (const auto& b : table.entries) {
        for (const auto& a : table.entries)
            if (a.glyph.size() < b.glyph.size() && b.glyph.starts_with(a.glyph)) shorter = std::string(a.glyph);
        if (!shorter.empty()) {
            longer = &b;
            break;
        }
    }
    ASSERT_NE(longer, nullptr);
    std::vector<uint32_t> first, second;
    (void)em::search_in(table, shorter, true, SIZE_MAX, recent, nullptr, first);
    const auto index = static_cast<uint32_t>(longer - table.entries.data());
    ASSERT_TRUE(tovra::matcher::Query(shorter).narrows_to(tovra::matcher::Query(longer->glyph)));
    EXPECT_EQ(std::find(first.begin(), first.end(), index), first.end());
    const auto hits = em::search_in(table, longer->glyph, true, SIZE_MAX, recent, &first, second);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().entry, longer);
    EXPECT_EQ(hits.front().score, 1000u);
}
