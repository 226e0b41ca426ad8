// The prepared keys against the plain tiers computed the long way (initials
// and the compacted text as strings), and the chunked matching of large
// lists against the serial loop.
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

}  // namespace
}  // namespace tovra::matcher
