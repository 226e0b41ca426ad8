// Prepared keyword lists against best_score over the same texts, over lists
// like the quick providers' (Chinese, pinyin, English, separators, emoji) and
// queries built from each keyword.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "matcher/matcher.hpp"
#include "prefixes.hpp"
#include "util/unicode.hpp"

namespace tovra::matcher {
namespace {

const std::vector<std::vector<std::string>>& keyword_lists() {
    static const std::vector<std::vector<std::string>> lists = {
        {"窗口", "窗口管理", "window", "windows"},
        {"防休眠", "防止休眠", "保持唤醒", "咖啡", "caffeinate", "keep awake"},
        {"音量", "声音大小", "volume", "vol"},
        {"隐藏文件", "显示隐藏文件", "hidden files", "show hidden files", "dotfiles"},
        {"弹出所有磁盘", "eject all disks", "eject-all", "eject_all", "eject"},
        {"开发工具", "dev tools", "developer tools", "devtools", "Dev Tools"},
        {"uuid", "UUID 生成", "base64", "JSON 格式化", "url-encode", "md5"},
        {"表情", "emoji", "😀 smile", "🎉", "颜文字"},
        {"锁屏", "Lock Screen", "睡眠", "sleep", "重启", "restart", "关机", "shut down"},
        {"左半屏", "left half", "最大化", "maximize", "下一个显示器", "next display"},
        {"a", "", "x-y", "tab\there", "全角　空格"},
        {},
    };
    return lists;
}

using testing::prefixes;

std::vector<std::string> queries() {
    std::vector<std::string> out = {"", " ", "  \t ", "　", "-", "_ -", "zz", "WINDOW", "Vol ", " eject ",
                                    "ejectall", "eject all", "e a d", "dt", "ckw", "😀", "smile",
                                    std::string(200, 'a'), std::string(80, 'e') + "ject"};
    for (const auto& list : keyword_lists()) {
        for (const auto& k : list) {
            for (auto& p : prefixes(k)) out.push_back(std::move(p));
            std::string upper = k;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            out.push_back(upper);
            out.push_back("  " + k + " ");
            out.push_back(compact(k));
            out.push_back(k + k + k + k + k + k + k + k + k + k + k + k + k + k + k + k + k + k);
            const SearchKeys keys = SearchKeys::make(k);
            if (keys.has_units()) {
                std::string initials;
                for (size_t u = 0; u < keys.unit_count(); ++u) initials += keys.spelling(u, 0).substr(0, 1);
                out.push_back(initials);
                out.push_back(keys.joined());
                for (auto& p : prefixes(keys.joined())) out.push_back(std::move(p));
            }
        }
    }
    return out;
}

TEST(Keywords, BestScoreEqualsTheTextsBestScoreForEveryQuery) {
    const auto qs = queries();
    std::vector<Keywords> prepared;
    for (const auto& list : keyword_lists()) prepared.emplace_back(list);
    size_t matched = 0, refused = 0;
    for (const auto& q : qs) {
        const KeywordQuery once(q);
        for (size_t l = 0; l < keyword_lists().size(); ++l) {
            const auto& list = keyword_lists()[l];
            const std::optional<uint32_t> want = best_score(q, list);
            EXPECT_EQ(best_score(q, prepared[l]), want) << "query '" << q << "' list " << l;
            // One prepared query serves every list.
            EXPECT_EQ(best_score(once, prepared[l]), want) << "query '" << q << "' list " << l;
            (want ? matched : refused) += 1;
        }
    }
    // The table reaches both outcomes many times over.
    EXPECT_GT(matched, 500u);
    EXPECT_GT(refused, 500u);
}

TEST(Keywords, KeepsTheRulesOfAKeywordsScore) {
    const Keywords volume{"音量", "声音大小", "volume", "vol"};
    // A blank query matches every keyword with 0, and no list without keywords.
    EXPECT_EQ(best_score("", volume), 0u);
    EXPECT_EQ(best_score(" \t　", volume), 0u);
    EXPECT_EQ(best_score(" ", Keywords{}), std::nullopt);
    EXPECT_EQ(best_score("vol", Keywords{}), std::nullopt);
    // The best of the keywords that match, not the first.
    EXPECT_EQ(best_score("vol", volume), 1000u);
    EXPECT_EQ(best_score("yl", volume), best_score("yl", std::vector<std::string>{"音量"}));
    ASSERT_TRUE(best_score("yl", volume).has_value());
    EXPECT_EQ(best_score("volumes", volume), std::nullopt);
    // A query far longer than every keyword matches none.
    EXPECT_EQ(best_score(std::string(100, 'v'), volume), std::nullopt);
    // Keywords given as views and as strings are the same list.
    const std::vector<std::string_view> views = {"Eject All", "eject"};
    EXPECT_EQ(best_score("ea", Keywords(std::span<const std::string_view>(views))),
              best_score("ea", std::vector<std::string>{"Eject All", "eject"}));
}

}  // namespace
}  // namespace tovra::matcher
