/*
 * Pins down the kind, score and pinyin detail a query gets against a candidate, mostly through
 * tables of literal expected results. check() builds SearchKeys for each candidate from a small
 * fixed reading table and matches them twice, by query text and by prepared Query. For the pinyin
 * tier, a plain recursive reference is also compared with match_keys on seeded random input. The
 * tests of blank queries, keywords and built-in readings use the compiled-in table instead, whose
 * reading order can differ from the fixture's.
 */
#include "matcher/matcher.hpp"

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "util/lang.hpp"

namespace tovra::matcher {
namespace {

// A small reading table with the orders the cases below rely on.
class FixturePinyin final : public PinyinConversion {
public:
    // The span views a vector held in table_, so it is valid only while the fixture lives; the
    // instance from fixture() is static for that reason. A character outside the table gives an
    // empty span.
    std::span<const std::string_view> readings(char32_t c) const override {
        const auto it = table_.find(c);
        if (it == table_.end()) return {};
        return it->second;
    }

private:
    // The first reading is the main one, and a match that needs a later one loses 10. With "yue"
    // before "le", "qqyinle" over QQ音乐 scores 840 where "qqyinyue" would score 850, so reordering
    // a list changes the expected scores below.
    std::map<char32_t, std::vector<std::string_view>> table_{
        {U'中', {"zhong"}}, {U'国', {"guo"}}, {U'文', {"wen"}},          {U'音', {"yin"}},
        {U'乐', {"yue", "le"}}, {U'重', {"zhong", "chong"}}, {U'庆', {"qing"}}, {U'还', {"hai", "huan"}},
        {U'绿', {"lü"}},   {U'〇', {"ling"}},
    };
};

const FixturePinyin& fixture() {
    static const FixturePinyin f;
    return f;
}

using K = MatchKind;

struct Case {
    const char* query;
    const char* candidate;
    std::optional<Match> want;
};

Match m(K kind, uint32_t score) { return Match{kind, score, std::nullopt}; }
// whole is true only for a match that runs from the first unit to the last: "guo" over 中国 starts
// at the second unit and expects false.
Match pm(K kind, uint32_t score, const char* full, const char* initials, bool whole) {
    return Match{kind, score, PinyinDetail{full, initials, whole}};
}

// Candidates get their keys from the fixture readings, not the compiled-in ones, so changes to the
// built-in table leave these cases alone.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const SearchKeys keys = SearchKeys::make(c.candidate, fixture());
        const auto got = match_keys(c.query, keys);
        EXPECT_EQ(got, c.want) << "query \"" << c.query << "\" candidate \"" << c.candidate << "\""
                               << (got ? " got score " + std::to_string(got->score) +
                                             " kind " + std::to_string(int(got->kind))
                                       : std::string(" got none"));
        // A prepared query gives the same result.
        EXPECT_EQ(match_keys(Query(c.query), keys), got) << c.query << " / " << c.candidate;
    }
}

// The tiers are tried from strict to loose. "vsco" is longer than the initials "vsc", does not
// begin "visualstudiocode" and is not contained in the name, but its letters occur there in order,
// so it ends as Fuzzy 400.
TEST(Matcher, PlainTiers) {
    check({
        {"Safari ", "Safari", m(K::Exact, 1000)},
        {"safari", " Safari", m(K::Exact, 1000)},  // t keeps its space; compacted texts equal
        {"saf", "Safari", m(K::Prefix, 900)},
        {"vs", "Visual Studio Code", m(K::WordInitials, 800)},
        {"vsc", "Visual Studio Code", m(K::WordInitials, 800)},
        {"vsco", "Visual Studio Code", m(K::Fuzzy, 400)},
        {"vscode", "VS Code", m(K::Exact, 1000)},
        {"vs-co", "VS Code", m(K::Prefix, 900)},
        {"cas", "com.apple.Safari", m(K::WordInitials, 800)},
        {"comapple", "com.apple.Safari", m(K::Fuzzy, 400)},  // '.' is kept, compaction not tried
        {"fari", "Safari", m(K::Contains, 700)},
        {"sfr", "Safari", m(K::Fuzzy, 400)},
        {"xyz", "Safari", std::nullopt},
        {"a", "", std::nullopt},
        {"-", "a-b", m(K::Contains, 700)},  // compacted query empty: falls through
        {"mr", "my_repo-name", m(K::WordInitials, 800)},
        // Compaction runs only when a text holds an ASCII space, '-' or '_'.
        {"foobar", "foo\tbar", m(K::Fuzzy, 400)},
        {"foo bar", "foo\tbar", m(K::Exact, 1000)},
        {"foo bar", "foo\u3000bar", m(K::Exact, 1000)},
    });
}

TEST(Matcher, UnicodeCorners) {
    check({
        // Lower-casing the candidate gives a final sigma; comparisons are exact.
        {"ΟΔΟΣ", "ΟΔΟΣ", m(K::Exact, 1000)},
        {"οδος", "Οδος", m(K::Exact, 1000)},
        {"οδοσ", "ΟΔΟΣ", std::nullopt},
        {"ΟΔΟΣ ", "ΟΔΟΣ ΝΕΑ", m(K::Prefix, 900)},
        {"ÉCOLE", "école", m(K::Exact, 1000)},
        {"\u3000safari\u00a0", "Safari", m(K::Exact, 1000)},
        // Multi-byte characters are compared whole in the subsequence tier.
        {"éa", "xéya", m(K::Fuzzy, 400)},
        {"é", "ö©", std::nullopt},
    });
    // In UTF-8 é is C3 A9 and ö© is C3 B6 C2 A9, so a walk over single bytes would find C3 and
    // then A9 and wrongly accept the pair.
    EXPECT_FALSE(is_subsequence("é", "ö©"));  // same bytes, different characters
    EXPECT_TRUE(is_subsequence("ac", "abc"));
    // An empty query counts as no subsequence, unlike the usual mathematical convention.
    EXPECT_FALSE(is_subsequence("", "abc"));
    // Compaction removes '-', '_' and white space, including the tab and the ideographic space,
    // but keeps the dot.
    EXPECT_EQ(compact(" a-b_c.d\t\u3000e "), "abc.de");
}

// Scores combine coverage and reading: 850 for all units, 750 for a match from the first unit that
// stops short, 550 for a later start, less 10 if a reading other than the main one is used. "yl"
// over QQ音乐 starts at 音 and needs "le", so it expects 550 - 10 = 540.
TEST(Matcher, PinyinTiers) {
    check({
        {"zg", "中国", pm(K::PinyinInitials, 850, "zhongguo", "zg", true)},
        {"zhongguo", "中国", pm(K::FullPinyin, 850, "zhongguo", "zg", true)},
        {"zhong guo", "中国", pm(K::FullPinyin, 850, "zhongguo", "zg", true)},
        {"zhongg", "中国", pm(K::Pinyin, 850, "zhongguo", "zg", true)},
        // The reach takes the largest end: "zhon" + "g" covers both units.
        {"zhong", "中国", pm(K::Pinyin, 850, "zhongguo", "zg", true)},
        {"zhong", "中文", pm(K::FullPinyin, 750, "zhong", "z", false)},
        {"guo", "中国", pm(K::FullPinyin, 550, "guo", "g", false)},
        {"zgr", "中国", std::nullopt},
        {"zhgo", "中国", m(K::FuzzyPinyin, 300)},
        {"中g", "中国", std::nullopt},  // not ASCII: plain tiers only
        {"qq", "QQ音乐", m(K::Prefix, 900)},
        {"qyy", "QQ音乐", pm(K::PinyinInitials, 850, "qqyinyue", "qyy", true)},
        {"yinyue", "QQ音乐", pm(K::FullPinyin, 550, "yinyue", "yy", false)},
        {"qqyinle", "QQ音乐", pm(K::FullPinyin, 840, "qqyinle", "qyl", true)},
        {"yl", "QQ音乐", pm(K::PinyinInitials, 540, "yinle", "yl", false)},
        {"cq", "重庆", pm(K::PinyinInitials, 840, "chongqing", "cq", true)},
        {"zq", "重庆", pm(K::PinyinInitials, 850, "zhongqing", "zq", true)},
        {"h", "还", pm(K::PinyinInitials, 850, "hai", "h", true)},  // equal k: the main reading
        {"hua", "还", pm(K::Pinyin, 840, "huan", "h", true)},
        {"lv", "绿", std::nullopt},  // ü is never spelled v
        {"l", "绿", pm(K::PinyinInitials, 850, "lü", "l", true)},
        {"ling", "〇", pm(K::FullPinyin, 850, "ling", "l", true)},
        // Mixed scripts: runs of letters and digits are units of their own.
        {"zg", "中国zg", pm(K::PinyinInitials, 750, "zhongguo", "zg", false)},  // beats Contains 700
        {"zg", "a 中国 zg", m(K::Contains, 700)},                              // 550 does not
        {"zg2", "中国 2", pm(K::PinyinInitials, 850, "zhongguo2", "zg2", true)},
        {"yinyue", "音 · 乐", pm(K::FullPinyin, 850, "yinyue", "yy", true)},
        {"abc", "中国", std::nullopt},
    });
}

// The pinyin tier written out plainly: recursion, a fresh memo per start.
struct ReferencePinyin {
    // Held by reference, so the keys must outlive this object.
    const SearchKeys& k;
    std::string p;
    std::map<std::pair<size_t, size_t>, int> memo;

    static size_t lcp(std::string_view s, std::string_view rest) {
        size_t c = 0;
        while (c < s.size() && c < rest.size() && s[c] == rest[c]) ++c;
        return c;
    }
    // Gives the largest end, one past the last unit used, that the query from byte a on can reach
    // with unit d next, or -1 if it cannot be used up. For "zhong" over 中国, taking all five
    // letters ends at 1, but "zhon" leaves "g" for the second unit and ends at 2, so reach(0, 0)
    // is 2.
    int reach(size_t a, size_t d) {
        // Tested before the unit count, so that a query used up exactly at the last unit succeeds
        // with d equal to unit_count().
        if (a == p.size()) return int(d);
        if (d == k.unit_count()) return -1;
        // The -1 put in here is never read as a half-finished result, because the recursion moves
        // only to d + 1.
        auto [it, fresh] = memo.try_emplace({a, d}, -1);
        if (!fresh) return it->second;
        int best = -1;
        // Each unit must take at least one letter, so none is skipped: "zg" over 中文国 fails here,
        // since 文 offers no "g", and is left to the fuzzy step.
        for (size_t i = 0; i < k.spelling_count(d); ++i)
            for (size_t j = 1; j <= lcp(k.spelling(d, i), std::string_view(p).substr(a)); ++j)
                best = std::max(best, reach(a + j, d + 1));
        return memo[{a, d}] = best;
    }
    std::optional<Match> run() {
        const size_t u = k.unit_count();
        // The first start that uses up the query wins. Later starts need no look: the least a
        // match from unit 0 can score is 740, above the 550 of any other.
        for (size_t s = 0; s < u; ++s) {
            memo.clear();
            const int e = reach(0, s);
            if (e < 0) continue;
            uint32_t score = s == 0 ? (size_t(e) == u ? 850 : 750) : 550;
            PinyinDetail det;
            bool alt = false;
            size_t pos = 0;
            // Walks the units again to recover the spellings behind e. Each unit takes the longest
            // piece from which the rest of the query still ends at e, so the detail describes the
            // same reach that set the score.
            for (size_t d = s; d < size_t(e); ++d) {
                size_t bk = 0, bi = 0;
                for (size_t i = 0; i < k.spelling_count(d); ++i)
                    for (size_t j = lcp(k.spelling(d, i), std::string_view(p).substr(pos)); j >= 1; --j)
                        if (reach(pos + j, d + 1) == e) {
                            // The strict comparison keeps the earlier reading on a tie. "h" over 还
                            // fits "hai" and "huan" equally and stays with "hai" at 850, while
                            // "hua" can be used up only by "huan" and drops to 840.
                            if (j > bk) bk = j, bi = i;
                            break;
                        }
                alt |= bi != 0;
                det.full += k.spelling(d, bi);
                det.initials += k.spelling(d, bi).substr(0, 1);
                pos += bk;
            }
            // As many letters as units means one letter from each. This is asked first, so a
            // one-letter unit such as "q", where the initial is also the full spelling, counts as
            // PinyinInitials.
            K kind = p.size() == size_t(e) - s ? K::PinyinInitials : p == det.full ? K::FullPinyin : K::Pinyin;
            det.whole = s == 0 && size_t(e) == u;
            return Match{kind, score - (alt ? 10 : 0), det};
        }
        // The fallback looks only at the main readings, joined. "zhgo" is found in order within
        // "zhongguo" and gets 300 without a detail.
        if (is_subsequence(p, k.joined())) return m(K::FuzzyPinyin, 300);
        return std::nullopt;
    }
};

TEST(Matcher, PinyinTierAgreesWithPlainReference) {
    // Candidates of fixture characters and Latin runs, queries of pinyin pieces.
    const std::vector<std::string> parts{"中", "国", "乐", "重", "庆", "音", "还", "q", "zh", " "};
    const std::vector<std::string> pieces{"z", "zh", "zho", "zhong", "g", "gu", "guo", "y", "yi", "yue",
                                          "l", "le", "c", "chong", "q", "qing", "x", "o", "ng", "h", "hua", "ha"};
    // A fixed seed makes the engine give the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string cand, query;
        for (size_t i = 1 + rng() % 6; i > 0; --i) cand += parts[rng() % parts.size()];
        for (size_t i = 1 + rng() % 5; i > 0; --i) query += pieces[rng() % pieces.size()];
        const SearchKeys keys = SearchKeys::make(cand, fixture());
        // Candidates made only of Latin pieces and spaces have no units, so the reference has
        // nothing to work on.
        if (!keys.has_units()) continue;
        ReferencePinyin ref{keys, query, {}};
        const auto want = ref.run();
        const auto got = match_keys(query, keys);
        // Relies on the enum listing the pinyin kinds from PinyinInitials on, after the plain
        // ones.
        if (got && got->kind >= K::PinyinInitials) {
            EXPECT_EQ(got, want) << query << " / " << cand;
            ++compared;
        } else if (want) {  // a plain match won: it must not score lower
            ASSERT_TRUE(got) << query << " / " << cand;
            EXPECT_GE(got->score, want->score) << query << " / " << cand;
        }
    }
    // Guards against a run in which plain matches win nearly everywhere and the reference is
    // hardly compared.
    EXPECT_GT(compared, 1000);
}

TEST(Matcher, SearchKeysUnits) {
    const SearchKeys k = SearchKeys::make("QQ音乐-2024 播放", fixture());
    ASSERT_TRUE(k.has_units());
    EXPECT_EQ(k.text(), "qq音乐-2024 播放");
    // 播 and 放 have no reading in the fixture: they are letters of a run.
    ASSERT_EQ(k.unit_count(), 5u);
    EXPECT_EQ(k.spelling(0, 0), "qq");
    EXPECT_EQ(k.spelling(2, 0), "yue");
    ASSERT_EQ(k.spelling_count(2), 2u);
    EXPECT_EQ(k.spelling(2, 1), "le");
    EXPECT_EQ(k.spelling(3, 0), "2024");
    EXPECT_EQ(k.spelling(4, 0), "播放");
    // Joins the first spelling of each unit, hence "yue" and not "le"; the '-' and the space
    // separate runs but belong to no unit.
    EXPECT_EQ(k.joined(), "qqyinyue2024播放");

    const SearchKeys plain = SearchKeys::make("Visual Studio Code 2", fixture());
    // Runs of letters and digits become units only when some character of the candidate has a
    // reading.
    EXPECT_FALSE(plain.has_units());
    EXPECT_EQ(plain.unit_count(), 0u);
    EXPECT_EQ(plain.joined(), "");
}

TEST(Matcher, LongChineseCandidate) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "中";
    const SearchKeys k = SearchKeys::make(text, fixture());
    EXPECT_EQ(match_keys("zhongzhongzhongx", k), std::nullopt);
    EXPECT_EQ(match_keys("zzz", k), pm(K::PinyinInitials, 750, "zhongzhongzhong", "zzz", false));
    // No letter but "z" can open a unit here, so the query splits into exactly two pieces. Two of
    // 200 units from the start give 750.
    EXPECT_EQ(match_keys("zhongzhong", k), pm(K::FullPinyin, 750, "zhongzhong", "zz", false));
    // A query of one letter per unit covering the whole candidate.
    EXPECT_EQ(match_keys(std::string(200, 'z'), k)->score, 850u);
    // A long query that fails late still ends (the memo bounds the search).
    EXPECT_EQ(match_keys(std::string(199, 'z') + "x", k), std::nullopt);

    // Too big for a dense memo: the same answers from the visited cells only.
    std::string huge;
    for (int i = 0; i < 2000; ++i) huge += "中";
    const SearchKeys hk = SearchKeys::make(huge, fixture());
    const auto got = match_keys(std::string(600, 'z'), hk);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, K::PinyinInitials);
    EXPECT_EQ(got->score, 750u);
    EXPECT_EQ(got->detail->initials, std::string(600, 'z'));
    EXPECT_EQ(match_keys(std::string(600, 'z') + "zhongx", hk), std::nullopt);
}

TEST(Matcher, EmptyAndWhitespaceQueries) {
    for (const char* q : {"", "   ", "\t\n", "\u3000\u00a0"}) {
        // score() treats a blank query as matching with 0, even against an empty candidate,
        // whereas match_keys gives no match for it.
        EXPECT_EQ(score(q, "Safari"), std::make_pair(true, 0u)) << q;
        EXPECT_EQ(score(q, ""), std::make_pair(true, 0u)) << q;
        EXPECT_EQ(match_keys(q, SearchKeys::make("Safari")), std::nullopt) << q;
        EXPECT_TRUE(Query(q).empty());
    }
    // A miss also carries score 0, so only the flag tells it from a blank query.
    EXPECT_EQ(score("x", ""), std::make_pair(false, 0u));
    EXPECT_EQ(score("saf", "Safari"), std::make_pair(true, 900u));
}

TEST(Matcher, BestScoreOfKeywords) {
    static constexpr std::string_view KEYWORDS[] = {"settings", "set", "剪贴板", "clipboard"};
    struct KeywordCase {
        const char* query;
        std::optional<uint32_t> best;
    } cases[] = {
        {"set", 1000},         // the exact keyword beats the prefix of "settings"
        {"sett", 900},         // prefix
        {"jtb", 850},          // pinyin initials of the whole keyword
        {"board", 700},        // substring
        {"xyz", std::nullopt}, // no keyword matches
        {"  ", 0},             // a blank query matches every keyword with 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(best_score(c.query, KEYWORDS), c.best) << c.query;
        std::optional<uint32_t> reference;
        // value_or(0) lets the first matching keyword set the result even when its score is 0, so
        // a blank query ends as 0 and not as nullopt.
        for (auto k : KEYWORDS)
            if (auto [ok, s] = score(c.query, k); ok) reference = std::max(reference.value_or(0), s);
        EXPECT_EQ(best_score(c.query, KEYWORDS), reference) << c.query;
    }
    EXPECT_EQ(best_score("cl", {"clip", "clipboard"}), 900u);
    EXPECT_EQ(best_score("cl", std::vector<std::string>{"x", "cl"}), 1000u);
    EXPECT_EQ(best_score("cl", std::span<const std::string_view>{}), std::nullopt);
}

TEST(Matcher, BuiltinReadings) {
    // The compiled-in table drives score() and SearchKeys::make(text).
    EXPECT_EQ(score("zg", "中国"), std::make_pair(true, 850u));
    // The space between the syllables does not count against coverage: both units are matched in
    // full.
    EXPECT_EQ(score("wei xin", "微信"), std::make_pair(true, 850u));
    EXPECT_EQ(score("lingyi", "〇一"), std::make_pair(true, 850u));
    EXPECT_EQ(match_keys("ditu", SearchKeys::make("地图"))->kind, K::FullPinyin);
    EXPECT_EQ(match_keys("cq", SearchKeys::make("重庆"))->score, 840u);  // zhong is 重's main reading
}

TEST(Matcher, KindLabels) {
    const std::vector<std::tuple<K, const char*, const char*>> labels{
        {K::Exact, "名称完全匹配", "Exact name"},       {K::Prefix, "名称开头", "Name prefix"},
        {K::WordInitials, "单词首字母", "Word initials"}, {K::Contains, "名称包含", "Part of name"},
        {K::Fuzzy, "模糊匹配", "Fuzzy"},                {K::PinyinInitials, "拼音首字母", "Pinyin initials"},
        {K::FullPinyin, "全拼", "Full pinyin"},         {K::Pinyin, "拼音", "Pinyin"},
        {K::FuzzyPinyin, "拼音模糊匹配", "Fuzzy pinyin"},
    };
    for (const auto& [kind, zh, en] : labels) {
        // label() is called inside the callback, so it runs under the language chosen for that
        // call: 0 gives the Chinese text, 1 the English.
        EXPECT_EQ(config::with_ui_language(0, [&] { return label(kind); }), zh);
        EXPECT_EQ(config::with_ui_language(1, [&] { return label(kind); }), en);
    }
}

}  // namespace
}  // namespace tovra::matcher
