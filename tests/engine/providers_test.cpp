/*
 * Checks the keycap and percent-encoding helpers, then two providers alone, and finally both
 * behind an engine. The provider tests store the interface language, call query directly and
 * inspect the returned items, sometimes running an item's handler. The language and the
 * configuration are process-wide state, so a test sets what its expectations rest on before it
 * queries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/engine.hpp"
#include "history/history.hpp"
#include "hotkey/keycaps.hpp"
#include "providers/builtin/builtin.hpp"
#include "shared/query_text.hpp"
#include "providers/websearch/websearch.hpp"
#include "support.hpp"
#include "shared/check_request.hpp"

using namespace tovra;
using namespace tovra::testing;
namespace builtin = tovra::providers::builtin;
namespace websearch = tovra::providers::websearch;

namespace {

// An absent id gives nullopt, not 0, so comparing the result with a number fails cleanly when the
// item is missing. With duplicate ids the first item counts.
std::optional<uint32_t> score_of(const std::vector<ResultItem>& items, const std::string& id) {
    for (const auto& i : items)
        if (i.id == id) return i.score;
    return std::nullopt;
}

config::SearchEngine custom(std::string id, std::string name, std::string url, bool enabled = true) {
    return {std::move(id), std::move(name), std::move(url), enabled, false};
}

}  // namespace

TEST(Neighbours, KeycapsAndPercentEncoding) {
    EXPECT_EQ(hotkey::keycaps("⌘,"), (std::vector<std::string>{"⌘", ","}));
    EXPECT_EQ(hotkey::keycaps("⌃⌥⇧⌘Space"), (std::vector<std::string>{"⌃", "⌥", "⇧", "⌘", "Space"}));
    EXPECT_EQ(hotkey::keycaps("⌘⇧↵"), (std::vector<std::string>{"⌘", "⇧", "↵"}));
    // Modifier symbols are lifted out ahead of the key wherever they stand, and the text around
    // them is joined: "F" and "1" become one "F1" cap.
    EXPECT_EQ(hotkey::keycaps("F⌫1"), (std::vector<std::string>{"⌫", "F1"}));
    EXPECT_TRUE(hotkey::keycaps("").empty());

    using providers::scripts::args::percent_encode;
    // Encoding works on UTF-8 bytes, so é gives two escapes, %C3%A9. A space becomes %20 and a
    // literal plus %2B, while letters, digits and - . _ ~ pass unchanged.
    EXPECT_EQ(percent_encode("a b+&=é-._~Z9"), "a%20b%2B%26%3D%C3%A9-._~Z9");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(Builtin, GenericWordsAreCappedUnlessTheAppIsNamed) {
    config::store_ui_is_english(true);
    builtin::BuiltinProvider p([] { return std::optional<std::filesystem::path>("/usr/local/bin/tovra"); });
    EXPECT_EQ(score_of(p.query("settings"), "builtin:settings"), 500u);
    EXPECT_EQ(score_of(p.query("tovra settings"), "builtin:settings"), 1000u);
    EXPECT_EQ(score_of(p.query("TOVRA Settings"), "builtin:settings"), 1000u);
    // Chinese keywords match even though the interface language is English.
    EXPECT_EQ(score_of(p.query("设置"), "builtin:settings"), 500u);
    EXPECT_EQ(score_of(p.query("quit"), "builtin:quit"), 900u);
    // Checks presence only: a present score of 0 would pass too.
    EXPECT_TRUE(score_of(p.query("退出"), "builtin:quit"));
    EXPECT_TRUE(p.query("   ").empty());
    // A fuzzy match of a generic keyword stays below 500 instead of being raised.
    auto weak = score_of(p.query("stg"), "builtin:settings");
    ASSERT_TRUE(weak);
    EXPECT_EQ(*weak, 400u);

    auto items = p.query("tovra settings");
    // Stops the test here on an empty list, since items[0] would then be undefined behaviour.
    ASSERT_FALSE(items.empty());
    const ResultItem& s = items[0];
    EXPECT_EQ(s.title, "Tovra Settings");
    EXPECT_EQ(s.section, "Commands");
    EXPECT_EQ(s.action_label, "Open Settings");
    ASSERT_EQ(s.accessories.size(), 1u);
    EXPECT_EQ(s.accessories[0].keys, (std::vector<std::string>{"⌘", ","}));
    EXPECT_EQ(s.icon, Icon::symbol("settings", Tint::Blue));
    EXPECT_EQ(s.handler()->kind, Outcome::Kind::OpenSettings);
}

TEST(Builtin, CheckUpdatesSetsTheRequestFlagAndTheBundleGivesTheIcon) {
    config::store_ui_is_english(false);
    // This executable path lies inside an .app folder, which makes the icon the bundle's own; the
    // plain path in the previous test gives a symbol instead.
    builtin::BuiltinProvider p([] {
        return std::optional<std::filesystem::path>("/Applications/My Tovra.app/Contents/MacOS/tovra");
    });
    auto items = p.query("检查更新");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "检查 Tovra 更新");
    EXPECT_EQ(items[0].icon, Icon::named("AppIcon"));
    // Cleared first, so that a value left over from earlier can't satisfy the check after the
    // handler has run.
    updates::CHECK_REQUESTED = false;
    auto o = items[0].handler();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Outcome::Kind::OpenSettingsAt);
    EXPECT_EQ(o->page, settings::Page::About);
    EXPECT_TRUE(updates::CHECK_REQUESTED.load());

    EXPECT_EQ(builtin::enclosing_bundle("/x/.app/bin/tovra"), std::nullopt);  // leading dot: no bundle
    // With nested bundles the innermost one wins.
    EXPECT_EQ(builtin::enclosing_bundle("/x/A.app/B.app/c"), std::filesystem::path("/x/A.app/B.app"));
}

TEST(WebSearch, DefaultEnginesInOrderWithPositionsAndEncodedUrls) {
    // Back to the default configuration, so that settings left by another test can't change the
    // three engines expected below.
    use_config();
    config::store_ui_is_english(true);
    websearch::WebSearchProvider p;
    // Outer spaces are trimmed before the title and the link are built; the inner space stays and
    // is encoded.
    auto items = p.query("  a b+c ");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "websearch:google");
    EXPECT_EQ(items[1].id, "websearch:baidu");
    EXPECT_EQ(items[2].id, "websearch:github");
    EXPECT_EQ(items[0].score, 100u);
    // Scores fall by one per position from 100, so the third engine has 98 and ranking keeps the
    // engines' order.
    EXPECT_EQ(items[2].score, 98u);
    EXPECT_EQ(items[0].title, "Search Google for “a b+c”");
    EXPECT_NE(items[0].subtitle.find("a%20b%2Bc"), std::string::npos) << items[0].subtitle;
    EXPECT_EQ(items[0].section, "Web Search");
    EXPECT_EQ(items[0].action_label, "Open in Browser");
    ASSERT_EQ(items[0].actions.size(), 1u);
    EXPECT_EQ(items[0].actions[0].label, "Copy Link");
    EXPECT_EQ(items[0].actions[0].key, "⌘⇧C");
    EXPECT_EQ(items[2].icon, Icon::symbol("git-branch", Tint::Graphite));

    config::store_ui_is_english(false);
    // The same provider answers in the new language, so the language is read per query and not
    // fixed at construction.
    auto zh = p.query("x");
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(zh[1].title.rfind("在 百度", 0), 0u);
    EXPECT_EQ(zh[1].section, "网页搜索");
}

TEST(WebSearch, SkipsOffAndBlankEnginesAndNeverCallsTheSourceForBlankQueries) {
    config::store_ui_is_english(true);
    int calls = 0;
    // One engine per case: switched off, blank name (the id stands in), blank URL (skipped), and a
    // URL with no placeholder, which is trimmed and used as it is.
    std::vector<config::SearchEngine> engines = {
        custom("off", "Off", "https://off/{query}", false),
        custom("custom-1", "  ", "https://x/?a={query}&b={query}"),
        custom("custom-2", "Blank", "   "),
        custom("custom-3", "Fixed", " https://fixed/ "),
    };
    // The lambda holds references to calls and engines, so both are declared before the provider
    // and outlive it.
    websearch::WebSearchProvider p([&] {
        ++calls;
        return engines;
    });
    EXPECT_TRUE(p.query(" \t ").empty());
    EXPECT_EQ(calls, 0);
    auto items = p.query("q");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Search custom-1 for “q”");
    EXPECT_EQ(items[0].subtitle, "https://x/?a=q&b=q");
    EXPECT_EQ(items[0].icon, Icon::symbol("globe", Tint::Gray));
    EXPECT_EQ(items[0].score, 100u);
    EXPECT_EQ(items[1].subtitle, "https://fixed/");
    // Positions count only the engines that are kept: this one is fourth in the list but second in
    // the results, hence 99.
    EXPECT_EQ(items[1].score, 99u);

    std::vector<config::SearchEngine> many;
    // More than 100 engines, to reach the lower end of the scores: index 99 gives 100 - 99 = 1,
    // index 100 gives 0, and later ones stay at 0 instead of wrapping round as unsigned values.
    for (int i = 0; i < 103; ++i) many.push_back(custom("c" + std::to_string(i), "", "https://e/{query}"));
    auto lots = websearch::engine_items(many, "q");
    EXPECT_EQ(lots[99].score, 1u);
    EXPECT_EQ(lots[100].score, 0u);
    EXPECT_EQ(lots[102].score, 0u);
}

TEST(EngineEndToEnd, AnswersThroughTheBuiltinAndWebSearchProviders) {
    use_config();
    config::store_ui_is_english(true);
    TempDir dir("e2e");
    history::Store store([&]() -> Result<std::filesystem::path> { return dir.path(); });
    // The engine gets a plain pointer to the store, and the store's lambda refers to dir. Declared
    // in this order, they are destroyed in reverse, so neither reference dangles.
    engine::Engine e({std::make_shared<builtin::BuiltinProvider>(
                          [] { return std::optional<std::filesystem::path>("/usr/bin/tovra"); }),
                      std::make_shared<websearch::WebSearchProvider>()},
                     &store);
    auto out = e.search("settings");
    // One builtin item at 500, then the three default web engines at 100, 99 and 98.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].id, "builtin:settings");
    EXPECT_EQ(out[0].score, 500u);
    EXPECT_EQ(out[1].id, "websearch:google");
    EXPECT_EQ(out[3].id, "websearch:github");

    // Run the Google item in dry run through the engine's lookup.
    ::setenv("TOVRA_DRY_RUN", "1", 1);
    auto found = e.find_result("websearch:google", "settings", std::nullopt);
    ASSERT_TRUE(found);
    // The handler has to run while the variable is set; the outcome then carries the link as text.
    auto o = found->handler();
    ::unsetenv("TOVRA_DRY_RUN");
    // Asserted after the variable is removed, so an empty outcome doesn't leave dry run on for
    // later tests.
    ASSERT_TRUE(o);
    EXPECT_EQ(o->text, "[dry-run] open " + found->subtitle);

    config::Config cfg;
    disable(cfg, "websearch");
    use_config(cfg);
    // The existing engine follows the new configuration without being rebuilt: the web results are
    // gone and only the builtin item remains.
    EXPECT_EQ(e.search("tovra settings").size(), 1u);
}
