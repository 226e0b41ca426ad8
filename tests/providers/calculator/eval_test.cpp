/*
 * Checks the calculator's three steps: splitting text into tokens, deciding whether they form a
 * calculation, and evaluating them. The helper run chains the steps and stops early, so a test can
 * tell text that can't be tokenized from text that is merely no calculation and from a calculation
 * that fails. Further tests look at the tokenizer, the depth limit, the error messages and the
 * decimal parser on their own.
 */
#include "providers/calculator/eval.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "util/lang.hpp"

namespace calc = tovra::providers::calculator;
using K = calc::CalcError::Kind;

namespace {

// The result means something only when calculation is true; otherwise it is still the initial 0.0.
struct Outcome {
    bool calculation = false;
    std::expected<double, calc::CalcError> result = 0.0;
};

// Tokenize, test and evaluate the way the provider does; nullopt when the
// text is not tokenized at all.
std::optional<Outcome> run(const std::string& text) {
    auto tokens = calc::tokenize(text);
    if (!tokens) return std::nullopt;
    Outcome o;
    o.calculation = calc::looks_like_calculation(*tokens);
    if (o.calculation) o.result = calc::evaluate(*tokens);
    return o;
}

// For example, nested(2) gives ((7))+1, so any accepted depth evaluates to 8.
std::string nested(int levels) { return std::string(levels, '(') + "7" + std::string(levels, ')') + "+1"; }

}  // namespace

TEST(Evaluator, Values) {
    struct Case { std::string text; double value; };
    // The table fixes precedence and rounding. Powers group from the right, so 2^3^2 is 2^9 = 512,
    // and bind tighter than a leading sign, so -2^2 is -4. The remainder keeps the sign of the
    // left operand, halves round away from zero, log is base 10, and a literal too small for a
    // double becomes 0.
    const Case cases[] = {
        {"1+2*3", 7}, {"(1+2)*3", 9}, {"7 % 3", 1}, {"-7 % 3", -1}, {"2**10", 1024}, {"2^10", 1024},
        {"2^3^2", 512}, {"-2^2", -4}, {"2^-1", 0.5}, {"2^-2", 0.25}, {"1.5e3*2", 3000}, {"10-2-3", 5},
        {"8/2/2", 2}, {"max(3, 7, 5)", 7}, {"min(4,2,9)", 2}, {"SQRT(16)", 4}, {"sin(pi)", 0}, {"cos(pi/2)", 0},
        {"tan(0)+1", 1}, {"round(2.5)", 3}, {"round(-2.5)", -3}, {"ceil(1.2)", 2}, {"floor(-1.2)", -2},
        {"abs(-3)", 3}, {"cbrt(27)", 3}, {"log(1000)", 3}, {"log10(100)", 2}, {"log2(8)", 3}, {"ln(e)", 1},
        {"exp(0)", 1}, {"pow(2,3)", 8}, {"π*2", 2 * 3.141592653589793}, {".5+5.", 5.5}, {"2*pi", 2 * 3.141592653589793},
        {"+3*+2", 6}, {"1e-400*2", 0},
    };
    for (const auto& c : cases) {
        auto o = run(c.text);
        ASSERT_TRUE(o && o->calculation) << c.text;
        ASSERT_TRUE(o->result.has_value()) << c.text << ": " << o->result.error().message();
        // Allows a few units in the last place; the two checks after the loop use exact equality
        // instead.
        EXPECT_DOUBLE_EQ(*o->result, c.value) << c.text;
    }
    // sin(pi) snaps to exactly zero; other values are never rounded.
    EXPECT_EQ(*run("sin(pi)")->result, 0.0);
    EXPECT_EQ(*run("0.1+0.2")->result, 0.1 + 0.2);
}

TEST(Evaluator, Errors) {
    struct Case { std::string text; calc::CalcError error; };
    // A percent sign is the remainder operator, so 10% lacks its right operand. ln(-1) has no real
    // value and is a domain error, while ln(0) runs to minus infinity and is out of range. Arity
    // errors carry the function name and the expected count, where 1+ means one or more.
    const Case cases[] = {
        {"10%", {K::Incomplete, {}, {}}}, {"5 % 0", {K::DivideByZero, {}, {}}}, {"1/0", {K::DivideByZero, {}, {}}},
        {"1/-0", {K::DivideByZero, {}, {}}}, {"0^-1", {K::DivideByZero, {}, {}}},
        {"pow(0,-1)", {K::DivideByZero, {}, {}}}, {"(-8)^(1/3)", {K::Domain, {}, {}}},
        {"10^400", {K::OutOfRange, {}, {}}}, {"1e999+1", {K::OutOfRange, {}, {}}}, {"(1+2", {K::Incomplete, {}, {}}},
        {"1+2)", {K::Invalid, {}, {}}}, {"(1+2)3", {K::Invalid, {}, {}}}, {"1,2+3", {K::Invalid, {}, {}}},
        {"1+", {K::Incomplete, {}, {}}}, {"*3+1", {K::Invalid, {}, {}}}, {"2e + 1", {K::Invalid, {}, {}}},
        {"pow(2)", {K::Arity, "pow", "2"}}, {"min()", {K::Arity, "min", "1+"}}, {"sqrt(1,2)", {K::Arity, "sqrt", "1"}},
        {"foo(1)+1", {K::UnknownFunction, "foo", {}}}, {"sqrt(-1)", {K::Domain, {}, {}}}, {"asin(2)", {K::Domain, {}, {}}},
        {"ln(-1)", {K::Domain, {}, {}}}, {"ln(0)", {K::OutOfRange, {}, {}}}, {"log(0)", {K::OutOfRange, {}, {}}},
        {"exp(1000)", {K::OutOfRange, {}, {}}}, {"1e308*10", {K::OutOfRange, {}, {}}}, {"sqrt(4", {K::Incomplete, {}, {}}},
        {"max(1 2)", {K::Invalid, {}, {}}}, {"1e308+1e308", {K::OutOfRange, {}, {}}},
    };
    for (const auto& c : cases) {
        auto o = run(c.text);
        ASSERT_TRUE(o && o->calculation) << c.text;
        ASSERT_FALSE(o->result.has_value()) << c.text << " = " << *o->result;
        EXPECT_EQ(o->result.error(), c.error) << c.text;
    }
}

TEST(Evaluator, NotCalculations) {
    // These can be tokenized but must not be taken for calculations: a signed or bare number, a
    // constant alone, an unknown name, or a unit. 2e+1 belongs here because it is the single
    // number 20.
    for (const char* text : {"-5", "pi", "2pi", "sin 30", "42", "2e+1", "2*x", "sqrt(x)", "5 km", "e", "x+1", "0x10+1"}) {
        auto o = run(text);
        ASSERT_TRUE(o) << text;
        EXPECT_FALSE(o->calculation) << text;
    }
    // Characters outside the alphabet, a lone point and C library spellings.
    for (const char* text : {"3!", "1 & 2", ".", "1+.", "1+2=3", "5 米"}) EXPECT_FALSE(calc::tokenize(text)) << text;
    // "inf" and "nan" are identifiers here, never numbers.
    EXPECT_FALSE(run("inf*2")->calculation);
    EXPECT_FALSE(run("nan+1")->calculation);
}

TEST(Evaluator, Tokens) {
    using T = calc::Token;
    // An exponent is taken only when digits follow it; in the next line the e stays behind as an
    // identifier.
    EXPECT_EQ(*calc::tokenize("2e+1"), (std::vector<T>{T::num(20)}));
    EXPECT_EQ(*calc::tokenize("2e"), (std::vector<T>{T::num(2), T::id("e")}));
    // A second point ends the number and begins another, so this gives 1.5 and 0.2.
    EXPECT_EQ(*calc::tokenize("1.5.2"), (std::vector<T>{T::num(1.5), T::num(0.2)}));
    EXPECT_EQ(*calc::tokenize("2**3*4"), (std::vector<T>{T::num(2), T::oper('^'), T::num(3), T::oper('*'), T::num(4)}));
    // Names are lowered to lower case and may hold digits and underscores; the ideographic space
    // U+3000 is skipped like a blank.
    EXPECT_EQ(*calc::tokenize("Log_2a\u3000(π)"),
              (std::vector<T>{T::id("log_2a"), T::simple(T::Kind::LParen), T::id("π"), T::simple(T::Kind::RParen)}));
}

TEST(Evaluator, NestingLimit) {
    // Depth 64 is the last one accepted; 65 is reported as an invalid expression.
    auto ok = run(nested(64));
    ASSERT_TRUE(ok && ok->calculation);
    EXPECT_EQ(*ok->result, 8);
    EXPECT_EQ(run(nested(65))->result.error().kind, K::Invalid);
    // Signs and exponents count as levels too.
    EXPECT_TRUE(run("1+" + std::string(63, '-') + "1")->result.has_value());
    EXPECT_EQ(run("1+" + std::string(65, '-') + "1")->result.error().kind, K::Invalid);
    // Far deeper input is refused without exhausting the stack.
    EXPECT_EQ(run(nested(100000))->result.error().kind, K::Invalid);
}

TEST(Evaluator, Messages) {
    // The language applies to the calls made inside the lambda: 1 gives the English texts, 0 the
    // Chinese ones.
    tovra::config::with_ui_language(1, [] {
        EXPECT_EQ((calc::CalcError{K::UnknownFunction, "foo", {}}.message()),
                  "Unknown function foo (try sqrt, sin, cos, tan, ln, log, pow, min, max…)");
        EXPECT_EQ((calc::CalcError{K::Arity, "pow", "2"}.message()), "pow takes 2 argument(s)");
        EXPECT_EQ((calc::CalcError{K::DivideByZero, {}, {}}.message()), "Can’t divide by zero");
        EXPECT_EQ((calc::CalcError{K::Invalid, {}, {}}.message()), "Invalid expression");
    });
    tovra::config::with_ui_language(0, [] {
        EXPECT_EQ((calc::CalcError{K::Arity, "min", "1+"}.message()), "min 需要 1+ 个参数");
        EXPECT_EQ((calc::CalcError{K::Incomplete, {}, {}}.message()), "表达式不完整：缺少数字或右括号");
        EXPECT_EQ((calc::CalcError{K::Domain, {}, {}}.message()), "超出函数定义域（如负数开平方、负数取对数）");
        EXPECT_EQ((calc::CalcError{K::OutOfRange, {}, {}}.message()), "结果超出计算范围");
    });
}

TEST(Evaluator, DecimalSyntax) {
    EXPECT_EQ(calc::parse_decimal("1.5e3"), 1500);
    EXPECT_EQ(calc::parse_decimal("+.5"), 0.5);
    EXPECT_EQ(calc::parse_decimal("-5."), -5);
    // Overflow is not a syntax error here: the parser returns infinity and leaves the range check
    // to its callers, which is how 1e999+1 ends as out of range above.
    EXPECT_TRUE(std::isinf(*calc::parse_decimal("1e999")));
    // The whole string must be one number, so surrounding blanks, a second sign, an exponent
    // without digits and hexadecimal forms are refused.
    for (const char* bad : {"", ".", "inf", "nan", "0x1p3", "1e", "1e+", "1.2.3", " 1", "1 ", "--1", "infinity"})
        EXPECT_FALSE(calc::parse_decimal(bad)) << bad;
}
