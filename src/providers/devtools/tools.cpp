/*
 * Computes the answers of the developer tools and decides which tool a typed text is meant for.
 * dispatch takes the first word as a trigger and the rest as arguments; without a known trigger it
 * tries prefixed integers, JWTs and JSON by their shape. The chosen tool returns ToolOutput
 * values, errors included, which output_items turns into items. Random bytes, the clock and the
 * interface list come through Env. The JWT tool builds on the Base64 and JSON helpers. The public
 * IP is the exception to computing at once: its item sends the request when it is run, not while
 * the user types.
 */
#include "providers/devtools/tools.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "util/civil_date.hpp"
#include "util/encoding.hpp"
#include "util/http.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/random.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::devtools::tools {

// ---- environment -------------------------------------------------------------

Status system_random(std::span<uint8_t> out) { return util::random_bytes(out); }

// A clock supplied in the Env wins over the system clock, which makes time-dependent answers
// repeatable.
int64_t Env::now_ms() const {
    if (unix_millis) return unix_millis();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string random_failed() { return tr("系统随机源不可用", "The system’s random source failed"); }

// "+"? ASCII digits, fitting in 64 bits.
std::optional<uint64_t> decimal_word(std::string_view w) {
    // One plus sign is dropped, so "+24" is 24, while "+" alone and "++24" are no numbers.
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    if (w.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return std::nullopt;
        // Both steps are checked, so a number too large for 64 bits is refused and doesn't wrap
        // round to a small one.
        if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
            return std::nullopt;
    }
    return v;
}

// Words that aren't numbers are passed over, so "24 nosym" and "nosym 24" both give 24. A minus
// sign makes a word no number.
std::optional<uint64_t> first_number(std::string_view args) {
    for (const auto& w : util::split_white_space(args))
        if (auto n = decimal_word(w)) return n;
    return std::nullopt;
}

// "%Y-%m-%d %H:%M:%S UTC"; none outside the years -9999 to 9999.
std::optional<std::string> utc_text(int64_t secs) {
    if (secs < -377705116800LL || secs > 253402300799LL) return std::nullopt;
    // Division rounds toward zero, so a negative remainder needs one day less. For -1 the quotient
    // is 0 and the day becomes -1, which leaves 86399 seconds: 1969-12-31 23:59:59.
    int64_t days = secs / 86400 - (secs % 86400 < 0);
    int64_t rem = secs - days * 86400;
    const auto [y, m, d] = util::civil_from_days(days);
    // The sign is written apart because a width of 4 would count it: year -5 becomes -0005 and not
    // -005.
    std::string year = y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, m, d, rem / 3600, rem / 60 % 60, rem % 60);
}

}  // namespace

// Compares whole words after lowercasing the typed one, so the options passed in must be lowercase
// themselves. "Upper" matches upper, but "uppercase" doesn't.
bool has_option(std::string_view args, std::initializer_list<std::string_view> options) {
    for (const auto& w : util::split_white_space(args)) {
        std::string lw = util::to_lower(w);
        for (auto o : options)
            if (lw == o) return true;
    }
    return false;
}

// ---- identifiers and passwords -----------------------------------------------

std::vector<ToolOutput> uuid_outputs(std::string_view args, const Env& env) {
    bool upper = has_option(args, {"upper", "大写"});
    bool nodash = has_option(args, {"nodash", "no-dash", "去横线"});
    uint8_t v4[16], v7[16];
    // Both arrays are filled with random bytes first; the fixed bits and the time are then written
    // over parts of them. If either draw fails, no UUID is returned.
    if (!env.random(std::span<uint8_t>(v4, 16)) || !env.random(std::span<uint8_t>(v7, 16)))
        return {ToolOutput::make_error("uuid", random_failed())};
    util::set_uuid_v4_bits(v4);
    // A clock before 1970 counts as 0, since a negative value would turn into a huge unsigned one.
    uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(env.now_ms(), 0));
    // Puts the low 48 bits of the time in front, highest byte first, which is what makes v7 texts
    // sort by time. A time of 0x0123456789AB fills the bytes 01 23 45 67 89 AB.
    for (int i = 0; i < 6; ++i) v7[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
    // The high half of byte 6 becomes the version 7, and the top two bits of byte 8 become the
    // variant 10. The other bits of these two bytes stay random.
    v7[6] = static_cast<uint8_t>((v7[6] & 0x0F) | 0x70);
    v7[8] = static_cast<uint8_t>((v7[8] & 0x3F) | 0x80);
    auto shape = [&](std::string s) {
        if (nodash) s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
        return upper ? util::ascii_upper(s) : s;
    };
    return {ToolOutput("uuid", "v4", tr("UUID v4（随机）", "UUID v4 (random)"), shape(util::uuid_text(v4))),
            ToolOutput("uuid", "v7", tr("UUID v7（按时间排序）", "UUID v7 (time-ordered)"), shape(util::uuid_text(v7)))};
}

// Draws one password per variant from the Env's random source: with and without symbols, or just
// the second when an option turns symbols off. The length is the first number among the arguments,
// or 20 without one; a length outside 4 to 256 is an error and isn't pulled into range.
std::vector<ToolOutput> password_outputs(std::string_view args, const Env& env) {
    static constexpr std::string_view CLASSES[] = {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                   "0123456789", "!@#$%^&*-_=+?"};
    uint64_t length = first_number(args).value_or(20);
    if (length < 4 || length > 256)
        return {ToolOutput::make_error("password", tr("密码长度要在 4 到 256 之间", "Password length must be 4–256"))};
    struct Variant {
        std::string_view key;
        // How many entries of CLASSES the alphabet takes from the front, so the symbols must stay
        // last in that list.
        size_t classes;
        std::string_view zh, en;
    };
    std::vector<Variant> variants;
    if (!has_option(args, {"nosym", "nosymbols", "无符号"})) variants.push_back({"symbols", 4, "含符号", "with symbols"});
    variants.push_back({"alnum", 3, "字母和数字", "letters and digits"});

    std::vector<ToolOutput> out;
    for (const auto& v : variants) {
        std::string alphabet;
        for (size_t c = 0; c < v.classes; ++c) alphabet += CLASSES[c];
        const uint32_t n = static_cast<uint32_t>(alphabet.size());
        // The largest multiple of n within reach. Draws at or above it are thrown away, because r
        // % n would otherwise favour the first characters. With 75 characters the limit is
        // 4294967250, and the 46 values from there up are drawn again.
        const uint32_t limit = n * (4294967295u / n);
        std::string pw;
        for (;;) {
            // A password that lacks one of its classes is thrown away whole and drawn anew.
            // Putting in the missing character afterwards would make some passwords likelier than
            // others.
            pw.clear();
            while (pw.size() < length) {
                uint8_t b[4];
                if (!env.random(std::span<uint8_t>(b, 4)))
                    return {ToolOutput::make_error("password", random_failed())};
                uint32_t r = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
                if (r >= limit) continue;
                pw += alphabet[r % n];
            }
            if (length < v.classes) break;
            bool all = true;
            for (size_t c = 0; c < v.classes; ++c)
                if (pw.find_first_of(CLASSES[c]) == std::string::npos) all = false;
            if (all) break;
        }
        // Length times the bits per character: 20 characters from 75 give about 125 bits, and from
        // 62 about 119.
        double bits = std::log2(static_cast<double>(n)) * static_cast<double>(length);
        std::string kind(config::is_english() ? v.en : v.zh);
        ToolOutput o("password", std::string(v.key),
                     trf("{} 位 · {} · 约 {:.0f} 比特", "{} chars · {} · ~{:.0f} bits", length, kind, bits), pw);
        o.rows = {{tr("长度", "Length"), std::to_string(length)},
                  {tr("熵", "Entropy"), trf("约 {:.0f} 比特", "~{:.0f} bits", bits)}};
        // Makes output_items conceal the copy and keep the item out of the usage history.
        o.secret = true;
        out.push_back(std::move(o));
    }
    return out;
}

// ---- digests and encodings ---------------------------------------------------

namespace {
std::string digest_hex(const EVP_MD* md, std::string_view text) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failing digest ends the program, so callers receive a finished hex text and have no error
    // to handle.
    if (EVP_Digest(text.data(), text.size(), buf, &len, md, nullptr) != 1) fatal("EVP_Digest failed");
    return util::hex_lower(std::span<const uint8_t>(buf, len));
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Two bytes need 4 + 1 = 5; the resize below cuts the NUL off again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The 6-bit value of a character. The two alphabets differ at 62 and 63 alone, and '=' has no
// value, so padding inside the body is refused.
int b64_index(char c, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

// Strict RFC 4648 decoding: one alphabet, padding required or forbidden, no
// non-zero trailing bits.
std::optional<std::string> base64_decode_strict(std::string_view s, bool url, bool padded) {
    // At most two '=' count as padding. Further ones stay in the body and fail there, as in
    // "A===".
    size_t pad = 0;
    if (padded) {
        if (s.empty() || s.size() % 4 != 0) return std::nullopt;
        while (pad < 2 && s.size() > pad && s[s.size() - 1 - pad] == '=') ++pad;
    } else if (s.size() % 4 == 1) {
        // A single leftover character carries 6 bits, too few for a byte, so no unpadded text has
        // this length.
        return std::nullopt;
    }
    std::string_view body = s.substr(0, s.size() - pad);
    if (body.empty()) return std::nullopt;
    // EVP_DecodeBlock reads the standard alphabet with padding, so the body is rewritten into that
    // form first. For standard input this copies the characters unchanged.
    std::string canonical;
    canonical.reserve(body.size() + 3);
    for (char c : body) {
        int v = b64_index(c, url);
        if (v < 0) return std::nullopt;
        canonical += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[v];
    }
    size_t tail = body.size() % 4;  // 0, 2 or 3 characters in the last group
    if (tail == 1) return std::nullopt;
    if (tail) {
        int last = b64_index(body.back(), url);
        // Two leftover characters hold 12 bits for one byte, so the last four must be zero; three
        // hold 18 for two bytes, so the last two must be. "QQ==" decodes to "A", but "QR==" is
        // refused because its last value, 17, has the low bit set.
        if ((tail == 2 && (last & 0x0F)) || (tail == 3 && (last & 0x03))) return std::nullopt;
    }
    size_t missing = tail ? 4 - tail : 0;
    canonical.append(missing, '=');
    std::string out(canonical.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(canonical.data()), static_cast<int>(canonical.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" reports 3 bytes, and taking off the 2
    // missing characters leaves 1.
    out.resize(static_cast<size_t>(n) - missing);
    return out;
}

bool has_white_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size())
        if (util::is_white_space(util::next_char(s, i))) return true;
    return false;
}

// Tells text from bytes that merely form valid UTF-8. Control characters such as NUL or escape
// make it unreadable, except the ones used as white space or line breaks.
bool readable(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = util::next_char(s, i);
        if (u_charType(static_cast<UChar32>(c)) != U_CONTROL_CHAR) continue;
        if (c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85) continue;
        return false;
    }
    return true;
}

}  // namespace

std::string md5_hex(std::string_view t) { return digest_hex(EVP_md5(), t); }
std::string sha1_hex(std::string_view t) { return digest_hex(EVP_sha1(), t); }
std::string sha256_hex(std::string_view t) { return digest_hex(EVP_sha256(), t); }
std::string sha512_hex(std::string_view t) { return digest_hex(EVP_sha512(), t); }

// Gives the four digests, with the one named by the trigger word in front. For "sha256" the order
// is sha256, md5, sha1, sha512; a word such as "hash" names none and leaves the table order.
std::vector<ToolOutput> hash_outputs(std::string_view word, std::string_view text) {
    struct Algo {
        std::string_view name;
        std::string (*fn)(std::string_view);
    };
    static constexpr Algo ALGOS[] = {{"md5", md5_hex}, {"sha1", sha1_hex}, {"sha256", sha256_hex}, {"sha512", sha512_hex}};
    std::vector<const Algo*> order;
    for (const auto& a : ALGOS)
        if (a.name == word) order.push_back(&a);
    for (const auto& a : ALGOS)
        if (a.name != word) order.push_back(&a);
    std::vector<ToolOutput> out;
    for (const Algo* a : order) out.emplace_back("hash", std::string(a->name), util::ascii_upper(a->name), a->fn(text));
    return out;
}

// Accepts both alphabets, with or without padding, but not a mix of them. The first form that fits
// decides. Bytes that aren't valid UTF-8 give nothing, so a result can be shown as text.
std::optional<std::string> decode_base64_text(std::string_view text) {
    std::string_view t = util::trim(text);
    if (t.empty()) return std::nullopt;
    std::optional<std::string> bytes;
    // Pairs of URL alphabet and padding. When a text has neither '+', '/', '-' nor '_', both
    // alphabets decode it alike, so the order between them doesn't matter.
    for (auto [url, padded] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}})
        if ((bytes = base64_decode_strict(t, url, padded))) break;
    if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

// The encoded form is in every result; a readable decoding goes in front of it. "aGVsbG8=" leads
// with hello, while "test" also has the form of Base64 but decodes to bytes that aren't UTF-8, so
// it is just encoded.
std::vector<ToolOutput> base64_outputs(std::string_view text) {
    ToolOutput encoded("base64", "encode", tr("Base64 编码", "Base64 encoded"), base64_encode(text));
    if (!has_white_space(text)) {
        auto decoded = decode_base64_text(text);
        if (decoded && readable(*decoded))
            return {ToolOutput("base64", "decode", tr("Base64 解码", "Base64 decoded"), *decoded), std::move(encoded)};
    }
    return {std::move(encoded)};
}

std::vector<ToolOutput> url_outputs(std::string_view text) {
    ToolOutput encoded("url", "encode", tr("URL 编码", "URL encoded"), util::percent_encode(text));
    // Without a percent sign there is nothing to decode, and the decoded answer would merely
    // repeat the input.
    if (text.find('%') != std::string_view::npos) {
        auto dec = util::percent_decode(text);
        if (dec && util::is_valid_utf8(*dec))
            return {ToolOutput("url", "decode", tr("URL 解码", "URL decoded"), *dec), std::move(encoded)};
    }
    return {std::move(encoded)};
}

// ---- JSON, case and number bases ----------------------------------------------

std::optional<std::string> json_error(std::string_view text) {
    util::json::ParseOptions opts;
    opts.max_depth = 128;
    auto r = util::json::parse(text, opts);
    if (r) return std::nullopt;
    // The reader's message ends in " at line L column C".
    std::string msg(r.error().message());
    // These values stand when the message has no position at its end. The last " at line " is
    // searched for, so the same words earlier in the message don't confuse the split.
    unsigned line = 1, column = 0;
    auto at = msg.rfind(" at line ");
    std::string what = msg;
    if (at != std::string::npos) {
        what = msg.substr(0, at);
        std::sscanf(msg.c_str() + at, " at line %u column %u", &line, &column);
    }
    return trf("JSON 无效：第 {} 行第 {} 列，{}", "Invalid JSON: line {}, column {}: {}", line, column, what);
}

void push_newline_indent(std::string& out, size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
}

// Changes the white space between tokens and copies the tokens themselves. Key order, repeated
// keys, escapes and number spellings such as 1.0 therefore survive, which writing out a parsed
// value might not keep.
Result<std::string> reformat_json(std::string_view text, bool pretty) {
    // Validating first lets the scan below assume closed strings and matching brackets, so it
    // needs no error paths of its own.
    if (auto e = json_error(text)) return fail(*e);
    std::string out;
    size_t depth = 0;
    bool in_string = false, escape = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t c = util::next_char(text, i);
        std::string_view ch = text.substr(start, i - start);
        // Inside a string everything is copied, brackets and spaces included. The escape flag
        // covers exactly one character, so in "a\\" the second backslash is consumed and the quote
        // after it does end the string.
        if (in_string) {
            out += ch;
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            out += ch;
            in_string = true;
        } else if (util::is_white_space(c)) {
        } else if (c == ',') {
            out += ',';
            if (pretty) push_newline_indent(out, depth);
        } else if (c == ':') {
            out += ':';
            if (pretty) out += ' ';
        } else if (c == '[' || c == '{') {
            out += ch;
            // Looks past white space for a closing bracket, so "[ ]" comes out as "[]" on one
            // line. The closer is consumed here and the depth isn't raised, because the closing
            // branch won't see it.
            size_t j = i;
            while (j < text.size()) {
                size_t k = j;
                if (!util::is_white_space(util::next_char(text, k))) break;
                j = k;
            }
            if (j < text.size() && (text[j] == ']' || text[j] == '}')) {
                out += text[j];
                i = j + 1;
            } else {
                ++depth;
                if (pretty) push_newline_indent(out, depth);
            }
        } else if (c == ']' || c == '}') {
            // The depth drops before the line break, so the closer lines up with the line that
            // opened it.
            if (depth > 0) --depth;
            if (pretty) push_newline_indent(out, depth);
            out += ch;
        } else {
            out += ch;
        }
    }
    return out;
}

std::vector<ToolOutput> json_outputs(std::string_view text) {
    auto pretty = reformat_json(text, true);
    if (!pretty) return {ToolOutput::make_error("json", std::string(pretty.error().message()))};
    // The same text has just passed validation in the pretty run, so this result can be
    // dereferenced without a test.
    std::string mini = *reformat_json(text, false);
    ToolOutput p("json", "pretty", tr("JSON 格式化 · 有效", "Pretty JSON · valid"), *pretty);
    // Counts the minified form, so the number doesn't depend on how the input was indented.
    p.rows = {{tr("字符数", "Characters"), std::to_string(util::char_count(mini))}};
    return {std::move(p), ToolOutput("json", "minify", tr("JSON 压缩", "Minified JSON"), mini)};
}

std::string capitalize(std::string_view word) {
    if (word.empty()) return {};
    size_t i = 0;
    util::next_char(word, i);
    return util::to_upper(word.substr(0, i)) + std::string(word.substr(i));
}

// Splits the text into lowercase words and joins them again in the different styles. The style
// named by the trigger goes first. Text without a letter or digit has no words and gives no
// answers.
std::vector<ToolOutput> case_outputs(std::string_view trigger, std::string_view text) {
    auto word_char = [](char32_t c) { return util::is_alphabetic(c) || util::is_numeric(c); };
    auto upper = [](char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; };
    auto lower = [](char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; };
    std::vector<char32_t> cps = util::decode_utf8(text);
    std::vector<std::u32string> words;
    std::u32string cur;
    for (size_t k = 0; k < cps.size(); ++k) {
        char32_t c = cps[k];
        if (!word_char(c)) {
            // The string is cleared after the move because a moved-from string has no guaranteed
            // content, and the next word is built in it.
            if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
            continue;
        }
        if (!cur.empty() && upper(c)) {
            char32_t p = cur.back();
            bool next_lower = k + 1 < cps.size() && lower(cps[k + 1]);
            // A capital starts a new word after a lowercase letter or an ASCII digit, or when it
            // ends a run of capitals and a lowercase letter follows. "parseHTTPResponse" splits at
            // H and at the R before "esponse": parse, http, response. "v2Beta" gives v2 and beta,
            // since a digit doesn't start a word.
            if (lower(p) || (p >= '0' && p <= '9') || (upper(p) && next_lower)) words.push_back(std::move(cur)), cur.clear();
        }
        cur += c;
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    if (words.empty()) return {};
    std::vector<std::string> w;
    for (const auto& x : words) w.push_back(util::to_lower(util::encode_utf8(x)));
    auto join = [&](std::string_view sep, auto f) {
        std::string out;
        for (size_t k = 0; k < w.size(); ++k) out += (k ? std::string(sep) : "") + f(k, w[k]);
        return out;
    };
    auto same = [](size_t, const std::string& s) { return s; };
    auto cap = [](size_t, const std::string& s) { return capitalize(s); };
    // Six styles are joined from the words. The last two change the case of the original text and
    // so keep its punctuation and spacing.
    std::vector<ToolOutput> out = {
        ToolOutput("case", "camel", "camelCase", join("", [](size_t k, const std::string& s) { return k ? capitalize(s) : s; })),
        ToolOutput("case", "pascal", "PascalCase", join("", cap)),
        ToolOutput("case", "snake", "snake_case", join("_", same)),
        ToolOutput("case", "kebab", "kebab-case", join("-", same)),
        ToolOutput("case", "constant", "CONSTANT_CASE", util::to_upper(join("_", same))),
        ToolOutput("case", "title", "Title Case", join(" ", cap)),
        ToolOutput("case", "upper", "UPPER CASE", util::to_upper(text)),
        ToolOutput("case", "lower", "lower case", util::to_lower(text)),
    };
    auto it = std::find_if(out.begin(), out.end(), [&](const ToolOutput& o) { return o.key == trigger; });
    // Moves the match to the front and shifts those before it back by one. Words such as "case"
    // equal no key and change nothing.
    if (it != out.end()) std::rotate(out.begin(), it, it + 1);
    return out;
}

// Reads a non-negative integer of up to 128 bits; a minus sign, a stray character or an overflow
// gives nothing. Underscores are dropped first, so 1_000 is 1000.
std::optional<unsigned __int128> parse_integer(std::string_view text, bool allow_hex) {
    std::string t;
    for (char c : util::trim(text))
        if (c != '_') t += c;
    t = util::to_lower(t);
    unsigned radix = 10;
    std::string_view digits = t;
    // The prefix is looked at before the letters, so "hex 0b11" is binary 3 although b is also a
    // hex digit.
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'b' || t[1] == 'o')) {
        radix = t[1] == 'x' ? 16 : t[1] == 'b' ? 2 : 8;
        digits.remove_prefix(2);
    } else if (allow_hex && t.find_first_of("abcdef") != std::string::npos) {
        // Without a prefix, letters decide: "hex ff" is read as hexadecimal 255, while "hex 255"
        // stays decimal and is converted to 0xff.
        radix = 16;
    }
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned __int128 v = 0;
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : digits) {
        int d = util::hex_digit_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        // Tested before multiplying, as the unsigned arithmetic would wrap silently. v * radix + d
        // fits exactly when v is at most (max - d) / radix.
        if (v > (max - static_cast<unsigned>(d)) / radix) return std::nullopt;
        v = v * radix + static_cast<unsigned>(d);
    }
    return v;
}

namespace {
// The standard number-to-text functions don't cover 128-bit values. Digits come out lowest first
// and are reversed at the end; zero needs its own case because the loop wouldn't run.
std::string u128_text(unsigned __int128 v, unsigned radix) {
    if (v == 0) return "0";
    std::string out;
    while (v) {
        out += "0123456789abcdef"[static_cast<unsigned>(v % radix)];
        v /= radix;
    }
    std::reverse(out.begin(), out.end());
    return out;
}
}  // namespace

std::vector<ToolOutput> base_outputs(unsigned __int128 v) {
    return {ToolOutput("base", "dec", tr("十进制", "Decimal"), u128_text(v, 10)),
            ToolOutput("base", "hex", tr("十六进制", "Hexadecimal"), "0x" + u128_text(v, 16)),
            ToolOutput("base", "bin", tr("二进制", "Binary"), "0b" + u128_text(v, 2)),
            ToolOutput("base", "oct", tr("八进制", "Octal"), "0o" + u128_text(v, 8))};
}

ToolOutput base_error(std::string message) { return ToolOutput::make_error("base", std::move(message)); }

// ---- JWT and placeholder text ----------------------------------------------------

std::vector<std::pair<std::string, int64_t>> time_claims(std::string_view pretty_payload) {
    std::vector<std::pair<std::string, int64_t>> out;
    auto v = util::json::parse(pretty_payload);
    if (!v || !v->is_object()) return out;
    for (std::string_view claim : {"exp", "iat", "nbf", "auth_time"}) {
        const util::json::Value* c = v->find(claim);
        if (!c || c->kind != util::json::Kind::Number) continue;
        if (c->number_kind == util::json::NumberKind::Unsigned && c->u <= static_cast<uint64_t>(INT64_MAX))
            out.emplace_back(claim, static_cast<int64_t>(c->u));
        else if (c->number_kind == util::json::NumberKind::Negative)
            out.emplace_back(claim, c->i);
    }
    return out;
}

Result<std::string> decode_jwt_part(std::string_view part, std::string_view name) {
    auto text = decode_base64_text(part);
    if (!text) return fail(trf("{} 不是 Base64URL 编码的文本", "{} isn’t Base64URL text", name));
    return reformat_json(*text, true);
}

// Shows payload, header and the time claims as dates. The text is cut at the first two dots, and
// what follows the second is not looked at; without a second dot the rest counts as the payload.
// The header is decoded first, so its error is the one reported when both parts are bad.
std::vector<ToolOutput> jwt_outputs(std::string_view token, const Env& env) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos)
        return {ToolOutput::make_error("jwt", tr("JWT 应是用点分开的三段", "A JWT has three dot-separated parts"))};
    std::string_view header = token.substr(0, dot);
    std::string_view rest = token.substr(dot + 1);
    std::string_view payload = rest.substr(0, rest.find('.'));
    auto h = decode_jwt_part(header, "header");
    if (!h) return {ToolOutput::make_error("jwt", std::string(h.error().message()))};
    auto p = decode_jwt_part(payload, "payload");
    if (!p) return {ToolOutput::make_error("jwt", std::string(p.error().message()))};
    std::vector<ToolOutput> out = {
        ToolOutput("jwt", "payload", tr("JWT 载荷（未校验签名）", "JWT payload (signature not verified)"), *p),
        ToolOutput("jwt", "header", tr("JWT 头", "JWT header"), *h)};
    int64_t now = std::max<int64_t>(env.now_ms(), 0) / 1000;
    for (const auto& [claim, secs] : time_claims(*p)) {
        auto text = utc_text(secs);
        // A time outside the years that utc_text covers gets no line of its own; it can still be
        // read in the payload.
        if (!text) continue;
        std::string subtitle = claim;
        // A token whose exp equals the current second still counts as not expired.
        if (claim == "exp") subtitle = secs < now ? tr("exp · 已过期", "exp · expired") : tr("exp · 未过期", "exp · not expired");
        out.emplace_back("jwt", claim, subtitle, *text);
    }
    // Set at the end so that it covers the date lines as well as the payload and header.
    for (auto& o : out) o.no_history = true;
    return out;
}

std::vector<ToolOutput> lorem_outputs(std::string_view word, std::string_view args) {
    static const std::vector<std::string_view> LATIN = [] {
        std::string_view all =
            "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et "
            "dolore magna aliqua ut enim ad minim veniam quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
            "ea commodo consequat duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu "
            "fugiat nulla pariatur excepteur sint occaecat cupidatat non proident sunt in culpa qui officia deserunt "
            "mollit anim id est laborum";
        std::vector<std::string_view> w;
        size_t i = 0;
        // The last word has no space after it, so j is set to the end and i moves one past it,
        // which ends the loop.
        while (i <= all.size()) {
            size_t j = all.find(' ', i);
            if (j == std::string_view::npos) j = all.size();
            w.push_back(all.substr(i, j - i));
            i = j + 1;
        }
        return w;
    }();
    static constexpr std::string_view CHINESE[] = {
        "清晨的街道还很安静，路灯一盏接一盏熄灭。", "这个功能的目标是让常用操作少点几下。",
        "窗外的树叶被风吹得沙沙作响。",             "我们先把需求写清楚，再决定怎么实现。",
        "咖啡馆里坐满了低头看屏幕的人。",           "一份好的文档能省下很多来回沟通的时间。",
        "傍晚的天空从橙色慢慢变成深蓝。",           "测试数据只用于演示，不代表真实情况。",
        "小河绕过村口，流向远处的田野。",           "按下回车之后，结果会复制到剪贴板。",
        "周末的市集上摆满了新鲜的蔬菜和水果。",     "界面上的每一行文字都应该有它存在的理由。"};
    auto n = first_number(args);
    // One typed number serves both answers, as words for the Latin text and as characters for the
    // Chinese one, each with its own default and upper limit. Zero becomes 1, so the Latin text
    // isn't empty when its first letter is changed.
    uint64_t words = std::clamp<uint64_t>(n.value_or(50), 1, 2000);
    uint64_t chars = std::clamp<uint64_t>(n.value_or(100), 1, 5000);
    std::string latin;
    for (uint64_t k = 0; k < words; ++k) latin += (k ? " " : "") + std::string(LATIN[k % LATIN.size()]);
    // Lowercase and uppercase ASCII letters are 32 apart. This holds because the text starts with
    // "lorem" whatever its length.
    latin[0] = static_cast<char>(latin[0] - 32);
    latin += '.';
    std::string chinese;
    size_t count = 0;
    // Adds whole sentences until the count is reached, so the text can run over: asking for 1
    // character gives the first sentence, which has 20. The 12 in the index is the number of
    // sentences and must change with the list.
    for (size_t k = 0; count < chars; ++k) {
        chinese += CHINESE[k % 12];
        count += util::char_count(CHINESE[k % 12]);
    }
    ToolOutput l("lorem", "latin", tr("Lorem ipsum（按单词数）", "Lorem ipsum (words)"), latin);
    ToolOutput c("lorem", "chinese", tr("中文假文（按字数）", "Chinese filler (characters)"), chinese);
    if (word == "假文" || word == "中文假文") return {std::move(c), std::move(l)};
    return {std::move(l), std::move(c)};
}

// ---- IP addresses ------------------------------------------------------------------

std::vector<LocalAddress> system_addresses() {
    std::vector<LocalAddress> out;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address, and the family test below would then read
        // through a null pointer.
        if (!a->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        std::string name = util::lossy_utf8(a->ifa_name ? a->ifa_name : "");
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
            if (b[0] == 127) continue;
            inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
            out.push_back({name, false, buf});
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            const auto* b = sin6->sin6_addr.s6_addr;
            // Link-local addresses share their first ten bits, so the mask keeps the top two bits
            // of the second byte: fe80 to febf are skipped and fec0 is not.
            if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) continue;
            if (IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr)) continue;
            inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
            out.push_back({name, true, buf});
        }
    }
    freeifaddrs(list);
    return out;
}

// Puts IPv4 before IPv6 and then sorts by interface name. Addresses equal in both keep the
// system's order through the stable sort in ip_outputs.
bool compare_addresses(const LocalAddress& a, const LocalAddress& b) {
    if (a.ipv6 != b.ipv6) return !a.ipv6;
    return a.interface < b.interface;
}

std::vector<ToolOutput> ip_outputs(const Env& env) {
    auto list = env.interfaces();
    std::stable_sort(list.begin(), list.end(), compare_addresses);
    std::vector<ToolOutput> out;
    for (const auto& a : list) {
        std::string fam = a.ipv6 ? "IPv6" : "IPv4";
        out.emplace_back("ip", a.interface + (a.ipv6 ? "-ipv6" : "-ipv4"),
                         trf("本机 {} · {}", "Local {} · {}", fam, a.interface), a.address);
    }
    if (out.empty()) out.push_back(ToolOutput::make_error("ip", tr("没有联网的网卡", "No connected network interface")));
    return out;
}

namespace {
constexpr std::string_view BUILTIN_PUBLIC_IP = "https://api.ipify.org";

// Blank text and text that isn't valid UTF-8 count as unset. public_ip_lookup also uses this to
// tell whether a dry run has a test server.
std::optional<std::string> env_public_ip_url() {
    const char* v = std::getenv("TOVRA_PUBLIC_IP_URL");
    if (!v || !util::is_valid_utf8(v) || util::trim(v).empty()) return std::nullopt;
    return std::string(v);
}

bool is_ip_address(const std::string& s) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Parses the address and prints it again, which gives one spelling: 0:0:0:0:0:0:0:1 becomes ::1.
// Text that is_ip_address refuses would come out empty, so that test has to come first.
std::string standard_ip(const std::string& s) {
    unsigned char buf[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) inet_ntop(AF_INET, buf, out, sizeof out);
    else if (inet_pton(AF_INET6, s.c_str(), buf) == 1) inet_ntop(AF_INET6, buf, out, sizeof out);
    return out;
}
}  // namespace

// The environment variable wins over the configuration, and the built-in service is used when both
// are blank.
std::string public_ip_service() {
    if (auto e = env_public_ip_url()) return *e;
    std::string configured = config::current()->devtools.public_ip_url;
    if (!util::trim(configured).empty()) return configured;
    return std::string(BUILTIN_PUBLIC_IP);
}

// The service is named in the subtitle before anything is sent. The handler keeps its own copy of
// that text, so the request goes to the service that was shown.
ResultItem public_ip_entry(const std::string& service, uint32_t score) {
    ResultItem item;
    item.id = "devtools:ip:public";
    item.title = tr("公网 IP", "Public IP");
    item.subtitle = trf("回车查询（访问 {}）", "Press Return to look it up ({})", service);
    item.section = tr("开发工具", "Dev Tools");
    item.icon = Icon::symbol("globe", Tint::Graphite);
    item.action_label = tr("查询", "Look Up");
    item.score = score;
    item.handler = ItemHandler([service](const FormValues&) { return public_ip_lookup(service); });
    return item;
}

Result<Outcome> public_ip_lookup(const std::string& service) {
    util::http::Request req;
    req.url = service;
    req.total_timeout = std::chrono::milliseconds(8000);
    if (dry_run::is_active()) {
        // In a dry run only a local test server named by TOVRA_PUBLIC_IP_URL is reached.
        auto target = util::http::parse_target(service);
        // Both conditions are needed: a loopback address from the configuration alone doesn't
        // count. Otherwise the dry-run text is returned and no request is made.
        bool local = env_public_ip_url() && target && util::http::is_loopback_host(target->host);
        if (!local) return Outcome::make_text(dry_run::guard("fetch", service).value_or(""));
        // Applies the same loopback rule to the targets that the HTTP client passes to it, beyond
        // the test of the typed URL above.
        req.check_target = [](const util::http::Target& t) -> Status {
            if (util::http::is_loopback_host(t.host)) return {};
            return fail(tr("试运行只访问本机地址", "A dry run reaches only local addresses"));
        };
    }
    auto resp = util::http::send(req);
    if (!resp)
        return fail(std::move(resp.error())
                        .context(trf("查询公网 IP 失败（{}）", "Couldn't look up the public IP ({})", service)));
    std::string body(util::trim(resp->body));
    // A service may answer with an error page and still succeed as a request, so the body must
    // parse as an address. The message quotes at most 80 characters of it, cut between characters.
    if (!is_ip_address(body)) {
        size_t i = 0;
        for (int n = 0; n < 80 && i < body.size(); ++n) util::next_char(body, i);
        return fail(trf("{} 返回的不是 IP 地址：{}", "{} didn’t return an IP address: {}", service, body.substr(0, i)));
    }
    std::string address = standard_ip(body);
    ItemDetail d;
    d.heading = tr("公网 IP", "Public IP");
    d.blocks.push_back(DetailBlock::title(address, true));
    d.blocks.push_back(DetailBlock::note(service));
    d.actions.emplace_back(tr("复制", "Copy"), std::nullopt, actions::copy_text(address));
    d.icon = Icon::symbol("globe", Tint::Graphite);
    return Outcome::make_detail(std::move(d));
}

// ---- dispatch ------------------------------------------------------------------------

std::optional<std::vector<ResultItem>> dispatch(std::string_view text, const Env& env) {
    std::string_view word_raw = text, args;
    {
        // Splits at the first white space. The word is lowercased afterwards, while the arguments
        // keep their case, which matters for hashes and encodings.
        size_t i = 0;
        while (i < text.size()) {
            size_t start = i;
            if (util::is_white_space(util::next_char(text, i))) {
                word_raw = text.substr(0, start);
                args = util::trim(text.substr(start));
                break;
            }
        }
    }
    std::string word = util::to_lower(word_raw);
    struct Trigger {
        std::string_view word;
        std::string_view tool;
    };
    static constexpr Trigger TRIGGERS[] = {
        {"uuid", "uuid"},   {"guid", "uuid"},     {"pwd", "password"},   {"passwd", "password"}, {"password", "password"},
        {"密码", "password"}, {"hash", "hash"},     {"md5", "hash"},       {"sha1", "hash"},       {"sha256", "hash"},
        {"sha512", "hash"}, {"哈希", "hash"},       {"b64", "base64"},     {"base64", "base64"},   {"url", "url"},
        {"urlencode", "url"}, {"urldecode", "url"}, {"json", "json"},      {"case", "case"},       {"camel", "case"},
        {"snake", "case"},  {"kebab", "case"},    {"pascal", "case"},    {"命名", "case"},        {"hex", "base"},
        {"dec", "base"},    {"bin", "base"},      {"oct", "base"},       {"进制", "base"},        {"jwt", "jwt"},
        {"lorem", "lorem"}, {"lipsum", "lorem"},  {"假文", "lorem"},       {"中文假文", "lorem"},     {"ip", "ip"},
        {"myip", "ip"},     {"本机ip", "ip"},       {"公网ip", "ip"},
    };
    std::string_view tool;
    for (const auto& t : TRIGGERS)
        if (t.word == word) tool = t.tool;

    if (!tool.empty()) {
        // These four tools can answer without input. For the others a bare trigger gives nothing,
        // so that the provider shows the tool's entry while the user is still typing.
        if (args.empty() && tool != "uuid" && tool != "password" && tool != "lorem" && tool != "ip") return std::nullopt;
        std::vector<ToolOutput> outputs;
        if (tool == "uuid") outputs = uuid_outputs(args, env);
        else if (tool == "password") outputs = password_outputs(args, env);
        else if (tool == "hash") outputs = hash_outputs(word, args);
        else if (tool == "base64") outputs = base64_outputs(args);
        else if (tool == "url") outputs = url_outputs(args);
        else if (tool == "json") outputs = json_outputs(args);
        else if (tool == "case") outputs = case_outputs(word, args);
        else if (tool == "base") {
            if (auto v = parse_integer(args, word == "hex")) outputs = base_outputs(*v);
            else outputs = {base_error(trf("读不出整数：{}", "Not an integer: {}", args))};
        } else if (tool == "jwt") outputs = jwt_outputs(args, env);
        else if (tool == "lorem") outputs = lorem_outputs(word, args);
        else if (tool == "ip") outputs = ip_outputs(env);
        auto items = output_items(outputs, 1050);
        if (tool == "ip") {
            uint32_t n = static_cast<uint32_t>(items.size());
            // Placed right below the local addresses: three items have 1050 to 1048, and this one
            // gets 1047.
            items.push_back(public_ip_entry(public_ip_service(), n < 1050 ? 1050 - n : 0));
        }
        return items;
    }

    std::string lower = util::to_lower(text);
    if (lower.size() >= 2 && (lower.starts_with("0x") || lower.starts_with("0b") || lower.starts_with("0o"))) {
        // An invalid number such as 0xzz gives no error here, because without a trigger word it
        // may not be meant as a number.
        if (auto v = parse_integer(text, false)) return output_items(base_outputs(*v), 1050);
    }
    // Base64 of a text starting with {" begins with eyJ, which is how a compact JWT header starts.
    // Two dots and the limited character set keep ordinary words and sentences out.
    if (text.size() >= 3 && text.starts_with("eyJ") && std::count(text.begin(), text.end(), '.') == 2 &&
        std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '=';
        }))
        return output_items(jwt_outputs(text, env), 1050);
    // Invalid JSON is passed over silently here; the error message is left to the explicit json
    // trigger. Checking the first character avoids parsing ordinary text.
    if (!text.empty() && (text[0] == '{' || text[0] == '[') && !json_error(text))
        return output_items(json_outputs(text), 1050);
    return std::nullopt;
}

}  // namespace tovra::providers::devtools::tools
