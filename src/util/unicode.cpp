/*
 * Walks UTF-8 by byte offset: valid_seq_len judges the sequence at an offset, decode_at turns it
 * into a code point, and next_char joins the two and moves the offset on. The loops that count,
 * trim, split and escape text build on next_char, which advances at least one byte even on
 * ill-formed input, so they end. Character properties and full case mapping come from ICU, with
 * shortcuts for ASCII white space and for lower-casing text that needs no tables.
 */
#include "util/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <fmt/format.h>

namespace tovra::util {

namespace {

// Returns the length of a well-formed sequence at s[i], or 0.
size_t valid_seq_len(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    // The bounds test comes first, so a sequence cut off by the end of the text counts as
    // ill-formed and nothing past the end is read.
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        // A second byte below 0xA0 would give a value that fits in two bytes: E0 9F BF would
        // decode to U+07FF.
        if (b0 == 0xE0 && b1 < 0xA0) return 0;
        if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        // Below 0x90 the value would be under U+10000, which three bytes can hold.
        if (b0 == 0xF0 && b1 < 0x90) return 0;
        // F4 8F BF BF is U+10FFFF, the last code point; a larger second byte would go beyond it.
        if (b0 == 0xF4 && b1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// len must be the non-zero result of valid_seq_len for the same offset, as nothing is checked
// here. E4 B8 AD gives 0x4000 | 0x0E00 | 0x2D, which is U+4E2D.
char32_t decode_at(std::string_view s, size_t i, size_t len) {
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = valid_seq_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Runs of valid bytes are copied whole, up to each ill-formed byte.
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : valid_seq_len(s, i);
        if (n == 0) {
            // The bytes from run up to i are valid and not yet copied; the next run starts just
            // after the bad byte. A text ending in a cut-off E4 B8 gets two U+FFFD, one for each
            // byte.
            out.append(s.substr(run, i - run));
            out += "\xEF\xBF\xBD";
            run = ++i;
        } else {
            i += n;
        }
    }
    out.append(s.substr(run));
    return out;
}

// i must be below s.size(), since the first byte is read without a check.
char32_t next_char(std::string_view s, size_t& i) {
    const size_t n = valid_seq_len(s, i);
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    const char32_t c = decode_at(s, i, n);
    i += n;
    return c;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The top bits go into the lead byte and six bits into each continuation byte: U+00E9
        // becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode_utf8(const std::u32string& cps) {
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

std::string encode_utf8(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

// Tests only whether the byte at i is a continuation byte and does not validate the sequence
// around it. An offset past the end is no boundary.
bool is_char_boundary(std::string_view s, size_t i) {
    if (i == 0 || i == s.size()) return true;
    if (i > s.size()) return false;
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

bool is_white_space(char32_t c) {
    // ASCII (most text) is answered without the Unicode tables.
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The result is a view into s, so it must not outlive those bytes. Text made only of white space
// gives an empty view.
std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t j = begin;
        const char32_t c = next_char(s, j);
        if (!is_white_space(c)) break;
        begin = j;
    }
    size_t end = s.size();
    while (end > begin) {
        // Steps back from the last byte to the start of its character, but not before begin. For
        // "a" followed by U+3000 (E3 80 80), k goes from 3 to 1 and end becomes 1.
        size_t k = end - 1;
        while (k > begin && !is_char_boundary(s, k)) --k;
        size_t j = k;
        const char32_t c = next_char(s, j);
        if (!is_white_space(c)) break;
        end = k;
    }
    return s.substr(begin, end - begin);
}

std::string trim_copy(std::string_view s) { return std::string(trim(s)); }

std::vector<std::string> split_white_space(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const char32_t c = next_char(s, i);
        if (!is_white_space(c)) {
            // Copies the source bytes rather than the decoded character, so ill-formed bytes stay
            // as they were instead of turning into U+FFFD.
            cur.append(s.substr(start, i - start));
        } else if (!cur.empty()) {
            // The test for an empty word keeps leading, trailing and repeated white space from
            // adding empty entries.
            out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

namespace {

// Blocks whose characters have no case mapping and take part in no case
// context: Han ideographs, kana, Hangul syllables, CJK, general and
// full-width punctuation. Lower-casing leaves them as they are.
bool caseless(char32_t c) {
    // The last range stops before U+FF21, the full-width A, which has a lower-case form.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3FFFF) ||
           (c >= 0x3000 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x2000 && c <= 0x206F) ||
           (c >= 0xFF01 && c <= 0xFF20);
}

std::string icu_lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
    // ASCII, and Chinese text with ASCII in it, lower-case byte by byte;
    // any other character, or ill-formed bytes, go through ICU.
    std::string out(s);
    for (size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b - 'A' + 'a');
            ++i;
            continue;
        }
        const size_t n = valid_seq_len(s, i);
        // ICU gets the whole of s, not the rest, because a mapping can depend on neighbouring
        // letters, as with a sigma at the end of a word. What was already lowered in out is
        // dropped.
        if (n == 0 || !caseless(decode_at(s, i, n))) return icu_lower(s);
        i += n;
    }
    return out;
}

std::string to_upper(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Bytes of multi-byte characters are all 0x80 or above and fall outside A to Z, so UTF-8 text
// keeps its length and its other characters.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // ASCII case changes never alter the length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const char32_t c = next_char(s, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                else append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

// Backslashes and quotation marks pass unchanged, unlike in debug_quote, so a real newline and the
// two characters \n give the same output.
std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t c = next_char(s, i);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                else append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace tovra::util
