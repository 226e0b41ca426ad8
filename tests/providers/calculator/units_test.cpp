#include "providers/calculator/units.hpp"

#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace calc = tovra::providers::calculator;

namespace {

// "source amount target" of a conversion, "-" when there is none.
std::string describe(const std::string& query) {
    auto c = calc::parse_conversion(query);
    if (!c) return "-";
    std::string s = std::string(c->source->id) + " " + std::to_string(c->amount);
    if (c->target) s += " " + std::string(c->target->id);
    return s;
}

std::string targets(const std::string& query) {
    auto c = calc::parse_conversion(query);
    if (!c) return "-";
    std::string s;
    for (const calc::Unit* u : calc::default_targets(*c)) s += (s.empty() ? "" : ",") + std::string(u->id);
    return s;
}

double conv(const char* from, const char* to, double amount) {
    return calc::convert_value(amount, *calc::unit_by_id(from), *calc::unit_by_id(to));
}

}  // namespace

TEST(Units, Tables) {
    EXPECT_EQ(calc::UNITS.size(), 71u);
    EXPECT_EQ(calc::CURRENCIES.size(), 30u);
    EXPECT_EQ(calc::CONNECTORS.size(), 21u);
    std::set<std::string_view> aliases;
    for (const auto* table : {&calc::UNITS, &calc::CURRENCIES})
        for (const auto& u : *table)
            for (auto a : u.aliases) EXPECT_TRUE(aliases.insert(a).second) << "alias twice: " << a;
    // Every default target id names a row.
    for (int d = 0; d <= 8; ++d)
        for (auto id : calc::default_target_ids(static_cast<calc::Dimension>(d))) EXPECT_TRUE(calc::unit_by_id(id)) << id;
}

TEST(Units, Lookup) {
    struct Case { const char* text; const char* id; };
    const Case cases[] = {
        {"KM", "km"}, {" 公里 ", "km"}, {"µm", "um"}, {"μm", "um"}, {"'", "ft"}, {"\"", "in"}, {"°C", "c"},
        {"℃", "c"}, {"Fl Oz", "floz"}, {"ms", "ms-time"}, {"m/s", "ms"}, {"斤", "jin"}, {"亩", "mu"},
        {"¥", "CNY"}, {"￥", "CNY"}, {"yen", "JPY"}, {"us$", "USD"}, {"a$", "AUD"}, {"Pound Sterling", "GBP"},
        {"pound", "lb"}, {"兆", "mb"},
    };
    for (const auto& c : cases) {
        const calc::Unit* u = calc::find_unit(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->id, c.id) << c.text;
    }
    for (const char* text : {"", "  ", "nm", "st", "zhang", "kmm"}) EXPECT_FALSE(calc::find_unit(text)) << text;
}

TEST(Units, Grammar) {
    struct Case { const char* query; const char* expect; };
    const Case cases[] = {
        {"5 km", "km 5.000000"}, {"5 米", "m 5.000000"}, {"5 m", "-"}, {"3 g", "-"}, {"10 h", "-"}, {"10 hr", "-"},
        {"2 h to min", "h 2.000000 min"}, {"5 m to ft", "m 5.000000 ft"}, {"1,000 km", "km 1000.000000"},
        {"1,5 km", "km 15.000000"}, {"1.5.2 km", "-"}, {"1e3 km", "-"}, {"-40 c to f", "c -40.000000 f"},
        {"3斤等于多少克", "jin 3.000000 g"}, {"100美元是多少人民币", "USD 100.000000 CNY"},
        {"100美元人民币", "USD 100.000000 CNY"}, {"100美元折合人民币", "USD 100.000000 CNY"},
        {"100usdcny", "USD 100.000000 CNY"}, {"5 in to cm", "in 5.000000 cm"}, {"5 cm in in", "cm 5.000000 in"},
        {"5 in in cm", "-"}, {"5 km to kg", "-"}, {"5 nm", "-"}, {"5 nmi to km", "nmi 5.000000 km"},
        {"5 ms to s", "ms-time 5.000000 s"}, {"$100", "USD 100.000000"}, {"$100 to cny", "USD 100.000000 CNY"},
        {"$100 cny", "USD 100.000000 CNY"}, {"$100=cny", "-"}, {"$100 换成人民币", "-"}, {"$ 100", "-"},
        {"a$100", "-"}, {"100 a$", "AUD 100.000000"}, {"¥100", "CNY 100.000000"}, {"100 yen", "JPY 100.000000"},
        {"hk$5", "HKD 5.000000"}, {"$5 to km", "-"}, {"100 usd?", "USD 100.000000"}, {"100 USD =", "USD 100.000000"},
        {"5 km = m", "km 5.000000 m"}, {"5 km→mi", "km 5.000000 mi"}, {"42", "-"}, {"km", "-"}, {"-", "-"},
        {"+2 kg", "kg 2.000000"}, {"1e999 km", "-"}, {"5 km to", "-"}, {"hello", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.query), c.expect) << c.query;
    EXPECT_EQ(calc::parse_conversion("5 KM")->unit_text, "km");
}

TEST(Units, DefaultTargets) {
    struct Case { const char* query; const char* expect; };
    const Case cases[] = {
        {"5 km", "m,cm,mi,ft"}, {"20 °c", "f,k"}, {"20 c", "-"}, {"1 cc", "floz,l,gal,cup"}, {"100 usd", "CNY,EUR,JPY,HKD"},
        {"100 gbp", "CNY,USD,EUR,JPY"}, {"5 m to ft", "ft"}, {"1 kib", "kb,b,mb,gb"}, {"0 kg", "g,jin,lb,oz"},
    };
    for (const auto& c : cases) EXPECT_EQ(targets(c.query), c.expect) << c.query;
}

TEST(Units, Arithmetic) {
    EXPECT_DOUBLE_EQ(conv("c", "f", -40), -40);
    EXPECT_DOUBLE_EQ(conv("c", "k", 100), 373.15);
    EXPECT_DOUBLE_EQ(conv("k", "c", 0), -273.15);
    EXPECT_DOUBLE_EQ(conv("f", "c", 212), 100);
    EXPECT_DOUBLE_EQ(conv("km", "mi", 5), 5000 / 1609.344);
    EXPECT_DOUBLE_EQ(conv("jin", "g", 3), 1500);
    const calc::Unit& gb = *calc::unit_by_id("gb");
    const calc::Unit& mb = *calc::unit_by_id("mb");
    EXPECT_DOUBLE_EQ(calc::convert_value(1, gb, mb), 1000);
    EXPECT_DOUBLE_EQ(*calc::convert_value_1024(1, gb, mb), 1024);
    EXPECT_FALSE(calc::convert_value_1024(1, *calc::unit_by_id("gib"), mb));
    // A finite amount can overflow; the caller must check before formatting.
    EXPECT_TRUE(std::isinf(conv("km", "nm", 1e300)));
}
