#pragma once
// Arithmetic expressions: tokenizer, the test whether a token list is a
// calculation at all, and a recursive-descent evaluator over 64-bit floats.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::providers::calculator {

struct Token {
    enum class Kind { Number, Ident, Op, LParen, RParen, Comma };
    Kind kind = Kind::Number;
    double number = 0;  // Number
    std::string ident;  // Ident, lower case
    char op = 0;        // Op: one of + - * / % ^

    static Token num(double v) { return {Kind::Number, v, {}, 0}; }
    static Token id(std::string s) { return {Kind::Ident, 0, std::move(s), 0}; }
    static Token oper(char c) { return {Kind::Op, 0, {}, c}; }
    static Token simple(Kind k) { return {k, 0, {}, 0}; }
    bool operator==(const Token&) const = default;
};

struct CalcError {
    enum class Kind { DivideByZero, Incomplete, OutOfRange, Domain, UnknownFunction, Arity, Invalid };
    Kind kind = Kind::Invalid;
    std::string name;      // UnknownFunction, Arity
    std::string expected;  // Arity: "1", "2" or "1+"

    // The message in the current UI language.
    std::string message() const;
    bool operator==(const CalcError&) const = default;
};

// Reads a number in the decimal syntax: optional sign, digits with an
// optional point (".5" and "5." allowed), optional exponent. Overflow gives
// an infinite value. Anything else ("inf", "nan", hexadecimal, a lone point)
// gives none.
std::optional<double> parse_decimal(std::string_view text);

// The tokens of a normalised query, or none when it holds a character
// outside the expression alphabet or a number that does not convert.
std::optional<std::vector<Token>> tokenize(std::string_view text);

// Whether the tokens are to be evaluated: at least one binary operator or
// function call, and no bare identifier other than e, pi and π.
bool looks_like_calculation(const std::vector<Token>& tokens);


// The value of the tokens, or the first error met.
std::expected<double, CalcError> evaluate(const std::vector<Token>& tokens);

// A built-in function applied to its argument values.
std::expected<double, CalcError> call_function(std::string_view name, const std::vector<double>& args);

}  // namespace tovra::providers::calculator
