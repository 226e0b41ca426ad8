/*
 * Evaluates typed arithmetic in stages: tokenize cuts the text into tokens, looks_like_calculation
 * tells a sum from ordinary words, and evaluate runs a recursive-descent Parser that computes the
 * value while reading, without building a tree. The Parser's methods go from loose to tight
 * binding, from parse_expr through parse_term, parse_unary and parse_power to parse_primary, and
 * parse_call hands finished arguments to call_function. Errors travel upwards as CalcError values,
 * and the first one ends the evaluation. parse_decimal also serves the currency code as its number
 * reader.
 */
#include "providers/calculator/eval.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::calculator {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr double E = 2.718281828459045;
constexpr double PI = 3.141592653589793;
// Bounds the recursion, so a long run of "(" or "-" ends in Invalid instead of using up the stack.
constexpr unsigned MAX_DEPTH = 64;

std::unexpected<CalcError> err(CalcError::Kind k, std::string name = {}, std::string expected = {}) {
    return std::unexpected(CalcError{k, std::move(name), std::move(expected)});
}

// NaN gives Domain, an infinity OutOfRange.
std::expected<double, CalcError> checked(double v) {
    if (std::isnan(v)) return err(CalcError::Kind::Domain);
    if (std::isinf(v)) return err(CalcError::Kind::OutOfRange);
    return v;
}

// pos_ is the index of the next unread token, and a method that succeeds leaves it just past what
// it read. The tokens are held by reference and must outlive the Parser; pos_ is not reset, so an
// object is good for one run.
class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    std::expected<double, CalcError> run() {
        auto v = parse_expr();
        if (!v) return v;
        // In "2 3" parse_expr stops after the 2, and the token left over makes the input Invalid.
        if (pos_ < tokens_.size()) return err(CalcError::Kind::Invalid);
        return v;
    }

private:
    using R = std::expected<double, CalcError>;

    // Null past the last token; parse_primary and the bracket code report that as Incomplete,
    // while peek_op takes it as no operator.
    const Token* peek(size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
    }
    bool peek_op(char c) const {
        const Token* t = peek();
        return t && t->kind == Token::Kind::Op && t->op == c;
    }

    // Runs f one level deeper; the sixty-fifth level is refused.
    template <class F>
    R deeper(F&& f) {
        // A level is used by each nested sign, exponent, parenthesis and argument list, but not by
        // a further term in a sum.
        if (depth_ + 1 > MAX_DEPTH) return err(CalcError::Kind::Invalid);
        ++depth_;
        R r = f();
        // Errors are returned, not thrown, so this line also runs after a failure and the count
        // stays balanced.
        --depth_;
        return r;
    }

    // Loops instead of recursing, which groups from the left: 10 - 4 - 3 is 6 - 3 = 3, not 10 - 1
    // = 9.
    R parse_expr() {
        R left = parse_term();
        if (!left) return left;
        double v = *left;
        while (peek_op('+') || peek_op('-')) {
            char op = peek()->op;
            ++pos_;
            R right = parse_term();
            if (!right) return right;
            v = op == '+' ? v + *right : v - *right;
            // Checked after each step, so an overflow is reported as OutOfRange before a later
            // step such as infinity minus infinity could turn it into NaN.
            if (auto c = checked(v); !c) return c;
        }
        return v;
    }

    R parse_term() {
        R left = parse_unary();
        if (!left) return left;
        double v = *left;
        while (peek_op('*') || peek_op('/') || peek_op('%')) {
            char op = peek()->op;
            ++pos_;
            R right = parse_unary();
            if (!right) return right;
            if (op == '*') {
                v = v * *right;
                if (auto c = checked(v); !c) return c;
            } else if (op == '/') {
                // True for -0 as well. Testing first makes 0/0 a DivideByZero rather than the
                // Domain error its NaN would give.
                if (*right == 0) return err(CalcError::Kind::DivideByZero);
                v = v / *right;
                if (auto c = checked(v); !c) return c;
            } else {
                if (*right == 0) return err(CalcError::Kind::DivideByZero);
                // The remainder takes the sign of the left operand, so -7 % 3 is -1. It is never
                // larger in size than that operand, so no infinity can arise.
                v = std::fmod(v, *right);
                if (std::isnan(v)) return err(CalcError::Kind::Domain);
            }
        }
        return v;
    }

    // The sign covers a whole power, so -2^2 is -(2^2) = -4. Signs may be stacked: 2 - -3 is 5.
    R parse_unary() {
        if (peek_op('+') || peek_op('-')) {
            char op = peek()->op;
            ++pos_;
            R operand = deeper([&] { return parse_unary(); });
            if (!operand) return operand;
            return op == '+' ? *operand : -*operand;
        }
        return parse_power();
    }

    R parse_power() {
        R base = parse_primary();
        if (!base) return base;
        if (!peek_op('^')) return base;
        ++pos_;
        // Reading the exponent through parse_unary, which leads back here, groups powers from the
        // right and allows a sign: 2^3^2 is 2^9 = 512, and 2^-1 is 0.5.
        R exponent = deeper([&] { return parse_unary(); });
        if (!exponent) return exponent;
        // pow would return an infinity here and checked would call it OutOfRange; this names the
        // real cause.
        if (*base == 0 && *exponent < 0) return err(CalcError::Kind::DivideByZero);
        return checked(std::pow(*base, *exponent));
    }

    R parse_primary() {
        const Token* t = peek();
        if (!t) return err(CalcError::Kind::Incomplete);
        switch (t->kind) {
            case Token::Kind::Number:
                ++pos_;
                // A literal such as 1e999 arrives from parse_decimal as infinity and is refused
                // here as OutOfRange.
                return checked(t->number);
            case Token::Kind::Ident: {
                const Token* next = peek(1);
                // The bracket decides before the constants are tried, so "e(2)" is a call of an
                // unknown function and not the number e.
                if (next && next->kind == Token::Kind::LParen) return parse_call();
                ++pos_;
                // tokenize has already lowered the letters, so "E" and "PI" match too.
                if (t->ident == "e") return E;
                if (t->ident == "pi" || t->ident == "π") return PI;
                return err(CalcError::Kind::UnknownFunction, t->ident);
            }
            case Token::Kind::LParen: {
                ++pos_;
                R inner = deeper([&] { return parse_expr(); });
                if (!inner) return inner;
                const Token* close = peek();
                // Text that ends early, like "(1+2", is Incomplete; a wrong token, as in "(1 2)",
                // is Invalid.
                if (!close) return err(CalcError::Kind::Incomplete);
                if (close->kind != Token::Kind::RParen) return err(CalcError::Kind::Invalid);
                ++pos_;
                return inner;
            }
            default:
                return err(CalcError::Kind::Invalid);
        }
    }

    // Requires pos_ to stand on a name followed by "(", which parse_primary has checked; the jump
    // over both tokens is made without a test.
    R parse_call() {
        std::string name = peek()->ident;
        pos_ += 2;  // the name and "("
        std::vector<double> args;
        const Token* t = peek();
        // An empty list is handled apart because parse_expr would reject the ")". call_function
        // then judges the count, so "sqrt()" is an Arity error.
        if (t && t->kind == Token::Kind::RParen) {
            ++pos_;
            return call_function(name, args);
        }
        R list = deeper([&]() -> R {
            for (;;) {
                R arg = parse_expr();
                if (!arg) return arg;
                args.push_back(*arg);
                const Token* sep = peek();
                if (!sep) return err(CalcError::Kind::Incomplete);
                if (sep->kind == Token::Kind::Comma) {
                    // An argument must follow a comma: in "max(1,)" the next parse_expr meets ")"
                    // and gives Invalid.
                    ++pos_;
                    continue;
                }
                if (sep->kind == Token::Kind::RParen) {
                    ++pos_;
                    // The number merely signals success; the values are in args.
                    return 0.0;
                }
                return err(CalcError::Kind::Invalid);
            }
        });
        if (!list) return list;
        return call_function(name, args);
    }

    const std::vector<Token>& tokens_;
    size_t pos_ = 0;
    unsigned depth_ = 0;
};

// Must name the same constants as parse_primary, or looks_like_calculation and evaluate would
// disagree on what is a known word.
bool is_constant(const std::string& name) { return name == "e" || name == "pi" || name == "π"; }

}  // namespace

std::string CalcError::message() const {
    switch (kind) {
        case Kind::DivideByZero: return tr("除数不能为零", "Can’t divide by zero");
        case Kind::Incomplete:
            return tr("表达式不完整：缺少数字或右括号",
                      "Incomplete expression: a number or closing parenthesis is missing");
        case Kind::OutOfRange: return tr("结果超出计算范围", "The result is out of range");
        case Kind::Domain:
            return tr("超出函数定义域（如负数开平方、负数取对数）",
                      "Outside the function’s domain (e.g. square root or log of a negative number)");
        case Kind::UnknownFunction:
            return trf("未知函数 {}（支持 sqrt、sin、cos、tan、ln、log、pow、min、max 等）",
                       "Unknown function {} (try sqrt, sin, cos, tan, ln, log, pow, min, max…)", name);
        case Kind::Arity: return trf("{} 需要 {} 个参数", "{} takes {} argument(s)", name, expected);
        case Kind::Invalid: break;
    }
    // Reached for Invalid, whose case leaves the switch.
    return tr("表达式有误", "Invalid expression");
}

// Checks the syntax over the whole text first: "5.", ".5" and "1e-3" pass, while ".", "1e" and "
// 1" give none. So do "inf" and "0x10", which strtod by itself would accept.
std::optional<double> parse_decimal(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digits = 0;
    size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The syntax is checked; strtod in the C locale does the correctly rounded
    // conversion and gives HUGE_VAL on overflow and 0 on underflow.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod needs a terminating null, which a string_view does not promise. The copy starts after
    // the sign, which is applied on return.
    std::string body(text.substr(start));
    double v = strtod_l(body.c_str(), nullptr, c_locale);
    return negative ? -v : v;
}

// None means the text holds something that cannot belong to an expression. Empty or blank text is
// not a failure and gives an empty list.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < text.size()) {
        // next_char moves i past the character, so its start is kept for the number and name scans
        // below.
        size_t at = i;
        char32_t c = util::next_char(text, i);
        if (util::is_white_space(c)) continue;
        if ((c >= '0' && c <= '9') || c == '.') {
            size_t j = at;
            while (j < text.size() && is_digit(text[j])) ++j;
            if (j < text.size() && text[j] == '.') {
                ++j;
                while (j < text.size() && is_digit(text[j])) ++j;
            }
            if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
                size_t k = j + 1;
                if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
                // The "e" joins the number only if digits follow: "2e3" is 2000, while "2e"
                // becomes the number 2 and the name e.
                if (k < text.size() && is_digit(text[k])) {
                    while (k < text.size() && is_digit(text[k])) ++k;
                    j = k;
                }
            }
            auto v = parse_decimal(text.substr(at, j - at));
            // Reached by a "." without digits, which refuses the whole text.
            if (!v) return std::nullopt;
            out.push_back(Token::num(*v));
            i = j;
            continue;
        }
        switch (c) {
            case '+': case '-': case '/': case '%': case '^':
                out.push_back(Token::oper(static_cast<char>(c)));
                continue;
            case '*':
                // "**" is another spelling of "^", so "2**3" and "2^3" give the same tokens.
                if (i < text.size() && text[i] == '*') {
                    ++i;
                    out.push_back(Token::oper('^'));
                } else {
                    out.push_back(Token::oper('*'));
                }
                continue;
            case '(': out.push_back(Token::simple(Token::Kind::LParen)); continue;
            case ')': out.push_back(Token::simple(Token::Kind::RParen)); continue;
            case ',': out.push_back(Token::simple(Token::Kind::Comma)); continue;
            case U'π': out.push_back(Token::id("π")); continue;
            default: break;
        }
        if (is_letter(c) || c == '_') {
            // Digits may follow the first character, which keeps "log10" in one token. A byte
            // outside ASCII ends the name.
            size_t j = at;
            while (j < text.size() &&
                   (is_letter(static_cast<unsigned char>(text[j])) || is_digit(text[j]) || text[j] == '_'))
                ++j;
            out.push_back(Token::id(util::ascii_lower(text.substr(at, j - at))));
            i = j;
            continue;
        }
        return std::nullopt;
    }
    return out;
}

// Needs a call or an operator with an operand before it, and no unknown name outside a call: "2+3"
// and "sqrt(4)" pass, "42", "-5" and "hello+1" do not. Passing does not mean valid: "2+" passes,
// and evaluate then reports it as Incomplete.
bool looks_like_calculation(const std::vector<Token>& tokens) {
    if (tokens.size() < 2) return false;
    auto is_lparen = [&](size_t k) { return k < tokens.size() && tokens[k].kind == Token::Kind::LParen; };
    bool flag = false;
    if (tokens[0].kind == Token::Kind::Ident) {
        if (is_lparen(1)) flag = true;
        else if (!is_constant(tokens[0].ident)) return false;
    }
    for (size_t k = 1; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (t.kind == Token::Kind::Ident) {
            if (is_lparen(k + 1)) flag = true;
            else if (!is_constant(t.ident)) return false;
        } else if (t.kind == Token::Kind::Op) {
            // After another operator, a comma or "(", an operator is a sign and proves nothing. k
            // starts at 1, so k - 1 is in range.
            auto prev = tokens[k - 1].kind;
            if (prev == Token::Kind::Number || prev == Token::Kind::Ident || prev == Token::Kind::RParen)
                flag = true;
        }
    }
    return flag;
}

// An empty list gives Incomplete, since parse_primary finds no token.
std::expected<double, CalcError> evaluate(const std::vector<Token>& tokens) { return Parser(tokens).run(); }

// Expects the name in lower case, as tokenize delivers it. An unknown name is reported before a
// wrong argument count.
std::expected<double, CalcError> call_function(std::string_view name, const std::vector<double>& args) {
    using K = CalcError::Kind;
    std::string n(name);
    if (n == "min" || n == "max") {
        if (args.empty()) return err(K::Arity, n, "1+");
        double v = args[0];
        for (double a : args) v = n == "min" ? std::fmin(v, a) : std::fmax(v, a);
        return v;
    }
    if (n == "pow") {
        if (args.size() != 2) return err(K::Arity, n, "2");
        if (args[0] == 0 && args[1] < 0) return err(K::DivideByZero);
        return checked(std::pow(args[0], args[1]));
    }
    // A name added here also needs a branch in the chain below, or it would fall through to the
    // last one and be rounded.
    static const char* const ONE_ARG[] = {"sqrt", "cbrt", "abs", "sin", "cos", "tan", "asin", "acos", "atan",
                                          "ln", "log", "log10", "log2", "exp", "ceil", "floor", "round"};
    bool known = false;
    for (const char* f : ONE_ARG) known = known || n == f;
    if (!known) return err(K::UnknownFunction, n);
    if (args.size() != 1) return err(K::Arity, n, "1");
    double x = args[0];
    double v = 0;
    // PI is a rounded value, so sin(pi) comes out near 1.2e-16; snap makes such leftovers exactly
    // 0.
    auto snap = [](double r) { return std::fabs(r) < 1e-15 ? 0.0 : r; };
    // Bad arguments need no test here: sqrt(-4) or asin(2) gives NaN, which checked turns into
    // Domain at the end. Angles are in radians.
    if (n == "sqrt") v = std::sqrt(x);
    else if (n == "cbrt") v = std::cbrt(x);
    else if (n == "abs") v = std::fabs(x);
    else if (n == "sin") v = snap(std::sin(x));
    else if (n == "cos") v = snap(std::cos(x));
    else if (n == "tan") v = snap(std::tan(x));
    else if (n == "asin") v = std::asin(x);
    else if (n == "acos") v = std::acos(x);
    else if (n == "atan") v = std::atan(x);
    else if (n == "ln" || n == "log" || n == "log10" || n == "log2") {
        // Zero passes this test; its logarithm is minus infinity, which checked reports as
        // OutOfRange.
        if (x < 0) return err(K::Domain);
        // Plain "log" falls to the last choice and is base ten, the same as "log10".
        v = n == "ln" ? std::log(x) : n == "log2" ? std::log2(x) : std::log10(x);
    } else if (n == "exp") v = std::exp(x);
    else if (n == "ceil") v = std::ceil(x);
    else if (n == "floor") v = std::floor(x);
    else v = std::round(x);
    // Catches overflow as well, such as exp(1000). Halves were rounded away from zero, so
    // round(2.5) is 3 and round(-2.5) is -3.
    return checked(v);
}

}  // namespace tovra::providers::calculator
