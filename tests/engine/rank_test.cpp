#include "engine/rank.hpp"

#include <gtest/gtest.h>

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
