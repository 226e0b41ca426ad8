/*
 * Checks how exchange rates are fetched, parsed, cached in fx.json, refreshed and converted. The
 * fixture joins an Fx object to a local feed server, a hand-driven clock, a temporary folder and a
 * Sleeper that stops the refresh thread between checks. A test of that thread waits for it to
 * enter its sleep, inspects the state, moves the clock and then releases it, so no real hour has
 * to pass. The environment variables for dry run and feed address are set before each test and
 * changed within some of them.
 */
#include "providers/calculator/currency.hpp"

#include <condition_variable>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "feed_server.hpp"
#include "util/lang.hpp"

namespace calc = tovra::providers::calculator;
namespace fx = tovra::providers::calculator::currency;
using tovra::test::FeedServer;

namespace {

// Cached times are in seconds but the manual clock counts milliseconds, hence the factors of 1000
// below.
constexpr int64_t T0 = 1'800'000'000;  // seconds

// A sleep for the refresh thread that returns only when the test lets it.
struct Sleeper {
    // Guards both counters; the condition variable serves the sleeping thread and the waiting test
    // alike.
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    int released = 0;
    void sleep() {
        std::unique_lock lock(mu);
        // Each sleep takes a number and returns once that many releases have been given. With
        // calls at 2 and released at 1, the second sleep still waits. A release given early is
        // counted, not lost.
        int mine = ++calls;
        cv.notify_all();
        cv.wait(lock, [&] { return released >= mine; });
    }
    void release() {
        std::lock_guard lock(mu);
        ++released;
        cv.notify_all();
    }
    // Once the thread has entered sleep n, its nth check is finished and its effects can be read.
    // The ten-second limit turns a stuck thread into a failed assertion instead of a hang.
    bool wait_calls(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
    }
};

class FxTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        dir_ = tovra::test::make_temp_dir("tovra-fx");
        env_.set("TOVRA_DRY_RUN", nullptr);
        // The server is a member, built before SetUp runs, so its address is already known here.
        env_.set("TOVRA_FX_URL", server_.url().c_str());
        sleeper_ = std::make_shared<Sleeper>();
    }
    void TearDown() override {
        tovra::config::set_thread_ui_language(2);
        std::error_code ec;
        // Owner rights are restored first so that the folder can be emptied. The error-code
        // overloads keep a failed cleanup from throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    // Every call gives a separate Fx over the same folder, clock and server, so a second object
    // can read the cache that an earlier one wrote.
    std::shared_ptr<fx::Fx> make_fx() {
        fx::FxOptions o;
        o.clock = &clock_;
        // Evaluated when Fx asks for the folder, so a test can redirect an object that already
        // exists by setting the override.
        o.data_dir = [this]() -> tovra::Result<std::filesystem::path> { return data_dir_override_.value_or(dir_); };
        o.timeout = std::chrono::milliseconds(3000);
        // The lambda holds its own shared pointer, so a thread still blocked in sleep keeps the
        // Sleeper alive after the fixture is gone. The requested duration is ignored.
        o.sleep = [s = sleeper_](std::chrono::seconds) { s->sleep(); };
        return std::make_shared<fx::Fx>(o);
    }
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Puts text in the cache file without going through Fx, so malformed content can be tested
    // too.
    void write_cache(const std::string& text) { std::ofstream(dir_ / "fx.json") << text; }

    FeedServer server_;
    tovra::test::EnvGuard env_;
    tovra::util::ManualClock clock_{T0 * 1000};
    std::filesystem::path dir_;
    std::optional<std::filesystem::path> data_dir_override_;
    std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace

TEST_F(FxTest, StartFetchesWritesCacheAndRefreshesHourly) {
    auto f = make_fx();
    EXPECT_TRUE(f->should_refresh());
    f->start();
    // The fetch is the refresh thread's first check, before its first sleep.
    ASSERT_TRUE(sleeper_->wait_calls(1));
    EXPECT_EQ(server_.hits(), 1);
    EXPECT_FALSE(f->last_error());
    auto r = f->current();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->date, "2026-12-18");
    EXPECT_EQ(r->fetched_at, T0);
    EXPECT_EQ(r->rates, (std::map<std::string, double>{{"EUR", 1.0}, {"JPY", 168.5}, {"USD", 1.08}}));
    // Compares the exact file text: fixed field order, currencies sorted by code, and whole rates
    // kept with a decimal point, as in 1.0.
    EXPECT_EQ(read(dir_ / "fx.json"),
              "{\n  \"date\": \"2026-12-18\",\n  \"fetched_at\": 1800000000,\n  \"source\": \"ECB\",\n  \"rates\": {\n"
              "    \"EUR\": 1.0,\n    \"JPY\": 168.5,\n    \"USD\": 1.08\n  }\n}");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fx.json.tmp"));
    // The cache is readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(dir_ / "fx.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Rates are units per euro, so conversion divides by the source rate and multiplies by the
    // target: 100 / 1.08 is about 92.59 EUR, times 168.5 about 15601.85 JPY.
    EXPECT_DOUBLE_EQ(*fx::convert(*r, "USD", "JPY", 100), 100 / 1.08 * 168.5);

    // The refresh thread sleeps an hour between checks; fresh data are kept.
    sleeper_->release();
    ASSERT_TRUE(sleeper_->wait_calls(2));
    EXPECT_EQ(server_.hits(), 1);
    // A day later the next check fetches again.
    clock_.advance(86400 * 1000);
    sleeper_->release();
    ASSERT_TRUE(sleeper_->wait_calls(3));
    EXPECT_EQ(server_.hits(), 2);
    EXPECT_EQ(f->current()->fetched_at, T0 + 86400);
}

TEST_F(FxTest, StartReturnsWhileTheFeedHasNotAnswered) {
    // With fetched_at at 1 the cached rates are long out of date, so a refresh is due, yet they
    // must still be served while it runs.
    write_cache(R"({"date": "2026-12-01", "fetched_at": 1, "source": "ECB", "rates": {"EUR": 1.0, "USD": 1.05}})");
    server_.hold();
    auto f = make_fx();
    EXPECT_TRUE(f->should_refresh());
    f->start();
    // The request is out and unanswered: the start has returned, and the
    // cache answers with no failure noted.
    ASSERT_TRUE(server_.wait_arrived(1));
    // A request counts as a hit only when answered, so one that has arrived but is being held
    // leaves this at 0.
    EXPECT_EQ(server_.hits(), 0);
    EXPECT_EQ(f->current()->date, "2026-12-01");
    EXPECT_FALSE(f->last_error());
    EXPECT_EQ(f->rates_subtitle(*f->current()), "Rates as of 2026-12-01 (ECB)");
    server_.open_gate();
    ASSERT_TRUE(sleeper_->wait_calls(1));
    EXPECT_EQ(server_.hits(), 1);
    EXPECT_EQ(f->current()->date, "2026-12-18");
}

TEST_F(FxTest, FreshnessRules) {
    auto f = make_fx();
    ASSERT_TRUE(f->fetch());
    // Rates become stale at exactly 86400 s: one second less is still fresh.
    clock_.advance(86399 * 1000);
    EXPECT_FALSE(f->should_refresh());
    clock_.advance(1000);
    EXPECT_TRUE(f->should_refresh());

    // A failed attempt holds the next automatic one back for an hour, rates or not.
    server_.serve("nothing here", 500);
    auto failed = f->fetch();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Couldn't fetch exchange rates (" + server_.url() + "): Request to " +
                                              server_.url() + " failed: the server answered with status 500");
    EXPECT_EQ(*f->last_error(), failed.error().to_string());
    EXPECT_EQ(f->current()->date, "2026-12-18");  // the cache is kept
    EXPECT_EQ(f->rates_subtitle(*f->current()), "Rates as of 2026-12-18 (ECB) · update failed, using cache");
    // The failure came when the rates were already a day old, so only the one-hour hold keeps this
    // false; it ends at 3600 s.
    clock_.advance(3599 * 1000);
    EXPECT_FALSE(f->should_refresh());
    clock_.advance(1000);
    EXPECT_TRUE(f->should_refresh());

    auto g = make_fx();
    // Removed after g was made but before its first use. That g then has no rates shows that the
    // cache is read on first need, not in the constructor.
    std::filesystem::remove(dir_ / "fx.json");
    ASSERT_FALSE(g->fetch());
    EXPECT_FALSE(g->current());
    EXPECT_FALSE(g->should_refresh());
    clock_.advance(3600 * 1000);
    EXPECT_TRUE(g->should_refresh());

    // A successful update clears the error; a manual update ignores the hourly rule.
    server_.serve(tovra::test::ECB_SAMPLE);
    EXPECT_EQ(g->update_rates().text, "Exchange rates updated: 2026-12-18 (ECB)");
    EXPECT_FALSE(g->last_error());
    EXPECT_EQ(g->rates_subtitle(*g->current()), "Rates as of 2026-12-18 (ECB)");
}

TEST_F(FxTest, FeedErrors) {
    struct Case { std::string body; std::string error; };
    // There are two kinds of bad rate. Text that isn't a plain decimal, such as abc, inf or 0x1p3,
    // fails as a literal; a valid literal whose value is zero, negative or infinite fails as a
    // rate. So 1e999 passes the first check and is refused by the second. Unclosed Cube tags are
    // not an error by themselves.
    const Case cases[] = {
        {"<Cube><Cube currency='USD' rate='1.1'/></Cube>", "Unexpected exchange-rate data: no date"},
        {"<Cube time=\"2026-01-02\"></Cube>", "Unexpected exchange-rate data: no currencies"},
        {"<Cube time='d'><Cube currency='usd' rate='0'/>", "rate usd = 0"},
        {"<Cube time='d'><Cube currency='USD' rate='-1'/>", "rate USD = -1"},
        {"<Cube time='d'><Cube currency='USD' rate='abc'/>", "Bad rate for USD: abc: invalid float literal"},
        {"<Cube time='d'><Cube currency='USD' rate='inf'/>", "Bad rate for USD: inf: invalid float literal"},
        {"<Cube time='d'><Cube currency='USD' rate='0x1p3'/>", "Bad rate for USD: 0x1p3: invalid float literal"},
        {"<Cube time='d'><Cube currency='USD' rate='1e999'/>", "rate USD = inf"},
        {"<html>not a feed</html>", "Unexpected exchange-rate data: no date"},
    };
    for (const auto& c : cases) {
        server_.serve(c.body);
        auto f = make_fx();
        auto r = f->fetch();
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().to_string(), c.error) << c.body;
        // A rejected feed must not leave a cache file, which would otherwise also affect the next
        // case.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "fx.json"));
    }
    // Lower-case codes are stored upper case, a repeated code replaces the earlier one,
    // a later time replaces an earlier one, and any quote character works.
    auto ok = fx::parse_feed("<Cube time='a'><Cube time=\"b\"><Cube currency=|gbp| rate=| 0.85 |/>"
                             "<Cube currency='GBP' rate='0.86'/>");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->date, "b");
    // The feed text has no EUR entry; parsing adds the base currency at 1.0. The first GBP rate is
    // padded with blanks and still accepted before 0.86 replaces it.
    EXPECT_EQ(ok->rates, (std::map<std::string, double>{{"EUR", 1.0}, {"GBP", 0.86}}));
    // A missing closing quote, a missing value and a missing attribute all give no value.
    EXPECT_EQ(fx::attribute("Cube rate='1", "rate"), std::nullopt);
    EXPECT_EQ(fx::attribute("Cube rate=", "rate"), std::nullopt);
    EXPECT_EQ(fx::attribute("Cube x='1'", "rate"), std::nullopt);
}

TEST_F(FxTest, DryRun) {
    // The same Fx object is used under several settings below, which works because the environment
    // is read again on each call.
    env_.set("TOVRA_DRY_RUN", "1");
    env_.set("TOVRA_FX_URL", nullptr);
    auto f = make_fx();
    EXPECT_FALSE(fx::feed_url());
    EXPECT_FALSE(f->should_refresh());
    f->start();
    EXPECT_EQ(server_.hits(), 0);
    EXPECT_EQ(sleeper_->calls, 0);  // no refresh thread
    EXPECT_EQ(f->update_rates().text, "Couldn’t update exchange rates: No network in dry-run mode (set TOVRA_FX_URL)");

    // In dry run an outside feed is never reached, even when named.
    env_.set("TOVRA_FX_URL", "http://192.0.2.1/feed.xml");
    EXPECT_FALSE(fx::feed_url());
    EXPECT_FALSE(f->should_refresh());
    env_.set("TOVRA_FX_URL", "http://evil.example/");
    EXPECT_FALSE(fx::feed_url());

    // A loopback feed is fetched.
    env_.set("TOVRA_FX_URL", server_.url().c_str());
    ASSERT_TRUE(f->fetch());
    EXPECT_EQ(server_.hits(), 1);

    // Without dry run: blank means the default feed, which is HTTPS.
    env_.set("TOVRA_DRY_RUN", "true");
    env_.set("TOVRA_FX_URL", "  ");
    auto url = fx::feed_url();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with("https://"));
    EXPECT_TRUE(url->ends_with("/stats/eurofxref/eurofxref-daily.xml"));
}

TEST_F(FxTest, CacheFile) {
    // The unknown field is ignored, and the unusable rates are dropped one by one without
    // rejecting the file.
    write_cache(R"({"date": "2026-01-01", "fetched_at": 5, "source": "ECB", "extra": 1,
                    "rates": {"EUR": 1.0, "USD": 1.1, "BAD": 0, "NEG": -2, "NUL": -0.0}})");
    auto f = make_fx();
    auto r = f->current();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fetched_at, 5);
    // Rates that are zero or negative count as absent (a rate too large for a
    // double makes the whole file unreadable).
    EXPECT_EQ(r->rates, (std::map<std::string, double>{{"EUR", 1.0}, {"USD", 1.1}}));
    EXPECT_FALSE(fx::convert(*r, "BAD", "USD", 1));
    EXPECT_FALSE(fx::convert(*r, "USD", "NEG", 1));

    // In order: rates missing, a repeated key, text after the end, a fractional time, a rate that
    // overflows, and no JSON at all. Each makes the whole file unusable.
    for (const char* bad : {
             R"({"date": "d", "fetched_at": 1, "source": "ECB"})",
             R"({"date": "d", "date": "e", "fetched_at": 1, "source": "ECB", "rates": {}})",
             R"({"date": "d", "fetched_at": 1, "source": "ECB", "rates": {}} x)",
             R"({"date": "d", "fetched_at": 1.5, "source": "ECB", "rates": {}})",
             R"({"date": "d", "fetched_at": 1, "source": "ECB", "rates": {"USD": 1e999}})",
             "not json",
         }) {
        write_cache(bad);
        // Capturing has to start before current is called, because that call reads the file and
        // prints the warning.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(make_fx()->current()) << bad;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("tovra: 汇率缓存读不出，忽略：")) << err;
        EXPECT_EQ(read(dir_ / "fx.json"), bad);  // left as it is
    }
    // A missing file is silent.
    std::filesystem::remove(dir_ / "fx.json");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(make_fx()->current());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The written form reads back the same.
    calc::Rates rates{"2026-02-03", 77, "ECB", {{"EUR", 1.0}, {"USD", 1.0 / 3}}};
    EXPECT_EQ(*fx::from_json(fx::to_json(rates)), rates);
}

TEST_F(FxTest, UnwritableFolderKeepsTheCache) {
    auto f = make_fx();
    ASSERT_TRUE(f->fetch());
    // A data folder below a plain file cannot hold the temporary file.
    std::ofstream(dir_ / "plain") << "x";
    data_dir_override_ = dir_ / "plain";
    clock_.advance(86400 * 1000);
    auto r = f->fetch();
    ASSERT_FALSE(r);
    std::string tmp = (dir_ / "plain" / "fx.json.tmp").string();
    EXPECT_TRUE(r.error().to_string().starts_with("Couldn't write " + tmp + ": ")) << r.error().to_string();
    EXPECT_EQ(*f->last_error(), r.error().to_string());
    // Had the new rates been taken into memory before the write failed, this would be T0 + 86400.
    EXPECT_EQ(f->current()->fetched_at, T0);  // the old cache stays
}

TEST_F(FxTest, ConcurrentFetchesAreSerialised) {
    // The delay makes each request last long enough for overlapping ones to be noticed by the
    // server's in-flight count.
    server_.set_delay_ms(30);
    auto f = make_fx();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { ok += f->fetch().has_value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(server_.max_in_flight(), 1);
    // The file must still parse after four writes, so no two of them were mixed.
    EXPECT_TRUE(fx::from_json(read(dir_ / "fx.json")));
}

TEST(Currency, Convert) {
    calc::Rates r{"d", 0, "ECB", {{"EUR", 1.0}, {"USD", 1.08}, {"TINY", 1e-300}}};
    EXPECT_DOUBLE_EQ(*fx::convert(r, "USD", "USD", 5), 5);
    EXPECT_DOUBLE_EQ(*fx::convert(r, "EUR", "USD", 2), 2.16);
    EXPECT_FALSE(fx::convert(r, "usd", "EUR", 1));  // codes are case-sensitive
    EXPECT_FALSE(fx::convert(r, "USD", "GBP", 1));
    // 1e300 / 1e-300 would be 1e600, beyond the range of a double, and an infinite amount is not
    // returned.
    EXPECT_FALSE(fx::convert(r, "TINY", "USD", 1e300));  // overflows: no value
}
