#include "providers/calculator/provider.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "feed_server.hpp"
#include "platform/sim/sim.hpp"
#include "providers/calculator/items.hpp"
#include "util/lang.hpp"

namespace calc = tovra::providers::calculator;
namespace fx = tovra::providers::calculator::currency;
using tovra::ResultItem;

namespace {

constexpr const char* RATES_NO_HKD =
    R"({"date": "2026-12-18", "fetched_at": 1800000000, "source": "ECB",
        "rates": {"EUR": 1.0, "CNY": 7.8, "USD": 1.08, "JPY": 168.5, "GBP": 0.85}})";
constexpr const char* RATES_NO_GBP =
    R"({"date": "2026-12-18", "fetched_at": 1800000000, "source": "ECB",
        "rates": {"EUR": 1.0, "CNY": 7.8, "USD": 1.08, "JPY": 168.5, "HKD": 8.4}})";

// Set once the refresh thread reaches its first sleep.
struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    void set() {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
};

class CalculatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        tovra::config::set_thread_ui_language(1);
        dir_ = tovra::test::make_temp_dir("tovra-calc");
        env_.set("TOVRA_DRY_RUN", nullptr);
        env_.set("TOVRA_PLATFORM", "sim");
        env_.set("TOVRA_FX_URL", server_.url().c_str());
        tovra::platform::sim::pasteboard().reset();
    }
    void TearDown() override {
        tovra::config::set_thread_ui_language(2);
        std::filesystem::remove_all(dir_);
    }
    std::shared_ptr<calc::CalculatorProvider> provider() {
        fx::FxOptions o;
        o.clock = &clock_;
        o.data_dir = [d = dir_]() -> tovra::Result<std::filesystem::path> { return d; };
        o.timeout = std::chrono::milliseconds(3000);
        o.sleep = [slept = first_sleep_](std::chrono::seconds) {
            slept->set();
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        };
        fx_ = std::make_shared<fx::Fx>(o);
        return std::make_shared<calc::CalculatorProvider>(fx_);
    }
    std::vector<ResultItem> query(const std::string& q) { return provider()->query(q); }
    void write_cache(const char* text) { std::ofstream(dir_ / "fx.json") << text; }
    // "id|title|subtitle|score" per item.
    static std::vector<std::string> rows(const std::vector<ResultItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id + "|" + i.title + "|" + i.subtitle + "|" + std::to_string(i.score));
        return out;
    }
    static std::string copied() { return tovra::platform::sim::pasteboard().content().text; }

    tovra::test::FeedServer server_;
    tovra::test::EnvGuard env_;
    tovra::util::ManualClock clock_{1'800'000'100'000};
    std::filesystem::path dir_;
    std::shared_ptr<fx::Fx> fx_;
    std::shared_ptr<Signal> first_sleep_ = std::make_shared<Signal>();
};

}  // namespace

TEST_F(CalculatorTest, Expressions) {
    struct Case { const char* query; const char* title; const char* subtitle; };
    const Case cases[] = {
        {"３＋４", "7", "3+4 ="}, {"6×7", "42", "6*7 ="}, {"6·7", "42", "6*7 ="}, {"6⋅7", "42", "6*7 ="},
        {"8÷2", "4", "8/2 ="}, {"5−3", "2", "5-3 ="}, {"=1+2=", "3", "1+2 ="}, {"= 1+2", "3", "1+2 ="},
        {"10-2-3", "5", "10-2-3 ="}, {"2024/1", "2024", "2024/1 ="}, {" 1/3 ", "0.333333333333333", "1/3 ="},
        {"（1＋2）×3。5", "10.5", "(1+2)*3.5 ="}, {"2^0.5", "1.4142135623731", "2^0.5 ="},
    };
    for (const auto& c : cases) {
        auto items = query(c.query);
        ASSERT_EQ(items.size(), 1u) << c.query;
        EXPECT_EQ(items[0].id, "calculator:result");
        EXPECT_EQ(items[0].title, c.title) << c.query;
        EXPECT_EQ(items[0].subtitle, c.subtitle) << c.query;
        EXPECT_EQ(items[0].score, 1100u);
        EXPECT_EQ(items[0].section, "Calculator");
        EXPECT_EQ(items[0].action_label, "Copy Result");
        EXPECT_EQ(items[0].icon, tovra::Icon::symbol("calculator", tovra::Tint::Orange));
    }
    for (const char* q : {"2024-01-15", "2024/01/15", "10-02-3", "1-05-3", "rgb(1,2,3)", "hsla(1,2,3,4)", "42", "pi",
                          "hello", "f", "fxx", "-5", "2*x",
                          // Colour values whose arguments are no expression (percentages,
                          // spaces, a slash) are the colour provider's as well.
                          "hsl(120, 50%, 50%)", "rgba(0, 0, 0, 50%)", "rgb(255 0 0 / 50%)",
                          "hsl(1e999, 50%, 50%)"})
        EXPECT_TRUE(query(q).empty()) << q;
    EXPECT_FALSE(calc::looks_like_date("1-2-3"));
    EXPECT_FALSE(calc::looks_like_date("12/3/4"));
    EXPECT_TRUE(calc::looks_like_date("2024/1/15"));
}

TEST_F(CalculatorTest, ErrorsKeepThePanelOpen) {
    auto items = query("1/0");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(rows(items)[0], "calculator:error|1/0|Can’t divide by zero|1100");
    EXPECT_EQ(items[0].action_label, "Can’t Calculate");
    EXPECT_EQ(items[0].icon, tovra::Icon::symbol("calculator", tovra::Tint::Red));
    EXPECT_TRUE(items[0].handler.keep_open);
    EXPECT_EQ(items[0].handler()->text, "Can’t divide by zero");
    EXPECT_TRUE(items[0].actions.empty());

    auto foo = query("foo(1)");
    ASSERT_EQ(foo.size(), 1u);
    EXPECT_EQ(foo[0].subtitle, "Unknown function foo (try sqrt, sin, cos, tan, ln, log, pow, min, max…)");
    // Only the colour names are left to the colour provider.
    EXPECT_EQ(rows(query("sqrt(50%)")), (std::vector<std::string>{"calculator:error|sqrt(50%)|Invalid expression|1100"}));
    tovra::config::with_ui_language(0, [&] {
        auto zh = query("sqrt(-1)");
        ASSERT_EQ(zh.size(), 1u);
        EXPECT_EQ(zh[0].subtitle, "超出函数定义域（如负数开平方、负数取对数）");
        EXPECT_EQ(zh[0].section, "计算器");
    });
}

TEST_F(CalculatorTest, CopyActions) {
    auto items = query("6*7");
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].handler());
    EXPECT_EQ(copied(), "42");
    ASSERT_EQ(items[0].actions.size(), 1u);
    EXPECT_EQ(items[0].actions[0].label, "Copy Expression and Result");
    EXPECT_EQ(items[0].actions[0].key, "⌘⇧C");
    ASSERT_TRUE(items[0].actions[0].handler());
    EXPECT_EQ(copied(), "6*7 = 42");

    auto units = query("5 km");
    ASSERT_EQ(units[0].actions.size(), 2u);
    ASSERT_TRUE(units[0].handler());
    EXPECT_EQ(copied(), "5000");
    ASSERT_TRUE(units[0].actions[0].handler());
    EXPECT_EQ(copied(), "5000 m");
    EXPECT_EQ(units[0].actions[0].key, "⌘↵");
    ASSERT_TRUE(units[0].actions[1].handler());
    EXPECT_EQ(copied(), "5 km = 5000 m");

    // In dry run nothing is copied.
    env_.set("TOVRA_DRY_RUN", "1");
    tovra::platform::sim::pasteboard().reset();
    EXPECT_EQ(items[0].handler()->text, "[dry-run] copy 42");
    EXPECT_EQ(copied(), "");
}

TEST_F(CalculatorTest, Units) {
    EXPECT_EQ(rows(query("5 km")), (std::vector<std::string>{
                                       "calculator:unit:m|5000 m|5 km =|1100",
                                       "calculator:unit:cm|500000 cm|5 km =|1099",
                                       "calculator:unit:mi|3.10686 mi|5 km =|1098",
                                       "calculator:unit:ft|16404.2 ft|5 km =|1097",
                                   }));
    EXPECT_EQ(rows(query("1 gb to mb")), (std::vector<std::string>{
                                             "calculator:unit:mb|1000 MB|1 GB =|1100",
                                             "calculator:unit:mb-1024|1024 MB|1 GB · binary, 1024-based|1099",
                                         }));
    EXPECT_EQ(rows(query("1 kb to kb")), (std::vector<std::string>{"calculator:unit:kb|1 KB|1 KB =|1100"}));
    EXPECT_EQ(rows(query("3斤等于多少克")), (std::vector<std::string>{"calculator:unit:g|1500 g|3 斤 =|1100"}));
    EXPECT_EQ(rows(query("-40 °C to F")), (std::vector<std::string>{"calculator:unit:f|-40 °F|-40 °C =|1100"}));
    auto items = query("5 km");
    EXPECT_EQ(items[0].section, "Units");
    EXPECT_EQ(items[0].action_label, "Copy Value");
    EXPECT_EQ(items[0].icon, tovra::Icon::symbol("ruler", tovra::Tint::Orange));

    // A value too large for a double is left out, never shown as "inf".
    std::string huge = "1" + std::string(308, '0');
    EXPECT_TRUE(query(huge + " km to m").empty());
    for (const auto& item : query(huge + " km")) {
        EXPECT_EQ(item.title.find("inf"), std::string::npos) << item.title;
        EXPECT_EQ(item.id, "calculator:unit:mi");
    }
}

TEST_F(CalculatorTest, CurrencyWithRates) {
    write_cache(RATES_NO_HKD);
    auto items = query("100 usd");
    EXPECT_EQ(rows(items), (std::vector<std::string>{
                               "calculator:fx:CNY|722.22 CNY|100 USD · Rates as of 2026-12-18 (ECB)|1100",
                               "calculator:fx:EUR|92.59 EUR|100 USD · Rates as of 2026-12-18 (ECB)|1099",
                               "calculator:fx:JPY|15601.85 JPY|100 USD · Rates as of 2026-12-18 (ECB)|1098",
                               "calculator:fx:HKD|100 USD → HKD|No rate for HKD (ECB)|1097",
                           }));
    EXPECT_EQ(items[0].action_label, "Copy Value");
    ASSERT_EQ(items[0].actions.size(), 3u);
    EXPECT_EQ(items[0].actions[2].label, "Update Exchange Rates");
    EXPECT_FALSE(items[0].actions[2].key);
    ASSERT_TRUE(items[0].handler());
    EXPECT_EQ(copied(), "722.22");
    ASSERT_TRUE(items[0].actions[1].handler());
    EXPECT_EQ(copied(), "100 USD = 722.22 CNY");
    EXPECT_EQ(items[3].action_label, "Can’t Convert");
    EXPECT_TRUE(items[3].handler.keep_open);
    EXPECT_EQ(items[3].icon, tovra::Icon::symbol("banknote", tovra::Tint::Green));

    EXPECT_EQ(rows(query("100美元等于多少人民币")),
              (std::vector<std::string>{"calculator:fx:CNY|722.22 CNY|100 USD · Rates as of 2026-12-18 (ECB)|1100"}));
    EXPECT_EQ(rows(query("hkd 5")), std::vector<std::string>{});
    EXPECT_EQ(rows(query("5 hkd to usd")),
              (std::vector<std::string>{"calculator:fx:USD|5 HKD → USD|No rate for HKD (ECB)|1100"}));
    EXPECT_EQ(rows(query("¥1 to usd"))[0], "calculator:fx:USD|0.1385 USD|1 CNY · Rates as of 2026-12-18 (ECB)|1100");
}

TEST_F(CalculatorTest, CurrencyWithoutRates) {
    auto p = provider();
    auto items = p->query("100 usd");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(rows(items)[0], "calculator:fx-unavailable|100 USD → CNY / EUR / JPY / HKD|"
                              "No exchange-rate data yet; it’s fetched once you’re online|1100");
    EXPECT_EQ(items[0].action_label, "Update Exchange Rates");

    // A failed update shows its error in the subtitle.
    server_.serve("", 503);
    auto outcome = items[0].handler();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->text.starts_with("Couldn’t update exchange rates: Couldn't fetch exchange rates (")) << outcome->text;
    auto again = p->query("100 usd");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].subtitle.ends_with("the server answered with status 503)")) << again[0].subtitle;

    // The board without rates is the one unavailable item at the keyword's score.
    auto board = p->query("汇率");
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].id, "calculator:fx-unavailable");
    EXPECT_EQ(board[0].title, "Exchange Rates");
    EXPECT_EQ(board[0].score, 1000u);
}

TEST_F(CalculatorTest, RatesBoard) {
    write_cache(RATES_NO_GBP);
    const std::string s = "Rates as of 2026-12-18 (ECB)";
    EXPECT_EQ(rows(query("fx")), (std::vector<std::string>{
                                     "calculator:fx-pair:USD|1 USD = 7.22 CNY|" + s + "|1000",
                                     "calculator:fx-pair:EUR|1 EUR = 7.80 CNY|" + s + "|1000",
                                     "calculator:fx-pair:JPY|100 JPY = 4.63 CNY|" + s + "|1000",
                                     "calculator:fx-pair:HKD|1 HKD = 0.9286 CNY|" + s + "|1000",
                                     "calculator:fx-update|Update Exchange Rates|" + s + "|999",
                                 }));
    auto ex = query("ex");
    ASSERT_EQ(ex.size(), 5u);
    EXPECT_EQ(ex[0].score, 900u);  // a prefix of "exchange rate"
    EXPECT_EQ(query("exchange rate").back().score, 999u);
    EXPECT_EQ(query("  汇率 ").size(), 5u);
    auto pair = query("fx")[0];
    ASSERT_TRUE(pair.handler());
    EXPECT_EQ(copied(), "1 USD = 7.22 CNY");
    EXPECT_EQ(pair.action_label, "Copy");
    EXPECT_EQ(query("fx").back().action_label, "Update");
}

TEST_F(CalculatorTest, FetchesFromTheFeedAndConverts) {
    auto p = provider();
    ASSERT_TRUE(p->start());
    // The refresh thread fetches; its first sleep comes after that fetch.
    ASSERT_TRUE(first_sleep_->wait());
    EXPECT_EQ(server_.hits(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "fx.json"));
    auto items = p->query("100 usd to jpy");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, calc::currency::money_text(100 / 1.08 * 168.5) + " JPY");
    EXPECT_EQ(items[0].title, "15601.85 JPY");
    EXPECT_EQ(p->id(), "calculator");
    EXPECT_FALSE(p->scope());
    EXPECT_TRUE(p->idle_items().empty());
}

TEST(CalculatorItems, MoneyText) {
    struct Case { double v; const char* text; };
    const Case cases[] = {{7.2, "7.20"}, {1, "1.00"}, {1234.5, "1234.50"}, {0.12345, "0.1235"},
                          {0.000123456, "0.0001235"}, {-3, "-3.00"}, {0, "0"}};
    for (const auto& c : cases) EXPECT_EQ(calc::currency::money_text(c.v), c.text) << c.v;
    EXPECT_EQ(calc::position_score(0), 1100u);
    EXPECT_EQ(calc::position_score(1100), 0u);
    EXPECT_EQ(calc::position_score(5000), 0u);
}
