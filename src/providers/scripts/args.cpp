/*
 * Encodes script arguments byte by byte and recognises a confirmation typed ahead at the end of a
 * query.
 */
#include "providers/scripts/args.hpp"

namespace tovra::providers::scripts::args {

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 0x80 up give table indexes 0 to 15: "é" is C3 A9 and becomes
    // "%C3%A9".
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

std::optional<std::string> strip_bang(std::string_view query) {
    std::string_view t = trim_end(query);
    // "rm !" gives "rm", "rm!" gives nothing, and " !" gives an empty string, which differs from
    // nothing.
    if (t.size() <= 1 || t.back() != '!' || !is_space(t[t.size() - 2])) return std::nullopt;
    return std::string(trim_end(t.substr(0, t.size() - 1)));
}

}  // namespace tovra::providers::scripts::args
