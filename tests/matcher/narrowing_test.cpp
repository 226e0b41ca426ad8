// A query typed on from another is tried on the shorter one's hits alone:
// which pairs allow that, and that over real candidates it finds every hit
// the whole list gives.
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "matcher/matcher.hpp"
#include "prefixes.hpp"
#include "util/unicode.hpp"

#ifdef TOVRA_BENCH_CORPUS
#include "bench/keystroke/load.hpp"
#endif

namespace tovra::matcher {
namespace {

TEST(Narrowing, WhichQueriesNarrowToWhich) {
    struct Case {
        const char* shorter;
        const char* longer;
        bool narrows;
    };
    const Case cases[] = {
        {"vis", "visu", true},
        {"vis", "vis", true},                 // the same query again
        {"vis ", "vis c", true},              // compared trimmed
        {"  Vis", "VISUAL", true},            // and lower-cased
        {"visual ", "visual studio", true},
        {"lib co", "lib core", true},         // an ASCII space: the compacted tier is tried for both
        {"a-b", "a-bc", true},
        {"微", "微信", true},
        {"wei", "weixin", true},
        {"visu", "vis", false},               // shorter
        {"vsi", "visu", false},               // an edit inside
        {"cat", "emoji cat", false},          // typed before it
        {"", "a", false},
        {"   ", "a", false},
        {"-", "-a", false},                   // compacts to nothing
        {"a\tb", "a\tb c", false},            // white space that is no ASCII separator
        {"a\u3000b", "a\u3000b c", false},
        {"a\tb-", "a\tb-c", true},            // … unless an ASCII separator is there too
    };
    for (const auto& c : cases)
        EXPECT_EQ(Query(c.shorter).narrows_to(Query(c.longer)), c.narrows) << c.shorter << " → " << c.longer;
}

using testing::prefixes;

// For every pair of prefixes of every query where the shorter narrows to the
// longer: the longer's matches among the shorter's hits are all its matches
// over the candidates (the same candidates, scores and details, in order).
// Gives how many pairs narrowed.
size_t check_pairs(const std::vector<std::string>& candidates, const std::vector<std::string>& queries) {
    std::vector<SearchKeys> keys;
    keys.reserve(candidates.size());
    for (const auto& c : candidates) keys.push_back(SearchKeys::make(c));
    size_t narrowed = 0;
    for (const auto& query : queries) {
        const auto steps = prefixes(query);
        std::vector<Query> qs;
        std::vector<std::vector<std::pair<uint32_t, Match>>> hits(steps.size());
        for (size_t s = 0; s < steps.size(); ++s) {
            qs.emplace_back(steps[s]);
            for (uint32_t k = 0; k < keys.size(); ++k)
                if (auto m = match_keys(qs[s], keys[k])) hits[s].emplace_back(k, std::move(*m));
        }
        for (size_t a = 0; a < steps.size(); ++a)
            for (size_t b = a; b < steps.size(); ++b) {
                if (!qs[a].narrows_to(qs[b])) continue;
                ++narrowed;
                std::vector<std::pair<uint32_t, Match>> among;
                for (const auto& [k, m] : hits[a])
                    if (auto again = match_keys(qs[b], keys[k])) among.emplace_back(k, std::move(*again));
                EXPECT_EQ(among, hits[b]) << "'" << steps[a] << "' → '" << steps[b] << "'";
            }
    }
    return narrowed;
}

TEST(Narrowing, TheShorterQuerysHitsHoldEveryHitOfTheLonger) {
    std::vector<std::string> candidates = {
        // Names with separators and shared beginnings.
        "Visual Studio Code", "visual-studio-code", "lib_core.so", "libcore", "org.gnome.Terminal",
        "org.gnome.TextEditor", "Dark Mode", "dark_mode-toggle", "Music Player", "musicplayer", "a\u3000bc",
        "x\ty", "ab", "a", "Budget Plan 2024.xlsx", "f draft.md",
        // Pinyin names, some with several readings.
        "微信", "网易云音乐", "QQ音乐", "文件管理器", "中文输入法", "重庆银行", "音乐 播放器", "WPS 文字",
        "長城", "Ünïcödé Straße",
        // Emoji names and keywords.
        "grinning face", "smiling face with heart-eyes", "red heart", "rocket", "cat face", "emoji cat",
        "thumbs up: medium skin tone", "face with tears of joy"};
#ifdef TOVRA_BENCH_CORPUS
    for (auto& line : bench::matcher_corpus(3000)) candidates.push_back(std::move(line));
#endif
    const std::vector<std::string> queries = {
        "visual studio", "vsc", "code", "term", "org.gnome.te", "lib core", "lib_co", "dark mode", "music pl",
        "budget plan", "f draft md", "weixin", "wx", "wenjian", "yinyue", "zhongwen", "chongqing", "zqyh",
        "微信", "音乐", "changcheng", "straße", "ünï", "smiling face", "heart", "emoji cat", "thumbs up",
        "  rocket  ", "a\u3000b c", "a\tb c", "-a", "x y", "report", "zzzz", "home user", "/home/u"};
    EXPECT_GT(check_pairs(candidates, queries), 300u);
}

// Random short texts over letters, separators, spaces of every kind,
// accented and Chinese characters: where the proof is thinnest.
TEST(Narrowing, RandomTextsOverEveryKindOfCharacter) {
    const std::vector<std::string> alphabet = {"a", "b", "c", "z", "h", "-", "_", " ", ".", "\t",
                                               "\u3000", "é", "中", "重", "行", "A"};
    std::mt19937 rng(45);
    auto text = [&](size_t max) {
        std::string out;
        const size_t n = 1 + rng() % max;
        for (size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
        return out;
    };
    std::vector<std::string> candidates, queries;
    for (int i = 0; i < 1500; ++i) candidates.push_back(text(7));
    for (int i = 0; i < 300; ++i) queries.push_back(text(5));
    EXPECT_GT(check_pairs(candidates, queries), 200u);
}

TEST(LastHits, GivesTheIdsOnlyForANarrowedQueryOnTheSameList) {
    LastHits last;
    auto list = std::make_shared<const int>(1);
    auto other = std::make_shared<const int>(1);
    EXPECT_EQ(last.find(Query("vis"), list), nullptr);
    last.store(Query("vis"), list, {3, 7});
    const auto ids = last.find(Query("visu"), list);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(*ids, (LastHits::Ids{3, 7}));
    EXPECT_EQ(last.find(Query("vi"), list), nullptr);
    EXPECT_EQ(last.find(Query("visu"), other), nullptr);  // an equal list is another list
    EXPECT_EQ(last.find(Query("visu"), nullptr), nullptr);
    // A list freed and another made (perhaps at the same address) is not the one the ids were of.
    list.reset();
    auto next = std::make_shared<const int>(1);
    EXPECT_EQ(last.find(Query("visu"), next), nullptr);
    last.store(Query("a"), next, {1});
    last.clear();
    EXPECT_EQ(last.find(Query("ab"), next), nullptr);
    EXPECT_EQ(*ids, (LastHits::Ids{3, 7}));  // a snapshot taken stays whole
}

TEST(LastHits, ConcurrentSearchesReadWholeSnapshots) {
    // Each thread stores ids that tell its query; whatever another thread
    // stored in between, a found snapshot is one query's whole ids.
    LastHits last;
    auto list = std::make_shared<const int>(0);
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string query(1, static_cast<char>('a' + t));
            for (uint32_t round = 0; round < 2000; ++round) {
                if (const auto ids = last.find(Query(query + "x"), list))
                    if (ids->size() != 64 || std::any_of(ids->begin(), ids->end(), [&](uint32_t v) { return v != t; }))
                        ++torn;
                last.store(Query(query), list, LastHits::Ids(64, t));
                if (round % 500 == 0) last.clear();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace tovra::matcher
