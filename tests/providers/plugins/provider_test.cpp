// The plugins provider over a plugin set of its own: the main search, scopes,
// list rows and their cache, and the enabled check when a shown item runs.

#include "providers/plugins/provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/store.hpp"
#include "matcher/matcher.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/scripts/runner.hpp"
#include "shared/plugin_validate.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

namespace tovra::providers::plugins {
namespace {

namespace fs = std::filesystem;

// Tests the plugins provider end to end over what load_all() returns plus one demo plugin written
// to a temporary folder. SetUp writes the demo's script and manifest, swaps in a plugin set that
// includes it and stores a configuration that enables it; the tests then query the provider and
// run the handlers of the rows it returns. Dry run is on, so handlers answer with a text naming
// the action. The plugin set, the configuration and the script runner outlive a single test, so
// SetUp sets them anew and TearDown puts the default configuration back.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Plugin code runs its scripts through this hook. The lambda turns the runner's result
        // into exec's output type and passes a failure on as an error, so the tests run a real
        // script.
        exec::set_script_runner([](const fs::path& path, const std::vector<std::string>& args, const fs::path& cwd,
                                   std::chrono::nanoseconds timeout,
                                   const std::vector<std::pair<std::string, std::string>>& vars,
                                   const std::optional<std::string>& input) -> Result<exec::ScriptOutput> {
            auto out = scripts::runner::run(path, args, cwd, timeout, vars, input);
            if (!out) return fail(std::move(out.error()));
            return exec::ScriptOutput{std::move(out->stdout_text), std::move(out->stderr_text), out->status};
        });
        env.set("TOVRA_DRY_RUN", "1");
        const fs::path folder = dir / "demo";
        fs::create_directories(folder);
        // Each run appends one line to `runs`, which is how runs() tells a cached answer from a
        // fresh one. The output uses the first argument twice: for "ab" the first item is titled
        // "got ab" and its arg ends in /ab. The second item is a hint with valid false.
        std::ofstream(folder / "count.sh") << "#!/bin/sh\necho x >> \"$TOVRA_PLUGIN_DIR/runs\"\n"
                                              "printf '{\"items\":[{\"title\":\"got %s\",\"arg\":\"https://a/%s\"},"
                                              "{\"title\":\"hint\",\"valid\":false}]}' \"$1\" \"$1\"\n";
        ::chmod((folder / "count.sh").c_str(), 0755);
        // The four commands take input in different ways: find runs the script and needs two
        // characters, hello takes none, raw puts the text inside an address, and whole uses the
        // text as the entire address. The text stays in a member so that a test can write an
        // edited copy.
        manifest_text = R"({"schemaVersion":1,"id":"com.example.demo","name":"Demo","version":"1.0.0","author":"A",
          "commands":[
            {"id":"find","title":"Demo Find","keywords":["df"],
             "list":{"script":{"path":"count.sh","args":["{{query}}"]},"minQueryLength":2,"cacheSeconds":60}},
            {"id":"hello","title":"Say Hello","action":{"type":"copy","text":"hello"}},
            {"id":"raw","title":"Raw","argument":{"required":true},"action":{"type":"open","url":"https://x.test/?q={{query}}"}},
            {"id":"whole","title":"Whole","argument":{},"action":{"type":"open","url":"{{query}}"}}]})";
        std::ofstream(folder / "plugin.json") << manifest_text;
        // The loader holds its own copy of the path because `folder` is a local of SetUp.
        reload_with([folder] {
            std::vector<LoadedPlugin> all = load_all();
            all.push_back(load_plugin(folder));
            return all;
        });
        // Must come after the reload, since set_consent looks the demo up in the loaded set.
        set_consent(true);
    }
    void TearDown() override { config::ConfigStore::global().reset_for_tests(config::Config::default_config()); }

    // Starts from the default configuration on each call, so turning consent off means leaving the
    // demo out, not undoing an entry.
    void set_consent(bool on) {
        auto cfg = config::Config::default_config();
        cfg.general.language = config::UiLanguage::En;
        if (on) {
            auto entry = find_plugin("com.example.demo");
            // A failed ASSERT returns from this helper alone; the calling test goes on with the
            // configuration stored before.
            ASSERT_TRUE(entry && entry->loaded());
            set_enabled(cfg, *entry, true);
        }
        config::ConfigStore::global().reset_for_tests(cfg);
    }
    // Before the first run there is no file: the stream fails to open, the loop reads nothing and
    // the count is 0.
    int runs() {
        std::ifstream in(dir / "demo" / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // The pointer goes into `items`, so a caller that reads the row must keep the vector in a
    // variable. A temporary vector will do just for a null test.
    const ResultItem* find(const std::vector<ResultItem>& items, std::string_view id) {
        for (const auto& i : items)
            if (i.id == id) return &i;
        return nullptr;
    }

    tovra::test::EnvGuard env;
    tovra::test::TempDir dir{"tovra-plugins-provider"};
    std::string manifest_text;
    PluginsProvider provider;
};

// A command found by its title or keywords scores as its best text matched
// alone, and only from 550 up.
TEST_F(ProviderTest, ACommandScoresItsBestTextsMatch) {
    config::with_ui_language(1, [&] {
        // hello has no keywords, so its title is the one text to score.
        const std::vector<std::string_view> texts = {"Say Hello"};
        for (std::string_view q : {"say hello", "sayhello", "say", "shello", "hel", "sh", "SAY HELLO ", "zz"}) {
            SCOPED_TRACE(std::string(q));
            // 0 stands for "no row expected": a match under 550 is left out of the maximum, and
            // "zz" matches nothing.
            uint32_t want = 0;
            for (std::string_view t : texts)
                if (auto m = matcher::match_keys(q, matcher::SearchKeys::make(t)); m && m->score >= 550)
                    want = std::max(want, m->score);
            const auto rows = provider.query(q);
            const ResultItem* row = find(rows, "plugins:com.example.demo/hello");
            if (want == 0) {
                EXPECT_FALSE(row);
                continue;
            }
            ASSERT_TRUE(row);
            EXPECT_EQ(row->score, want);
        }
    });
}

TEST_F(ProviderTest, MainSearch) {
    config::with_ui_language(1, [&] {
        // flomo and quicklinks come from load_all(). set_consent adds an entry for the demo alone,
        // so these two are found with the default configuration.
        auto flomo = provider.query("flomo");
        const ResultItem* memo = find(flomo, "plugins:dev.tovra.flomo/memo");
        ASSERT_TRUE(memo);
        EXPECT_EQ(memo->subtitle, "Write a memo, #tags included");
        EXPECT_EQ(memo->action_label, "Open");
        EXPECT_TRUE(memo->handler.keep_open);
        ASSERT_EQ(memo->accessories.size(), 2u);
        EXPECT_EQ(memo->accessories[1].keys, std::vector<std::string>{"Tab"});
        auto run = memo->handler();
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->kind, Outcome::Kind::EnterScope);  // nothing is sent from the main search
        EXPECT_EQ(run->scope, "plugins:dev.tovra.flomo/memo");

        // The first word picks the command and the rest is its input; such a row is expected to
        // score the full 1000.
        auto gh = provider.query("gh react");
        ASSERT_TRUE(find(gh, "plugins:dev.tovra.quicklinks/gh"));
        EXPECT_EQ(find(gh, "plugins:dev.tovra.quicklinks/gh")->score, 1000u);
        EXPECT_TRUE(find(provider.query("manage"), "plugins:manage"));
        auto df = provider.query("df");
        ASSERT_TRUE(find(df, "plugins:com.example.demo/find"));
        EXPECT_EQ(find(df, "plugins:com.example.demo/find")->subtitle, "Press Tab, then type: Type to search");
        // A command without input is listed ready to run.
        auto hello = provider.query("say hello");
        ASSERT_TRUE(find(hello, "plugins:com.example.demo/hello"));
        EXPECT_EQ(find(hello, "plugins:com.example.demo/hello")->action_label, "Copy");
        EXPECT_FALSE(find(provider.query("shlo"), "plugins:com.example.demo/hello"));  // a subsequence only
    });
}

TEST_F(ProviderTest, ScopesAndInputs) {
    config::with_ui_language(1, [&] {
        auto scope = provider.scope_for("plugins:dev.tovra.quicklinks/npm");
        ASSERT_TRUE(scope);
        EXPECT_EQ(scope->placeholder, "Package");
        // Inside a scope the whole text is the input, and the single row already shows the address
        // it would open.
        auto npm = provider.query_for("plugins:dev.tovra.quicklinks/npm", "react");
        ASSERT_EQ(npm.size(), 1u);
        EXPECT_NE(npm[0].subtitle.find("react"), std::string::npos) << npm[0].subtitle;  // the rendered URL
        EXPECT_EQ(provider.query_for("plugins:dev.tovra.quicklinks/npm", "")[0].subtitle, "Package");
        // Blanks count as no input. The handler still succeeds, but with a text that asks for the
        // input instead of an open action.
        auto blank = provider.query_for("plugins:dev.tovra.quicklinks/npm", "   ")[0].handler();
        EXPECT_EQ(blank->text, "“npm” needs input: type Package in the search bar");
        // A scope id needs the command as well as the plugin.
        EXPECT_FALSE(provider.scope_for("plugins:dev.tovra.quicklinks"));
        EXPECT_FALSE(provider.scope_for("plugins:com.example.demo/hello"));  // takes no input
        auto memo = provider.query_for("plugins:dev.tovra.flomo/memo", "note");
        ASSERT_EQ(memo.size(), 1u);
        ASSERT_TRUE(memo[0].form);
        // Text typed in the scope fills the first field of the form in advance.
        EXPECT_EQ(memo[0].form->at(0).default_value, "note");
        EXPECT_EQ(memo[0].action_label, "Submit");
        // A required secret that is unset: the set-up page, nothing sent.
        auto setup = memo[0].handler();
        ASSERT_TRUE(setup.has_value());
        ASSERT_EQ(setup->kind, Outcome::Kind::Detail);
        EXPECT_EQ(setup->detail->heading, "Set up flomo first");
    });
}

TEST_F(ProviderTest, ListRowsCacheAndRunOnlyWhileEnabled) {
    config::with_ui_language(1, [&] {
        const std::string scope = "plugins:com.example.demo/find";
        auto short_text = provider.query_for(scope, "a");
        ASSERT_EQ(short_text.size(), 1u);  // below minQueryLength: the command item
        EXPECT_EQ(short_text[0].id, scope);
        EXPECT_EQ(runs(), 0);

        // Two characters just reach minQueryLength. The rows are numbered in the script's order,
        // and the scores fall from 1000 to 999 so that sorting by score keeps it.
        auto rows = provider.query_for(scope, "ab");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].id, scope + "#0");
        EXPECT_EQ(rows[0].title, "got ab");
        EXPECT_EQ(rows[0].score, 1000u);
        EXPECT_EQ(rows[1].score, 999u);
        EXPECT_TRUE(rows[1].handler.keep_open);  // valid false: a hint row
        EXPECT_EQ(provider.query_for(scope, "ab").size(), 2u);
        EXPECT_EQ(runs(), 1);  // the same text again comes from the cache
        // Another text is another cache entry, so the script runs a second time.
        provider.query_for(scope, "abc");
        EXPECT_EQ(runs(), 2);

        // Return on the row opens its arg (no list action); dry run describes it.
        auto open = rows[0].handler();
        ASSERT_TRUE(open.has_value()) << open.error().to_string();
        EXPECT_EQ(open->text, "[dry-run] open https://a/ab");

        // The rows were shown; then the plugin is turned off: they no longer run.
        set_consent(false);
        auto refused = rows[0].handler();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "Plugin com.example.demo isn't enabled");
        // "ab" was cached moments ago for 60 seconds, yet no rows come back: the enabled check
        // covers cached results too.
        EXPECT_TRUE(provider.query_for(scope, "ab").empty());
        EXPECT_FALSE(find(provider.query("df"), scope));
    });
}

TEST_F(ProviderTest, StaleConsentRefusesAShownCommand) {
    config::with_ui_language(1, [&] {
        auto hello = provider.query("say hello");
        const ResultItem* item = find(hello, "plugins:com.example.demo/hello");
        ASSERT_TRUE(item);
        // The clone stands for an item already on screen, separate from the rows of the query.
        ResultItem shown = item->clone();
        EXPECT_EQ((*shown.handler()).text, "[dry-run] copy hello");
        // The manifest now also runs a script: its consent no longer matches.
        std::string changed = manifest_text;
        // The replaced text is exactly 30 characters long. If the manifest in SetUp no longer
        // holds it word for word, find returns npos and replace throws.
        changed.replace(changed.find(R"({"type":"copy","text":"hello"})"), 30,
                        R"({"type":"script","path":"count.sh"})");
        std::ofstream(dir / "demo" / "plugin.json") << changed;
        // The configuration is left alone: it still holds the demo's entry with the consent given
        // for the old manifest. The refusal below therefore has to come from the new manifest
        // needing more than that consent covers.
        reload_with([this] {
            std::vector<LoadedPlugin> all = load_all();
            all.push_back(load_plugin(dir / "demo"));
            return all;
        });
        auto refused = shown.handler();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "Plugin com.example.demo isn't enabled");
        // An unknown id gets a message of its own, distinct from that of a known plugin that is
        // off.
        auto errors = enabled_plugin("nope.plugin");
        EXPECT_EQ(errors.error().to_string(), "No plugin nope.plugin");
    });
}

TEST_F(ProviderTest, LinksRunOnlyEncodedOpenCommandsAtOnce) {
    config::with_ui_language(1, [&] {
        using K = PluginLink::Kind;
        // gh encodes the text it puts into its address, so the link may run at once; the blank
        // arrives as %20.
        auto gh = plan_plugin_link("dev.tovra.quicklinks", "gh", "react hooks");
        ASSERT_EQ(gh.kind, K::RunNow);
        auto opened = gh.item->handler();
        ASSERT_TRUE(opened.has_value());
        EXPECT_NE(opened->text.find("react%20hooks"), std::string::npos) << opened->text;
        // Blanks alone are no input, so the scope opens instead.
        EXPECT_EQ(plan_plugin_link("dev.tovra.quicklinks", "gh", "  ").kind, K::OpenScope);
        EXPECT_EQ(plan_plugin_link("dev.tovra.flomo", "memo", "x").kind, K::OpenScope);  // a form never submits
        // The link's text would reach the address unencoded, or be the whole target: wait for Return.
        auto raw = plan_plugin_link("com.example.demo", "raw", "a&b=c");
        EXPECT_EQ(raw.kind, K::OpenScope);
        EXPECT_EQ(raw.scope, "plugins:com.example.demo/raw");
        EXPECT_EQ(plan_plugin_link("com.example.demo", "whole", "file:///etc/passwd").kind, K::OpenScope);
        auto hello = plan_plugin_link("com.example.demo", "hello", "");
        // A command without input isn't run from the link either: the plan carries its title as
        // the text to search for.
        EXPECT_EQ(hello.kind, K::Keyword);
        EXPECT_EQ(hello.keyword, "Say Hello");
        auto missing = plan_plugin_link("com.example.demo", "nope", "");
        EXPECT_EQ(missing.kind, K::Failed);
        EXPECT_EQ(missing.error, "Plugin com.example.demo has no command nope");
        set_consent(false);
        // The same link gave a keyword above and now fails, so being enabled is a condition for
        // planning even a link that runs nothing.
        EXPECT_EQ(plan_plugin_link("com.example.demo", "hello", "").error, "Plugin com.example.demo isn't enabled");
    });
}

}  // namespace
}  // namespace tovra::providers::plugins
