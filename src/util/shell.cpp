/*
 * Looks for a character outside the plain set; if one turns up, or the text is empty, it builds a
 * single-quoted copy.
 */
#include "util/shell.hpp"

namespace tovra::util {

namespace {
bool plain_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (char s : std::string_view("-_./:@=+,%~"))
        if (c == s) return true;
    return false;
}
}  // namespace

std::string shell_quote(std::string_view text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!plain_char(c)) {
            plain = false;
            break;
        }
    if (plain) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one
        // and reopens: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace tovra::util
