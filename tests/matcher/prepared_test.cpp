// The prepared keys against the plain tiers computed the long way (initials
// and the compacted text as strings), and the chunked matching of large
// lists against the serial loop.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matcher/matcher.hpp"
#include "util/unicode.hpp"

namespace tovra::matcher {
namespace {

bool word_sep(char32_t c) { return c == '-' || c == '_' || c == '.' || util::is_white_space(c); }

std::string initials_of(std::string_view t) {
    std::string out;
    bool in_word = false;
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(t, i);
        if (word_sep(c)) in_word = false;
        else if (!in_word) {
            in_word = true;
            out.append(t.substr(at, i - at));
        }
    }
    return out;
}

// The plain tiers, for candidates without Chinese characters.
std::optional<std::pair<MatchKind, uint32_t>> plain_reference(std::string_view query, std::string_view candidate) {
    const std::string q = util::to_lower(util::trim(query));
    if (q.empty()) return std::nullopt;
    const std::string t = util::to_lower(candidate);
    const std::string cq = compact(q), ct = compact(t);
    const bool seps = q.find_first_of(" -_") != std::string::npos || t.find_first_of(" -_") != std::string::npos;
    if (cq.size() > 4 * t.size() + 16) return std::nullopt;
    if (q == t) return std::pair(MatchKind::Exact, 1000u);
    if (t.starts_with(q)) return std::pair(MatchKind::Prefix, 900u);
    if (initials_of(t).starts_with(q)) return std::pair(MatchKind::WordInitials, 800u);
    if (seps && !cq.empty()) {
        if (cq == ct) return std::pair(MatchKind::Exact, 1000u);
        if (ct.starts_with(cq)) return std::pair(MatchKind::Prefix, 900u);
    }
    if (t.find(q) != std::string::npos) return std::pair(MatchKind::Contains, 700u);
    if (is_subsequence(q, t)) return std::pair(MatchKind::Fuzzy, 400u);
    return std::nullopt;
}

std::string random_text(std::mt19937& rng, size_t max_pieces) {
    static const char* pieces[] = {"a", "b", "ab", "Qt", "core", "lib", "-", "_", " ", ".", "/", "Ä", "é", "x",
                                   "\u3000", "\u00a0", "VS", "code", "s", "1", "2024", "ß", "ǅ", "\t"};
    std::string s;
    const size_t n = rng() % (max_pieces + 1);
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
}

TEST(PreparedKeys, PlainTiersEqualTheLongWay) {
    std::mt19937 rng(3);
    std::vector<std::string> candidates, queries;
    for (int i = 0; i < 400; ++i) candidates.push_back(random_text(rng, 8));
    for (int i = 0; i < 200; ++i) queries.push_back(random_text(rng, 3));
    for (const auto& c : candidates) {
        const SearchKeys keys = SearchKeys::make(c);
        ASSERT_FALSE(keys.has_units()) << c;
        for (const auto& qt : queries) {
            const Query q(qt);
            const auto got = match_keys(q, keys);
            const auto want = plain_reference(qt, c);
            ASSERT_EQ(got.has_value(), want.has_value()) << "query [" << qt << "] candidate [" << c << "]";
            if (got) {
                EXPECT_EQ(got->kind, want->first) << "query [" << qt << "] candidate [" << c << "]";
                EXPECT_EQ(got->score, want->second);
            }
        }
    }
}

// Keys copied into the flat arrays match as the keys they came from, after
// those are gone and the arrays have grown many times.
TEST(PreparedKeys, FlatKeysMatchAsTheirSearchKeys) {
    std::mt19937 rng(5);
    std::vector<std::string> candidates = {"", "微信", "网易云音乐", "Visual Studio Code", "QQ音乐", "重庆 chongqing",
                                           "行长", "a-b_c d", "Ä-é", "\u3000全角"};
    for (int i = 0; i < 300; ++i) candidates.push_back(random_text(rng, 6));
    const std::vector<std::string> queries = {"wx", "weixin", "wangyi", "yy", "vsc", "code", "qq", "cq", "chongqing",
                                              "zhong", "hang", "xingzhang", "ab", "a b", "bc", "ä", "quanjiao",
                                              "全", "s", "", " "};
    FlatKeys flat;
    for (const auto& c : candidates) {
        const auto keys = SearchKeys::make(c);  // gone before any view is read
        const size_t before = flat.size();
        EXPECT_EQ(flat.add(keys), before);
    }
    flat.shrink_to_fit();
    ASSERT_EQ(flat.size(), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto keys = SearchKeys::make(candidates[i]);
        const KeysView view = flat[i];
        EXPECT_EQ(std::string_view(view.text, view.size), keys.text());
        EXPECT_EQ(reach_mask(view), keys.reach_mask()) << candidates[i];
        for (const auto& qt : queries) {
            const Query q(qt);
            ASSERT_EQ(match_keys(q, view), match_keys(q, keys)) << "query [" << qt << "] candidate [" << candidates[i] << "]";
            // The score alone, as the providers take it when they need no match.
            const auto m = match_keys(q, keys);
            ASSERT_EQ(match_score(q, view), m ? m->score : 0u) << "query [" << qt << "] candidate [" << candidates[i] << "]";
            // The kind a score tells is the match's; only a match with a pinyin detail is told by none.
            if (m) {
                const auto kind = kind_of_score(m->score);
                if (kind) {
                    EXPECT_EQ(*kind, m->kind) << "query [" << qt << "] candidate [" << candidates[i] << "]";
                }
                EXPECT_EQ(!kind, m->detail.has_value()) << "query [" << qt << "] candidate [" << candidates[i] << "]";
            }
        }
    }
}

// Candidates that share a beginning match through it as through the whole
// text: the same kind and score for every query, on beginnings with
// separators, capitals, non-ASCII letters, white space and digits, on rests
// of every kind (empty, separators only, Chinese), and on queries made of
// pieces of the beginning and of the rests, so that a query ends inside the
// beginning, runs across its end, or repeats it. A candidate that does not
// begin with it, or has pinyin units, is matched the whole way.
TEST(PreparedKeys, SharedStartMatchesAsTheWholeText) {
    std::mt19937 rng(17);
    const std::vector<std::string> starts = {"org.example.", ".", "a.", "org.", "com.visual-studio.", "my app.",
                                             "ä_é.x.", "io.github.2024.", "s.s.", "q\u3000t.", "ab.ab.", "微信.", "e-x."};
    static const char* tails[] = {"", "-", " ", "report-budget-42", "visual-code", "a", "ab", "s", "x", "e", "Ä",
                                  "ex", "example", "org", ".", "..", "_", "2024", "微信", "q t", "code", "qt"};
    for (const auto& start_text : starts) {
        std::vector<std::string> candidates{start_text, "other." + start_text, start_text.substr(0, start_text.size() - 1)};
        for (int i = 0; i < 120; ++i) {
            std::string rest = i % 3 == 0 ? random_text(rng, 5) : std::string(tails[rng() % std::size(tails)]);
            if (i % 4 == 0) rest += tails[rng() % std::size(tails)];
            candidates.push_back(start_text + rest);
        }
        std::vector<std::string> queries{"", " ", "-", ".", start_text, start_text + "r", " " + start_text,
                                         start_text + start_text, compact(start_text), compact(start_text) + "a",
                                         compact(start_text) + "-e"};
        for (size_t cut = 1; cut < start_text.size(); ++cut) {
            queries.push_back(start_text.substr(0, cut));
            queries.push_back(start_text.substr(cut));
            queries.push_back(start_text.substr(cut) + tails[rng() % std::size(tails)]);
        }
        for (int i = 0; i < 40; ++i) {
            queries.push_back(random_text(rng, 3));
            queries.push_back(std::string(tails[rng() % std::size(tails)]) + tails[rng() % std::size(tails)]);
        }
        const std::string start(SearchKeys::make(start_text).text());
        std::vector<SearchKeys> keys;
        for (const auto& c : candidates) keys.push_back(SearchKeys::make(c));
        for (const auto& text : queries) {
            const Query q(text);
            const SharedStart shared(q, start);
            for (size_t i = 0; i < keys.size(); ++i) {
                const auto want = match_keys(q, keys[i]);
                ASSERT_EQ(shared.match(keys[i].view()), want)
                    << "start [" << start_text << "] query [" << text << "] candidate [" << candidates[i] << "]";
                ASSERT_EQ(shared.score(keys[i].view()), want ? want->score : 0u)
                    << "start [" << start_text << "] query [" << text << "] candidate [" << candidates[i] << "]";
            }
        }
    }
}

TEST(PreparedKeys, ChunkedMatchingEqualsTheSerialLoop) {
    // Paths, titles and Chinese names; pinyin and plain queries.
    std::mt19937 rng(9);
    static const char* words[] = {"visual", "studio", "code", "qt", "core", "lib", "微信", "文件", "音乐", "设置"};
    std::vector<SearchKeys> keys;
    for (int i = 0; i < 30000; ++i) {
        std::string c = "/home/u/";
        for (int w = 0, n = 1 + static_cast<int>(rng() % 4); w < n; ++w) {
            if (w) c += rng() % 3 == 0 ? "_" : rng() % 2 ? " " : "/";
            c += words[rng() % std::size(words)];
        }
        keys.push_back(SearchKeys::make(c));
    }
    for (const char* text : {"s", "vsc", "qtcore", "lib/core", "weixin", "wj", "yinyue", "zzz"}) {
        const Query q(text);
        auto each = [&](size_t i, std::vector<std::pair<size_t, Match>>& out) {
            if (auto m = match_keys(q, keys[i])) out.emplace_back(i, std::move(*m));
        };
        const auto serial = collect_in_order<std::pair<size_t, Match>>(keys.size(), each, SIZE_MAX);
        const auto parallel = collect_in_order<std::pair<size_t, Match>>(keys.size(), each);
        EXPECT_EQ(parallel, serial) << text;
        if (std::string_view(text) != "zzz") {
            EXPECT_FALSE(serial.empty()) << text;
        }
    }
}

TEST(PreparedKeys, ChunkedMatchingNestedAndFromManyThreadsEqualsTheSerialLoop) {
    // Every chunk of a large outer list starts a chunked match of its own,
    // from several threads at once: more waiting callers than the pool has
    // threads. Each finishes (a caller never waits on a chunk nobody took)
    // with the serial loop's list.
    std::vector<size_t> inner(5000);
    for (size_t i = 0; i < inner.size(); ++i) inner[i] = i * 7 % 13;
    auto inner_each = [&](size_t i, std::vector<size_t>& out) {
        if (inner[i] < 4) out.push_back(i);
    };
    const auto inner_serial = collect_in_order<size_t>(inner.size(), inner_each, SIZE_MAX);
    ASSERT_FALSE(inner_serial.empty());
    const size_t outer = 16 * 2048;
    auto outer_each = [&](size_t i, std::vector<size_t>& out) {
        if (i % 2048 != 0) return;
        if (collect_in_order<size_t>(inner.size(), inner_each) == inner_serial) out.push_back(i);
    };
    std::vector<size_t> expected;
    for (size_t i = 0; i < outer; i += 2048) expected.push_back(i);

    auto finished = std::make_shared<std::promise<std::vector<std::vector<size_t>>>>();
    std::thread([finished, outer, outer_each] {
        std::vector<std::vector<size_t>> got(4);
        std::vector<std::thread> callers;
        for (auto& g : got) callers.emplace_back([&g, outer, outer_each] { g = collect_in_order<size_t>(outer, outer_each); });
        for (auto& t : callers) t.join();
        finished->set_value(std::move(got));
    }).detach();
    auto future = finished->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a chunked match never finished";
    for (const auto& g : future.get()) EXPECT_EQ(g, expected);
}

TEST(PreparedKeys, ReachMaskNeverSkipsAMatch) {
    // Every match, plain or pinyin, passes the mask check, for one
    // candidate's mask and for several joined; and the check does skip.
    std::mt19937 rng(5);
    static const char* chinese[] = {"微信", "文件", "音乐", "设置", "系统", "偏好", "重庆", "长", "行", "乐"};
    std::vector<std::string> candidates, queries{"", " ", "-", "_-", "weixin", "wx", "wj", "yinyue", "yue", "le",
                                                 "zhong", "chong", "chang", "xt", "pianhao", "微", "信 ", "xi n", "q"};
    for (int i = 0; i < 300; ++i) {
        std::string c = random_text(rng, 5);
        if (i % 2) c += chinese[rng() % std::size(chinese)];
        if (i % 3 == 0) c.insert(0, chinese[rng() % std::size(chinese)]);
        candidates.push_back(std::move(c));
    }
    for (int i = 0; i < 100; ++i) queries.push_back(random_text(rng, 3));
    size_t skipped = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const SearchKeys keys = SearchKeys::make(candidates[i]);
        const uint64_t joined = keys.reach_mask() | SearchKeys::make(candidates[(i * 7) % candidates.size()]).reach_mask();
        for (const auto& text : queries) {
            const Query q(text);
            if (!q.may_match(keys.reach_mask())) ++skipped;
            if (!match_keys(q, keys)) continue;
            EXPECT_TRUE(q.may_match(keys.reach_mask())) << "query [" << text << "] candidate [" << candidates[i] << "]";
            EXPECT_TRUE(q.may_match(joined)) << "query [" << text << "] candidate [" << candidates[i] << "]";
        }
    }
    EXPECT_GT(skipped, candidates.size());
    EXPECT_FALSE(Query("").may_match(~uint64_t{0}));
}

// The units as the rules build them, written out plainly: a character with
// readings is a unit of its readings (main first, each once), a run of
// letters and digits is a unit of its one spelling, anything else ends a run.
std::vector<std::vector<std::string>> units_the_long_way(std::string_view candidate) {
    const std::string t = util::to_lower(candidate);
    std::vector<std::vector<std::string>> units;
    std::string run;
    bool any_reading = false;
    auto flush = [&] {
        if (!run.empty()) units.push_back({run});
        run.clear();
    };
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t c = util::next_char(t, i);
        const auto readings = builtin_pinyin().readings(c);
        if (!readings.empty()) {
            flush();
            any_reading = true;
            std::vector<std::string> spellings{std::string(builtin_pinyin().main_reading(c))};
            for (std::string_view r : readings)
                if (std::find(spellings.begin(), spellings.end(), r) == spellings.end()) spellings.emplace_back(r);
            units.push_back(std::move(spellings));
        } else if (util::is_alphabetic(c) || util::is_numeric(c)) {
            run += t.substr(at, i - at);
        } else {
            flush();
        }
    }
    flush();
    if (!any_reading) units.clear();
    return units;
}

// Candidates of every kind the pinyin keys hold: characters with several
// readings, ü and ê, a character outside the Basic Multilingual Plane, 〇,
// runs of Latin, accented and digit letters (long ones too), separators.
std::vector<std::string> pinyin_corpus(size_t count) {
    static const char* pieces[] = {"中", "国", "重", "庆", "乐", "行", "长", "还", "绿", "女", "欸", "〇", "\U00020000",
                                   "微信", "音乐", "设置", "文件", "管理器", "QQ", "qt", "Core", "2024", "é", "Ärger",
                                   "supercalifragilisticexpialidociousbutlonger", " ", "/", "-", "_", ".", "·", "\u3000",
                                   "播", "ア", "한"};
    std::mt19937 rng(11);
    std::vector<std::string> out{"", "中", "a", "/home/user/微信/report.txt"};
    while (out.size() < count) {
        std::string c;
        for (size_t n = 1 + rng() % 8; n > 0; --n) c += pieces[rng() % std::size(pieces)];
        out.push_back(std::move(c));
    }
    return out;
}

TEST(PreparedKeys, UnitsAreTheOnesTheRulesGive) {
    for (const auto& c : pinyin_corpus(3000)) {
        const SearchKeys keys = SearchKeys::make(c);
        const auto want = units_the_long_way(c);
        ASSERT_EQ(keys.has_units(), !want.empty()) << c;
        ASSERT_EQ(keys.unit_count(), want.size()) << c;
        std::string joined;
        for (size_t u = 0; u < want.size(); ++u) {
            ASSERT_EQ(keys.spelling_count(u), want[u].size()) << c << " unit " << u;
            for (size_t i = 0; i < want[u].size(); ++i) EXPECT_EQ(keys.spelling(u, i), want[u][i]) << c << " unit " << u;
            joined += want[u][0];
        }
        EXPECT_EQ(keys.joined(), joined) << c;
    }
}

// Every candidate of a corpus matches through the flat arrays, and through
// arrays rebuilt from their parts (as kept in a file), as through its own
// SearchKeys: the same kind, score and pinyin detail for every query.
TEST(PreparedKeys, FlatKeysOfACorpusMatchAsItsSearchKeys) {
    const auto corpus = pinyin_corpus(2000);
    std::vector<SearchKeys> keys;
    FlatKeys flat;
    for (const auto& c : corpus) {
        keys.push_back(SearchKeys::make(c));
        flat.add(keys.back());
    }
    const auto rebuilt = FlatKeys::from_parts(flat.keys(), flat.reaches(), flat.text_bytes(), flat.unit_bytes());
    ASSERT_TRUE(rebuilt);
    FlatKeys copied;  // views of one array added to another
    for (size_t i = 0; i < flat.size(); ++i) copied.add(flat[i]);
    const std::vector<std::string> queries = {"z", "zg", "zhongguo", "zhong guo", "zhongg", "cq", "chongqing", "zq",
                                              "yue", "le", "yl", "hang", "xing", "zhang", "chang", "hai", "huan",
                                              "l", "lv", "lu", "nu", "e", "ling", "weixin", "wx", "yinyue", "qq",
                                              "qqyinle", "core", "qtcore", "2024", "super", "ärger", "é", "微信", "中",
                                              "s", "u", "/", "a-b", "szwj", "wenjianguanliqi", "gl", "q c", "xx"};
    for (size_t i = 0; i < corpus.size(); ++i) {
        const KeysView views[] = {flat[i], (*rebuilt)[i], copied[i]};
        for (const KeysView& v : views) {
            ASSERT_EQ(std::string_view(v.text, v.size), keys[i].text());
            EXPECT_EQ(reach_mask(v), keys[i].reach_mask()) << corpus[i];
        }
        EXPECT_EQ(flat.reach(i), keys[i].reach_mask()) << corpus[i];
        for (const auto& text : queries) {
            const Query q(text);
            const auto want = match_keys(q, keys[i]);
            for (const KeysView& v : views)
                ASSERT_EQ(match_keys(q, v), want) << "query [" << text << "] candidate [" << corpus[i] << "]";
        }
    }
}

// Parts that no FlatKeys gave (damaged or cut short) are refused, and what
// is accepted after any single damaged byte matches without reading past
// its arrays.
TEST(PreparedKeys, FlatKeysFromDamagedPartsAreRefusedOrStaySafe) {
    FlatKeys flat;
    for (const auto& c : pinyin_corpus(40)) flat.add(SearchKeys::make(c));
    const std::vector<FlatKeys::Key> keys(flat.keys().begin(), flat.keys().end());
    const std::vector<uint64_t> reaches(flat.reaches().begin(), flat.reaches().end());
    const std::string text(flat.text_bytes());
    const std::vector<unsigned char> units(flat.unit_bytes().begin(), flat.unit_bytes().end());
    ASSERT_TRUE(FlatKeys::from_parts(keys, reaches, text, units));
    ASSERT_FALSE(units.empty());

    auto refused = [&](std::vector<FlatKeys::Key> k, std::string t, std::vector<unsigned char> u) {
        return !FlatKeys::from_parts(k, reaches, t, u).has_value();
    };
    EXPECT_FALSE(FlatKeys::from_parts(keys, {reaches.begin(), reaches.end() - 1}, text, units))
        << "a reach mask missing";
    EXPECT_TRUE(refused(keys, text.substr(0, text.size() - 1), units)) << "text cut short";
    EXPECT_TRUE(refused(keys, text + "x", units)) << "text longer than the keys";
    EXPECT_TRUE(refused(keys, text, {units.begin(), units.end() - 1})) << "last block cut short";
    auto k = keys;
    ASSERT_GT(k[5].text_end, 0u);
    k[6].text_end = k[5].text_end - 1;
    EXPECT_TRUE(refused(k, text, units)) << "a text ending before the one before it";
    k = keys;
    for (auto& key : k)
        if ((key.units & 0x3FFFFFFF) != 0x3FFFFFFF) {
            key.units = (key.units & 0xC0000000) | static_cast<uint32_t>(units.size());
            break;
        }
    EXPECT_TRUE(refused(k, text, units)) << "a block beyond the array";

    // One byte changed anywhere in the blocks: refused, or keys that match.
    const std::vector<std::string> queries = {"zg", "zhongguo", "le", "weixin", "q", "xx", "lü"};
    size_t refusals = 0;
    for (size_t at = 0; at < units.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            auto damaged = units;
            damaged[at] ^= flip;
            const auto back = FlatKeys::from_parts(keys, reaches, text, damaged);
            if (!back) {
                ++refusals;
                continue;
            }
            for (size_t i = 0; i < back->size(); ++i)
                for (const auto& q : queries) (void)match_keys(Query(q), (*back)[i]);
        }
    }
    EXPECT_GT(refusals, 0u);
}

}  // namespace
}  // namespace tovra::matcher
