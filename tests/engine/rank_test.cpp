#include "engine/rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "support.hpp"

using namespace tovra;
using tovra::testing::item;

namespace {
std::vector<std::string> ids(const std::vector<ResultItem>& r) {
    std::vector<std::string> out;
    for (const auto& x : r) out.push_back(x.id);
    return out;
}
}  // namespace

TEST(Rank, ScoreThenRecencyThenTitleBytes) {
    std::vector<std::string> order = {"p:recent", "p:older"};
    std::vector<ResultItem> in = {
        item("p:a", "Älpha", 900), item("p:b", "beta", 900),  item("p:c", "Alpha", 900),
        item("p:older", "Zed", 900), item("p:recent", "Zulu", 900), item("p:top", "zzz", 1000),
    };
    auto out = engine::rank_results(in, order);
    EXPECT_EQ(ids(out), (std::vector<std::string>{"p:top", "p:recent", "p:older", "p:c", "p:b", "p:a"}));
    EXPECT_TRUE(engine::compare_results(order, in[4], in[3]));
    EXPECT_FALSE(engine::compare_results(order, in[3], in[4]));
    // Without an order list the titles decide.
    EXPECT_TRUE(engine::compare_results({}, in[3], in[4]));
}

TEST(Rank, SectionsFollowTheirBestMemberAndEqualsStayInInputOrder) {
    auto out = engine::rank_results(
        {item("p:c", "C", 100, "X"), item("p:b", "B", 950, "Y"), item("p:a", "A", 1000, "X"),
         item("q:a", "A", 1000, "X")},
        {});
    EXPECT_EQ(ids(out), (std::vector<std::string>{"p:a", "q:a", "p:c", "p:b"}));

    // Same id, same title, same score: both stay, in input order.
    ResultItem one = item("dup:1", "T", 5), two = item("dup:1", "T", 5);
    one.subtitle = "first";
    two.subtitle = "second";
    auto dup = engine::rank_results({one, two}, {});
    ASSERT_EQ(dup.size(), 2u);
    EXPECT_EQ(dup[0].subtitle, "first");
}

TEST(Rank, CapsAtTwoHundredDroppingTheLowest) {
    std::vector<ResultItem> in;
    for (int i = 0; i < 250; ++i) in.push_back(item("p:" + std::to_string(i), "t", static_cast<uint32_t>(i)));
    auto out = engine::rank_results(in, {});
    ASSERT_EQ(out.size(), 200u);
    EXPECT_EQ(out.front().score, 249u);
    EXPECT_EQ(out.back().score, 50u);
    EXPECT_TRUE(engine::rank_results({}, {}).empty());
    EXPECT_EQ(engine::rank_results({item("p:x", "x", 1)}, {}).size(), 1u);
}

namespace {

// The ranking as a full stable sort, then gathered by section: the reference
// the partial selection must equal.
std::vector<std::string> reference_rank(std::vector<ResultItem> items, const std::vector<std::string>& order) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const ResultItem& a, const ResultItem& b) { return engine::compare_results(order, a, b); });
    std::vector<std::string> sections;
    for (const auto& x : items)
        if (std::find(sections.begin(), sections.end(), x.section) == sections.end()) sections.push_back(x.section);
    std::vector<std::string> out;
    for (const auto& s : sections)
        for (const auto& x : items)
            if (x.section == s && out.size() < engine::MAX_RESULTS) out.push_back(x.id + "/" + x.subtitle);
    return out;
}

std::vector<std::string> keys(const std::vector<ResultItem>& r) {
    std::vector<std::string> out;
    for (const auto& x : r) out.push_back(x.id + "/" + x.subtitle);
    return out;
}

// Titles that share their first eight bytes or more, differ past them or
// end inside them, and one that holds a zero byte.
std::string long_title(std::mt19937& rng) {
    static const std::string starts[] = {"", "Applicat", "Applications ", "Application", std::string("Appl\0cat", 9),
                                         "Appl"};
    return starts[rng() % 6] + (rng() % 3 ? fmt::format("t{}", rng() % 40) : "");
}

// Many ties of score and title, a few sections, duplicate ids, part of them recent.
std::vector<ResultItem> crowd(std::mt19937& rng, size_t n, const char* provider, bool long_titles = false) {
    std::vector<ResultItem> out;
    for (size_t i = 0; i < n; ++i) {
        ResultItem r = item(fmt::format("{}:{}", provider, rng() % (n / 2 + 1)),
                            long_titles ? long_title(rng) : fmt::format("t{}", rng() % 40),
                            static_cast<uint32_t>(100 * (rng() % 6)), fmt::format("S{}", rng() % 3));
        r.subtitle = std::to_string(i);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

TEST(Rank, PartialSelectionEqualsTheFullSort) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 5u, 199u, 200u, 201u, 1000u, 3000u}) {
        for (int round = 0; round < 8; ++round) {
            auto items = crowd(rng, n, "p", round >= 4);
            std::vector<std::string> order;
            for (int k = 0; k < (round % 2 ? 40 : 0); ++k) order.push_back(fmt::format("p:{}", rng() % (n + 1)));
            EXPECT_EQ(keys(engine::rank_results(items, order)), reference_rank(items, order)) << n;
        }
    }
}

// The answers ranked where they stand give the list of their results joined
// in order: empty answers, one result in all, ties across answers.
TEST(Rank, JoinedAnswersRankAsTheirResultsInOrder) {
    std::mt19937 rng(5);
    for (size_t n : {0u, 1u, 2u, 150u, 600u}) {
        for (int round = 0; round < 6; ++round) {
            auto items = crowd(rng, n, "p", round % 2 == 1);
            std::vector<std::string> order;
            for (int k = 0; k < (round % 3 ? 30 : 0); ++k) order.push_back(fmt::format("p:{}", rng() % (n + 1)));
            std::vector<std::vector<ResultItem>> answers(1 + rng() % 5);
            for (const auto& x : items) answers[rng() % answers.size()].push_back(x);
            std::vector<ResultItem> joined;
            for (const auto& a : answers) joined.insert(joined.end(), a.begin(), a.end());
            EXPECT_EQ(keys(engine::rank_joined(answers, order)), keys(engine::rank_results(joined, order))) << n;
        }
    }
}

TEST(Rank, ShowableCandidatesGiveTheSameRankedList) {
    // A provider's many candidates of one section among other providers'
    // results: ranking only the showable ones changes nothing.
    std::mt19937 rng(11);
    for (size_t n : {150u, 201u, 800u, 5000u}) {
        for (int round = 0; round < 6; ++round) {
            auto mine = crowd(rng, n, "apps");
            for (auto& x : mine) x.section = "Applications";
            auto others = crowd(rng, 300, "other");
            if (round % 3 == 0) others.clear();
            std::vector<std::string> order;
            for (int k = 0; k < (round % 2 ? 60 : 0); ++k) order.push_back(fmt::format("apps:{}", rng() % n));

            std::vector<ResultItem> kept = mine;
            {
                engine::OrderScope recency(order);
                engine::keep_showable(
                    kept, [](const ResultItem& x) { return x.score; }, [](const ResultItem& x) { return x.id; },
                    [](const ResultItem& x) -> const std::string& { return x.title; });
            }
            if (n >= 800) {
                EXPECT_LT(kept.size(), n / 2);  // the cut does cut
            }
            auto all = others;
            all.insert(all.end(), mine.begin(), mine.end());
            auto fewer = others;
            fewer.insert(fewer.end(), kept.begin(), kept.end());
            EXPECT_EQ(keys(engine::rank_results(fewer, order)), keys(engine::rank_results(all, order))) << n;
        }
    }
    EXPECT_TRUE(engine::current_order().empty());
}

namespace {

// The showable flags as first written: every id made and looked up in the
// order, ties picked by comparing the whole titles.
std::vector<bool> reference_showable(const std::vector<uint32_t>& scores, const std::vector<std::string>& ids,
                                     const std::vector<std::string>& titles, const std::vector<std::string>& order) {
    const size_t n = scores.size();
    std::vector<bool> keep(n, true);
    if (n <= engine::MAX_RESULTS) return keep;
    const uint32_t threshold = engine::shown_score_threshold(scores);
    size_t above = 0;
    std::vector<size_t> ties;
    for (size_t i = 0; i < n; ++i) {
        if (scores[i] > threshold) ++above;
        else if (scores[i] < threshold) keep[i] = false;
        else if (std::find(order.begin(), order.end(), ids[i]) == order.end()) ties.push_back(i);
    }
    const size_t room = engine::MAX_RESULTS > above ? engine::MAX_RESULTS - above : 0;
    if (ties.size() > room) {
        std::sort(ties.begin(), ties.end(), [&](size_t a, size_t b) {
            return titles[a] != titles[b] ? titles[a] < titles[b] : a < b;
        });
        for (size_t k = room; k < ties.size(); ++k) keep[ties[k]] = false;
    }
    return keep;
}

}  // namespace

TEST(Rank, ShowableFlagsAreTheWholeTitleComparisonsFlags) {
    // Ties chosen by the titles' first bytes and then the rest, and by the
    // titles' ranks, are the ones whole comparisons choose. Titles that
    // differ only after their first eight bytes, end inside them, hold a NUL
    // byte or bytes above 0x7F; orders short, long and empty.
    const std::vector<std::string> stems = {"Terminal Emulator", "Terminal Editor", "Terminal", "Term", "",
                                            std::string("Te\0rm", 5), std::string("Te\0", 3), "Te", "Té", "T\xff",
                                            "terminal", "Terminal Emulatos"};
    std::mt19937 rng(5);
    for (size_t n : {200u, 201u, 260u, 1000u, 6000u}) {
        for (size_t order_size : {0u, 10u, 40u, 300u}) {
            // Few score levels and many, small (as match scores are) and large.
            for (const auto& [levels, step] : {std::pair{1u, 100u}, {3u, 100u}, {11u, 100u}, {4u, 3000u}}) {
                std::vector<uint32_t> scores;
                std::vector<std::string> ids, titles;
                for (size_t i = 0; i < n; ++i) {
                    scores.push_back(step * static_cast<uint32_t>(rng() % levels));
                    ids.push_back(fmt::format("apps:/a/{}.desktop", i));
                    titles.push_back(stems[rng() % stems.size()] + (rng() % 2 ? std::to_string(rng() % 7) : ""));
                }
                std::vector<std::string> order;
                for (size_t k = 0; k < order_size; ++k) order.push_back(fmt::format("apps:/a/{}.desktop", rng() % n));
                const auto expected = reference_showable(scores, ids, titles, order);
                auto title_of = [&](size_t i) { return std::string_view(titles[i]); };
                {
                    engine::OrderScope recency(order);
                    EXPECT_EQ(engine::showable(scores, [&](size_t i) { return ids[i]; }, title_of), expected)
                        << n << " " << order_size << " " << levels;
                }
                auto in_order = [&](size_t i) { return std::find(order.begin(), order.end(), ids[i]) != order.end(); };
                EXPECT_EQ(engine::showable_by(scores, in_order, title_of), expected) << n << " " << order_size;
                const auto ranks = engine::title_ranks(n, title_of);
                EXPECT_EQ(engine::showable_ranked(scores, in_order, [&](size_t i) { return ranks[i]; }), expected)
                    << n << " " << order_size;
            }
        }
    }
}
