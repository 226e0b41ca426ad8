/*
 * Decides what a typed text means and returns the rows for it. query normalises the text, then
 * tries arithmetic, a unit or currency conversion and the exchange-rate keywords, in that order;
 * the first reading that applies ends the search. Arithmetic that fails ends it too, with an error
 * row or, for colour functions, with nothing. Currency conversions and the board share the Fx that
 * start sets going.
 */
#include "providers/calculator/provider.hpp"

#include "matcher/matcher.hpp"
#include "providers/calculator/eval.hpp"
#include "providers/calculator/items.hpp"
#include "providers/calculator/units.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::calculator {

namespace currency {
const std::vector<std::string_view> FX_KEYWORDS = {"汇率", "货币换算", "exchange rate", "currency", "fx"};
}

namespace {

// Empty text does not count as digits, so "-5-3", which splits into "", "5" and "3", is not taken
// for a date.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool is_colour_function(std::string_view name) {
    return name == "rgb" || name == "rgba" || name == "hsl" || name == "hsla";
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string_view t = util::trim(text);
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        char32_t c = util::next_char(t, i);
        // Full-width forms lie at a fixed distance from ASCII: U+FF0B minus 0xFEE0 is 0x2B, the
        // plus sign. A full-width "=" is mapped here as well, in time to be dropped below.
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        else if (c == 0x2013 || c == 0x2014 || c == 0x2212) c = '-';
        else if (c == 0x00B7 || c == 0x00D7 || c == 0x22C5 || c == 0x2715 || c == 0x2716) c = '*';
        else if (c == 0x00F7) c = '/';
        else if (c == 0x3000) c = ' ';
        else if (c == 0x3002) c = '.';
        util::append_utf8(out, c);
    }
    std::string_view e = util::trim(out);
    if (e.starts_with('=')) e.remove_prefix(1);
    if (e.ends_with('=')) e.remove_suffix(1);
    // Spaces beside a dropped "=" are still there, so "= 1+2 =" needs this second trim to become
    // "1+2".
    return std::string(util::trim(e));
}

bool looks_like_date(std::string_view e) {
    auto dashes = split(e, '-');
    if (dashes.size() >= 3) {
        bool digits = true, padded = false;
        for (auto p : dashes) {
            digits = digits && all_digits(p);
            padded = padded || (p.size() >= 2 && p[0] == '0');
        }
        // Digits alone are not enough: 2024-1-15 has a long first part and 10-02-3 a padded one,
        // while 10-2-3 stays a subtraction.
        if (digits && (dashes[0].size() >= 3 || padded)) return true;
    }
    auto slashes = split(e, '/');
    // Requires a four-digit first part, so 100/5/2 is still computed.
    if (slashes.size() == 3 && all_digits(slashes[0]) && all_digits(slashes[1]) && all_digits(slashes[2]) &&
        slashes[0].size() == 4)
        return true;
    return false;
}

CalculatorProvider::CalculatorProvider(std::shared_ptr<currency::Fx> fx) : fx_(std::move(fx)) {}

Status CalculatorProvider::start() {
    fx_->start();
    return {};
}

std::vector<ResultItem> CalculatorProvider::query(std::string_view text, std::stop_token) {
    std::string e = normalize(text);

    // A date skips only the arithmetic; conversions and keywords are still tried.
    if (!looks_like_date(e)) {
        if (auto tokens = tokenize(e); tokens && looks_like_calculation(*tokens)) {
            auto v = evaluate(*tokens);
            if (v) return {result_item(e, *v)};
            const CalcError& err = v.error();
            if (err.kind == CalcError::Kind::UnknownFunction && is_colour_function(err.name))
                return {};  // colour values belong to the colour provider
            // A colour value's arguments (50%, "255 0 0 / 50%") fail before the
            // name is reached; such a text is no calculation gone wrong either.
            if ((*tokens)[0].kind == Token::Kind::Ident && is_colour_function((*tokens)[0].ident) &&
                (*tokens)[1].kind == Token::Kind::LParen)
                return {};
            return {error_item(e, err)};
        }
    }

    if (auto c = parse_conversion(e)) {
        auto targets = default_targets(*c);
        if (c->source->dimension == Dimension::Currency) return currency::conversion_items(*fx_, *c, targets);
        return unit_items(*c, targets);
    }

    std::string_view typed = util::trim(text);
    // Counts characters, not bytes: the two of 汇率 are enough, a single one is not.
    if (util::char_count(typed) >= 2) {
        // Prepared once, on the first query that gets this far, then reused.
        static const matcher::Keywords prepared_fx_keywords(currency::FX_KEYWORDS);
        auto best = matcher::best_score(text, prepared_fx_keywords);
        // The match score becomes the board's own score; anything below 700 gives no rows.
        if (best && *best >= 700) return currency::board(*fx_, *best);
    }
    return {};
}

}  // namespace tovra::providers::calculator
