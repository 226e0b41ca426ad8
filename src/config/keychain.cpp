/*
 * Passes secret reads and writes to the platform's keychain and turns its failures into errors
 * with messages in both languages; beside that it holds two text helpers, one spotting names of
 * secrets, the other reading name and value lines. get, set and remove each make one backend call
 * and send a failure through cause_of, so the backend's own words stay beneath the added context.
 * Only get singles out a refusal and checks the bytes it received. The helpers touch no keychain,
 * and nothing here keeps state between calls.
 */
#include "config/keychain.hpp"

#include <fmt/format.h>

#include "platform/keychain.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::keychain {

namespace {

using platform::KeychainFailure;

// The backend's failure as an error: a missing secret store says so in both
// languages before the backend's own words.
Error cause_of(const KeychainFailure& f) {
    Error e(f.cause);
    if (f.kind == KeychainFailure::Unavailable)
        e.context(tr("没有可用的密钥环服务（Secret Service），请在桌面会话里启动密钥环",
                     "No keychain service (Secret Service) is available; start a keyring in your desktop session"));
    return e;
}

Error refusal(const KeychainFailure& f) {
    return cause_of(f).context(
        tr("密钥环不允许这个版本的 Tovra 读取已存的 Key（Tovra 更新后常见）。到设置 › 模型重新粘贴一次 Key 即可。",
           "The keyring won't let this version of Tovra read the saved key (common after an update). Paste the key "
           "again in Settings › Models."));
}

// Walks the text character by character and stops where the decoder reports U+FFFD. A genuine
// U+FFFD, written as the three bytes EF BF BD, is valid text and is stepped over; "ab" followed by
// the byte FF gives 2.
size_t first_invalid_byte(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        const char32_t c = util::next_char(s, j);
        if (c == 0xFFFD && !(j - i == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return i;
        i = j;
    }
    return s.size();
}

}  // namespace

Result<std::optional<std::string>> get(const std::string& service, const std::string& account) {
    auto r = platform::keychain().find(service, account);
    if (!r) {
        if (r.error().kind == KeychainFailure::Refused) return fail(refusal(r.error()));
        return fail(cause_of(r.error()).context(
            trf("读取密钥环（{} / {}）失败", "Couldn't read from the keyring ({} / {})", service, account)));
    }
    // A missing item is a success holding nullopt, so callers have to test both the result and the
    // optional inside it.
    if (!*r) return std::optional<std::string>();
    if (!util::is_valid_utf8(**r)) {
        return fail(Error(fmt::format("invalid utf-8 sequence from index {}", first_invalid_byte(**r)))
                        .context(tr("密钥环里的 API Key 不是 UTF-8 文本", "The API key in the keyring isn't valid UTF-8 text")));
    }
    return *r;
}

Status set(const std::string& service, const std::string& account, const std::string& value) {
    auto r = platform::keychain().store(service, account, value);
    if (!r)
        return fail(cause_of(r.error()).context(
            trf("写入密钥环（{} / {}）失败", "Couldn't save to the keyring ({} / {})", service, account)));
    return {};
}

Status remove(const std::string& service, const std::string& account) {
    auto r = platform::keychain().remove(service, account);
    if (!r)
        return fail(cause_of(r.error()).context(
            trf("删除密钥环（{} / {}）失败", "Couldn't delete from the keyring ({} / {})", service, account)));
    return {};
}

}  // namespace tovra::keychain

namespace tovra::secrets {

bool is_secret_name(std::string_view name) {
    // Words are compared whole, so a joined spelling needs its own entry: "apiKey" has no
    // separator and becomes APIKEY, while "monkey" matches nothing.
    static constexpr std::string_view WORDS[] = {
        "KEY",    "PAT",    "PASS",    "AUTH",     "TOKEN",     "SECRET",     "PASSWD",      "COOKIE",
        "APIKEY", "BEARER", "SESSION", "PASSWORD", "ACCESSKEY", "CREDENTIAL", "CREDENTIALS", "AUTHORIZATION"};
    std::string word;
    // Tests the word gathered so far and clears it for the next one; two separators in a row give
    // an empty word, which is no match.
    auto check = [&] {
        bool hit = false;
        if (!word.empty())
            for (auto w : WORDS)
                if (word == w) hit = true;
        word.clear();
        return hit;
    };
    for (unsigned char ch : name) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) word += static_cast<char>(ch);
        else if (ch >= 'a' && ch <= 'z') word += static_cast<char>(ch - 'a' + 'A');
        else if (check()) return true;
    }
    // The last word has no separator after it: in "x-api-key", KEY is tested only here.
    return check();
}

// The first malformed line ends the parse with an error, and the pairs read before it are dropped.
std::expected<std::map<std::string, std::string>, std::string> parse_name_value_lines(std::string_view text,
                                                                                     char32_t separator) {
    std::map<std::string, std::string> out;
    std::string sep;
    util::append_utf8(sep, separator);
    size_t line_no = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Blank and comment lines count too, so the number in an error matches the line in the
        // text as typed.
        ++line_no;
        const std::string_view line = util::trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            if (end == text.size()) break;
            continue;
        }
        // Splits at the first separator, so with "=" the line "A=b=c" gives the name "A" and the
        // value "b=c".
        const size_t at = line.find(sep);
        if (at == std::string_view::npos)
            return std::unexpected(trf("第 {} 行要写成 名字{}值", "Line {} should be name{}value", line_no, sep));
        const std::string name(util::trim(line.substr(0, at)));
        if (name.empty()) return std::unexpected(trf("第 {} 行缺名字", "Line {} has no name", line_no));
        // A repeated name keeps its last value, and a value may be empty.
        out[name] = std::string(util::trim(line.substr(at + sep.size())));
        if (end == text.size()) break;
    }
    return out;
}

}  // namespace tovra::secrets
