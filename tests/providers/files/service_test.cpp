/*
 * Drives the file search service through a backend with scripted answers, a clock moved by hand
 * and temporary folders. compute_recent or load_or_compute_recent first puts the recent list into
 * the state; search_with_wait then merges that list with the cached hits for the query and may
 * start a background search when no fresh entry exists. Searches and refreshes run on other
 * threads, so tests poll for their end and take search_lock before they look into the cache.
 * Environment variables, the stream callback and LATER_SEARCHES are shared by the whole process,
 * not kept in the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "providers/files/service.hpp"
#include "shared/watch_flag.hpp"
#include "tovra_test/support.hpp"

namespace fs = std::filesystem;
using namespace tovra::providers::files;
using tovra::test::EnvGuard;
using tovra::test::TempDir;

namespace {

void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// A backend with scripted answers that counts its calls.
class FakeBackend final : public FileSearchBackend {
public:
    // These lists are read without the mutex, so a test changes one only while no backend call
    // reading it can be running.
    std::vector<fs::path> hits;
    std::vector<RecentHit> recents;
    std::string block_on;  // a query that runs until it is cancelled
    std::atomic<bool> hold_recent{false};  // recent() waits while set
    // The interface's methods are const and run on search threads, so the counters are mutable and
    // atomic.
    mutable std::atomic<int> searches{0}, recent_calls{0}, cancelled_searches{0};
    mutable std::mutex m;
    mutable std::vector<std::string> queries;

    std::vector<fs::path> search(const fs::path&, std::string_view query, const CancelCheck& check,
                                 size_t) const override {
        // Counted before any blocking, so searches == 1 tells a test that a blocked search has
        // really begun.
        ++searches;
        { std::lock_guard l(m); queries.emplace_back(query); }
        // Once started, such a search has no end of its own: it stops when its check reports that
        // a newer query cancelled it.
        if (query == block_on) {
            while (!check()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++cancelled_searches;
        }
        // A cancelled search still returns its hits, so storing them by mistake would show up in
        // the cache.
        return hits;
    }
    std::vector<RecentHit> recent(const fs::path&, int64_t, size_t) const override {
        ++recent_calls;
        while (hold_recent.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return recents;
    }
};

// The state's clock captures this fixture, so the fixture must stay in place while the state is in
// use; its atomic member rules out copies and moves.
struct Fixture {
    TempDir tmp;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    StatePtr state = std::make_shared<FileSearchState>(backend);
    std::atomic<int64_t> now{1'000'000};
    FileSearchSettings settings;
    Fixture() {
        state->now_ms = [this] { return now.load(); };
        state->debounce = std::chrono::milliseconds(0);
        settings.roots = {tmp.path()};
    }
    // Polls for at most 500 * 5 ms = 2.5 s and then returns without reporting failure, so the
    // caller must check the condition again itself.
    template <class P>
    void wait_for(P pred) {
        for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

}  // namespace

TEST(ExpandTilde, HomeAndPlainPaths) {
    const fs::path home = "/home/u";
    EXPECT_EQ(expand_tilde("~", home), home);
    EXPECT_EQ(expand_tilde(" ~/// ", home), home);
    EXPECT_EQ(expand_tilde("~/Documents", home), fs::path("/home/u/Documents"));
    // "~docs" means the folder docs in home, not the home of a user named docs as in a shell.
    EXPECT_EQ(expand_tilde("~docs", home), fs::path("/home/u/docs"));
    EXPECT_EQ(expand_tilde("  /srv/data ", home), fs::path("/srv/data"));
    EXPECT_EQ(expand_tilde("   ", home), std::nullopt);
    EXPECT_EQ(expand_tilde("~/x", std::nullopt), std::nullopt);
    EXPECT_EQ(expand_tilde("/srv", std::nullopt), fs::path("/srv"));
}

TEST(SearchSettings, RootsFromTheEnvironmentOrTheSettings) {
    TempDir data;
    EnvGuard env;
    // A fresh data folder holds no stored settings, so what follows are the defaults.
    env.set("TOVRA_DATA_DIR", data.path().c_str());
    env.set("HOME", "/home/u");
    env.set("TOVRA_FILES_ROOTS", nullptr);
    auto s = search_settings();
    EXPECT_EQ(s.roots, std::vector<fs::path>{"/home/u"});
    std::vector<Exclusion> want{{Exclusion::Kind::Name, "node_modules", {}},
                                {Exclusion::Kind::Name, ".git", {}},
                                {Exclusion::Kind::Name, "Library", {}},
                                {Exclusion::Kind::Name, "target", {}}};
    EXPECT_EQ(s.exclusions, want);
    EXPECT_TRUE(s.in_root_search);

    // Parts are split at colons and the empty one between them is dropped. A tilde from the
    // variable is still there at this point, while the default root above arrives already
    // expanded.
    env.set("TOVRA_FILES_ROOTS", "~/Documents::/srv");
    EXPECT_EQ(search_settings().roots, (std::vector<fs::path>{"~/Documents", "/srv"}));
    // Set but without a path means no roots at all; it does not fall back to the settings as an
    // unset variable does.
    for (const char* empty : {":", ""}) {
        env.set("TOVRA_FILES_ROOTS", empty);
        EXPECT_TRUE(search_settings().roots.empty()) << "'" << empty << "'";
    }
    env.set("TOVRA_FILES_ROOTS", nullptr);
    env.set("HOME", nullptr);
    EXPECT_TRUE(search_settings().roots.empty()) << "a tilde root without HOME is dropped";
}

TEST(IsExcluded, NamesPathsHiddenFoldersAndBundles) {
    const fs::path root = "/home/u";
    std::vector<Exclusion> ex{{Exclusion::Kind::Name, "node_modules", {}},
                              {Exclusion::Kind::Path, {}, "/home/u/private"}};
    struct Case { const char* path; bool excluded; };
    // A name rule matches a whole component and its case, so "Node_Modules" passes. A path rule
    // covers the folder and what lies below it, but not "private2", which merely starts alike. A
    // dot hides what lies in a folder, so ".config/app.conf" is out while the file ".zshrc" stays;
    // a ".app" bundle is out together with its contents.
    for (auto c : {Case{"/home/u/src/node_modules/x/index.js", true}, Case{"/home/u/node_modules", true},
                   Case{"/home/u/Node_Modules/a", false}, Case{"/home/u/private/a/b.txt", true},
                   Case{"/home/u/private2/b.txt", false}, Case{"/home/u/.config/app.conf", true},
                   Case{"/home/u/.zshrc", false}, Case{"/home/u/Apps/Tool.app", true},
                   Case{"/home/u/Apps/Tool.app/Contents/Info.plist", true}, Case{"/home/u/docs/a.txt", false}}) {
        EXPECT_EQ(is_excluded(c.path, root, ex), c.excluded) << c.path;
    }
    // Folders above the root do not count.
    EXPECT_FALSE(is_excluded("/home/.hidden/root/a.txt", "/home/.hidden/root", ex));
}

TEST(SamePath, AgreesWithFilesystemPathEquality) {
    // Candidates keep their path as text; the recent list's de-duplication
    // must still see what std::filesystem::path would call the same path.
    const char* paths[] = {"/home/u/a.txt", "/home/u//a.txt", "//home/u/a.txt", "/home/u/a.txt/", "/home/u/./a.txt",
                           "home/u/a.txt",  "/home/u/b.txt",  "/home///u/a.txt", "/",             "//",
                           "",              "/home/u/a.tx",   "/home/u/a.txt//"};
    // Thirteen spellings against each other, both ways round and with themselves: 169 pairs.
    // Repeated separators inside a path are equal to one, but a trailing slash adds an empty last
    // component and "." is a component too, so those differ.
    for (const char* a : paths)
        for (const char* b : paths)
            EXPECT_EQ(same_path(a, b), fs::path(a) == fs::path(b)) << '"' << a << "\" vs \"" << b << '"';
}

TEST(RecentFiles, PathsRepeatedWithDoubledSeparatorsAreListedOnce) {
    Fixture f;
    const fs::path a = f.tmp / "a.txt";
    write(a);
    // Joining paths with / would add a single separator, so the doubled one is written as text.
    // With equal last uses the first spelling is the one that stays.
    f.backend->recents = {{a, FileTime{100, 0}}, {fs::path(f.tmp.path().native() + "//a.txt"), FileTime{100, 0}}};
    compute_recent(*f.state, f.settings);
    auto list = recent_files(f.state, f.settings);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].path, a.native());
}

TEST(FileSearch, MergesRecentAndSearchedFilesWithTheirScores) {
    Fixture f;
    const fs::path report = f.tmp / "report.txt", rep2 = f.tmp / "sub" / "reports-2024.txt",
                   other = f.tmp / "Quarterly.pdf";
    write(report), write(rep2), write(other);
    f.backend->recents = {{report, FileTime{1'700'000'000, 0}}};
    // report is both recent and found, rep2 is only found, and other is found although its name
    // does not match: one file for each way into the merge.
    f.backend->hits = {report, rep2, other};
    compute_recent(*f.state, f.settings);

    // Nothing cached yet and no wait: only the recent file, its score + 20.
    auto first = search_with_wait(f.state, f.settings, "report", false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first.path, report);
    EXPECT_EQ(first[0].second, 900u + 20u);
    EXPECT_TRUE(first[0].first.last_used.has_value());

    // pending_key is emptied when the search ends; from then on its hits come from the cache,
    // which is why the count below stays at one.
    f.wait_for([&] { return !f.state->pending_key.has_value(); });
    auto second = search_with_wait(f.state, f.settings, "report", false);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].first.path, report) << "the recent file stays, listed once";
    EXPECT_EQ(second[1].first.path, rep2);
    EXPECT_EQ(second[1].second, 900u);
    EXPECT_EQ(second[2].first.path, other);
    EXPECT_EQ(second[2].second, 450u) << "a hit the matcher does not match";
    EXPECT_EQ(f.backend->searches.load(), 1);
}

// A process that searches once (`tovra query`) starts no background search
// for a root query, which would not wait for it: the answer is the one the
// app's first root query gets. A query that waits still searches.
TEST(FileSearch, ASearchOnceProcessStartsOnlyTheSearchesItWaitsFor) {
    Fixture f;
    EnvGuard env;
    env.set("TOVRA_FILES_WAIT_MS", nullptr);
    const fs::path report = f.tmp / "report.pdf", rep2 = f.tmp / "rep2.txt";
    write(report), write(rep2);
    f.backend->recents = {{report, FileTime{1'700'000'000, 0}}};
    f.backend->hits = {report, rep2};
    f.backend->block_on = "report";  // a search for it would stay pending
    compute_recent(*f.state, f.settings);
    // Restores the flag on each way out, a failed ASSERT included; otherwise later tests in the
    // process would start no background searches.
    struct Once {
        Once() { tovra::shared::LATER_SEARCHES.store(false); }
        ~Once() { tovra::shared::LATER_SEARCHES.store(true); }
    } once;

    auto root = search_with_wait(f.state, f.settings, "report", false);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].first.path, report);
    EXPECT_EQ(root[0].second, 900u + 20u);
    EXPECT_EQ(f.backend->searches.load(), 0);
    EXPECT_FALSE(f.state->pending_key.has_value()) << "no search is left pending";

    auto scoped = search_with_wait(f.state, f.settings, "rep", true);
    EXPECT_EQ(scoped.size(), 2u) << "the scoped query waits for its search";
    EXPECT_EQ(f.backend->searches.load(), 1);

    // Waiting is what decides, not the kind of query: with a wait set, a root query starts its
    // search even in such a process.
    env.set("TOVRA_FILES_WAIT_MS", "60000");
    auto waited = search_with_wait(f.state, f.settings, "re", false);
    EXPECT_EQ(waited.size(), 2u) << "a root query told to wait waits as before";
    EXPECT_EQ(f.backend->searches.load(), 2);
}

// The merge as first written: candidates copied into a map keyed by path
// strings, then sorted stably. The search must give this list and order,
// ties included, and a limited search its beginning.
std::vector<std::pair<FileCandidate, uint32_t>> reference_merge(const CandidateList& recent, const CandidateList& found,
                                                                std::string_view query) {
    const tovra::matcher::Query q(query);
    std::unordered_map<std::string, std::pair<FileCandidate, uint32_t>> merged;
    // A recent file gets 20 above its match, 920 for a match of 900, and a recent file that does
    // not match is left out.
    for (const auto& c : *recent)
        if (auto m = tovra::matcher::match_keys(q, c.keys)) merged.insert_or_assign(c.path, std::pair{c, m->score + 20});
    for (const auto& c : *found) {
        // The recent copy wins over the found one, since it carries the last use and the extra 20.
        if (merged.contains(c.path)) continue;
        auto m = tovra::matcher::match_keys(q, c.keys);
        // A hit is kept at 450 even without a match: unlike a recent file, it was already chosen
        // by the backend for this query.
        merged.emplace(c.path, std::pair{c, m ? m->score : 450u});
    }
    std::vector<std::pair<FileCandidate, uint32_t>> out;
    // The map's iteration order becomes the order of full ties, because the sort below is stable.
    // Search results are compared to this position by position, so hashing differently, inserting
    // in another order or reserving buckets here changes what is expected.
    for (auto& [_, v] : merged) out.push_back(std::move(v));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        const auto ra = a.first.recency(), rb = b.first.recency();
        // At equal scores the later recency() comes first, and a candidate that has one precedes a
        // candidate that has none; two without compare equal, as a strict ordering needs.
        return ra && rb ? *ra > *rb : ra.has_value() && !rb.has_value();
    });
    return out;
}

TEST(FileSearch, MergedListKeepsTheOrderOfTheCopyingMergeAndItsLimit) {
    Fixture f;
    // Many ties: the same modification time everywhere, the same last use for most recents.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<fs::path> all;
    for (int i = 0; i < 60; ++i) {
        const char* stems[] = {"report", "Report Q", "reports", "draft-report", "notes", "rep", "报告"};
        // Stem, number and folder repeat with periods 7, 11 and 3, so many names score alike while
        // the paths differ.
        const fs::path p = f.tmp / (i % 3 ? "a" : "b") / (std::string(stems[i % 7]) + std::to_string(i % 11) + ".txt");
        if (std::find(all.begin(), all.end(), p) != all.end()) continue;
        write(p);
        fs::last_write_time(p, stamp);
        all.push_back(p);
    }
    // Every second file is recent, and of those each third (i = 0, 6, 12, ...) has no last use, so
    // ties occur with and without one.
    for (size_t i = 0; i < all.size(); i += 2)
        f.backend->recents.push_back({all[i], i % 6 ? std::optional(FileTime{1'700'000'000, 0}) : std::nullopt});
    f.backend->hits = all;
    compute_recent(*f.state, f.settings);
    // Shorter queries, then ones typed on from the last (scored only on its recent hits).
    for (std::string_view query : {"report", "rep", "re", "notes", "baogao", "zzz", "r", "re", "rep", "repo",
                                   "report", "report q", "no", "not", "notes"}) {
        SCOPED_TRACE(std::string(query));
        search_with_wait(f.state, f.settings, query, true);
        auto kept = std::make_shared<std::vector<FileCandidate>>();
        {
            std::lock_guard lock(f.state->search_lock);
            ASSERT_FALSE(f.state->cache.empty());
            // Any entry would do here, since the backend finds the same files for each query; the
            // copies are made under the lock because a search thread may store into the cache.
            for (const auto& c : *f.state->cache.front().candidates) kept->push_back(c->candidate());
        }
        const CandidateList found = kept;
        const auto want = reference_merge(recent_files(f.state, f.settings), found, query);
        // Guards against comparing short lists: even "zzz" must give more than 20, because hits
        // that do not match stay in at 450.
        ASSERT_GT(want.size(), 20u);
        // A limit must cut the full order, not change which ties survive: 50 and 5 give its
        // beginning, 0 an empty list.
        for (size_t limit : {SIZE_MAX, size_t{50}, size_t{5}, size_t{0}}) {
            const auto got = search_with_wait(f.state, f.settings, query, true, {}, limit);
            ASSERT_EQ(got.size(), std::min(limit, want.size()));
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].first.path, want[k].first.path) << k;
                EXPECT_EQ(got[k].second, want[k].second) << k;
            }
        }
    }
}

// A query typed on from the last is scored only on what that one matched,
// and only in the recent list it matched in: a refreshed list is read whole.
TEST(FileSearch, ATypedOnQueryReadsARefreshedRecentListWhole) {
    Fixture f;
    const fs::path old_report = f.tmp / "report.txt", new_report = f.tmp / "report-new.txt", other = f.tmp / "plan.txt";
    write(old_report), write(new_report), write(other);
    f.backend->recents = {{old_report, FileTime{1'700'000'000, 0}}, {other, FileTime{1'700'000'001, 0}}};
    compute_recent(*f.state, f.settings);
    // The backend has no hits here, so what comes back is the recent list alone.
    auto paths = [&](std::string_view query) {
        std::vector<std::string> out;
        for (const auto& [c, score] : search_with_wait(f.state, f.settings, query, false)) out.push_back(c.path);
        return out;
    };
    EXPECT_EQ(paths("rep"), std::vector<std::string>{old_report.native()});
    // The new file is not among what "rep" matched, so narrowing that result for "repo" would miss
    // it.
    f.backend->recents.push_back({new_report, FileTime{1'700'000'002, 0}});
    compute_recent(*f.state, f.settings);
    EXPECT_EQ(paths("repo"), (std::vector<std::string>{new_report.native(), old_report.native()}));
    EXPECT_EQ(paths("pl"), std::vector<std::string>{other.native()}) << "a query that does not type on reads the list whole";
}

TEST(FileSearch, ScopedQueryWaitsAndRepeatsComeFromTheCache) {
    Fixture f;
    write(f.tmp / "alpha.txt");
    f.backend->hits = {f.tmp / "alpha.txt"};
    auto r = search_with_wait(f.state, f.settings, "alpha", true);
    ASSERT_EQ(r.size(), 1u) << "the scoped query waits for the search";
    EXPECT_EQ(r[0].second, 900u);
    EXPECT_EQ(search_with_wait(f.state, f.settings, "alpha", true).size(), 1u);
    EXPECT_EQ(f.backend->searches.load(), 1);

    // An entry exactly 30 s old already counts as stale.
    f.now += 30'000;  // the entry is too old now
    search_with_wait(f.state, f.settings, "alpha", true);
    EXPECT_EQ(f.backend->searches.load(), 2);

    // Storing a search lets go of the entries past their freshness, which no
    // query reads again; a fresh one stays.
    search_with_wait(f.state, f.settings, "alp", true);
    // When "a" is stored, "alpha" and "alp" are 20 + 15 = 35 s old and go, while "al" is 15 s old
    // and stays.
    f.now += 20'000;
    search_with_wait(f.state, f.settings, "al", true);
    f.now += 15'000;  // "alpha" and "alp" are past it, "al" is not
    search_with_wait(f.state, f.settings, "a", true);
    std::vector<std::string> kept;
    {
        std::lock_guard lock(f.state->search_lock);
        // A key ends with a line break and the query, so the text after the last break is the
        // query.
        for (const auto& e : f.state->cache) kept.push_back(e.key.substr(e.key.rfind('\n') + 1));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "al"}));
}

TEST(FileSearch, CacheEntriesShareTheFilesFoundAgainUnchanged) {
    Fixture f;
    const fs::path grows = f.tmp / "alpha.txt", stays = f.tmp / "alphabet.txt", dir = f.tmp / "alpha-dir",
                   gone = f.tmp / "alpha-gone.txt";  // never written: its metadata cannot be read
    write(grows), write(stays), fs::create_directories(dir);
    f.backend->hits = {grows, stays, dir, gone};
    ASSERT_EQ(search_with_wait(f.state, f.settings, "alp", true).size(), 4u);
    // The size goes from 1 to 5 bytes, so the change shows even if the file system gives both
    // writes the same modification time.
    std::ofstream(grows, std::ios::app) << "more";
    const auto second = search_with_wait(f.state, f.settings, "alph", true);
    ASSERT_EQ(second.size(), 4u);

    // Held to the end, because the two references below point into the cache itself.
    std::lock_guard lock(f.state->search_lock);
    ASSERT_EQ(f.state->cache.size(), 2u);
    // Returns the stored pointer, empty if the path is absent. Comparing two of them asks whether
    // the entries share one object, not whether the contents agree.
    auto in = [](const CachedList& list, const fs::path& p) {
        for (const auto& c : *list)
            if (c->path() == p.native()) return c;
        return SharedCandidate();
    };
    const CachedList& newer = f.state->cache[0].candidates;
    const CachedList& older = f.state->cache[1].candidates;
    for (const fs::path& p : {stays, dir, gone}) {
        SCOPED_TRACE(p.string());
        ASSERT_TRUE(in(newer, p));
        EXPECT_EQ(in(newer, p), in(older, p)) << "found again unchanged: one candidate for both entries";
    }
    ASSERT_TRUE(in(newer, grows) && in(older, grows));
    EXPECT_NE(in(newer, grows), in(older, grows)) << "a changed file gets a candidate of its own";
    EXPECT_EQ(in(older, grows)->size, std::optional<uint64_t>(1));
    EXPECT_EQ(in(newer, grows)->size, std::optional<uint64_t>(5));
    // Each stored candidate, shared or not, is the one a fresh read makes, in path order.
    const tovra::matcher::Query q("alph");
    std::vector<fs::path> order;
    for (const auto& c : *newer) {
        SCOPED_TRACE(std::string(c->path()));
        order.emplace_back(c->path());
        const FileCandidate fresh = file_candidate(order.back(), std::nullopt);
        EXPECT_EQ(c->size, fresh.size);
        EXPECT_EQ(c->modified, fresh.modified);
        EXPECT_EQ(c->is_directory, fresh.is_directory);
        // What a query is given of it is that read too.
        const FileCandidate given = c->candidate();
        EXPECT_EQ(given.path, fresh.path);
        EXPECT_EQ(given.size, fresh.size);
        EXPECT_EQ(given.modified, fresh.modified);
        EXPECT_EQ(given.is_directory, fresh.is_directory);
        // The cache keeps no last use; that comes from the recent list.
        EXPECT_FALSE(given.last_used);
        EXPECT_EQ(given.keys.text(), fresh.keys.text());
        const auto m = tovra::matcher::match_keys(q, c->keys()), fm = tovra::matcher::match_keys(q, fresh.keys);
        ASSERT_EQ(m.has_value(), fm.has_value());
        if (m) {
            EXPECT_EQ(m->score, fm->score);
        }
    }
    // The backend gave alpha.txt before alpha-dir, so the sorted order is the service's work.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(in(newer, dir)->is_directory);
    EXPECT_FALSE(in(newer, gone)->modified);
}

// What the cache keeps of a file is matched and handed out as a fresh read
// of it: a name with pinyin readings, and a path longer than a page of the
// cache's own takes (kept on the heap instead).
TEST(FileSearch, CachedFilesMatchAndCopyOutAsAFreshRead) {
    Fixture f;
    const fs::path chinese = f.tmp / "项目报告.txt";
    fs::path deep = f.tmp.path();
    // Names of 200 characters keep within what a file system usually allows for one name, while 24
    // of them with separators give 4824 bytes.
    for (int i = 0; i < 24; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    deep /= "baogao notes.txt";  // never written: only its path is known
    ASSERT_GT(deep.native().size(), tovra::util::PagePool::largest_block());
    write(chinese);
    ASSERT_NE(tovra::matcher::match_score(tovra::matcher::Query("xmbg"), file_candidate(chinese, std::nullopt).keys.view()),
              0u)
        << "the name has readings";
    f.backend->hits = {chinese, deep};
    for (const char* query : {"xmbg", "baogao", "项目", "notes", "zzz"}) {
        SCOPED_TRACE(query);
        const tovra::matcher::Query q(query);
        const auto got = search_with_wait(f.state, f.settings, query, true);
        // Both hits come back for each query, matched or not; "zzz" matches neither and both get
        // 450.
        ASSERT_EQ(got.size(), 2u);
        for (const auto& [c, score] : got) {
            SCOPED_TRACE(c.path);
            const FileCandidate fresh = file_candidate(c.path, std::nullopt);
            const uint32_t want = tovra::matcher::match_score(q, fresh.keys.view());
            EXPECT_EQ(score, want ? want : 450u);
            EXPECT_EQ(c.keys.text(), fresh.keys.text());
            EXPECT_EQ(c.keys.has_units(), fresh.keys.has_units());
            EXPECT_EQ(c.size, fresh.size);
            EXPECT_EQ(c.modified, fresh.modified);
        }
    }
}

TEST(FileSearch, StreamedScopedQueryAnswersAtOnceAndSaysWhenFilesArrive) {
    Fixture f;
    EnvGuard env;
    env.set("TOVRA_FILES_WAIT_MS", nullptr);
    const fs::path recent = f.tmp / "alpha-notes.txt", found = f.tmp / "deep" / "alpha.txt";
    write(recent), write(found);
    f.backend->recents = {{recent, FileTime{1'700'000'000, 0}}};
    f.backend->hits = {found};
    compute_recent(*f.state, f.settings);
    std::atomic<int> arrivals{0};
    // Runs on the search's thread, hence the atomic counter. The callback is shared and refers to
    // this stack, so it must be taken off again before the test returns.
    stream_results_to([&] { ++arrivals; });
    EXPECT_EQ(wait_time(true), std::optional(std::chrono::milliseconds(0)));
    // The first answer holds what is known now (the recent file, no wait) ...
    auto first = search_with_wait(f.state, f.settings, "alpha", true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first.path, recent);
    // ... the search says when its files are stored, and asking again gives them all.
    f.wait_for([&] { return arrivals.load() > 0; });
    EXPECT_EQ(arrivals.load(), 1);
    EXPECT_EQ(search_with_wait(f.state, f.settings, "alpha", true).size(), 2u);
    stream_results_to({});
    // Off again: a scoped query waits as the command line's does.
    EXPECT_EQ(wait_time(true), std::optional(std::chrono::milliseconds(600)));
    // Both files are found now, and neither matches "other", so the two rows show that the scoped
    // query waited.
    f.backend->hits = {found, recent};
    EXPECT_EQ(search_with_wait(f.state, f.settings, "other", true).size(), 2u);
    EXPECT_EQ(arrivals.load(), 1);
}

TEST(FileSearch, ANewQueryCancelsTheRunningSearch) {
    Fixture f;
    write(f.tmp / "slow.txt");
    f.backend->block_on = "slow";
    f.backend->hits = {f.tmp / "slow.txt"};
    search_with_wait(f.state, f.settings, "slow", false);
    // The first search must have reached the backend, or the next query might replace it before it
    // starts.
    f.wait_for([&] { return f.backend->searches.load() == 1; });
    auto r = search_with_wait(f.state, f.settings, "slo", true);
    EXPECT_EQ(r.size(), 1u);
    f.wait_for([&] { return f.backend->cancelled_searches.load() == 1; });
    EXPECT_EQ(f.backend->cancelled_searches.load(), 1);
    std::lock_guard l(f.state->search_lock);
    ASSERT_EQ(f.state->cache.size(), 1u) << "the cancelled search stores nothing";
    EXPECT_EQ(f.state->cache[0].key, search_key(f.settings.roots, "slo"));
}

TEST(FileSearch, ASupersededQueryStopsWaitingButItsSearchRunsOn) {
    // The query's token (tripped by a newer query) ends its wait; the search
    // it started is stopped only by a newer key, so a repeated query still
    // finds its results.
    EnvGuard env;
    // 100 s is far longer than the test may take, so the join below returns in time only if the
    // token ends the wait.
    env.set("TOVRA_FILES_WAIT_MS", "100000");
    Fixture f;
    write(f.tmp / "slow.txt");
    f.backend->block_on = "slow";
    f.backend->hits = {f.tmp / "slow.txt"};
    std::stop_source query;
    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        search_with_wait(f.state, f.settings, "slow", true, query.get_token());
        returned = true;
    });
    f.wait_for([&] { return f.backend->searches.load() == 1; });
    query.request_stop();
    waiting.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(f.backend->cancelled_searches.load(), 0) << "the search was not cancelled by the query's token";
    {
        std::lock_guard l(f.state->search_lock);
        EXPECT_EQ(f.state->pending_key, search_key(f.settings.roots, "slow"));
    }
    // A newer key cancels it through the search's own token.
    env.set("TOVRA_FILES_WAIT_MS", "0");
    search_with_wait(f.state, f.settings, "other", false);
    f.wait_for([&] { return f.backend->cancelled_searches.load() == 1; });
    EXPECT_EQ(f.backend->cancelled_searches.load(), 1);
}

TEST(FileSearch, WaitTimeFromTheEnvironment) {
    EnvGuard env;
    env.set("TOVRA_FILES_WAIT_MS", nullptr);
    EXPECT_EQ(wait_time(true), std::chrono::milliseconds(600));
    EXPECT_EQ(wait_time(false), std::chrono::milliseconds(0));
    // A leading plus is accepted, and the variable applies to root queries too.
    env.set("TOVRA_FILES_WAIT_MS", "+2000");
    EXPECT_EQ(wait_time(false), std::chrono::milliseconds(2000));
    env.set("TOVRA_FILES_WAIT_MS", "0");
    EXPECT_EQ(wait_time(true), std::chrono::milliseconds(0));
    // A minus sign, trailing letters, a leading space and empty text are refused whole: "12ms"
    // does not become 12, and the default of 600 returns.
    for (const char* bad : {"-5", "12ms", " 7", ""}) {
        env.set("TOVRA_FILES_WAIT_MS", bad);
        EXPECT_EQ(wait_time(true), std::chrono::milliseconds(600)) << bad;
    }
    // The largest unsigned 64-bit number is still read as a number, but gives no wait time at all
    // rather than one wrapped to something short.
    env.set("TOVRA_FILES_WAIT_MS", "18446744073709551615");
    EXPECT_EQ(wait_time(true), std::nullopt);
}

TEST(RecentFiles, StaleListIsServedWhileOneRefreshRuns) {
    Fixture f;
    const fs::path a = f.tmp / "a.txt", b = f.tmp / "b.txt", hidden = f.tmp / ".git" / "HEAD";
    write(a), write(b), write(hidden);
    // hidden is the newest, so it would lead the list if the exclusion failed; a comes twice, and
    // its last use must be 100, not the 50 read later.
    f.backend->recents = {{a, FileTime{100, 0}}, {b, FileTime{200, 0}}, {hidden, FileTime{300, 0}}, {a, FileTime{50, 0}}};
    f.settings.exclusions = {{Exclusion::Kind::Name, ".git", {}}};
    compute_recent(*f.state, f.settings);
    auto list = recent_files(f.state, f.settings);
    ASSERT_EQ(list->size(), 2u) << "excluded and repeated paths are dropped";
    EXPECT_EQ((*list)[0].path, b) << "newest first";
    EXPECT_EQ((*list)[1].path, a);
    EXPECT_EQ((*list)[1].last_used, (FileTime{100, 0})) << "the newest use of a path is kept";
    EXPECT_EQ(f.backend->recent_calls.load(), 1);

    // 121 s is past the age up to which the list counts as fresh; at 119 s, as the stored list
    // below shows, it still does.
    f.now += 121'000;
    f.backend->recents = {{b, FileTime{200, 0}}};
    auto stale = recent_files(f.state, f.settings);
    // A second request during the refresh must not start another, so the count reaches 2, not 3.
    recent_files(f.state, f.settings);
    // The lists are shared pointers: the very same list is served, not an equal copy.
    EXPECT_EQ(stale, list) << "the old list until the refresh has finished";
    f.wait_for([&] { return !f.state->refreshing.load(); });
    EXPECT_EQ(f.backend->recent_calls.load(), 2);
    EXPECT_EQ(recent_files(f.state, f.settings)->size(), 1u);
}

// The walk's recent hits carry what it read of each file; a candidate made
// from that equals one that reads the file itself.
TEST(RecentFiles, CandidatesFromTheWalkEqualOnesThatReadTheFile) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    write(root / "a.txt");
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "longer name.md") << std::string(1500, 'x');
    fs::create_symlink(root / "a.txt", root / "link.txt");
    std::ofstream(root / "empty") << "";
    const auto hits = WalkBackend().recent(root, 30, 100);
    // Two files with text, the link and the empty file; the folder sub is walked into but is no
    // hit.
    ASSERT_EQ(hits.size(), 4u);
    for (const auto& h : hits) {
        ASSERT_TRUE(h.stat) << h.path;
        const FileCandidate fast = file_candidate(h);
        const FileCandidate read = file_candidate(h.path, h.last_used);
        EXPECT_EQ(fast.path, read.path);
        EXPECT_EQ(fast.size, read.size) << h.path;
        EXPECT_EQ(fast.modified, read.modified) << h.path;
        EXPECT_EQ(fast.last_used, read.last_used);
        EXPECT_EQ(fast.is_directory, read.is_directory);
        EXPECT_EQ(fast.name(), read.name());
    }
    // A hit without what the backend read is read from the file.
    const FileCandidate plain = file_candidate(RecentHit{root / "sub" / "longer name.md", std::nullopt, std::nullopt});
    EXPECT_EQ(plain.size, 1500u);
}

// Roots and paths spelt in every way a setting or a backend may spell them:
// the answers are the ones the component-by-component reading gives.
TEST(IsExcluded, RootsAndPathsInOtherSpellings) {
    // The last rule is spelt with a doubled and a trailing separator and must still match
    // "/home/u/odd/spelt".
    const std::vector<Exclusion> ex{{Exclusion::Kind::Name, "node_modules", {}},
                                    {Exclusion::Kind::Path, {}, "/home/u/private"},
                                    {Exclusion::Kind::Path, {}, "/home/u/odd//spelt/"}};
    struct Case {
        const char* path;
        const char* root;
        bool excluded;
    };
    // Inside the root, the names below it are judged; a path outside it is judged by all its
    // names, so "/other/.h/a" is out and "/other/a" is not. "." and ".." are no hidden folders and
    // are not resolved: "a/../.b/c" is out because of ".b". A trailing slash does not make ".x" a
    // folder, yet "x.app/" is still a bundle. In the last two cases a name with a byte that is not
    // UTF-8 is not itself taken as hidden, but a hidden folder after it still counts.
    for (auto c : {Case{"/home/u/a.txt", "/home/u/", false}, Case{"/home/u/.cfg/a", "/home/u/", true},
                   Case{"/home/u/.cfg/a", "/home/u//", true}, Case{"/home/u/.cfg/a", "/home/./u", true},
                   Case{"/home/u/./.cfg/a", "/home/u", true}, Case{"/home/u//.cfg//a", "/home/u", true},
                   Case{"/home/u", "/home/u", false}, Case{"/home/u/", "/home/u", false},
                   Case{"/home/u/x.app", "/home/u", true}, Case{"/home/u/x.app/", "/home/u", true},
                   Case{"/home/u/.x/", "/home/u", false}, Case{"/home/u/a/../.b/c", "/home/u", true},
                   Case{"/home/u/a/..", "/home/u", false}, Case{"/other/.h/a", "/home/u", true},
                   Case{"/other/a", "/home/u", false}, Case{"/home/uu/.h/a", "/home/u", true},
                   Case{"/home/.h/u/a", "/home/.h/u", false}, Case{"home/u/.h/a", "home/u", true},
                   Case{"home/u/.h/a", "/home/u", true}, Case{"/home/u/.h/a", "home/u", true},
                   Case{"/.h/a", "/", true}, Case{"/a", "/", false}, Case{"/.h/a", "", true},
                   Case{"/home/u/private", "/home/u", true}, Case{"/home/u/private/", "/home/u", true},
                   Case{"/home/u//private/a", "/home/u", true}, Case{"/home/u/privatex/a", "/home/u", false},
                   Case{"/home/u/odd/spelt/a", "/home/u", true}, Case{"/home/u/odd/spelt", "/home/u", true},
                   Case{"/home/u/odd/spel", "/home/u", false}, Case{"/home/u/a/node_modules", "/home/u", true},
                   Case{"/home/u/a/node_modules/", "/home/u", true}, Case{"/home/u/a/node_modulesx", "/home/u", false},
                   Case{"/home/u/.", "/home/u", false}, Case{"/home/u/..", "/home/u", false},
                   Case{"/home/u/a\xff/.h/b", "/home/u", true}, Case{"/home/u/.h\xff/b", "/home/u", false}}) {
        EXPECT_EQ(is_excluded(c.path, c.root, ex), c.excluded) << c.path << " under " << c.root;
    }
}

namespace {

constexpr int64_t WALL = 1'790'000'000'000'000'000;  // nanoseconds since 1970
constexpr int64_t SECOND = 1'000'000'000;

// The fields a stored candidate must give back, keys included.
void expect_same_lists(const std::vector<FileCandidate>& got, const std::vector<FileCandidate>& want) {
    // ASSERT ends this helper, not the test that called it, and keeps the loop from indexing past
    // a shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].path, want[i].path) << i;
        EXPECT_EQ(got[i].size, want[i].size) << got[i].path;
        EXPECT_EQ(got[i].modified, want[i].modified) << got[i].path;
        EXPECT_EQ(got[i].last_used, want[i].last_used) << got[i].path;
        EXPECT_EQ(got[i].is_directory, want[i].is_directory) << got[i].path;
        EXPECT_EQ(got[i].keys.text(), want[i].keys.text()) << got[i].path;
        EXPECT_EQ(got[i].keys.joined(), want[i].keys.joined()) << got[i].path;
    }
}

}  // namespace

// A process that searches once reads the list an earlier one stored while it
// is as fresh as the app's own, and its searches answer as the walk's list does.
TEST(StoredRecentFiles, AFreshListIsReadInsteadOfWalked) {
    Fixture f;
    TempDir data;
    const fs::path doc = f.tmp / "报告 report.txt", folder = f.tmp / "reports", gone = f.tmp / "old report.md";
    std::ofstream(doc) << "hello";
    fs::create_directories(folder);
    // Three kinds of entry the stored file must carry: one with size and last use, a folder
    // without a last use, and a path with no file behind it.
    f.backend->recents = {{doc, FileTime{1'700'000'300, 5}}, {folder, std::nullopt}, {gone, FileTime{1'700'000'100, 0}}};
    load_or_compute_recent(*f.state, f.settings, data.path(), WALL);
    EXPECT_EQ(f.backend->recent_calls.load(), 1) << "nothing stored yet: walked";
    ASSERT_TRUE(fs::exists(data / "recent-files.cache"));
    EXPECT_EQ(fs::status(data / "recent-files.cache").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Stands for a later process. Its backend knows no recent files, so the three entries can only
    // come from the stored file.
    Fixture again;
    // A stored list is tied to the roots and exclusions it was made for, so they are copied.
    again.settings = f.settings;
    load_or_compute_recent(*again.state, again.settings, data.path(), WALL + 119 * SECOND);
    EXPECT_EQ(again.backend->recent_calls.load(), 0) << "a list 119 s old is read";
    expect_same_lists(*again.state->recent, *f.state->recent);
    ASSERT_EQ(again.state->recent->size(), 3u);
    for (const auto& c : *again.state->recent) {
        if (c.path == folder) {
            EXPECT_TRUE(c.is_directory && !c.size) << "a folder has no size";
        } else if (c.path == gone) {
            EXPECT_FALSE(c.size || c.modified) << "a file gone keeps only its last use";
        } else {
            EXPECT_EQ(c.size, 5u);
        }
    }
    // Neither backend has search hits, so the root queries compare what the two recent lists give,
    // pinyin included.
    for (const char* q : {"report", "报告", "baogao", "reports"})
        expect_same_lists([&] {
            std::vector<FileCandidate> out;
            for (auto& [c, score] : search_with_wait(again.state, again.settings, q, false)) out.push_back(c);
            return out;
        }(), [&] {
            std::vector<FileCandidate> out;
            for (auto& [c, score] : search_with_wait(f.state, f.settings, q, false)) out.push_back(c);
            return out;
        }());
    // The age read counts as the list's own: it is stale when the app's would be.
    ASSERT_TRUE(again.state->recent_computed_ms.has_value());
    // Wall time is carried over to the state's own clock: 1'000'000 - 119'000 = 881'000 ms.
    EXPECT_EQ(*again.state->recent_computed_ms, again.now.load() - 119'000);
}

// A stored list that is stale, from the future, made for other roots or
// exclusions, damaged or not one at all is not used: the process walks, and
// what it stores then is read by the next one.
TEST(StoredRecentFiles, AStaleForeignOrDamagedListIsWalkedAgainAndReplaced) {
    const fs::path file = "recent-files.cache";
    struct Case {
        const char* what;
        int64_t read_at;  // relative to the time the list was stored
        std::function<void(FileSearchSettings&)> settings;
        std::function<void(const fs::path&)> damage;
    };
    // Counts from the end, 1 being the last byte. Flipping one bit keeps the length, so the length
    // alone cannot give the damage away.
    auto flip = [](size_t at_from_end) {
        return [at_from_end](const fs::path& p) {
            std::string bytes;
            { std::ifstream in(p, std::ios::binary); bytes.assign(std::istreambuf_iterator<char>(in), {}); }
            bytes[bytes.size() - at_from_end] ^= 0x20;
            std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        };
    };
    // The age must lie between zero and the limit: -1 s would pass a test for "too old" alone.
    const Case cases[] = {
        {"121 s old", 121 * SECOND, {}, {}},
        {"from the future", -SECOND, {}, {}},
        {"other roots", 0, [](FileSearchSettings& s) { s.roots.push_back("/srv"); }, {}},
        {"other exclusions", 0, [](FileSearchSettings& s) { s.exclusions.push_back({Exclusion::Kind::Name, "b", {}}); }, {}},
        {"a byte flipped", 0, {}, flip(40)},
        {"its check flipped", 0, {}, flip(1)},
        {"cut short", 0, {}, [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 9); }},
        {"empty", 0, {}, [](const fs::path& p) { fs::resize_file(p, 0); }},
        {"another file", 0, {}, [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "{\"recent\": []}\n"; }},
        {"a folder", 0, {}, [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture first;
        TempDir data;
        const fs::path a = first.tmp / "a.txt", b = first.tmp / "b.txt";
        write(a), write(b);
        first.backend->recents = {{a, FileTime{100, 0}}};
        load_or_compute_recent(*first.state, first.settings, data.path(), WALL);
        if (c.damage) c.damage(data / file);

        Fixture next;
        next.settings = first.settings;
        next.settings.roots = {first.tmp.path()};
        if (c.settings) c.settings(next.settings);
        // A different file than the stored one, so the list's single entry tells whether it was
        // walked or read.
        next.backend->recents = {{b, FileTime{200, 0}}};
        load_or_compute_recent(*next.state, next.settings, data.path(), WALL + c.read_at);
        // The backend is asked once per root: two calls for "other roots", which still list b once
        // because repeated paths are dropped.
        EXPECT_EQ(next.backend->recent_calls.load(), static_cast<int>(next.settings.roots.size())) << "walked";
        ASSERT_EQ(next.state->recent->size(), 1u);
        EXPECT_EQ((*next.state->recent)[0].path, b);
        if (std::string_view(c.what) == "a folder") continue;  // nothing can be stored over it

        Fixture third;
        third.settings = next.settings;
        // One second after the walk stored its list. In the future case that is WALL - 1 s stored
        // and WALL read, so the replacement is fresh although the first list was not.
        load_or_compute_recent(*third.state, third.settings, data.path(), WALL + c.read_at + SECOND);
        EXPECT_EQ(third.backend->recent_calls.load(), 0) << "the list stored by the walk is read";
        expect_same_lists(*third.state->recent, *next.state->recent);
    }
}

// A process that searches once does not refresh a stale list: it would end
// before the refresh did.
TEST(StoredRecentFiles, ASearchOnceProcessStartsNoRefresh) {
    Fixture f;
    const fs::path a = f.tmp / "a.txt";
    write(a);
    f.backend->recents = {{a, FileTime{100, 0}}};
    compute_recent(*f.state, f.settings);
    f.now += 121'000;
    // Without the hold a refresh could finish before the flag is read, and the check would pass
    // for the wrong reason.
    f.backend->hold_recent = true;  // a refresh begun stays running
    {
        struct Once {
            Once() { tovra::shared::LATER_SEARCHES.store(false); }
            ~Once() { tovra::shared::LATER_SEARCHES.store(true); }
        } once;
        EXPECT_EQ(recent_files(f.state, f.settings)->size(), 1u);
        EXPECT_FALSE(f.state->refreshing.load());
    }
    f.backend->hold_recent = false;
    // The list is still stale, and the refresh that was skipped starts now: one walk at first and
    // this one make 2.
    recent_files(f.state, f.settings);
    f.wait_for([&] { return !f.state->refreshing.load() && f.backend->recent_calls.load() == 2; });
    EXPECT_EQ(f.backend->recent_calls.load(), 2) << "the app refreshes it";
}
