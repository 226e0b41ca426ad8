// Huge and unbalanced queries against every provider. The limits are loose on
// purpose (each call takes milliseconds; the faults this guards against took
// seconds to minutes): bench/providers has the timings.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/providers.hpp"
#include "matcher/matcher.hpp"
#include "providers/snippets/template.hpp"
#include "tovra_test/support.hpp"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

std::string repeat(std::string_view piece, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

TEST(PathologicalInput, EveryProviderAnswersAHugeQueryPromptly) {
    // Providers are asked without their start (no index, no network): what
    // is measured is the query path itself.
    auto providers = app::build_providers();
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"100 KB of words", repeat("ab cd ", 100 * 1024)},
        {"100 KB one word", std::string(100 * 1024, 'x')},
        {"100 KB of CJK", repeat("你好", 100 * 1024)},
        {"20,000 braces", std::string(20000, '{')},
        {"20,000 parentheses", "1+" + std::string(20000, '(')},
        {"scope keyword and 100 KB", "emoji " + std::string(100 * 1024, 'y')},
    };
    for (const auto& p : providers) {
        for (const auto& [name, text] : inputs) {
            auto t = Clock::now();
            (void)p->query(text);
            EXPECT_LT(seconds_since(t), 3.0) << p->id() << " query, " << name;
            t = Clock::now();
            (void)p->query_scope(text, "");
            EXPECT_LT(seconds_since(t), 3.0) << p->id() << " query_scope, " << name;
        }
    }
}

TEST(PathologicalInput, TheMatcherReadsNoMoreOfAQueryThanACandidateCouldMatch) {
    // 10 MB against 20,000 short candidates: reading the whole query (or
    // lower-casing it) per candidate would take minutes.
    const std::string huge(10 * 1024 * 1024, 'a');
    auto t = Clock::now();
    size_t matched = 0;
    for (int i = 0; i < 20000; ++i) matched += matcher::score(huge, "banana").first ? 1 : 0;
    EXPECT_EQ(matched, 0u);
    EXPECT_LT(seconds_since(t), 10.0);
    // The bound keeps every match there is: full pinyin six letters per character, spaces ignored.
    EXPECT_TRUE(matcher::score("zhuangzhuang", "壮壮").first);
    EXPECT_TRUE(matcher::score("a" + std::string(5000, ' ') + "b", "ab").first);
    EXPECT_TRUE(matcher::score("  banana  ", "banana").first);
    EXPECT_FALSE(matcher::score(std::string(41, 'a'), "aaaaaa").first);
}

TEST(PathologicalInput, SnippetTemplatesOfUnmatchedBraces) {
    namespace tmpl = providers::snippets::tmpl;
    const std::string braces(20000, '{');
    auto t = Clock::now();
    EXPECT_EQ(tmpl::render_preview(braces, {}), braces);  // no placeholder: the text as it is
    std::string mixed = repeat("{date", 20000);
    (void)tmpl::render_preview(mixed, {});
    (void)tmpl::parse(repeat("{snippet:", 20000));
    EXPECT_LT(seconds_since(t), 5.0);
}
