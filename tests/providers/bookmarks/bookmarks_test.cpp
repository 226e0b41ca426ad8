/*
 * Builds throwaway home folders holding browser bookmark files, reads them back, and checks the
 * resulting bookmarks, problem reports, scores and result rows. The Reader tests call load_all
 * directly and inspect its snapshot; the Provider_ tests go through BookmarksProvider, where start
 * or a refresh has to load the files before a query can show them. No browser is started: the
 * launch callback records its arguments, and the spawn callback decides when a refresh runs. Tests
 * that use the provider must point HOME at the temporary folder before calling start.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "providers/bookmarks/provider.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::providers::bookmarks;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the file
// is complete before a reader opens it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Of the seven url entries four survive loading: the script bookmark, the empty URL and the second
// copy of the GitHub URL are dropped. The J delimiter is required, because the text contains a
// closing parenthesis followed by a quote, which would end a plain raw string early.
const char* CHROME_DEFAULT = R"J({"roots": {
  "bookmark_bar": {"name": "Bookmarks bar", "type": "folder", "children": [
    {"type": "url", "name": "GitHub", "url": "https://github.com/"},
    {"type": "url", "name": "   ", "url": "https://blank.example/"},
    {"type": "url", "name": "Bookmarklet", "url": "JavaScript:alert(1)"},
    {"type": "url", "name": "Empty", "url": ""},
    {"type": "url", "name": "GitHub again", "url": "https://github.com/"},
    {"type": "folder", "name": "Work", "children": [
      {"type": "folder", "name": "Docs", "children": [
        {"type": "url", "name": "Design notes", "url": "https://docs.example/notes?x=1"}]}]}]},
  "other": {"name": "Other bookmarks", "type": "folder", "children": [
    {"type": "url", "name": "A very long title that goes on and on past forty characters", "url": "https://long.example/"}]}
}})J";

// Writes a small Firefox database. The assertions need a void function, and a failed one leaves
// only this helper, so the calling test carries on.
void make_places(const fs::path& file) {
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Rows of type 2 are folders and rows of type 1 are links, whose fk names a row in moz_places.
    // Position deliberately disagrees with id: Dev (id 11) has position 0 and Mozilla (id 10)
    // position 1, so sorting by id would give the wrong order. Rows 13 and 14, a place: query and
    // an entry under the tags folder, must not show up as bookmarks.
    const char* sql = R"(
      CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT);
      CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER,
                                  position INTEGER, title TEXT, guid TEXT);
      INSERT INTO moz_places VALUES (1, 'https://mozilla.org/'), (2, 'https://github.com/'), (3, 'place:sort=8');
      INSERT INTO moz_bookmarks VALUES
        (1, 2, NULL, 0, 0, '', 'root________'),
        (2, 2, NULL, 1, 0, 'menu', 'menu________'),
        (3, 2, NULL, 1, 1, 'toolbar', 'toolbar_____'),
        (4, 2, NULL, 1, 2, 'tags', 'tags________'),
        (5, 2, NULL, 1, 3, 'unfiled', 'unfiled_____'),
        (10, 1, 1, 3, 1, 'Mozilla', 'a1'),
        (11, 2, NULL, 3, 0, 'Dev', 'a2'),
        (12, 1, 2, 11, 0, 'GitHub', 'a3'),
        (13, 1, 3, 3, 2, 'Most visited', 'a4'),
        (14, 1, 2, 4, 0, 'tagged', 'a5');
    )";
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // Releases this connection before the code under test opens the same file.
    sqlite3_close(db);
}

// Keeps the snapshot's order, so comparing the result checks sorting as well as content.
std::vector<std::string> titles(const BookmarkSnapshot& s) {
    std::vector<std::string> out;
    for (auto& b : s.bookmarks) out.push_back(b.title);
    return out;
}

// The expected texts depend on the thread's UI language; setting 1 gives the English ones.
// TearDown sets the value again because it belongs to the thread and would otherwise carry over
// into the next test.
struct Lang : ::testing::Test {
    void SetUp() override { config::set_thread_ui_language(1); }
    void TearDown() override { config::set_thread_ui_language(2); }
};

}  // namespace

using Reader = Lang;
using Provider_ = Lang;

// Covers one good default profile, one good named profile, two unreadable ones and a folder
// without a Bookmarks file. Only the unreadable ones become problems; the folder without the file
// is passed over silently.
TEST_F(Reader, ChromiumProfilesFoldersAndFilters) {
    test::TempDir home;
    // Profile 2 is written before Default but expected after it, so the order of results can't
    // come from the order of creation.
    write(home / ".config/google-chrome/Profile 2/Bookmarks",
          R"({"roots": {"other": {"children": [{"type": "url", "name": "P2", "url": "https://p2.example/"}]}}})");
    write(home / ".config/google-chrome/Default/Bookmarks", CHROME_DEFAULT);
    write(home / ".config/google-chrome/Profile 1/Bookmarks", "{}");
    write(home / ".config/google-chrome/Profile 3/Bookmarks", R"({"roots": {)");
    fs::create_directories(home / ".config/google-chrome/NoFile");
    auto snap = load_all(home.path());
    // The blank title is replaced by its URL, and a long title is kept whole. Nested folders are
    // walked in place, so Design notes follows the direct children of the bar.
    EXPECT_EQ(titles(snap), (std::vector<std::string>{"GitHub", "https://blank.example/", "Design notes",
                                                      "A very long title that goes on and on past forty characters",
                                                      "P2"}));
    // The Default profile is left unnamed, while other profiles carry their folder name.
    EXPECT_FALSE(snap.bookmarks[0].profile);
    EXPECT_EQ(snap.bookmarks[0].folder, "Bookmarks bar");
    EXPECT_EQ(snap.bookmarks[2].folder, "Bookmarks bar / Work / Docs");
    EXPECT_EQ(snap.bookmarks[3].folder, "Other bookmarks");
    EXPECT_EQ(snap.bookmarks[4].profile, std::optional<std::string>("Profile 2"));
    // This root has no name field, which gives an empty folder path rather than an error.
    EXPECT_EQ(snap.bookmarks[4].folder, "");
    ASSERT_EQ(snap.problems.size(), 2u);
    EXPECT_EQ(snap.problems[0].label, "Chrome · Profile 1");
    EXPECT_EQ(snap.problems[0].error, "missing the roots field");
    EXPECT_EQ(snap.problems[1].label, "Chrome · Profile 3");
    // Unlike the missing roots field, this is a JSON syntax failure, so only the presence of a
    // message is checked, not its wording.
    EXPECT_FALSE(snap.problems[1].error.empty());
}

TEST_F(Reader, FirefoxPlacesAndDuplicatesAcrossBrowsers) {
    test::TempDir home;
    write(home / ".config/chromium/Default/Bookmarks", CHROME_DEFAULT);
    make_places(home / ".mozilla/firefox/ab12.default-release/places.sqlite");
    write(home / ".mozilla/firefox/broken.profile/places.sqlite", "not a database at all, just text");
    auto snap = load_all(home.path());
    std::vector<std::string> ff;
    for (auto& b : snap.bookmarks)
        if (b.browser->id == "firefox") ff.push_back(b.title + " | " + b.folder);
    // Dev comes first by position, so its child GitHub precedes Mozilla. The root is shown as
    // Bookmarks Toolbar although its stored title is toolbar.
    EXPECT_EQ(ff, (std::vector<std::string>{"GitHub | Bookmarks Toolbar / Dev", "Mozilla | Bookmarks Toolbar"}));
    // github.com in Chromium and in Firefox: listed once for each.
    int github = 0;
    // Four stored entries point to this URL, two in each browser. Chromium's repeat and Firefox's
    // tag entry fall away, leaving 1 + 1 = 2; duplicates are removed within a browser, not across
    // browsers.
    for (auto& b : snap.bookmarks) github += b.url == "https://github.com/";
    EXPECT_EQ(github, 2);
    ASSERT_EQ(snap.problems.size(), 1u);
    EXPECT_EQ(snap.problems[0].label, "Firefox · broken.profile");
    // The database was only read.
    EXPECT_FALSE(fs::exists(home / ".mozilla/firefox/ab12.default-release/places.sqlite-journal"));
}

// A browser that isn't there is different from one that can't be read: it adds no problem.
TEST_F(Reader, NothingInstalledNothingReported) {
    test::TempDir home;
    auto snap = load_all(home.path());
    EXPECT_TRUE(snap.bookmarks.empty());
    EXPECT_TRUE(snap.problems.empty());
}

TEST_F(Reader, DeepNestingIsBounded) {
    test::TempDir home;
    std::string deep = R"({"roots": {"other": )";
    const int levels = 2000;
    for (int i = 0; i < levels; ++i) deep += R"({"type": "folder", "name": "f", "children": [)";
    // Each pair closes one folder's list and object, so the text is well-formed JSON and depth is
    // the only reason to refuse it. The refusal counts as one problem for the whole file.
    for (int i = 0; i < levels; ++i) deep += "]}";
    deep += "}}";
    write(home / ".config/google-chrome/Default/Bookmarks", deep);
    auto snap = load_all(home.path());  // must not overflow the stack
    EXPECT_TRUE(snap.bookmarks.empty());
    EXPECT_EQ(snap.problems.size(), 1u);
}

TEST_F(Provider_, Scoring) {
    Browser b{"chrome", "Chrome", "google-chrome.desktop", "", false};
    auto gh = bookmark_candidate(b, std::nullopt, "GitHub", "https://github.com/", "");
    auto lng = bookmark_candidate(b, std::nullopt, "A very long title that goes on and on past forty characters",
                                  "https://long.example/", "");
    auto sc = [](const Bookmark& bm, std::string_view q) {
        std::string lower(q);
        // The cast matters because tolower is undefined for negative char values, which bytes of
        // non-ASCII text can be.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return score_bookmark(bm, q, lower);
    };
    EXPECT_EQ(sc(gh, "github"), 1000u);      // exact title, URL also holds it
    EXPECT_EQ(sc(gh, "gthb"), 400u);         // subsequence on a short title
    EXPECT_EQ(sc(gh, "com/"), 600u);         // URL only
    EXPECT_FALSE(sc(gh, "zzz"));
    EXPECT_FALSE(sc(lng, "vyng"));           // weak match on a long title
    EXPECT_FALSE(sc(gh, "gt hb"));           // weak match of a query with a space
    EXPECT_EQ(sc(lng, "long.ex"), 600u);
}

TEST_F(Provider_, GlobalAndScopeResults) {
    test::TempDir home;
    test::EnvGuard env;
    env.set("HOME", home.path().c_str());
    env.set("TOVRA_DRY_RUN", nullptr);
    write(home / ".config/google-chrome/Default/Bookmarks", CHROME_DEFAULT);
    write(home / ".config/google-chrome/Profile 1/Bookmarks", "{}");
    util::ManualClock clock(1'000'000);
    // Refreshes are collected here and not run, so the test can look at the provider while one is
    // pending. The callbacks capture these locals by reference, so they are declared before the
    // provider and outlive it.
    std::vector<std::function<void()>> spawned;
    std::vector<std::string> launched;
    bool installed = true;
    BookmarksProvider p({&clock,
                         [&](std::string_view id, std::string_view url) -> Result<bool> {
                             launched.push_back(std::string(id) + " " + std::string(url));
                             return installed;
                         },
                         [&](std::function<void()> fn) { spawned.push_back(std::move(fn)); }});
    // Loads on the calling thread: the queries below find bookmarks although nothing has been
    // spawned.
    ASSERT_TRUE(p.start());

    // One character is too short for a global result, while "book" already brings up the row that
    // opens the bookmark scope.
    EXPECT_TRUE(p.query("b").empty());
    auto book = p.query("book");
    ASSERT_FALSE(book.empty());
    EXPECT_EQ(book.back().id, "bookmarks:open");
    EXPECT_EQ(book.back().score, 900u);

    auto gh = p.query("github");
    ASSERT_EQ(gh.size(), 1u);
    EXPECT_EQ(gh[0].id, "bookmarks:chrome/Default:https://github.com/");
    // An exact title scores 1000 in score_bookmark, but the same match is listed globally at 600.
    EXPECT_EQ(gh[0].score, 600u);
    EXPECT_EQ(gh[0].subtitle, "github.com · Bookmarks bar");
    EXPECT_EQ(gh[0].action_label, "Open in Chrome");
    ASSERT_TRUE(gh[0].handler());
    EXPECT_EQ(launched, std::vector<std::string>{"google-chrome.desktop https://github.com/"});

    auto all = p.query_scope("", "");
    // Four bookmarks plus one row for the unreadable Profile 1, which sorts last with score 1.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].score, 500u);
    EXPECT_EQ(all.back().id, "bookmarks:unreadable:Chrome · Profile 1");
    EXPECT_EQ(all.back().title, "Can’t read Chrome · Profile 1 bookmarks");
    EXPECT_EQ(all.back().score, 1u);
    EXPECT_TRUE(all.back().handler.keep_open);
    auto notes = p.query_scope("docs.example", "");
    EXPECT_EQ(notes[0].subtitle, "docs.example · Bookmarks bar / Work / Docs");

    // Refresh rule: none within 60 s, one after, none while it runs.
    clock.advance(60'000);
    // Exactly 60 s after the load is still too early; the next step, to 61 s, makes a refresh due.
    p.query_scope("x", "");
    EXPECT_TRUE(spawned.empty());
    clock.advance(1'000);
    p.query_scope("x", "");
    p.query("github");
    EXPECT_EQ(spawned.size(), 1u);
    // Removed before the held refresh runs, so the reload no longer finds the broken profile and
    // the list shrinks from 5 rows to 4.
    fs::remove_all(home / ".config/google-chrome/Profile 1");
    spawned[0]();
    EXPECT_EQ(p.query_scope("", "").size(), 4u);

    env.set("TOVRA_DRY_RUN", "1");
    // This row was made before the variable was set, so the handler checks for dry run when it is
    // called, not when the row is built.
    auto dry = gh[0].handler();
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->text, "[dry-run] open -b google-chrome.desktop https://github.com/");
    EXPECT_EQ(launched.size(), 1u);
}

// A browser would take such an argument for a command-line switch. The bookmark is still listed;
// the refusal comes from its handler, before the launch callback is reached.
TEST_F(Provider_, AUrlThatReadsAsAnOptionIsRefused) {
    test::TempDir home;
    test::EnvGuard env;
    env.set("HOME", home.path().c_str());
    env.set("TOVRA_DRY_RUN", nullptr);
    write(home / ".config/google-chrome/Default/Bookmarks",
          R"J({"roots": {"bookmark_bar": {"name": "Bar", "type": "folder", "children": [
              {"type": "url", "name": "Sneaky", "url": "--new-window=file:///etc/passwd"}]}}})J");
    util::ManualClock clock(1'000'000);
    std::vector<std::string> launched;
    BookmarksProvider p({&clock,
                         [&](std::string_view id, std::string_view url) -> Result<bool> {
                             launched.push_back(std::string(id) + " " + std::string(url));
                             return true;
                         },
                         [](std::function<void()> fn) { fn(); }});
    ASSERT_TRUE(p.start());
    auto rows = p.query_scope("sneaky", "");
    ASSERT_FALSE(rows.empty());
    auto r = rows[0].handler();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "The bookmark's URL begins with \"-\", so it wasn't opened: --new-window=file:///etc/passwd");
    EXPECT_TRUE(launched.empty());
}

TEST_F(Provider_, EmptyScopeAndMissingHome) {
    test::TempDir home;
    test::EnvGuard env;
    env.set("HOME", home.path().c_str());
    std::vector<std::function<void()>> spawned;
    // The clock and the launcher may be null here, because no bookmark is opened.
    BookmarksProvider p({nullptr, nullptr, [&](std::function<void()> fn) { spawned.push_back(std::move(fn)); }});
    // Before any load, a query starts the refresh itself.
    auto none = p.query_scope("", "");
    EXPECT_EQ(spawned.size(), 1u);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].id, "bookmarks:none");
    EXPECT_TRUE(none[0].handler.keep_open);
    env.set("HOME", nullptr);
    auto r = p.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "HOME 未设置");
}
