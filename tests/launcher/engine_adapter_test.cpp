#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/data_dir.hpp"
#include "fixture.hpp"
#include "history/history.hpp"
#include "trace/trace.hpp"
#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "launcher/engine_adapter.hpp"

using namespace tovra;
using namespace tovra::launcher;

namespace {
// A launcher's dependencies on `engine`, with the rig's executors and clock.
LauncherDeps deps_on(std::shared_ptr<engine::Engine> engine, launcher::testing::Rig& rig) {
    LauncherDeps d;
    d.engine = engine_api(std::move(engine));
    d.foreground = &rig.fg;
    d.background = &rig.bg;
    d.monotonic = &rig.clock;
    d.reset_after = [] { return 90; };
    return d;
}

class Words final : public Provider {
public:
    std::string_view id() const override { return "words"; }
    std::vector<ResultItem> query(std::string_view q, std::stop_token = tovra::current_stop_token()) override {
        ResultItem r("words:" + std::string(q), "word " + std::string(q));
        r.score = 100;
        return {r};
    }
    std::optional<Scope> scope() override {
        Scope s;
        s.id = "words";
        s.title = "Words";
        s.keywords = {"w "};
        return s;
    }
};
}  // namespace

TEST(EngineAdapter, LauncherSearchesTheRealEngine) {
    history::Store store([]() -> Result<std::filesystem::path> { return std::filesystem::temp_directory_path(); });
    auto engine = std::make_shared<engine::Engine>(std::vector<ProviderPtr>{std::make_shared<Words>()}, &store);
    engine->mark_started("words");
    launcher::testing::Rig rig;
    LauncherDeps d = deps_on(engine, rig);
    auto l = Launcher::create(std::move(d), rig.host, rig.input);
    l->show(true);
    rig.input->type("abc");
    rig.settle();
    ASSERT_FALSE(l->results().empty());
    EXPECT_EQ(l->results()[0].id, "words:abc");
    rig.input->type("w hello");
    ASSERT_TRUE(l->scope());
    EXPECT_EQ(l->scope()->id, "words");
    rig.settle();
    ASSERT_FALSE(l->results().empty());
    EXPECT_EQ(l->results()[0].id, "words:hello");
}

namespace {
// Answers one row for its name once its gate is open.
class Gated final : public Provider {
public:
    explicit Gated(std::string name) : name_(std::move(name)) {}
    std::string_view id() const override { return name_; }
    std::vector<ResultItem> query(std::string_view q, std::stop_token = {}) override {
        {
            std::unique_lock l(mu_);
            asked_ = true;
            cv_.notify_all();
            cv_.wait(l, [&] { return open_; });
        }
        ResultItem r(name_ + ":" + std::string(q), name_ + " " + std::string(q));
        r.score = 100;
        return {r};
    }
    void open() {
        std::lock_guard l(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void wait_asked() {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return asked_; });
    }

private:
    std::string name_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false, asked_ = false;
};

// Polls until `done` holds or 20 s have passed; the answer is the last check.
template <class F>
bool eventually(F&& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
}  // namespace

// The list of a search whose last provider answers after the background task
// has returned comes from that provider's query thread, and is applied.
TEST(EngineAdapter, ALateListFromAQueryThreadIsApplied) {
    history::Store store([]() -> Result<std::filesystem::path> { return std::filesystem::temp_directory_path(); });
    auto slow = std::make_shared<Gated>("slow");
    auto quick = std::make_shared<Words>();
    auto engine = std::make_shared<engine::Engine>(std::vector<ProviderPtr>{slow, quick}, &store);
    engine->mark_started("slow");
    engine->mark_started("words");
    launcher::testing::Rig rig;
    LauncherDeps d = deps_on(engine, rig);
    auto l = Launcher::create(std::move(d), rig.host, rig.input);
    l->show(true);
    rig.settle();
    rig.input->type("abc");
    rig.bg.run_all();  // returns while slow is still held
    slow->wait_asked();
    rig.fg.run_until_idle();
    EXPECT_TRUE(l->results().empty());
    slow->open();
    ASSERT_TRUE(eventually([&] { return rig.fg.pending() > 0; }));
    rig.fg.run_until_idle();
    std::vector<std::string> got;
    for (const auto& r : l->results()) got.push_back(r.id);
    EXPECT_EQ(got, (std::vector<std::string>{"slow:abc", "words:abc"}));
}

namespace {
// The real engine's adapter, noting how each search was made: set off by
// the launcher's thread, refused that way, or run on the background.
class Noting final : public EngineApi {
public:
    explicit Noting(std::shared_ptr<EngineApi> inner) : inner_(std::move(inner)) {}
    std::vector<std::string> calls;  // made on the test's thread only

    std::vector<ResultItem> search_global(std::string_view text, bool english, std::stop_token stop) override {
        return inner_->search_global(text, english, std::move(stop));
    }
    void search_global_then(std::string_view text, bool english, std::stop_token stop,
                            std::function<void(std::vector<ResultItem>)> answered) override {
        calls.push_back("background:" + std::string(text));
        inner_->search_global_then(text, english, std::move(stop), std::move(answered));
    }
    bool start_search_global(std::string_view text, bool english, std::stop_token stop,
                             std::function<void(std::vector<ResultItem>)>& answered) override {
        const bool started = inner_->start_search_global(text, english, std::move(stop), answered);
        calls.push_back((started ? "set off:" : "refused:") + std::string(text));
        return started;
    }
    std::vector<ResultItem> search_scope(std::string_view id, std::string_view q, std::string_view tab,
                                         std::stop_token stop) override {
        calls.push_back("scope:" + std::string(id) + ":" + std::string(q));
        return inner_->search_scope(id, q, tab, std::move(stop));
    }
    std::optional<std::pair<Scope, std::string>> detect_scope(std::string_view text) override {
        return inner_->detect_scope(text);
    }
    std::optional<Scope> scope_by_id(std::string_view id) override { return inner_->scope_by_id(id); }
    ProviderPtr provider_by_id(std::string_view id) override { return inner_->provider_by_id(id); }
    void enter_scope(std::string_view id) override { inner_->enter_scope(id); }
    bool apps_ready() override { return inner_->apps_ready(); }

private:
    std::shared_ptr<EngineApi> inner_;
};
}  // namespace

// Once the history is loaded and the query threads are made (at the app's
// start), a root search is set off from the launcher's own thread: its list
// arrives although the background executor never runs, ranked by the
// history. A scope and a blank query still go through the background.
TEST(EngineAdapter, ARootSearchIsSetOffWithoutTheBackground) {
    tovra::test::TempDir dir("engine-adapter-set-off");
    history::Store store([&]() -> Result<std::filesystem::path> { return dir.path(); });
    auto slow = std::make_shared<Gated>("slow");
    slow->open();
    auto engine = std::make_shared<engine::Engine>(std::vector<ProviderPtr>{std::make_shared<Words>(), slow}, &store);
    engine->spawn_start_threads();
    store.record(ResultItem("slow:abc", "slow abc"), "abc", std::nullopt);
    launcher::testing::Rig rig;
    LauncherDeps d = deps_on(engine, rig);
    auto noting = std::make_shared<Noting>(d.engine);
    d.engine = noting;
    auto l = Launcher::create(std::move(d), rig.host, rig.input);
    l->show(true);
    rig.input->type("abc");
    ASSERT_TRUE(eventually([&] { return rig.fg.pending() > 0; })) << "the background never ran";
    rig.fg.run_until_idle();
    std::vector<std::string> got;
    for (const auto& r : l->results()) got.push_back(r.id);
    EXPECT_EQ(got, (std::vector<std::string>{"slow:abc", "words:abc"})) << "the recent one first";

    rig.input->type("w hello");
    ASSERT_TRUE(l->scope());
    rig.settle();
    ASSERT_FALSE(l->results().empty());
    EXPECT_EQ(l->results()[0].id, "words:hello");
    l->leave_scope();
    rig.settle();
    EXPECT_EQ(noting->calls, (std::vector<std::string>{"refused:", "set off:abc", "background:", "scope:words:hello",
                                                       "refused:", "background:"}));
}

namespace {
// A generated password: its row is marked as never to be kept.
class Secrets final : public Provider {
public:
    std::string_view id() const override { return "secrets"; }
    std::vector<ResultItem> query(std::string_view, std::stop_token = {}) override {
        ResultItem secret("secrets:password", "hunter2-Qx9!");
        secret.no_history = true;
        secret.score = 200;
        ResultItem plain("secrets:plain", "plain row");
        plain.score = 100;
        return {secret, plain};
    }
};

bool history_mentions(const std::string& text) {
    auto dir = config::data_dir();
    if (!dir) return false;
    auto file = util::read_file(*dir / "history.json");
    return file && file->find(text) != std::string::npos;
}
}  // namespace

// A row marked no_history is kept out of history.json on every path (the
// launcher's run and the adapter that records it), and trace lines name it
// by its id only.
TEST(EngineAdapter, SecretsAreNeitherRecordedNorTraced) {
    tovra::test::EnvGuard env;
    env.set("TOVRA_TRACE", "1");
    if (!trace::enabled()) GTEST_SKIP() << "tracing was decided before this test started";

    HistoryRecord direct;
    direct.id = "secrets:password";
    direct.title = "hunter2-Qx9!";
    direct.no_history = true;
    launcher::record_history(direct);
    EXPECT_FALSE(history_mentions("hunter2"));

    auto engine = std::make_shared<engine::Engine>(std::vector<ProviderPtr>{std::make_shared<Secrets>()});
    engine->mark_started("secrets");
    launcher::testing::Rig rig;
    LauncherDeps d = deps_on(engine, rig);
    d.record_history = launcher::record_history;
    auto l = Launcher::create(std::move(d), rig.host, rig.input);
    l->show(true);
    ::testing::internal::CaptureStderr();
    rig.input->type("pw");
    rig.settle();
    ASSERT_EQ(l->results().size(), 2u);
    ASSERT_EQ(l->results()[0].id, "secrets:password");
    l->execute(l->results()[0], l->results()[0].handler, true);
    rig.settle();
    l->show(true);
    l->execute(l->results()[1], l->results()[1].handler, true);
    rig.settle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    EXPECT_NE(err.find("execute secrets:password"), std::string::npos) << err;
    EXPECT_NE(err.find("top=Some(\"secrets:password\")"), std::string::npos) << err;
    EXPECT_FALSE(history_mentions("hunter2"));
    EXPECT_FALSE(history_mentions("secrets:password"));
    EXPECT_TRUE(history_mentions("secrets:plain"));  // the plain row is recorded as before
}
