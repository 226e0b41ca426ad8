#include "shared/query_text.hpp"

#include "util/encoding.hpp"
#include "util/unicode.hpp"

namespace tovra::shared::query_text {

std::string percent_encode(std::string_view text) { return util::percent_encode(text); }

namespace {
// Removes trailing Unicode White_Space (a full-width space included).
std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        size_t last = s.size() - 1;
        while (last > 0 && !util::is_char_boundary(s, last)) --last;
        size_t end = last;
        if (!util::is_white_space(util::next_char(s, end)) || end != s.size()) return s;
        s = s.substr(0, last);
    }
    return s;
}
bool ends_with_space(std::string_view s) { return trim_end(s).size() != s.size(); }
}  // namespace

std::optional<std::string> strip_bang(std::string_view query) {
    std::string_view t = trim_end(query);
    if (t.size() <= 1 || t.back() != '!' || !ends_with_space(t.substr(0, t.size() - 1))) return std::nullopt;
    return std::string(trim_end(t.substr(0, t.size() - 1)));
}

namespace {
std::string lower_char(char32_t c) {
    if (c < 0x80) {
        char a = static_cast<char>(c);
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        return std::string(1, a);
    }
    std::string one;
    util::append_utf8(one, c);
    return util::to_lower(one);
}
}  // namespace

std::optional<std::string> strip_keyword(std::string_view text, std::string_view keyword) {
    if (keyword.empty()) return std::nullopt;
    std::string want;
    for (size_t i = 0; i < keyword.size();) want += lower_char(util::next_char(keyword, i));
    std::string got;
    size_t i = 0;
    while (got.size() < want.size()) {
        if (i >= text.size()) return std::nullopt;
        got += lower_char(util::next_char(text, i));
        if (!std::string_view(want).starts_with(got)) return std::nullopt;
    }
    if (got != want) return std::nullopt;
    if (i < text.size()) {
        size_t j = i;
        if (!util::is_white_space(util::next_char(text, j))) return std::nullopt;
    }
    return util::trim_copy(text.substr(i));
}

std::optional<std::string> find_choice(const std::vector<DropdownChoice>& choices, std::string_view text) {
    for (const auto& c : choices) {
        if (util::ascii_iequals(c.title, text) || util::ascii_iequals(c.value, text)) return c.value;
    }
    return std::nullopt;
}

}  // namespace tovra::shared::query_text
