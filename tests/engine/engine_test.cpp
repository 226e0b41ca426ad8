#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <optional>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "engine/rank.hpp"
#include "history/history.hpp"
#include "support.hpp"
#include "util/thread.hpp"

using namespace tovra;
using namespace tovra::testing;
using engine::Engine;

namespace {

Scope dev_scope() {
    Scope s;
    s.id = "devtools";
    s.title = "Dev Tools";
    s.keywords = {"dev ", "开发 "};
    s.tabs = {"all", "hash"};
    return s;
}

struct World {
    TempDir dir{"engine"};
    history::Store history{[this]() -> Result<std::filesystem::path> { return dir.path(); }};
    std::shared_ptr<FakeProvider> apps = std::make_shared<FakeProvider>("apps");
    std::shared_ptr<FakeProvider> dev = std::make_shared<FakeProvider>("devtools");
    std::shared_ptr<FakeProvider> plugins = std::make_shared<FakeProvider>("plugins");
    Engine engine{{apps, dev, plugins}, &history};

    World() {
        use_config();
        config::store_ui_is_english(true);
        dev->own_scope = dev_scope();
    }
};

std::vector<std::string> ids(const std::vector<ResultItem>& r) {
    std::vector<std::string> out;
    for (const auto& x : r) out.push_back(x.id);
    return out;
}

}  // namespace

TEST(EngineStart, StartAllReportsFailuresAfterAllStartsInProviderOrder) {
    World w;
    std::atomic<bool> slow_done{false};
    w.apps->on_start = [&]() -> Status {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        slow_done = true;
        return fail(Error("disk gone").context("index apps"));
    };
    w.dev->on_start = [&]() -> Status { return fail("bad"); };
    // A start that throws (a library's exception out of a parser) is one more failure, not an abort.
    w.plugins->on_start = [&]() -> Status { throw std::out_of_range("number out of range"); };
    ::testing::internal::CaptureStderr();
    w.engine.start_all();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(slow_done);
    EXPECT_EQ(err,
              "tovra: provider apps failed to start: index apps: disk gone\n"
              "tovra: provider devtools failed to start: bad\n"
              "tovra: provider plugins failed to start: number out of range\n");
    for (auto id : {"apps", "devtools", "plugins"}) EXPECT_TRUE(w.engine.is_started(id)) << id;
    EXPECT_TRUE(w.engine.apps_ready());
}

TEST(EngineStart, AppStartThreadsAreNamedAndMarkStartedEvenOnFailure) {
    World w;
    std::mutex m;
    std::vector<std::string> names;
    auto record_name = [&]() -> Status {
        std::lock_guard lock(m);
        names.push_back(util::thread_name());
        return {};
    };
    w.apps->on_start = [&]() -> Status {
        record_name();
        return fail("no index");
    };
    w.dev->on_start = record_name;
    w.plugins->on_start = record_name;
    EXPECT_FALSE(w.engine.apps_ready());
    ::testing::internal::CaptureStderr();
    w.engine.spawn_start_threads();
    for (int i = 0; i < 500 && !(w.engine.is_started("apps") && w.engine.is_started("devtools") &&
                                 w.engine.is_started("plugins"));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.engine.apps_ready());
    EXPECT_EQ(err, "tovra: provider apps 启动失败：no index\n");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tovra-apps", "tovra-devtools", "tovra-plugins"}));
}

TEST(EngineRegistry, FindsProvidersByIdPrefixAndByScope) {
    World w;
    EXPECT_EQ(w.engine.provider_ids(), (std::vector<std::string>{"apps", "devtools", "plugins"}));
    EXPECT_EQ(w.engine.provider_for_id("plugins:abc:def"), w.plugins);
    EXPECT_EQ(w.engine.provider_for_id("plugins"), nullptr);
    EXPECT_EQ(w.engine.provider_by_id("devtools"), w.dev);
    EXPECT_EQ(w.engine.provider_by_id("apps"), nullptr);  // no scope

    config::Config cfg;
    disable(cfg, "plugins");
    disable(cfg, "apps");
    use_config(cfg);
    EXPECT_EQ(w.engine.provider_for_id("plugins:abc"), nullptr);
    EXPECT_TRUE(w.engine.apps_ready());  // apps disabled: ready at once
    EXPECT_EQ(w.engine.provider_ids().size(), 3u);
}

TEST(EngineRouting, ScopeKeywordsAndAliases) {
    World w;
    auto d = w.engine.detect_scope("dev sha256 x");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first.id, "devtools");
    EXPECT_EQ(d->second, "sha256 x");
    d = w.engine.detect_scope("DEV Foo");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->second, "Foo");
    EXPECT_EQ(w.engine.detect_scope("开发 哈希")->second, "哈希");
    EXPECT_FALSE(w.engine.detect_scope("dev"));
    EXPECT_FALSE(w.engine.detect_scope("devfoo"));

    config::Config cfg;
    cfg.extensions["devtools"].alias = "  MyDev ";
    use_config(cfg);
    d = w.engine.detect_scope("mydev md5");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->second, "md5");
    cfg.extensions["devtools"].alias = "   ";
    use_config(cfg);
    EXPECT_FALSE(w.engine.detect_scope("   x"));

    // Scoped search: the first tab, the rest of the text.
    w.engine.search("dev abc");
    ASSERT_EQ(w.dev->scope_queries.size(), 1u);
    EXPECT_EQ(w.dev->scope_queries[0], "abc|all");
    EXPECT_TRUE(w.dev->queries.size() == 1);  // the default query_scope asks query
    EXPECT_TRUE(w.engine.search_in("nobody", "x").empty());

    disable(cfg, "devtools");
    use_config(cfg);
    EXPECT_FALSE(w.engine.detect_scope("dev abc"));
    EXPECT_TRUE(w.engine.scopes().empty());
}

TEST(EngineRouting, AKeystrokeAsksForTheWholeScopeOnlyOnceAKeywordOrAliasMatches) {
    World w;
    w.dev->own_keywords = dev_scope().keywords;
    config::Config aliased;
    aliased.extensions["devtools"].alias = "MyDev";
    struct Case {
        const char* text;
        bool alias;
        const char* rest;  // nullptr: no scope
        bool scope_asked;
    };
    for (const Case& c : {Case{"hello", false, nullptr, false}, Case{"de", false, nullptr, false},
                          Case{"dev x", false, "x", true}, Case{"开发 y", false, "y", true},
                          Case{"hello", true, nullptr, false}, Case{"mydev md5", true, "md5", true},
                          Case{"dev z", true, "z", true}}) {
        use_config(c.alias ? aliased : config::Config{});
        w.dev->scope_calls = 0;
        auto d = w.engine.detect_scope(c.text);
        SCOPED_TRACE(c.text);
        ASSERT_EQ(d.has_value(), c.rest != nullptr);
        if (d) {
            EXPECT_EQ(d->first.id, "devtools");
            EXPECT_EQ(d->first.tabs, dev_scope().tabs);  // the whole scope, not the keywords alone
            EXPECT_EQ(d->second, c.rest);
        }
        EXPECT_EQ(w.dev->scope_calls > 0, c.scope_asked);
    }
}

TEST(EngineRouting, EarlierProviderWinsAKeywordTie) {
    World w;
    auto other = std::make_shared<FakeProvider>("other");
    Scope s = dev_scope();
    s.id = "other";
    other->own_scope = s;
    Engine e({other, w.dev}, &w.history);
    EXPECT_EQ(e.detect_scope("dev x")->first.id, "other");
}

TEST(EngineSearch, GlobalAsksEnabledProvidersUntrimmedAndRanksTiesByRecency) {
    World w;
    w.apps->on_query = [](std::string_view) {
        return std::vector<ResultItem>{item("apps:a", "Same", 900, "Apps"), item("apps:b", "Same", 900, "Apps")};
    };
    w.plugins->on_query = [](std::string_view) { return std::vector<ResultItem>{item("plugins:x", "X", 10)}; };
    ResultItem used = item("apps:b", "Same", 900);
    w.history.record(used, "same", std::nullopt);

    auto out = w.engine.search("  same ");
    EXPECT_EQ(ids(out), (std::vector<std::string>{"apps:b", "apps:a", "plugins:x"}));
    EXPECT_EQ(w.apps->queries, (std::vector<std::string>{"  same "}));

    config::Config cfg;
    disable(cfg, "plugins");
    use_config(cfg);
    out = w.engine.search("same");
    EXPECT_EQ(ids(out), (std::vector<std::string>{"apps:b", "apps:a"}));
}

TEST(EngineSearch, EmptyQueryListsIdleItemsThenAtMostSixRecentRows) {
    World w;
    w.apps->idle = {item("apps:idle", "Idle", 10)};
    for (int i = 0; i < 8; ++i) {
        ResultItem r = item("plugins:" + std::to_string(i), "P" + std::to_string(i), 1);
        r.icon = Icon::named("star");
        w.history.record(r, "", std::nullopt);
    }
    auto out = w.engine.search("   ");
    ASSERT_EQ(out.size(), 7u);
    // The six newest entries, score 850 above the idle item, ranked by title (no order list).
    EXPECT_EQ(out[0].id, "recent:plugins:2");
    EXPECT_EQ(out[0].section, "Recent");
    EXPECT_EQ(out[0].icon, Icon::named("star"));
    EXPECT_EQ(out[5].id, "recent:plugins:7");
    EXPECT_EQ(out[6].id, "apps:idle");
    EXPECT_TRUE(w.apps->queries.empty());  // nothing was looked up
}

TEST(EngineSearch, BlankQueryEntryNeverLooksItselfUp) {
    World w;
    history::Entry e;
    e.id = "apps:x";
    e.title = "X";
    e.query = "   ";  // recorded from an input of spaces
    e.lang = "zh";    // another language, and no icon fields
    {
        std::ofstream(w.dir.path() / "history.json") << history::serialize({e});
    }
    auto out = w.engine.search("");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].icon, Icon::symbol("rotate-ccw", Tint::Graphite));
    EXPECT_EQ(out[0].title, "X");
    EXPECT_TRUE(w.apps->queries.empty());
}

TEST(EngineSearch, ABlankQueryTellsEveryProviderItsLastQueryCanGo) {
    World w;
    w.engine.search("fire");
    EXPECT_EQ(w.apps->cleared.load(), 0);
    w.engine.search("  ");
    EXPECT_EQ(w.apps->cleared.load(), 1);
}

TEST(EngineSearch, RecentEntryOfAnotherLanguageIsRefreshedOnce) {
    World w;
    w.apps->on_query = [](std::string_view) {
        ResultItem r = item("apps:calc", tr("计算器", "Calculator"), 900);
        r.subtitle = tr("应用", "Application");
        r.icon = Icon::file("/usr/share/applications/calc.desktop");
        return std::vector<ResultItem>{r};
    };
    config::store_ui_is_english(false);
    w.history.record(w.apps->query("calc")[0], "calc", std::nullopt);
    // Clear the icon fields so that the icon is filled from the lookup too.
    w.history.update_entry("apps:calc", [](history::Entry& x) { history::set_icon_fields(x, {}); });
    w.apps->queries.clear();

    config::store_ui_is_english(true);
    auto out = w.engine.search("");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].title, "Calculator");
    EXPECT_EQ(out[0].subtitle, "Application");
    EXPECT_EQ(out[0].icon, Icon::file("/usr/share/applications/calc.desktop"));
    EXPECT_EQ(w.apps->queries.size(), 1u);  // one lookup serves both

    auto stored = w.history.entries();
    EXPECT_EQ(stored[0].lang, "en");
    EXPECT_EQ(stored[0].title, "Calculator");
    EXPECT_TRUE(stored[0].icon_is_file);

    w.engine.search("");
    EXPECT_EQ(w.apps->queries.size(), 1u);  // no second lookup
}

TEST(EngineSearch, RecentRowRunsTheCurrentResultOrFailsWithItsStoredTitle) {
    World w;
    bool exists = true;
    int runs = 0;
    w.apps->on_query = [&](std::string_view) {
        std::vector<ResultItem> r;
        if (exists) {
            ResultItem x = item("apps:term", "Terminal", 900);
            x.handler = ItemHandler([&](const FormValues&) -> Result<Outcome> {
                ++runs;
                return Outcome::make_text("ran");
            });
            r.push_back(x);
        }
        return r;
    };
    w.history.record(item("apps:term", "Terminal", 900), "term", std::nullopt);
    auto rows = w.engine.search("");
    ASSERT_EQ(rows.size(), 1u);
    auto outcome = rows[0].handler();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, "ran");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w.history.entries().size(), 1u);

    exists = false;
    auto gone = rows[0].handler();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "“Terminal” is no longer available. It may have been removed.");
}

TEST(EngineSearch, FindResultReachesItemDefinedScopes) {
    World w;
    w.plugins->on_scope_for = [](std::string_view id) -> std::optional<Scope> {
        if (id != "plugins:gh:issue") return std::nullopt;
        Scope s;
        s.id = std::string(id);
        return s;
    };
    w.plugins->on_query_for = [](std::string_view id, std::string_view q) {
        return std::vector<ResultItem>{item(std::string(id), "Issue " + std::string(q), 0)};
    };
    auto r = w.engine.find_result("plugins:gh:issue", "42", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Issue 42");
    EXPECT_FALSE(w.engine.find_result("plugins:gh:other", "42", std::nullopt));
    EXPECT_FALSE(w.engine.scope_by_id("plugins:none"));

    w.engine.enter_scope("devtools");
    EXPECT_EQ(w.dev->entered, (std::vector<bool>{false}));
}

// ---- concurrent search ----------------------------------------------------------

namespace {

// Polls until `done` holds or 20 s have passed.
template <class F>
bool eventually(F&& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A gate a provider waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable_any cv;
    bool open = false;
    std::atomic<bool> entered{false};
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    // Waits until opened, or until `stop` is tripped (false then).
    bool pass(std::stop_token stop = {}) {
        entered = true;
        std::unique_lock l(m);
        return cv.wait(l, stop, [&] { return open; });
    }
};

}  // namespace

TEST(EngineConcurrentSearch, MergesInProviderOrderAsTheSerialSearchDoes) {
    // Nineteen providers with ties in score across providers, repeated
    // titles and history entries: the concurrent answer equals asking them
    // one after another and ranking that list.
    TempDir dir{"engine-concurrent"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    config::store_ui_is_english(true);
    std::vector<std::shared_ptr<FakeProvider>> fakes;
    std::vector<ProviderPtr> providers;
    std::mutex names_mutex;
    std::set<std::string> thread_names;
    for (int i = 0; i < 19; ++i) {
        auto p = std::make_shared<FakeProvider>("p" + std::to_string(i));
        p->on_query = [i, &names_mutex, &thread_names](std::string_view q) {
            {
                std::lock_guard l(names_mutex);
                thread_names.insert(util::thread_name());
            }
            std::vector<ResultItem> out;
            for (int k = 0; k < 1 + i % 4; ++k)
                out.push_back(item(fmt::format("p{}:{}", i, k), fmt::format("{} {}", q, k), 500 + (i * 7 + k) % 5 * 10,
                                   k % 2 ? "B" : "A"));
            return out;
        };
        fakes.push_back(p);
        providers.push_back(p);
    }
    Engine engine(providers, &history);
    history.record(item("p5:0", "x", 0), "x", std::nullopt);
    history.record(item("p12:1", "x", 0), "x", std::nullopt);

    std::vector<ResultItem> serial;
    for (auto& p : fakes) {
        auto r = p->query("same");
        serial.insert(serial.end(), r.begin(), r.end());
    }
    std::vector<std::string> order;
    for (auto& e : history.entries()) order.push_back(e.id);
    auto expected = engine::rank_results(std::move(serial), order);
    thread_names.clear();

    // The first search asks every provider on the query threads; later ones
    // ask the quick ones on the searching thread too. Either way the list is
    // the serial one.
    for (int round = 0; round < 5; ++round) {
        auto got = engine.search_global(1, "same");
        ASSERT_EQ(ids(got), ids(expected)) << "round " << round;
    }
    thread_names.erase(util::thread_name());
    EXPECT_EQ(thread_names, (std::set<std::string>{"tovra-query"}));
}

TEST(EngineConcurrentSearch, ASlowProviderDoesNotHoldTheOthersBack) {
    World w;
    Gate gate;
    std::atomic<int> others{0};
    // apps comes first in build order and waits: in a serial search nothing
    // after it would be asked until it returned.
    w.apps->on_query = [&](std::string_view) {
        gate.pass();
        return std::vector<ResultItem>{item("apps:slow", "Slow", 100)};
    };
    w.dev->on_query = [&](std::string_view) {
        ++others;
        return std::vector<ResultItem>{item("devtools:a", "A", 100)};
    };
    w.plugins->on_query = [&](std::string_view) {
        ++others;
        return std::vector<ResultItem>{item("plugins:b", "B", 100)};
    };
    std::vector<ResultItem> out;
    std::thread search([&] { out = w.engine.search_global(1, "q"); });
    EXPECT_TRUE(eventually([&] { return others.load() == 2; })) << "the others answered while apps was still busy";
    EXPECT_TRUE(gate.entered.load());
    gate.release();
    search.join();
    auto expected = engine::rank_results(
        {item("apps:slow", "Slow", 100), item("devtools:a", "A", 100), item("plugins:b", "B", 100)}, {});
    EXPECT_EQ(ids(out), ids(expected));
}

TEST(EngineConcurrentSearch, ATrippedSearchStopsWaitingAndItsProvidersSeeTheToken) {
    World w;
    Gate stuck, polite;
    std::atomic<bool> saw_stop{false}, current_matches{false};
    std::stop_source source;
    // apps ignores the token; devtools waits until it is tripped.
    w.apps->on_query = [&](std::string_view) {
        stuck.pass();
        return std::vector<ResultItem>{item("apps:late", "Late", 100)};
    };
    w.dev->on_query = [&](std::string_view) {
        // The token handed to query is the call's current one too.
        std::stop_token stop = current_stop_token();
        current_matches = stop.stop_possible();
        saw_stop = !polite.pass(stop) && stop.stop_requested();
        return std::vector<ResultItem>{item("devtools:a", "A", 100)};
    };
    std::vector<ResultItem> out{item("placeholder", "P", 1)};
    std::thread search([&] { out = w.engine.search_global(1, "q", source.get_token()); });
    ASSERT_TRUE(eventually([&] { return stuck.entered.load() && polite.entered.load(); }));
    source.request_stop();
    search.join();  // returns although apps is still busy
    EXPECT_TRUE(out.empty()) << "a superseded search is dropped by its caller";
    EXPECT_TRUE(eventually([&] { return saw_stop.load(); }));
    EXPECT_TRUE(current_matches.load());
    stuck.release();

    // Without a token the search is complete.
    polite.release();
    auto again = w.engine.search_global(1, "q");
    EXPECT_EQ(again.size(), 2u);
}

TEST(EngineConcurrentSearch, TheThreadOfTheLastAnswerRanksTheListAndHandsItOn) {
    // The call returns once its own share is asked, while apps is still
    // busy on a query thread; apps' thread then ranks the list and hands it
    // on, the same list as the waiting search gives.
    World w;
    Gate gate;
    w.apps->on_query = [&](std::string_view) {
        gate.pass();
        return std::vector<ResultItem>{item("apps:slow", "Slow", 100)};
    };
    w.dev->on_query = [](std::string_view) { return std::vector<ResultItem>{item("devtools:a", "A", 300)}; };
    w.plugins->on_query = [](std::string_view) { return std::vector<ResultItem>{item("plugins:b", "B", 200)}; };
    std::mutex m;
    std::optional<std::vector<ResultItem>> handed;
    std::string ranked_on;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        w.engine.search_global_then(1, "q", {}, [&](std::vector<ResultItem> list) {
            std::lock_guard l(m);
            ranked_on = util::thread_name();
            handed = std::move(list);
        });
        returned = true;
    });
    EXPECT_TRUE(eventually([&] { return returned.load() && gate.entered.load(); }));
    {
        std::lock_guard l(m);
        EXPECT_FALSE(handed.has_value()) << "the list waited for apps";
    }
    gate.release();
    caller.join();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(m);
        return handed.has_value();
    }));
    std::lock_guard l(m);
    EXPECT_EQ(ranked_on, "tovra-query");
    EXPECT_EQ(ids(*handed), (std::vector<std::string>{"devtools:a", "plugins:b", "apps:slow"}));
    EXPECT_EQ(ids(*handed), ids(w.engine.search_global(1, "q")));
}

TEST(EngineConcurrentSearch, ATrippedSearchNeverHandsOnAList) {
    // Tripped while apps holds its query thread, whether the call has
    // returned or not, and whether a searching thread made the search or
    // the UI's set it off: once apps answers, the search is done with and
    // nothing was handed on.
    for (const bool set_off : {false, true}) {
        SCOPED_TRACE(set_off ? "set off" : "searching thread");
        World w;
        Gate gate;
        w.apps->on_query = [&](std::string_view) {
            gate.pass();
            return std::vector<ResultItem>{item("apps:late", "Late", 100)};
        };
        w.dev->on_query = [](std::string_view) { return std::vector<ResultItem>{item("devtools:a", "A", 100)}; };
        if (set_off) {
            // As at the app's start: the query threads made, the history read.
            w.engine.spawn_start_threads();
            w.history.entries();
        }
        std::stop_source source;
        std::atomic<bool> handed{false};
        auto alive = std::make_shared<int>(0);
        std::weak_ptr<int> held = alive;
        engine::Engine::Answered answered = [&handed, alive = std::move(alive)](std::vector<ResultItem>) {
            handed = true;
        };
        if (set_off) ASSERT_TRUE(w.engine.start_global(1, "q", source.get_token(), answered));
        else w.engine.search_global_then(1, "q", source.get_token(), std::move(answered));
        answered = nullptr;
        ASSERT_TRUE(eventually([&] { return gate.entered.load(); }));
        source.request_stop();
        gate.release();
        EXPECT_TRUE(eventually([&] { return held.expired(); })) << "the search let its hand-off go";
        EXPECT_FALSE(handed.load());
    }
}

TEST(EngineConcurrentSearch, ASearchSetOffByTheUiThreadAsksNoProviderThereAndGivesTheSameList) {
    // Twelve providers, two of them slow: once their times are known, the
    // set-off search wakes a query thread for each slow one and one that
    // asks the quick ones. The UI thread asks none of them, and the list is
    // the waiting search's.
    TempDir dir{"engine-set-off"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    std::mutex names_mutex;
    std::vector<std::set<std::string>> names(12);
    std::atomic<int> nested{-1};
    std::vector<ProviderPtr> providers;
    std::unique_ptr<Engine> engine;
    for (int i = 0; i < 12; ++i) {
        auto p = std::make_shared<FakeProvider>("p" + std::to_string(i));
        p->on_query = [i, &names_mutex, &names, &nested, &engine](std::string_view q) {
            if (i == 3 || i == 8) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (i == 0 && q == "nested") {
                // A search from inside a provider is never set off from its query thread.
                engine::Engine::Answered unused = [](std::vector<ResultItem>) {};
                nested = engine->start_global(1, "inner", {}, unused) ? 1 : 0;
            }
            {
                std::lock_guard l(names_mutex);
                names[static_cast<size_t>(i)].insert(util::thread_name());
            }
            return std::vector<ResultItem>{item(fmt::format("p{}:{}", i, q), "A", 500)};
        };
        providers.push_back(p);
    }
    history.record(item("p7:q1", "x", 0), "x", std::nullopt);  // the recency order puts it first

    // Refused, with the hand-off left as it was: before the query threads
    // are made, before the history is loaded, for a blank text.
    engine::Engine::Answered refused = [](std::vector<ResultItem>) {};
    EXPECT_FALSE(Engine(providers, &history).start_global(1, "q", {}, refused));
    TempDir other_dir{"engine-set-off-unloaded"};
    history::Store unloaded{[&]() -> Result<std::filesystem::path> { return other_dir.path(); }};
    Engine not_loaded(providers, &unloaded);
    not_loaded.spawn_start_threads();
    EXPECT_FALSE(not_loaded.start_global(1, "q", {}, refused));
    engine = std::make_unique<Engine>(providers, &history);
    engine->spawn_start_threads();
    EXPECT_FALSE(engine->start_global(1, "   ", {}, refused));
    EXPECT_TRUE(static_cast<bool>(refused));

    for (int k = 0; k < 3; ++k) ASSERT_EQ(engine->search_global(1, "warm").size(), 12u);
    ASSERT_EQ(engine->search_global(1, "nested").size(), 12u);
    EXPECT_EQ(nested.load(), 0);

    for (int k = 1; k <= 5; ++k) {
        const std::string q = "q" + std::to_string(k);
        {
            std::lock_guard l(names_mutex);
            for (auto& n : names) n.clear();
        }
        std::promise<std::pair<std::vector<ResultItem>, std::string>> handed;
        std::thread ui([&] {
            util::set_thread_name("ui");
            engine::Engine::Answered answered = [&](std::vector<ResultItem> list) {
                handed.set_value({std::move(list), util::thread_name()});
            };
            EXPECT_TRUE(engine->start_global(1, q, {}, answered)) << q;
        });
        ui.join();
        auto [list, ranked_on] = handed.get_future().get();
        EXPECT_EQ(ranked_on, "tovra-query");
        {
            std::lock_guard l(names_mutex);
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(names[i], (std::set<std::string>{"tovra-query"})) << "p" << i << " " << q;
        }
        EXPECT_EQ(ids(list), ids(engine->search_global(1, q))) << q;
        if (k == 1) {
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.front().id, "p7:q1");
        }
    }
}

TEST(EngineConcurrentSearch, ATrippedSearchAsksNoMoreProvidersAndTheNextSearchAsksThemAll) {
    // Eight providers hold the eight query threads; the search is tripped
    // while the sixteen others wait their turn. Those are never asked for
    // the tripped search: the next search asks each of them once.
    TempDir dir{"engine-tripped"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    Gate gate;
    std::atomic<int> holding{0}, held_done{0};
    std::vector<std::atomic<int>> asked(24);
    std::vector<ProviderPtr> providers;
    for (int i = 0; i < 24; ++i) {
        auto p = std::make_shared<FakeProvider>("p" + std::to_string(i));
        p->on_query = [i, &gate, &holding, &held_done, &asked](std::string_view q) {
            ++asked[static_cast<size_t>(i)];
            if (i < 8 && q == "tripped") {
                ++holding;
                gate.pass();
                ++held_done;
            }
            return std::vector<ResultItem>{item(fmt::format("p{}:a", i), "A", 500)};
        };
        providers.push_back(p);
    }
    Engine engine(providers, &history);
    std::stop_source source;
    std::vector<ResultItem> out{item("placeholder", "P", 1)};
    std::thread search([&] { out = engine.search_global(1, "tripped", source.get_token()); });
    ASSERT_TRUE(eventually([&] { return holding.load() == 8; }));
    source.request_stop();
    search.join();
    EXPECT_TRUE(out.empty());
    gate.release();
    ASSERT_TRUE(eventually([&] { return held_done.load() == 8; }));

    EXPECT_EQ(engine.search_global(1, "next").size(), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(asked[static_cast<size_t>(i)].load(), i < 8 ? 2 : 1) << "p" << i;
}

TEST(EngineConcurrentSearch, TheProviderThatWasSlowestIsAskedFirstAndTheListKeepsProviderOrder) {
    // Nine providers: the last in build order answered slowly before, the
    // others at once. While all are held, the slow one has a query thread
    // of its own at once; the quick ones are asked on the searching thread,
    // one at a time. The answer is still merged in build order.
    TempDir dir{"engine-slowest"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    Gate gate;
    std::atomic<int> holding{0};
    std::vector<std::atomic<bool>> entered(9);
    std::mutex names_mutex;
    std::vector<std::string> names(9);
    std::vector<ProviderPtr> providers;
    for (int i = 0; i < 9; ++i) {
        auto p = std::make_shared<FakeProvider>("p" + std::to_string(i));
        p->on_query = [i, &gate, &holding, &entered, &names_mutex, &names](std::string_view q) {
            if (q == "slow" && i == 8) std::this_thread::sleep_for(std::chrono::milliseconds(60));
            if (q == "held") {
                {
                    std::lock_guard l(names_mutex);
                    names[static_cast<size_t>(i)] = util::thread_name();
                }
                entered[static_cast<size_t>(i)] = true;
                ++holding;
                gate.pass();
            }
            return std::vector<ResultItem>{item(fmt::format("p{}:a", i), "A", 500)};
        };
        providers.push_back(p);
    }
    Engine engine(providers, &history);
    ASSERT_EQ(engine.search_global(1, "slow").size(), 9u);
    std::vector<ResultItem> out;
    std::thread search([&] {
        util::set_thread_name("searcher");
        out = engine.search_global(1, "held");
    });
    ASSERT_TRUE(eventually([&] { return entered[8].load() && holding.load() >= 2; }));
    {
        std::lock_guard l(names_mutex);
        EXPECT_EQ(names[8], "tovra-query") << "the slowest provider waited for a thread";
    }
    gate.release();
    search.join();
    std::vector<std::string> want;
    for (int i = 0; i < 9; ++i) want.push_back(fmt::format("p{}:a", i));
    EXPECT_EQ(ids(out), want);
}

TEST(EngineConcurrentSearch, QuickProvidersAreAskedOnTheSearchingThreadSlowOnesOnTheQueryThreads) {
    // Once they have answered, providers that answer at once need no query
    // thread woken for them: the searching thread asks them itself. One
    // that takes milliseconds is always asked on a query thread, and a
    // provider never asked before is treated as slow.
    TempDir dir{"engine-inline"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    std::mutex names_mutex;
    std::vector<std::set<std::string>> names(4);
    std::vector<ProviderPtr> providers;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_shared<FakeProvider>("p" + std::to_string(i));
        p->on_query = [i, &names_mutex, &names](std::string_view) {
            if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::lock_guard l(names_mutex);
            names[static_cast<size_t>(i)].insert(util::thread_name());
            return std::vector<ResultItem>{item(fmt::format("p{}:a", i), "A", 500)};
        };
        providers.push_back(p);
    }
    Engine engine(providers, &history);
    std::thread search([&] {
        util::set_thread_name("searcher");
        EXPECT_EQ(engine.search_global(1, "first").size(), 4u);
        std::lock_guard l(names_mutex);
        for (auto& n : names) {
            EXPECT_EQ(n, (std::set<std::string>{"tovra-query"}));
            n.clear();
        }
    });
    search.join();
    // A quick provider that a loaded machine held up once goes back to the
    // searching thread a few searches later: over forty, each is asked
    // there.
    std::thread more([&] {
        util::set_thread_name("searcher");
        for (int k = 0; k < 40; ++k) {
            std::vector<std::string> want{"p0:a", "p1:a", "p2:a", "p3:a"};
            EXPECT_EQ(ids(engine.search_global(1, "q" + std::to_string(k))), want);
        }
    });
    more.join();
    std::lock_guard l(names_mutex);
    EXPECT_EQ(names[1], (std::set<std::string>{"tovra-query"}));
    for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(names[i].contains("searcher")) << "p" << i;
}

namespace {

// The threads of this process named "tovra-query".
size_t query_thread_count() {
    size_t n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "tovra-query";
    }
    return n;
}

// `count` providers "p0", "p1", … each answering one row.
std::vector<ProviderPtr> answering_providers(int count) {
    std::vector<ProviderPtr> providers;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_shared<FakeProvider>("p" + std::to_string(i));
        p->on_query = [i](std::string_view) {
            return std::vector<ResultItem>{item(fmt::format("p{}:a", i), "A", 500)};
        };
        providers.push_back(p);
    }
    return providers;
}

}  // namespace

TEST(EngineConcurrentSearch, TwentyFourProvidersShareEightQueryThreads) {
    // Each thread of the pool keeps its stack and allocator cache resident
    // for as long as the app runs, so the pool stays at eight threads
    // however many providers there are; all of them still answer.
    TempDir dir{"engine-pool"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    auto providers = answering_providers(24);
    Engine engine(providers, &history);
    EXPECT_EQ(engine.search_global(1, "q").size(), 24u);
    // A thread names itself once it runs, which on a loaded machine may be
    // after the search has been answered by the others.
    EXPECT_TRUE(eventually([&] { return query_thread_count() == 8u; })) << query_thread_count();
}

TEST(EngineConcurrentSearch, TheAppMakesTheQueryThreadsWithItsProviderStarts) {
    // The first keystroke after the app starts finds the query threads made.
    TempDir dir{"engine-pool-at-start"};
    history::Store history{[&]() -> Result<std::filesystem::path> { return dir.path(); }};
    use_config();
    auto providers = answering_providers(10);
    Engine engine(providers, &history);
    EXPECT_EQ(query_thread_count(), 0u);
    engine.spawn_start_threads();
    EXPECT_TRUE(eventually([&] { return query_thread_count() == 8u; })) << query_thread_count();
    EXPECT_EQ(engine.search_global(1, "q").size(), 10u);
    EXPECT_EQ(query_thread_count(), 8u);
}

TEST(EngineConcurrentSearch, SearchesStartNoThreadsOfTheirOwn) {
    World w;
    w.apps->on_query = [](std::string_view) { return std::vector<ResultItem>{item("apps:a", "A", 100)}; };
    w.engine.search_global(1, "warm up");  // the pool is made with the first search
    const size_t before = thread_count();
    for (int i = 0; i < 50; ++i) w.engine.search_global(1, "q" + std::to_string(i));
    EXPECT_EQ(thread_count(), before);
    EXPECT_LE(before, 3u /* the pool, one per provider */ + 1u /* main */ + 4u /* others of the process */);
}
