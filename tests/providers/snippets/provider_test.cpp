/*
 * Drives SnippetsProvider and its form functions against the simulated platform and a temporary
 * data folder. Tests store a list, ask for rows through query_scope or query, then call a row's
 * handler or one of its actions with form values. The effect is read from the returned Outcome,
 * the simulated pasteboard or the saved file. Rig sets the environment and the thread's interface
 * language first, since the labels and messages compared here are English.
 */
#include "providers/snippets/provider.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/input.hpp"
#include "platform/sim/sim.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace sn = tovra::providers::snippets;
namespace store = tovra::providers::snippets::store;
using tovra::FormValues;
using tovra::Outcome;
using tovra::ResultItem;

namespace {

struct Rig {
    tovra::test::TempDir data;
    tovra::test::EnvGuard env;
    // Members are built before the constructor body runs, so the provider exists before the
    // environment is set. It has to look up the data folder when asked, not when constructed.
    sn::SnippetsProvider provider;
    Rig() {
        env.set("TOVRA_DATA_DIR", data.path().c_str());
        env.set("TOVRA_PLATFORM", "sim");
        // Pastes should reach the simulated pasteboard by default; the one test that wants a dry
        // run switches it on itself.
        env.set("TOVRA_DRY_RUN", nullptr);
        env.set("TOVRA_CLIPBOARD_FIXTURE", nullptr);
        env.set("TOVRA_NOW", "2024-03-05T09:07");
        tovra::config::set_thread_ui_language(1);
    }
    // The language belongs to the thread, not to the rig, so without this reset the next test on
    // the same thread would start in English.
    ~Rig() { tovra::config::set_thread_ui_language(0); }
    // A failed ASSERT here ends only save(); the calling test carries on.
    void save(const std::vector<sn::Snippet>& list) { ASSERT_TRUE(store::save_file(data / "snippets.json", list)); }
    std::vector<sn::Snippet> saved() { return store::load_file(data / "snippets.json").value(); }
    std::vector<ResultItem> scoped(std::string_view q) { return provider.query_scope(q, ""); }
};

std::vector<std::string> ids(const std::vector<ResultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// Returns a reference into the item, so the item must outlive its use. A missing label throws,
// which gtest reports as a failure of the test. Labels depend on the interface language.
const tovra::ItemAction& action(const ResultItem& item, std::string_view label) {
    for (const auto& a : item.actions)
        if (a.label == label) return a;
    throw std::runtime_error("no action");
}

}  // namespace

TEST(SnippetsProvider, EmptyScopeOffersCreateAndImport) {
    Rig rig;
    auto scope = rig.provider.scope().value();
    EXPECT_EQ(scope.id, "snippets");
    EXPECT_EQ(scope.keywords, (std::vector<std::string>{"sn ", "片段 "}));
    EXPECT_EQ(scope.placeholder, "Search 0 snippets");
    EXPECT_EQ(scope.tint, tovra::Tint::Purple);

    // Nothing is stored, so just the two offers remain, and the query without its outer spaces
    // becomes the suggested name. With no snippets above them the offers score 20000 and 19999;
    // the ranking test sees them drop to 2 and 1 below real matches.
    auto items = rig.scoped("  Email sig ");
    ASSERT_EQ(ids(items), (std::vector<std::string>{"snippets:new", "snippets:import"}));
    EXPECT_EQ(items[0].score, 20000u);
    EXPECT_EQ(items[1].score, 19999u);
    ASSERT_TRUE(items[0].form);
    EXPECT_EQ((*items[0].form)[0].default_value, "Email sig");
    EXPECT_EQ((*items[0].form)[2].kind.multiline, true);
    EXPECT_EQ((*items[1].form)[0].kind.placeholder, "~/Downloads/snippets.json");
}

TEST(SnippetsProvider, ScopedRankingAndRows) {
    Rig rig;
    std::string long_line(100, 'x');
    rig.save({
        {"0000000000000001", "beta", "sig", "Best regards", {}},
        {"0000000000000002", "Zeta", "", "\n  \r\n" + long_line + "\nmore", {"signature"}},
        {"0000000000000003", "alpha", "", "zzz has the word sig inside", {}},
        {"0000000000000004", "signature", "", "s", {}},
        {"0000000000000005", "Apple", "", "no", {"fruit"}},
        {"0000000000000006", "apple", "", "no", {}},
    });
    EXPECT_EQ(rig.provider.scope()->placeholder, "Search 6 snippets");

    // The two apple snippets contain "sig" nowhere and drop out. Row scores follow the position,
    // not the match score: 10000 for the first row and 9997 for the fourth, so the order must be
    // settled before they are given.
    auto items = rig.scoped("SIG");
    // keyword 2000; name prefix 900; tag prefix 900 - 100; content 300.
    ASSERT_EQ(ids(items), (std::vector<std::string>{"snippets:0000000000000001", "snippets:0000000000000004",
                                                     "snippets:0000000000000002", "snippets:0000000000000003",
                                                     "snippets:new", "snippets:import"}));
    EXPECT_EQ(items[0].score, 10000u);
    EXPECT_EQ(items[3].score, 9997u);
    EXPECT_EQ(items[4].score, 2u);
    EXPECT_EQ(items[5].score, 1u);
    auto matches = sn::match_snippets(rig.saved(), "SIG");
    ASSERT_EQ(matches.size(), 4u);
    // match_snippets keeps the order of the stored list and returns pairs of index and score. Here
    // that is 2000, 800, 300 and 900 for the indexes 0 to 3; sorting happens later.
    EXPECT_EQ(matches[0], (std::pair<size_t, uint32_t>{0, 2000}));
    EXPECT_EQ(matches[1].second + 100, matches[3].second);  // the tag scores 100 below the name
    EXPECT_EQ(matches[2], (std::pair<size_t, uint32_t>{2, 300}));

    // This reference points into items and must not be used once items is assigned again further
    // down.
    const auto& row = items[2];
    // The subtitle is the first line that isn't blank, so "\n  \r\n" is passed over. Its 100
    // characters are cut to 80 and followed by an ellipsis.
    EXPECT_EQ(row.subtitle, std::string(80, 'x') + "…");
    EXPECT_EQ(row.action_label, "Paste");
    std::vector<std::string> labels;
    for (const auto& a : row.actions) labels.push_back(a.label + " " + a.key.value_or(""));
    EXPECT_EQ(labels, (std::vector<std::string>{"Copy ⌘C", "Edit ⌘E", "Duplicate ⌘D", "Delete ⌘⌫"}));
    EXPECT_TRUE(action(row, "Duplicate").handler.keep_open);
    EXPECT_FALSE(action(row, "Copy").handler.keep_open);
    EXPECT_EQ(row.icon, tovra::Icon::symbol("text-quote", tovra::Tint::Purple));
    ASSERT_TRUE(row.detail);
    ASSERT_EQ(row.detail->rows.size(), 1u);
    EXPECT_EQ(row.detail->rows[0].first, "Tags");
    EXPECT_TRUE(items[0].accessories.size() == 1 && items[0].accessories[0].text == "sig");

    // Equal scores in byte order of the names.
    items = rig.scoped("");
    // Upper case letters come before lower case ones in byte order, so "Zeta" stands before
    // "alpha".
    EXPECT_EQ(items[0].title, "Apple");
    EXPECT_EQ(items[1].title, "Zeta");
    EXPECT_EQ(items[2].title, "alpha");
}

TEST(SnippetsProvider, ArgumentFormsAndRendering) {
    Rig rig;
    rig.save({{"0000000000000001", "Meet", "",
               "Hi {argument name=\"who\"}, {argument name=\"when\" default=\"now\"} {argument name=\"who\"}{cursor}!",
               {}}});
    auto items = rig.scoped("meet");
    ASSERT_TRUE(items[0].form);
    const auto& form = *items[0].form;
    // The content has three argument placeholders but "who" occurs twice, so it gets one field,
    // placed where it first appears. A default makes a field optional.
    ASSERT_EQ(form.size(), 2u);
    EXPECT_EQ(form[0].id, "who");
    EXPECT_TRUE(form[0].required);
    EXPECT_EQ(form[0].default_value, "");
    EXPECT_EQ(form[1].id, "when");
    EXPECT_FALSE(form[1].required);
    EXPECT_EQ(form[1].default_value, "now");
    // The preview is rendered before anything is typed: "who" is empty, "when" shows its default
    // and the cursor mark vanishes.
    EXPECT_EQ(items[0].detail->blocks[0].text, "Hi , now !");

    // The paste through the simulated keyboard: without Accessibility it stays copied.
    auto r = items[0].handler(FormValues{{"who", "Ann"}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->kind, Outcome::Kind::Text);
    EXPECT_EQ(tovra::platform::sim::pasteboard().content().text, "Hi Ann, now Ann!");

    auto c = action(items[0], "Copy").handler(FormValues{{"who", "Bo"}, {"when", "later"}});
    ASSERT_TRUE(c);
    EXPECT_EQ(tovra::platform::sim::pasteboard().content().text, "Hi Bo, later Bo!");

    rig.env.set("TOVRA_DRY_RUN", "1");
    r = items[0].handler(FormValues{{"who", "Cy"}});
    ASSERT_TRUE(r);
    // Only "!" follows the cursor mark, hence one step to the left.
    EXPECT_EQ(r->text, "[dry-run] paste Hi Cy, now Cy! [cursor ←1]");
}

TEST(SnippetsProvider, RootQueries) {
    Rig rig;
    EXPECT_TRUE(rig.provider.query("   ").empty());
    auto snippet = rig.provider.query("snippet");
    ASSERT_FALSE(snippet.empty());
    EXPECT_EQ(snippet[0].id, "snippets:open");
    EXPECT_EQ(snippet[0].score, 1000u);
    auto add = rig.provider.query("add snippet");
    ASSERT_EQ(ids(add), std::vector<std::string>{"snippets:new"});
    // The words that found the command must not become the new snippet's name, unlike a query
    // typed inside the scope.
    EXPECT_EQ((*add[0].form)[0].default_value, "");
    EXPECT_EQ(add[0].score, 1000u);
    EXPECT_EQ(ids(rig.provider.query("alfred snippets")), std::vector<std::string>{"snippets:import"});
    auto entry = rig.provider.query("片段");
    ASSERT_FALSE(entry.empty());
    auto o = entry[0].handler();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Outcome::Kind::EnterScope);
    EXPECT_EQ(o->scope, "snippets");
}

TEST(SnippetsProvider, CreateDuplicateEditDelete) {
    Rig rig;
    // Name and keyword lose their outer spaces, while the content keeps its leading space and line
    // feed, since these are part of what gets pasted.
    auto ok = sn::submit_create_form({{"name", "  Signature "}, {"keyword", " sig "}, {"content", " Best\n"}, {"tags", "a, b"}});
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->text, "Saved the snippet “Signature”");
    auto list = rig.saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Signature");
    EXPECT_EQ(list[0].keyword, "sig");
    EXPECT_EQ(list[0].content, " Best\n");
    EXPECT_EQ(list[0].tags, (std::vector<std::string>{"a", "b"}));

    std::string before = tovra::util::read_file(rig.data / "snippets.json").value();
    auto taken = sn::submit_create_form({{"name", "Other"}, {"keyword", "SIG"}, {"content", "x"}});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), "The keyword “SIG” is already used by “Signature”");
    EXPECT_EQ(tovra::util::read_file(rig.data / "snippets.json").value(), before);

    // Copied out of the temporary list, so its handlers stay usable after that list is gone and
    // after the file changes below.
    auto row = rig.scoped("sig")[0];
    auto dup = action(row, "Duplicate").handler();
    ASSERT_TRUE(dup);
    list = rig.saved();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Signature Copy");
    // Two snippets can't share a keyword, so the copy starts without one. It is added after the
    // original under its own id.
    EXPECT_EQ(list[1].keyword, "");
    EXPECT_NE(list[1].id, list[0].id);

    auto edit = action(row, "Edit").handler();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->kind, Outcome::Kind::OpenSettingsAt);
    EXPECT_EQ(edit->page, tovra::settings::Page::Snippets);
    // Edit opens the settings page and leaves the snippet's id to be collected separately. Taking
    // it also clears it, so the second call finds nothing.
    EXPECT_EQ(sn::take_pending_edit(), list[0].id);
    EXPECT_EQ(sn::take_pending_edit(), std::nullopt);

    // Delete asks first; Esc leaves the snippet; Return removes it.
    auto page = action(row, "Delete").handler();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->kind, Outcome::Kind::Detail);
    EXPECT_EQ(page->detail->heading, "Delete the snippet “Signature”?");
    ASSERT_EQ(page->detail->actions.size(), 2u);
    EXPECT_EQ(page->detail->actions[1].handler()->kind, Outcome::Kind::Dismiss);
    // Opening the page and choosing its second action must both leave the file alone; only the
    // first action removes the snippet.
    EXPECT_EQ(rig.saved().size(), 2u);
    auto gone = page->detail->actions[0].handler();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, Outcome::Kind::Dismiss);
    ASSERT_EQ(rig.saved().size(), 1u);
    EXPECT_EQ(rig.saved()[0].name, "Signature Copy");
    // The same action a second time finds no such snippet. The message still names it, so the name
    // has to be kept with the page and not read from the file.
    auto again = page->detail->actions[0].handler();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "The snippet “Signature” no longer exists");
}

TEST(SnippetsProvider, CorruptFileIsOneErrorRow) {
    Rig rig;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the query. The list entry is a number where an object is required.
    std::ofstream(rig.data / "snippets.json") << "{\"snippets\": [1]}";
    auto items = rig.scoped("x");
    // The error row stands alone, without the create and import offers, which would both need to
    // write to this file.
    ASSERT_EQ(ids(items), std::vector<std::string>{"snippets:error"});
    EXPECT_EQ(items[0].title, "Couldn’t load snippets");
    EXPECT_TRUE(items[0].subtitle.starts_with(tovra::util::path_text(rig.data / "snippets.json") + " isn’t a valid snippets file: "))
        << items[0].subtitle;
    EXPECT_EQ(rig.provider.scope()->placeholder, "Search 0 snippets");
    // Writers stop before writing.
    EXPECT_FALSE(sn::submit_create_form({{"name", "n"}, {"content", "c"}}));
    EXPECT_EQ(tovra::util::read_file(rig.data / "snippets.json").value(), "{\"snippets\": [1]}");
}

TEST(SnippetsProvider, ImportFormExpandsTheHomeFolder) {
    Rig rig;
    tovra::test::TempDir home;
    rig.env.set("HOME", home.path().c_str());
    std::ofstream(home / "r.json") << R"([{"name":"n","text":"t"}])";
    auto r = sn::submit_import_form({{"path", "  ~/r.json "}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "Imported 1 snippets, skipped 0 duplicates");
    // "~/" is replaced by the home folder after the outer spaces are removed, but a lone "~" is
    // taken as a plain path and can't be read.
    auto lone = sn::submit_import_form({{"path", "~"}});
    ASSERT_FALSE(lone);
    EXPECT_EQ(lone.error().message(), "Couldn’t read ~");
}

TEST(SnippetsProvider, TheKeystrokeKeywordsReadNothingAndMatchTheScope) {
    Rig rig;
    // A data folder not made yet: the keywords alone must not make it or
    // look for the store in it (they are asked on every keystroke).
    const auto fresh = rig.data / "fresh";
    rig.env.set("TOVRA_DATA_DIR", fresh.c_str());
    EXPECT_EQ(rig.provider.scope_keywords(), (std::vector<std::string>{"sn ", "片段 "}));
    // Checked before scope() is called, because scope() needs the number of snippets and so turns
    // to the store.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    auto scope = rig.provider.scope().value();
    EXPECT_EQ(scope.keywords, rig.provider.scope_keywords());
    EXPECT_EQ(scope.placeholder, "Search 0 snippets");
}
