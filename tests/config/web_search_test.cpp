/*
 * Checks the list of web search engines: how built-in and custom engines merge into one ordered
 * list, how the edit form is validated and applied, and how the settings functions save the
 * result. The stored order may be empty, partial or stale, so the effective list is worked out
 * from it on reading, and a move writes that full list back. The form goes through the same checks
 * whether it adds or edits; an engine's id decides which.
 */
#include <gtest/gtest.h>

#include "config/web_search.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;
using config::WebSearchConfig;

namespace {
// Shortens the effective list to one word per engine, "+" for enabled and "-" for disabled, so
// order and state are compared together.
std::vector<std::string> ids(const WebSearchConfig& w) {
    std::vector<std::string> out;
    for (const auto& e : config::search_engines(w)) out.push_back(e.id + (e.enabled ? "+" : "-"));
    return out;
}
}  // namespace

TEST(SearchEngines, EffectiveListFollowsOrderStably) {
    WebSearchConfig w;
    EXPECT_EQ(ids(w), (std::vector<std::string>{"google+", "baidu+", "github+", "bing-", "bing-translate-"}));
    // An unknown id and a repeated one are skipped. The ids named come first, bing then google,
    // and the rest follow in their default order.
    w.order = {"bing", "nothing", "google", "bing"};
    EXPECT_EQ(ids(w), (std::vector<std::string>{"bing-", "google+", "baidu+", "github+", "bing-translate-"}));
    w.builtin["bing"] = true;
    // Custom engines come after the five built-in ones, at 5 and 6. A shared id or an empty URL
    // doesn't drop them.
    w.custom = {{"c1", "A", "", false}, {"c1", "B", "u", true}};  // listed as they are
    const auto list = config::search_engines(w);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[5].name, "A");
    EXPECT_FALSE(list[5].is_builtin);
    EXPECT_TRUE(list[1].is_builtin);
    EXPECT_TRUE(list[1].name.empty());
    EXPECT_TRUE(list[1].url.starts_with("https://") && list[1].url.ends_with("/search?q={query}"));
}

TEST(SearchEngines, FormCheck) {
    // Both inputs are bad, but the name is checked first and only one error is returned.
    EXPECT_EQ(config::check_engine_form("  ", "nope").error(), config::EngineFormError::MissingName);
    // The placeholder is case-sensitive: {QUERY} doesn't count as {query}.
    EXPECT_EQ(config::check_engine_form("x", "https://a/?q={QUERY}").error(), config::EngineFormError::MissingQuery);
    auto ok = config::check_engine_form("\u3000 DDG ", " https://d/?q={query}\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "DDG");
    EXPECT_EQ(ok->second, "https://d/?q={query}");
    config::store_ui_is_english(true);
    EXPECT_EQ(config::message(config::EngineFormError::MissingName), "Enter a name");
    // Switched back by hand, since this test doesn't use the fixture that resets the language.
    config::store_ui_is_english(false);
    EXPECT_EQ(config::message(config::EngineFormError::MissingName), "请填写名称");
}

TEST(SearchEngines, FormPicksTheFirstFreeIdAndEditsInPlace) {
    Config c;
    // "custom-1" has no engine, but its id still counts as taken because the order names it. With
    // "custom-2" in use too, the new engine gets "custom-3"; otherwise it would inherit a stale
    // place in the order.
    c.web_search.order = {"custom-1"};
    c.web_search.custom = {{"custom-2", "Two", "t", false}};
    ASSERT_TRUE(settings::pages::search_engine_from_form({" New ", "https://n/{query}", std::nullopt}, c));
    ASSERT_EQ(c.web_search.custom.size(), 2u);
    EXPECT_EQ(c.web_search.custom[1], (config::CustomSearchEngine{"custom-3", "New", "https://n/{query}", true}));
    EXPECT_EQ(c.web_search.order, std::vector<std::string>{"custom-1"});
    ASSERT_TRUE(settings::pages::search_engine_from_form({"Zwei", "z{query}", "custom-2"}, c));
    // An edit replaces the name and URL only; the id, the position and the disabled state stay.
    EXPECT_EQ(c.web_search.custom[0], (config::CustomSearchEngine{"custom-2", "Zwei", "z{query}", false}));
    const Config before = c;
    // An id that no longer exists is accepted and changes nothing, unlike a form that fails its
    // checks.
    ASSERT_TRUE(settings::pages::search_engine_from_form({"Gone", "g{query}", "custom-9"}, c));
    EXPECT_EQ(c, before);
    EXPECT_FALSE(settings::pages::search_engine_from_form({"", "g{query}", std::nullopt}, c));
    EXPECT_EQ(c, before);
}

using WebSearchChanges = StoreTest;

TEST_F(WebSearchChanges, MoveFillsOrderAndSavesEvenWhenNothingMoves) {
    FakeSettingsView view;
    // Google is already first, so the order isn't even filled in, yet the file is written.
    config::move_search_engine(view, "google", true);
    EXPECT_TRUE(fs::exists(dir / "config.json"));
    EXPECT_TRUE(config::current()->web_search.order.empty());
    // The empty order is first filled with the effective list, google, baidu, github, bing,
    // bing-translate; then bing changes places with github.
    config::move_search_engine(view, "bing", true);
    EXPECT_EQ(config::current()->web_search.order,
              (std::vector<std::string>{"google", "baidu", "bing", "github", "bing-translate"}));
    config::move_search_engine(view, "bing-translate", false);
    config::move_search_engine(view, "missing", false);
    EXPECT_EQ(file_config().web_search.order.size(), 5u);
    // Four calls, four redraws, though only one of them moved an engine.
    EXPECT_EQ(view.redraws, 4);
}

TEST_F(WebSearchChanges, SaveFormAddsEditsAndClearsTheForm) {
    FakeSettingsView view;
    view.s.engine_form = {"  ", "bad", std::nullopt, std::nullopt};
    config::save_search_engine(view);
    EXPECT_EQ(view.s.engine_form.error, config::EngineFormError::MissingName);
    EXPECT_EQ(view.s.engine_form.name_input, "  ");  // texts kept
    EXPECT_FALSE(fs::exists(dir / "config.json"));

    view.s.engine_form = {"DDG", "https://d/?q={query}", std::nullopt, std::nullopt};
    config::save_search_engine(view);
    ASSERT_EQ(file_config().web_search.custom.size(), 1u);
    EXPECT_EQ(config::current()->web_search.custom[0].id, "custom-1");
    EXPECT_TRUE(view.s.engine_form.name_input.empty());
    EXPECT_FALSE(view.s.engine_form.editing_id);

    // Editing an engine that is gone still saves and clears the form.
    view.s.engine_form = {"X", "x{query}", std::string("custom-7"), std::nullopt};
    // Removed so that its return proves the save, as the record itself doesn't change.
    fs::remove(dir / "config.json");
    config::save_search_engine(view);
    EXPECT_TRUE(fs::exists(dir / "config.json"));
    EXPECT_EQ(config::current()->web_search.custom.size(), 1u);
    EXPECT_FALSE(view.s.engine_form.editing_id);
}

TEST_F(WebSearchChanges, RemoveAndEnable) {
    FakeSettingsView view;
    view.s.engine_form = {"DDG", "https://d/?q={query}", std::nullopt, std::nullopt};
    config::save_search_engine(view);
    // Puts "custom-1" into the stored order, so that the removal below has an entry to take out
    // there too.
    config::move_search_engine(view, "custom-1", true);
    view.s.engine_form = {"DDG", "u", std::string("custom-1"), std::nullopt};
    config::remove_search_engine(view, "custom-1");
    EXPECT_FALSE(view.s.engine_form.editing_id);  // the form editing it was cleared
    EXPECT_TRUE(view.s.engine_form.url_input.empty());
    EXPECT_TRUE(config::current()->web_search.custom.empty());
    EXPECT_EQ(std::count(config::current()->web_search.order.begin(), config::current()->web_search.order.end(),
                         "custom-1"),
              0);
    config::update_search_engine_enabled(view, "google", false);
    config::update_search_engine_enabled(view, "google", true);
    // Turning google back on leaves an explicit true instead of dropping the entry, and no other
    // built-in engine gets one.
    EXPECT_EQ(file_config().web_search.builtin, (std::map<std::string, bool>{{"google", true}}));
}
