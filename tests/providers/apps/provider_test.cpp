/*
 * Tests application search in two ways: through a provider and its rows, and through the matching
 * functions called directly. The provider tests write desktop entries into fixture folders,
 * rebuild the provider's index from them, query it, then inspect the rows and run their handlers
 * against a simulated workspace and pasteboard. The matching tests build an AppList and its
 * AppKeys in memory and compare the fast search with a plain one that goes entry by entry. The
 * workspace, the environment and the thread's UI language are state shared with the code under
 * test, so a test sets folder variables before it builds the index, and running applications
 * before the query whose rows depend on them.
 */
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/rank.hpp"
#include "engine/shared_actions.hpp"
#include "fixture.hpp"
#include "platform/sim/sim.hpp"
#include "providers/apps/provider.hpp"
#include "util/lang.hpp"

namespace apps = tovra::providers::apps;
namespace fs = std::filesystem;
using tovra::platform::sim::SimWorkspace;

namespace {

// The best name of an entry with its keys prepared on the way: what the
// index's flat keys must match.
struct OwnMatch {
    // Position in the entry's names list, not in any wider table, so it can be compared with the
    // name position the flat-key search reports.
    size_t name = 0;
    tovra::matcher::Match match;
};
// Gives nullopt when none of the names matches. It takes nothing from AppKeys, which is what makes
// it usable as the yardstick for the flat keys.
std::optional<OwnMatch> best_match(const tovra::matcher::Query& query, const apps::AppEntry& entry) {
    std::optional<OwnMatch> best;
    for (size_t k = 0; k < entry.names.size(); ++k) {
        // The keys are prepared anew for each name and each call. That is slow, but it leaves no
        // prepared state that could be wrong in the same way as the index's.
        auto m = tovra::matcher::match_keys(query, tovra::matcher::SearchKeys::make(entry.names[k].text));
        if (!m) continue;
        // The comparison is >= and not >, so among equal scores the last name stays. With "alpha
        // x" and "alpha y" and the query "alpha", k = 0 is taken first and k = 1 then replaces it.
        // The flat-key search has to break ties the same way, or the name positions compared below
        // would differ.
        if (!best || m->score >= best->match.score) best = OwnMatch{k, *m};
    }
    return best;
}

// Gives each test its own provider, whose index stays empty until build() is called. The folders,
// the environment and the entry-writing helpers come from AppsFixture.
struct AppsProviderTest : ::testing::Test, tovra::test::AppsFixture {
    apps::AppsProvider provider;

    void SetUp() override {
        // The workspace outlives a single test: recorded calls, running applications and a failure
        // set with fail_with would otherwise carry over. TearDown resets it again for tests that
        // do not use this fixture.
        tovra::platform::sim::workspace().reset();
        // Language 0 gives the Chinese texts that the expectations spell out. The setting belongs
        // to the thread, so a thread started by a test has to choose its own.
        tovra::config::set_thread_ui_language(0);
    }
    void TearDown() override {
        tovra::platform::sim::workspace().reset();
        tovra::config::set_thread_ui_language(2);
    }
    // Can be called again within a test to index the folders as they are by then. The roots are
    // worked out on each call, so changes to the XDG variables must come before it.
    void build() {
        // index() hands out a const reference. The cast lets the test rebuild the very index that
        // provider.query() searches, instead of one beside it.
        ASSERT_TRUE(apps::rebuild(const_cast<apps::AppIndex&>(provider.index()),
                                  apps::application_roots(home().string()), home().string()));
    }
    // The pointer leads into the given vector and is valid only as long as that vector is alive
    // and unchanged. Null means that no row has the title; with duplicates the first one is
    // returned.
    const tovra::ResultItem* item(const std::vector<tovra::ResultItem>& items, std::string_view title) {
        for (const auto& i : items)
            if (i.title == title) return &i;
        return nullptr;
    }
    // The value half of the n-th detail row: 0 is the location, 1 the way the name matched. The
    // row must have a detail; a position past the end throws through at().
    static std::string row(const tovra::ResultItem& i, size_t n) { return i.detail->rows.at(n).second; }
};

}  // namespace

// The first query runs before build(), so it meets an empty index. The final query finds the
// entry, which shows that the blank and the unmatched query came back empty for their own sake and
// not because nothing was indexed.
TEST_F(AppsProviderTest, NothingForBlankQueriesOrAnEmptyIndex) {
    EXPECT_TRUE(provider.query("firefox").empty());
    write(sys1() / "firefox.desktop", app("Firefox"));
    build();
    EXPECT_TRUE(provider.query(" \t ").empty());
    EXPECT_TRUE(provider.query("zzzz").empty());
    EXPECT_EQ(provider.query("firefox").size(), 1u);
}

TEST_F(AppsProviderTest, ExactNameItem) {
    auto path = write(user() / "firefox.desktop", app("Firefox", "X-AppVersion=115.2\n")).string();
    // Without XDG_DATA_HOME the user's entries are looked for under .local/share in the home
    // folder. The entry is moved there so that its shown path can be shortened to start with "~".
    env.set("XDG_DATA_HOME", nullptr);
    // A rename does not create missing parent folders, so .local/share has to exist first.
    fs::create_directories(home() / ".local/share");
    fs::rename(dir.path() / "user/applications", home() / ".local/share/applications");
    // The path returned by write() no longer exists after the move. The id, the icon and the
    // handlers are all checked against the new one.
    path = (home() / ".local/share/applications/firefox.desktop").string();
    build();
    // Different case and a trailing space still count as an exact match: the score is 1000 and the
    // match label says so.
    auto items = provider.query("FireFox ");
    ASSERT_EQ(items.size(), 1u);
    const auto& i = items[0];
    EXPECT_EQ(i.id, "apps:" + path);
    EXPECT_EQ(i.title, "Firefox");
    EXPECT_EQ(i.subtitle, "~/.local/share/applications/firefox.desktop");
    EXPECT_EQ(i.section, "应用");
    EXPECT_EQ(i.action_label, "打开");
    EXPECT_EQ(i.icon, tovra::Icon::file(path));
    EXPECT_EQ(i.score, 1000u);
    ASSERT_EQ(i.actions.size(), 2u);
    EXPECT_EQ(i.actions[0].label, "在文件管理器中显示");
    EXPECT_EQ(i.actions[0].key, std::optional<std::string>("⌘↵"));
    EXPECT_EQ(i.actions[1].label, "复制路径");
    EXPECT_EQ(i.actions[1].key, std::optional<std::string>("⌘⇧C"));
    EXPECT_FALSE(i.handler.keep_open);
    ASSERT_TRUE(i.detail);
    EXPECT_EQ(i.detail->heading, "Firefox");
    ASSERT_EQ(i.detail->blocks.size(), 1u);
    EXPECT_EQ(i.detail->blocks[0].text, "版本 115.2");
    EXPECT_EQ(row(i, 0), "~/.local/share/applications/firefox.desktop");
    EXPECT_EQ(i.detail->rows[1].first, "匹配方式");
    EXPECT_EQ(row(i, 1), "名称完全匹配");

    // Return launches the entry; Copy Path copies the entry's path.
    ASSERT_TRUE(i.handler());
    ASSERT_TRUE(i.actions[1].handler());
    auto calls = tovra::platform::sim::workspace().calls();
    // One call and not two: the launch goes to the workspace while the copy goes to the
    // pasteboard. The reveal action is not run here.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (SimWorkspace::Call{"launch", path}));
    EXPECT_EQ(tovra::platform::sim::pasteboard().content().text, path);

    // The texts follow the language in force while the query runs, so the same provider gives
    // English rows without being rebuilt.
    auto english = tovra::config::with_ui_language(1, [&] { return provider.query("firefox"); });
    EXPECT_EQ(english[0].section, "Applications");
    EXPECT_EQ(english[0].actions[0].label, "Show in File Manager");
    EXPECT_EQ(english[0].detail->blocks[0].text, "Version 115.2");
    EXPECT_EQ(english[0].detail->rows[1], (std::pair<std::string, std::string>{"Matched By", "Exact name"}));
}

TEST_F(AppsProviderTest, ReportsTheNameThatMatchedBest) {
    // "code" matches the file name exactly but the Name only by word prefix.
    auto path = write(sys1() / "code.desktop", app("Visual Studio Code")).string();
    build();
    auto items = provider.query("code");
    ASSERT_EQ(items.size(), 1u);
    // A row found by a name other than its title puts that name before the path, so that the user
    // can see why it is listed.
    EXPECT_EQ(items[0].subtitle, "code · " + path);
    EXPECT_EQ(items[0].detail->blocks[0].text, "code");
    EXPECT_EQ(row(items[0], 1), "名称完全匹配");

    // Equal scores: the later name wins.
    apps::AppEntry e;
    e.name = "Alpha";
    // e.name is not among the names searched. Both names here begin with the query word and score
    // the same, which leaves the tie rule alone to decide.
    for (std::string n : {"alpha x", "alpha y"}) e.names.push_back({n});
    auto m = best_match(tovra::matcher::Query("alpha"), e);
    ASSERT_TRUE(m);
    EXPECT_EQ(e.names[m->name].text, "alpha y");
}

TEST_F(AppsProviderTest, PinyinSubtitles) {
    write(sys1() / "wechat.desktop", app("WeChat", "Name[zh_CN]=微信\n"));
    write(sys1() / "wps.desktop", app("WPS", "Name[zh_CN]=微信文字处理\n"));
    build();
    auto items = provider.query("wx");
    const auto* wx = item(items, "WeChat");
    ASSERT_TRUE(wx);
    // "wx" covers the whole of the two-character name 微信, so the subtitle can give both its full
    // spelling and its initials. The title remains the plain Name.
    EXPECT_EQ(wx->subtitle, "拼音 weixin · 首字母 wx");
    EXPECT_EQ(row(*wx, 1), "拼音首字母");
    const auto* part = item(items, "WPS");
    ASSERT_TRUE(part);
    // Here "wx" covers just the first two characters of a longer name. Only the initials that
    // matched are shown, without a full spelling.
    EXPECT_EQ(part->subtitle, "首字母 wx");
    auto english = tovra::config::with_ui_language(1, [&] { return provider.query("wx"); });
    EXPECT_EQ(item(english, "WeChat")->subtitle, "Pinyin weixin · Initials wx");
    EXPECT_EQ(item(english, "WeChat")->detail->rows[1].second, "Pinyin initials");
}

TEST_F(AppsProviderTest, QuitAppOnlyWhileRunningByResolvedPath) {
    auto target = write(sys1() / "editor.desktop", app("Editor")).string();
    fs::create_directories(user());
    // The link and its target are indexed as two entries with different paths but one resolved
    // path. The quit action must therefore turn up on both rows.
    fs::create_symlink(target, user() / "my-editor.desktop");
    build();
    auto& ws = tovra::platform::sim::workspace();
    EXPECT_EQ(provider.query("editor").size(), 2u);
    for (const auto& i : provider.query("editor")) EXPECT_EQ(i.actions.size(), 2u);

    // Two instances of the application, where 41 refuses to quit and 42 agrees, and one process
    // without a path, which can belong to no row.
    ws.set_running({{{41, target}, false}, {{42, target}, true}, {{43, std::nullopt}, true}});
    auto items = provider.query("editor");
    ASSERT_EQ(items.size(), 2u);
    for (const auto& i : items) {
        ASSERT_EQ(i.actions.size(), 3u) << i.id;
        EXPECT_EQ(i.actions[2].label, "退出应用");
        EXPECT_EQ(i.actions[2].key, std::optional<std::string>("⌘Q"));
    }
    // The first instance refuses: the second is not asked.
    auto refused = items[0].actions[2].handler();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), target + " 拒绝退出");
    EXPECT_EQ(ws.calls(), (std::vector<SimWorkspace::Call>{{"terminate", "41"}}));

    // The rows are not queried again. The same handler now reaches 42, so it looks up the running
    // instances when it is run and not when the row was built.
    ws.set_running({{{42, target}, true}});
    ASSERT_TRUE(items[0].actions[2].handler());
    // The other row shares the resolved path. Its action was built while the application ran, but
    // the quit just before has ended the last instance, so it must report that nothing is left to
    // quit.
    auto gone = items[1].actions[2].handler();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), target + " 已经没有在运行");
    // The row was built under the Chinese setting, yet the error comes out in English: its
    // language is chosen when the handler runs.
    tovra::config::with_ui_language(1, [&] {
        EXPECT_EQ(items[1].actions[2].handler().error().to_string(), target + " is no longer running");
    });
}

TEST_F(AppsProviderTest, DryRunLaunchesAndQuitsNothing) {
    auto path = write(sys1() / "editor.desktop", app("Editor")).string();
    build();
    auto& ws = tovra::platform::sim::workspace();
    // Without a running instance the row would have no third action, and actions[2] below would be
    // out of range.
    ws.set_running({{{7, path}, true}});
    env.set("TOVRA_DRY_RUN", "1");
    auto items = provider.query("editor");
    ASSERT_EQ(items.size(), 1u);
    auto open = items[0].handler();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text, "[dry-run] open " + path);
    auto quit = items[0].actions[2].handler();
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->text, "[dry-run] terminate " + path);
    // The handlers succeed and describe what they would do, so their results alone cannot prove
    // that nothing was touched. The empty call list does.
    EXPECT_TRUE(ws.calls().empty());
}

TEST_F(AppsProviderTest, AFailedLaunchReportsTheWorkspaceError) {
    write(sys1() / "editor.desktop", app("Editor"));
    build();
    // The message names "x" and not the entry's path, so the check passes only if the workspace's
    // text comes through unchanged, with nothing added or rebuilt from the path.
    tovra::platform::sim::workspace().fail_with("open x 失败：exit status: 4");
    auto r = provider.query("editor")[0].handler();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "open x 失败：exit status: 4");
}

// The flat keys a published index searches must give every entry the match
// keys prepared from its names one by one give: the same name, kind, score
// and pinyin detail.
TEST(AppKeysLayout, FlatKeysMatchAsTheEntriesOwnKeys) {
    // The lists mix case, accents, punctuation, stray white space, a single letter, Chinese names
    // and names with an equal claim to a query, since each of these can make prepared keys differ
    // in its own way.
    const std::vector<std::vector<std::string>> names{
        {"Visual Studio Code", "code"},
        {"WeChat", "wechat-beta", "微信"},
        {"System Settings", "settings", "系统偏好设置", "偏好设置", "System Preferences"},
        {"alpha x", "alpha y"},
        {"Über Tool", "über_tool"},
        {"计算器", "org.gnome.Calculator"},
        {"A"},
        {"重庆地图 Maps", "maps"},
        {"  spaced\tname ", "x-y_z"},
    };
    // Few entries are prepared in one pass, many in parallel chunks.
    for (size_t size : {names.size(), size_t{3000}}) {
        std::vector<apps::AppEntry> own;
        for (size_t i = 0; i < size; ++i) {
            // 5 and 9 have no common factor, so the first nine entries use each of the nine lists
            // once, in the order 0, 5, 1, 6, 2, 7, 3, 8, 4. In the larger run the mix repeats, so
            // neighbouring entries differ throughout.
            const auto& list = names[(i * 5) % names.size()];
            apps::AppEntry e;
            e.name = list.front();
            e.path = "/apps/" + std::to_string(i);
            for (const auto& n : list) e.names.push_back({n});
            own.push_back(std::move(e));
        }
        const apps::AppList published(own);
        // The keys speak of entries by position. They have to be used together with the list they
        // were made from, as best_match is given both.
        const apps::AppKeys keys(published);
        ASSERT_EQ(keys.entries(), own.size());

        for (std::string_view text : {"a", "co", "code", "vsc", "wx", "weixin", "wei xin", "微", "settings", "xtpz",
                                      "pianhao", "alpha", "über", "uber", "jsq", "jisuanqi", "calc", "chongqing",
                                      "zhongqing", "cq", "maps", "spaced name", "xyz", "x-y", "zz", "系统", "s p"}) {
            const tovra::matcher::Query q(text);
            for (size_t i = 0; i < own.size(); ++i) {
                SCOPED_TRACE(testing::Message() << size << " entries, \"" << text << "\" / " << own[i].name);
                const auto before = best_match(q, own[i]);
                const auto after = apps::best_match(q, keys, published, i);
                // Compares presence first: a match too many is as wrong as a match missed. It also
                // guards the dereferences of both results below.
                ASSERT_EQ(before.has_value(), after.has_value());
                if (!before) continue;
                // The reach check can rule an entry out before its names are matched, so it must
                // be true for an entry that matches. The reverse is not required, and entries
                // without a match are skipped before this line.
                EXPECT_TRUE(q.may_match(keys.reach(i)));
                EXPECT_EQ(before->match, after->match);
                EXPECT_EQ(before->name, after->name);
                EXPECT_EQ(after->entry.index(), i);
                // Follows the reported position back to the text, which shows that it is counted
                // within this entry and that the list resolves it to the same name.
                EXPECT_EQ(after->entry.name_at(after->name), own[i].names[before->name].text);
            }
        }
    }
}

// Names with a beginning many share ("org.example.", "Org.KDE.") are matched
// through it: the first pass finds for every entry the name and score that
// matching each name the whole way finds, on one thread and in parallel
// chunks, among names whose beginning few share, Chinese names, names that
// are only the beginning, and queries that end inside it or run across it.
TEST(AppKeysLayout, NamesWithASharedBeginningMatchAsTheWholeName) {
    static const char* words[] = {"visual", "code", "report", "budget", "qt", "core", "x", "e", "example", "org"};
    std::vector<apps::AppEntry> own;
    for (size_t i = 0; i < 6000; ++i) {
        std::string name = words[i % std::size(words)];
        // A third of the names stay a single word. For i = 1 the name is "code visual" and the
        // stem below becomes "Org.KDE.code visual-1".
        if (i % 3) name += std::string(" ") + words[(i / 3) % std::size(words)];
        std::string stem;
        // Of the 6000 entries, cases 0, 2, 3 and 5 together give 3429 stems that begin with
        // "org.example.", and case 1 gives 857 with "Org.KDE.". Case 4 spreads its 857 over 40
        // users, so just 21 or 22 share each of those beginnings.
        switch (i % 7) {
            case 0: stem = "org.example." + name; break;
            case 1: stem = "Org.KDE." + name + "-" + std::to_string(i); break;
            case 2: stem = "org.example.微信" + std::to_string(i); break;
            case 3: stem = "org.example."; break;
            case 4: stem = "io.github.user" + std::to_string(i % 40) + "." + name; break;  // few share each
            case 5: stem = "org.example.a-b_c " + std::to_string(i); break;
            default: stem = name + "-" + std::to_string(i); break;
        }
        apps::AppEntry e;
        e.name = name;
        e.path = fmt::format("/apps/{:05}.desktop", i);
        // The plain name comes first and the stem second, so a hit has to name position 0 or 1
        // correctly, and the stem wins when both score the same.
        e.names = {{name}, {stem}};
        own.push_back(std::move(e));
    }
    const apps::AppList list(own);
    const apps::AppKeys keys(list);
    const auto& starts = keys.shared_starts();
    ASSERT_NE(std::find(starts.begin(), starts.end(), "org.example."), starts.end());
    // Looked up in lower case although the names are written "Org.KDE.": the shared beginnings are
    // kept case-folded.
    ASSERT_NE(std::find(starts.begin(), starts.end(), "org.kde."), starts.end());
    // A beginning with too few names behind it is not split off. Those names are matched whole,
    // which gives the test both paths.
    EXPECT_EQ(std::find(starts.begin(), starts.end(), "io.github.user7."), starts.end());

    // "rg.exa" starts and ends inside a shared beginning, while "e.v" takes its last two
    // characters and runs on into a name such as "visual". A search that handled the two halves
    // apart would lose such matches.
    for (std::string_view text : {"r", "re", "rep", "report", "e", "x", "o", "oe", "org", "org.", "org.example.",
                                  "org.example.r", "rg.exa", "example.visual", "e.v", "e.", ".", "orgexample", "oev",
                                  "org.examplea", "org.example.ab c", "ab", "kde", "ok", "org.kde.qt", "okq", "wx",
                                  "weixin", "微信", "qt core", "qtc", "-", "a b", "c 4", "visual code", "zz", "1"}) {
        const tovra::matcher::Query q(text);
        // Filled in ascending entry order. The comparison below is on whole vectors, so
        // match_entries must return its hits in that order too, even when the work was split among
        // threads.
        std::vector<apps::AppHit> want;
        for (size_t i = 0; i < list.size(); ++i)
            if (auto m = apps::best_match(q, keys, list, i))
                want.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(m->name), m->match.score});
        // This call and the next differ only in the last argument, which governs how the work is
        // divided. It must change neither the hits nor their order.
        EXPECT_EQ(apps::match_entries(q, keys, SIZE_MAX), want) << text;
        EXPECT_EQ(apps::match_entries(q, keys), want) << text;
    }
}

TEST_F(AppsProviderTest, ManyEqualMatchesKeepTheRecentAndTheFirstByTitle) {
    // 300 applications with equal scores: past the cap only the recent ones
    // and the first by title are built, the same ones as when every match's
    // id is made and looked up.
    for (int i = 0; i < 300; ++i) write(sys1() / fmt::format("tool{}.desktop", i), app(fmt::format("Tool {:03}", 299 - i)));
    build();
    // Two of these four ids match the query. The other two belong to no indexed entry and must
    // neither take up room nor cause trouble.
    std::vector<std::string> order = {"other:x", "apps:" + (sys1() / "tool0.desktop").string(),
                                      "apps:" + (sys1() / "tool150.desktop").string(), "apps:/elsewhere.desktop"};
    for (const auto& o : {std::vector<std::string>{}, order}) {
        // The scope is alive for both the query and keep_showable below, so both sides see the
        // same recent order. In the first round that order is empty.
        tovra::engine::OrderScope recency(o);
        const auto items = provider.query("tool");
        const auto list = tovra::test::entries_of(*provider.index().snapshot());
        // Holds pointers to the entries in list, so list has to stay a named variable that
        // outlives it.
        std::vector<std::pair<const apps::AppEntry*, OwnMatch>> all;
        const tovra::matcher::Query q("tool");
        for (const auto& e : list)
            if (auto m = best_match(q, e)) all.emplace_back(&e, *m);
        ASSERT_EQ(all.size(), 300u);
        using Pair = std::pair<const apps::AppEntry*, OwnMatch>;
        // Shortens the list in place, using the id and title of each match. It makes all 300 ids,
        // the straightforward way that the provider's result is measured against.
        tovra::engine::keep_showable(
            all, [](const Pair& m) { return m.second.match.score; },
            [](const Pair& m) { return apps::app_id(m.first->path); },
            [](const Pair& m) -> const std::string& { return m.first->name; });
        std::vector<std::string> expected, got;
        for (const auto& m : all) expected.push_back(apps::app_id(m.first->path));
        for (const auto& i : items) got.push_back(i.id);
        EXPECT_EQ(got, expected);
        // Recent rows come on top of the 200 kept by title. In the second round tool0 and tool150
        // are recent, and the other 200 are "Tool 000" to "Tool 200" without "Tool 149", which is
        // already in. "Tool 250" stays out both times.
        EXPECT_EQ(got.size(), o.empty() ? 200u : 202u);
        EXPECT_EQ(item(items, "Tool 299") != nullptr, !o.empty());  // tool0: recent, last by title
        EXPECT_NE(item(items, "Tool 000"), nullptr);
        EXPECT_EQ(item(items, "Tool 250"), nullptr);
    }
}

namespace {

// The row as it was built before its handlers shared one block: every text,
// action and detail must come out the same.
tovra::ResultItem reference_app_item(const apps::AppMatch& m, const std::vector<std::string>& running) {
    using namespace tovra;
    // Builds the whole row at once, detail included, with plain strings. It works straight from
    // the match and the entry view and goes nowhere near app_item, whose result it is compared
    // with.
    const apps::AppView& e = m.entry;
    const std::string path(e.path());
    const std::string display = e.display_path();
    ResultItem item;
    item.id = apps::app_id(path);
    item.title = e.name();
    // Set when the name was matched by its pinyin. A match on the whole name shows the spelling
    // and the initials; a match on part of it shows just the form that the query used.
    if (const auto& d = m.match.detail) {
        if (d->whole)
            item.subtitle = trf("拼音 {} · 首字母 {}", "Pinyin {} · Initials {}", d->full, d->initials);
        else if (m.match.kind == matcher::MatchKind::PinyinInitials)
            item.subtitle = trf("首字母 {}", "Initials {}", d->initials);
        else
            item.subtitle = trf("拼音 {}", "Pinyin {}", d->full);
    } else if (e.name_at(m.name) == e.name()) {
        // The test compares texts and not positions, so a further name that reads the same as the
        // title also gives the plain path, without repeating the title.
        item.subtitle = display;
    } else {
        item.subtitle = fmt::format("{} · {}", e.name_at(m.name), display);
    }
    item.section = tr("应用", "Applications");
    item.action_label = tr("打开", "Open");
    item.handler = apps::open_app(path);
    item.icon = Icon::file(path);
    item.score = m.match.score;
    item.actions.emplace_back(tr("在文件管理器中显示", "Show in File Manager"), "⌘↵", actions::reveal_in_finder(path));
    item.actions.emplace_back(tr("复制路径", "Copy Path"), "⌘⇧C", actions::copy_text(path));
    // Compares the resolved path, since that is what a running application reports. For an entry
    // reached through a link, path() would never be found in the list.
    if (std::find(running.begin(), running.end(), e.real_path()) != running.end()) {
        // The handler captures its own string, because real_path() gives a view into data that the
        // handler must not depend on once the row has left this function.
        std::string real(e.real_path());
        item.actions.emplace_back(tr("退出应用", "Quit App"), "⌘Q", ItemHandler([real](const FormValues&) {
                                      return apps::quit_app(platform::workspace(), real);
                                  }));
    }
    ItemDetail detail;
    detail.heading = e.name();
    std::vector<std::string> parts;
    if (auto alt = e.alt_name()) parts.emplace_back(*alt);
    if (auto version = e.version()) parts.push_back(trf("版本 {}", "Version {}", *version));
    // With neither another name nor a version there is no block at all, rather than an empty one.
    // With both, they share one block, as in "code · Version 3".
    if (!parts.empty()) detail.blocks.push_back(DetailBlock::body(fmt::format("{}", fmt::join(parts, " · "))));
    detail.rows.emplace_back(tr("位置", "Location"), display);
    detail.rows.emplace_back(tr("匹配方式", "Matched By"), std::string(matcher::label(m.match.kind)));
    detail.icon = Icon::file(path);
    item.detail = std::move(detail);
    return item;
}

// What a handler gives under dry run: the text it would act on, or its error.
std::string outcome_of(const tovra::ItemHandler& h) {
    // This really runs the handler, so TOVRA_DRY_RUN has to be set first; otherwise comparing two
    // rows would launch applications and overwrite the pasteboard.
    auto r = h();
    if (!r) return "error: " + r.error().to_string();
    // The flags of the handler are part of the text, so two handlers that do the same thing but
    // treat the window differently are still told apart.
    return fmt::format("{} {} keep_open={} primary={}", static_cast<int>(r->kind), r->text, h.keep_open, h.runs_primary);
}

// Handlers hold callables, which cannot be compared for equality of behaviour, so they are
// compared by what they return. The other fields are compared directly.
void expect_same_row(const tovra::ResultItem& got, const tovra::ResultItem& want) {
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.subtitle, want.subtitle);
    EXPECT_EQ(got.section, want.section);
    EXPECT_EQ(got.action_label, want.action_label);
    EXPECT_EQ(got.accessories, want.accessories);
    EXPECT_EQ(got.scope, want.scope);
    EXPECT_EQ(got.form, want.form);
    EXPECT_EQ(got.icon, want.icon);
    EXPECT_EQ(got.score, want.score);
    EXPECT_EQ(got.auto_run, want.auto_run);
    EXPECT_EQ(got.no_history, want.no_history);
    EXPECT_EQ(outcome_of(got.handler), outcome_of(want.handler));
    // A fatal check, because the loop below indexes both lists by the length of the expected one.
    ASSERT_EQ(got.actions.size(), want.actions.size());
    for (size_t a = 0; a < want.actions.size(); ++a) {
        EXPECT_EQ(got.actions[a].label, want.actions[a].label);
        EXPECT_EQ(got.actions[a].key, want.actions[a].key);
        EXPECT_EQ(outcome_of(got.actions[a].handler), outcome_of(want.actions[a].handler));
        // Each action runs its own callable, never the row's.
        EXPECT_FALSE(got.actions[a].handler.same_as(got.handler));
    }
    // Both sides must agree on having a detail before either is read. Reading got.detail is also
    // what makes a page that was put off until now.
    ASSERT_EQ(got.detail.has_value(), want.detail.has_value());
    if (!want.detail) return;
    EXPECT_EQ(got.detail->heading, want.detail->heading);
    EXPECT_EQ(got.detail->blocks, want.detail->blocks);
    EXPECT_EQ(got.detail->rows, want.detail->rows);
    EXPECT_EQ(got.detail->actions.size(), want.detail->actions.size());
    EXPECT_EQ(got.detail->badge, want.detail->badge);
    EXPECT_EQ(got.detail->icon, want.detail->icon);
    EXPECT_EQ(got.detail->arming_ms, want.detail->arming_ms);
}

}  // namespace

TEST_F(AppsProviderTest, RowsAreTheRowsBuiltOneFieldAtATime) {
    // Names matched in every way (exact, by another name, pinyin whole,
    // initials, in part), with and without a version or another name, one
    // running, one reached through a link, one under the home folder matched
    // by its file name, in both languages.
    auto editor = write(sys1() / "editor.desktop", app("Editor", "X-AppVersion=2.1\n")).string();
    write(sys1() / "code.desktop", app("Visual Studio Code", "GenericName=Code Editor\n"));
    write(sys1() / "wechat.desktop", app("WeChat", "Name[zh_CN]=微信\nX-AppVersion=3\n"));
    write(sys1() / "wps.desktop", app("WPS", "Name[zh_CN]=微信文字处理\n"));
    // This file lies outside the searched folders and is reached only through the link made
    // further down, so its path and its resolved path differ.
    write(home() / "apps/long-name-of-a-tool-with-a-very-long-path.desktop", app("Long Editor Tool"));
    fs::create_directories(user());
    // A data folder inside the home folder, whose paths are shown from "~".
    write(home() / "share/applications/term.desktop", app("Console"));
    // Each entry names a data folder, below which "applications" is searched; hence the parent of
    // sys1(). The variable replaces the former list, so sys1's folder has to be named again.
    env.set("XDG_DATA_DIRS", (sys1().parent_path().string() + ":" + (home() / "share").string()).c_str());
    fs::create_symlink(editor, user() / "my-editor.desktop");
    fs::create_symlink(home() / "apps/long-name-of-a-tool-with-a-very-long-path.desktop", user() / "long.desktop");
    build();
    tovra::platform::sim::workspace().set_running({{{7, editor}, true}});
    env.set("TOVRA_DRY_RUN", "1");
    // Collects the resolved paths of running applications, the form that both row builders expect.
    // Processes without a path are left out.
    std::vector<std::string> running;
    for (auto& a : tovra::platform::sim::workspace().running_applications_recent())
        if (a.bundle_path) running.push_back(*a.bundle_path);
    ASSERT_EQ(running.size(), 1u);
    // Taken as one pair, so that the keys belong to exactly this list. The list is also passed to
    // app_item, whose rows read from it later.
    const auto [list, keys] = provider.index().snapshot_with_keys();
    size_t compared = 0, with_quit = 0, with_block = 0, with_home_name = 0;
    for (int language : {0, 1})
        tovra::config::with_ui_language(language, [&] {
            for (std::string text : {"editor", "code", "wx", "weixin", "wei", "e", "tool", "vsc", "term"}) {
                const tovra::matcher::Query q(text);
                for (size_t i = 0; i < list->size(); ++i) {
                    auto m = apps::best_match(q, *keys, *list, i);
                    if (!m) continue;
                    // Both rows are built and compared inside the language scope. Error texts and
                    // labels are chosen by the current language, so comparing them outside it
                    // could mix the two.
                    const auto got = apps::app_item(*m, running, list), want = reference_app_item(*m, running);
                    expect_same_row(got, want);
                    ++compared;
                    // A third action can only be the quit action. These sums are taken from the
                    // expected row, so a fault in app_item cannot hide the fact that a case was
                    // never reached.
                    with_quit += want.actions.size() == 3;
                    with_block += !want.detail->blocks.empty();
                    // "term" finds the entry titled "Console" by its file name and gives "term ·
                    // ~/share/applications/term.desktop", which contains this mark.
                    with_home_name += want.subtitle.find(" · ~/") != std::string::npos;
                }
            }
            return 0;
        });
    // The table reached every kind of row.
    EXPECT_GT(compared, 20u);
    EXPECT_GT(with_quit, 0u);
    EXPECT_GT(with_block, 0u);
    EXPECT_GT(with_home_name, 0u);  // another name's row, its path shown from the home folder
}

TEST_F(AppsProviderTest, ARowsPageIsTheOneOfItsSearchWhereverAndWheneverItIsRead) {
    // The page is made when it is first read: in the language the row was
    // built in, from the entry as the search found it, even once the index
    // was rebuilt with the entry changed and the list the row came from is
    // no longer published, read on another thread in the other language.
    write(sys1() / "editor.desktop", app("Editor", "X-AppVersion=2.1\n"));
    build();
    std::vector<tovra::ResultItem> items;
    tovra::ResultItem want;
    tovra::config::with_ui_language(1, [&] {
        items = provider.query("edit");
        const auto [list, keys] = provider.index().snapshot_with_keys();
        // Entry 0 is the single entry written above, so no search for its position is needed.
        auto m = apps::best_match(tovra::matcher::Query("edit"), *keys, *list, 0);
        if (m) want = reference_app_item(*m, {});
        return 0;
    });
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(want.detail);
    // Has to come before anything reads the page, since a read makes it. If the page were already
    // made here, the rest of the test would prove nothing about late reading.
    ASSERT_TRUE(items[0].detail.made_later());
    // Overwrites the same file, so the path and the id stay the same while title and version
    // change. A page looked up again by id or path would show "Word Writer" and 3.0.1.
    write(sys1() / "editor.desktop", app("Word Writer", "X-AppVersion=3.0.1\n"));
    build();
    // Confirms that the changed entry has been published before the old row's page is read.
    ASSERT_EQ(provider.query("word writer").size(), 1u);
    // After the clear, this copy is the only row left, so whatever the page needs has to be held
    // by the copy itself.
    const tovra::ResultItem row = items[0];
    items.clear();
    tovra::ItemDetail read;
    std::thread([&] {
        tovra::config::set_thread_ui_language(0);
        // The first read happens here, on a thread set to the other language. The clone gives the
        // main thread a page of its own to check after the join.
        read = row.detail->clone();
    }).join();
    EXPECT_EQ(read.heading, "Editor");
    ASSERT_EQ(read.blocks.size(), 1u);
    EXPECT_EQ(read.blocks[0].text, "Version 2.1");
    EXPECT_EQ(read.blocks, want.detail->blocks);
    EXPECT_EQ(read.rows, want.detail->rows);
    EXPECT_EQ(read.icon, want.detail->icon);
    ASSERT_EQ(read.rows.size(), 2u);
    EXPECT_EQ(read.rows[0].first, "Location");
}

TEST_F(AppsProviderTest, ARowsHandlersOutliveTheRowAndItsCopies) {
    // The three handlers share one block with their path: it lives as long as
    // any of them, whatever became of the row.
    auto path = write(sys1() / "editor.desktop", app("Editor")).string();
    build();
    env.set("TOVRA_DRY_RUN", "1");
    tovra::ItemHandler copy;
    {
        auto items = provider.query("editor");
        ASSERT_EQ(items.size(), 1u);
        auto copied = items[0];
        // Only the handler leaves this block. The row, its copy and the vector they came from are
        // all gone when it is run below.
        copy = copied.actions[1].handler;
    }
    // The path is read from the list the row was found in, which the block
    // keeps: the index rebuilt without the entry leaves it as it was.
    fs::remove(path);
    // The list published next still has an entry, but it is a different one at the same position.
    // A handler that remembered a position and read the current list would copy the writer's path.
    write(sys1() / "writer.desktop", app("Writer"));
    build();
    ASSERT_TRUE(provider.query("editor").empty());
    auto r = copy();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "[dry-run] copy " + path);
}

namespace {

// What a row shows and ranks by.
std::vector<std::string> rows_of(const std::vector<tovra::ResultItem>& items) {
    // Plain text makes two result lists comparable in one step and readable when they differ.
    // Details and handlers are not included.
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(fmt::format("{} | {} | {} | {}", i.id, i.title, i.subtitle, i.score));
    return out;
}

// The keystrokes of typing, deleting and editing in the middle.
const std::vector<std::string> KEYSTROKES = {
    "v", "vi", "vis", "visu", "visual", "visual ", "visual s", "visual st", "visual s", "visual", "vis",
    "vsc", "vs", "v", "", "w", "we", "wei", "weix", "weixin", "wx", "微", "微信", "-", "-c", "co", "cod", "code",
    "org.gnome.t", "org.gnome.te", "org.gnome.ter", "term", "termi", "x", "xy", "xyz", " t", " te ", "te  r"};

}  // namespace

TEST_F(AppsProviderTest, KeystrokesGiveTheRowsOfEachQuerySearchedAfresh) {
    write(sys1() / "code.desktop", app("Visual Studio Code", "GenericName=Code Editor\nKeywords=vsc;ide;\n"));
    write(sys1() / "studio.desktop", app("Android Studio"));
    write(sys1() / "wechat.desktop", app("WeChat", "Name[zh_CN]=微信\n"));
    write(sys1() / "org.gnome.Terminal.desktop", app("Terminal"));
    write(sys1() / "org.gnome.TextEditor.desktop", app("Text Editor"));
    write(sys1() / "org.gnome.Tour.desktop", app("Tour"));
    write(sys1() / "visualizer.desktop", app("Sound Visualizer"));
    write(sys1() / "xy.desktop", app("x\ty tool"));
    build();
    // Answers from a new provider that has seen no earlier query, over a copy of the entries
    // currently published. The entries are read at the time of the call, so it can be used again
    // after a rebuild.
    auto fresh = [&](const std::string& query) {
        apps::AppsProvider own;
        const_cast<apps::AppIndex&>(own.index()).publish(tovra::test::entries_of(*provider.index().snapshot()));
        return rows_of(own.query(query));
    };
    // One provider goes through the whole sequence, so each answer is given in the wake of the
    // previous query. Growing, shrinking and unrelated texts follow one another: hits left from
    // "visual st" must not limit "visual s", nor those of "vis" limit "vsc".
    for (const auto& typed : KEYSTROKES) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(rows_of(provider.query(typed)), fresh(typed));
    }
    // The index changes between two keystrokes: an entry the shorter query
    // could not have found is found by the longer.
    EXPECT_EQ(provider.query("fir").size(), 0u);
    write(sys1() / "firewall.desktop", app("Firewall"));
    write(sys1() / "tour2.desktop", app("Tour Guide"));
    build();
    for (const std::string typed : {"fire", "firew", "tou", "tour"}) {
        SCOPED_TRACE(typed);
        const auto rows = rows_of(provider.query(typed));
        EXPECT_EQ(rows, fresh(typed));
        // Two empty lists would also be equal, so the entries added or kept by the rebuild must
        // really be found.
        EXPECT_FALSE(rows.empty());
    }
    EXPECT_EQ(rows_of(provider.query("tour ")).size(), 2u);
}

TEST_F(AppsProviderTest, ConcurrentKeystrokesGiveTheRowsOfEachQuery) {
    // Several windows typing at once through one provider: each one's rows
    // are those of its query alone, whatever the others left behind.
    for (int i = 0; i < 60; ++i)
        write(sys1() / fmt::format("app{}.desktop", i),
              app(fmt::format("{} {}", i % 3 ? "Visual" : "WeChat", i), i % 2 ? "Keywords=code;term;\n" : ""));
    build();
    // Worked out on one thread before the others start, so it holds what each query gives when
    // nothing else is searching.
    std::map<std::string, std::vector<std::string>> expected;
    for (const auto& typed : KEYSTROKES) expected[typed] = rows_of(provider.query(typed));
    // Counted in the threads and checked once after they have ended. The names contain no Chinese,
    // so the compared rows carry no translated text and the threads need not set a language.
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (size_t k = 0; k < KEYSTROKES.size(); ++k) {
                    // The offset puts the four threads at positions 0, 7, 14 and 21 of the 39
                    // keystrokes, so they ask for different texts at the same time. The remainder
                    // wraps around: thread 3 at k = 20 reads position 41 - 39 = 2, "vis".
                    const auto& typed = KEYSTROKES[(k + static_cast<size_t>(t) * 7) % KEYSTROKES.size()];
                    if (rows_of(provider.query(typed)) != expected[typed]) ++differing;
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
}

TEST(AppMatching, AmongTheShorterQuerysHitsAsOverEveryEntry) {
    // match_entries among the entries a shorter query found, serial and in
    // parallel chunks, gives every hit the whole list gives.
    std::vector<apps::AppEntry> own;
    const std::vector<std::string> names = {"Visual Studio Code", "visual-studio", "微信", "org.gnome.Terminal",
                                            "Terminal Tools", "Text Editor", "wei xin", "x-y_z"};
    for (size_t i = 0; i < 5000; ++i) {
        apps::AppEntry e;
        // Every third entry gets its number as an extra word. For i = 12 that gives "Terminal
        // Tools 12", which is what the pair "1" and "12" needs to find anything.
        e.name = names[i % names.size()] + (i % 3 ? "" : " " + std::to_string(i));
        e.path = fmt::format("/apps/{:05}", i);
        e.names.push_back({e.name});
        own.push_back(std::move(e));
    }
    const apps::AppList published(own);
    const apps::AppKeys keys(published);
    for (const auto& [shorter, longer] : std::vector<std::pair<std::string, std::string>>{
             {"v", "visual st"}, {"org.", "org.gnome.te"}, {"wei", "weixin"}, {"te", "terminal"}, {"1", "12"},
             {"x-", "x-y_z"}}) {
        const tovra::matcher::Query a(shorter), b(longer);
        // The condition for searching among earlier hits: what the longer query matches, the
        // shorter one must match too. For a pair where this fails, the earlier hits could lack an
        // entry that belongs in the result.
        ASSERT_TRUE(a.narrows_to(b));
        std::vector<uint32_t> among;
        // Only the entry positions are carried over. Names and scores belong to the shorter query
        // and have to be found again for the longer one, which the comparison of whole hits below
        // checks.
        for (const auto& h : apps::match_entries(a, keys)) among.push_back(h.entry);
        const auto whole = apps::match_entries(b, keys);
        // Keeps the two comparisons from passing on empty results.
        EXPECT_FALSE(whole.empty()) << longer;
        // The last argument is 2 here and SIZE_MAX in the next call, so that the work is divided
        // differently. Both must give the hits of the full search in the same order.
        EXPECT_EQ(apps::match_entries(b, keys, among, 2), whole) << longer;
        EXPECT_EQ(apps::match_entries(b, keys, among, SIZE_MAX), whole) << longer;
    }
}
