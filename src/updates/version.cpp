/*
 * Parses and orders two kinds of version text and decides whether a fetched manifest offers an
 * update that this system cannot run. Semantic versions go through parse into a Version, whose
 * ordering lets newer_than_current compare a manifest with the running app. System versions go
 * through dotted and at_least, which accept a varying number of parts. offered_update joins the
 * two paths, using the system version that macos_version caches for the life of the process.
 */
#include "updates/version.hpp"

#include <charconv>
#include <mutex>

#include "platform/system_version.hpp"
#include "updates/feed.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::updates::version {

namespace {

Error invalid(std::string_view whole) {
    return Error(trf("不是有效的版本号：{}", "Not a valid version: {}", util::debug_quote(whole)));
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Text past the 64-bit range gives none rather than a wrapped value: 18446744073709551615 is read,
// 18446744073709551616 is not.
std::optional<uint64_t> digits_value(std::string_view s) {
    if (!all_digits(s)) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Yields one part more than there are dots, empty parts included, so "1..2" gives "1", "" and "2",
// and empty input gives one empty part. Callers rely on this to reject stray dots. The views point
// into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// A dotted numeric version: parts with an optional plus sign, then digits.
std::optional<std::vector<uint64_t>> dotted(std::string_view text) {
    std::string_view t = util::trim(text);
    if (t.empty()) return std::nullopt;
    std::vector<uint64_t> out;
    for (std::string_view part : split_dots(t)) {
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        auto v = digits_value(part);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    // With equal core numbers a release ranks above its pre-releases, so 0.5.0-rc.1 is less than
    // 0.5.0.
    if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
    if (pre.empty()) return std::strong_ordering::greater;
    if (o.pre.empty()) return std::strong_ordering::less;
    for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
        const Identifier& a = pre[i];
        const Identifier& b = o.pre[i];
        // Index 0 is the numeric alternative of Identifier, and numbers rank below text: 1.0.0-1
        // comes before 1.0.0-a.
        if (a.index() != b.index()) return a.index() == 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        if (a.index() == 0) {
            if (auto c = std::get<0>(a) <=> std::get<0>(b); c != 0) return c;
        } else if (auto c = std::get<1>(a).compare(std::get<1>(b)); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    // All shared identifiers are equal here, so the longer list wins: rc is less than rc.1.
    return pre.size() <=> o.pre.size();
}

Result<uint64_t> parse_number(std::string_view part, std::string_view whole) {
    auto v = digits_value(part);
    if (!v) return fail(invalid(whole));
    return *v;
}

// "v1.2.3-rc.1+b5" gives the core 1, 2, 3, the identifiers "rc" and 1, and the text "1.2.3-rc.1".
// Errors quote the trimmed input with its "v" and metadata still in place.
Result<Version> parse(std::string_view input) {
    std::string_view whole = util::trim(input);
    std::string_view t = whole;
    if (!t.empty() && t.front() == 'v') t.remove_prefix(1);
    // Metadata goes before the hyphen search, since it may hold hyphens itself: "1.0.0+a-b" has no
    // pre-release.
    if (size_t plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
    Version v;
    v.text = std::string(t);
    std::string_view core = t;
    std::optional<std::string_view> pre;
    if (size_t hyphen = t.find('-'); hyphen != std::string_view::npos) {
        core = t.substr(0, hyphen);
        pre = t.substr(hyphen + 1);
        if (pre->empty()) return fail(invalid(whole));
    }
    auto parts = split_dots(core);
    if (parts.size() != 3) return fail(invalid(whole));
    uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < 3; ++i) {
        auto n = parse_number(parts[i], whole);
        if (!n) return fail(n.error());
        *fields[i] = *n;
    }
    if (pre) {
        for (std::string_view id : split_dots(*pre)) {
            if (id.empty()) return fail(invalid(whole));
            for (char c : id) {
                bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
                if (!ok) return fail(invalid(whole));
            }
            // Digits are stored as a number so that rc.10 ranks above rc.9; as text it would rank
            // below. A number too big for 64 bits fails the whole parse.
            if (all_digits(id)) {
                auto n = parse_number(id, whole);
                if (!n) return fail(n.error());
                v.pre.emplace_back(*n);
            } else {
                v.pre.emplace_back(std::string(id));
            }
        }
    }
    return v;
}

const Version& current() {
    // Dereferenced unchecked, so CURRENT must stay a text that parse accepts.
    static const Version v = *parse(CURRENT);
    return v;
}

std::shared_ptr<const UpdateInfo> newer_than_current(const std::shared_ptr<const UpdateInfo>& info) {
    if (info && info->version > current()) return info;
    return nullptr;
}

std::optional<bool> at_least(std::string_view a, std::string_view b) {
    auto x = dotted(a);
    auto y = dotted(b);
    if (!x || !y) return std::nullopt;
    size_t n = std::max(x->size(), y->size());
    for (size_t i = 0; i < n; ++i) {
        // Padding with zeros makes "14" and "14.0" equal, and "14.0.1" greater than "14".
        uint64_t p = i < x->size() ? (*x)[i] : 0;
        uint64_t q = i < y->size() ? (*y)[i] : 0;
        if (p != q) return p > q;
    }
    return true;
}

}  // namespace tovra::updates::version

namespace tovra::updates {

std::optional<std::string> macos_version() {
    static std::once_flag once;
    static std::optional<std::string> value;
    std::call_once(once, [] {
        auto v = platform::system_version();
        // A failed or blank lookup leaves the value empty for good, because call_once does not run
        // again.
        if (v && !util::trim(*v).empty()) value = util::trim_copy(*v);
    });
    return value;
}

std::optional<std::string> offered_update_on(const std::shared_ptr<const UpdateInfo>& info,
                                             const std::optional<std::string>& running) {
    auto newer = version::newer_than_current(info);
    if (!newer || !newer->minimum_macos || !running) return std::nullopt;
    auto ok = version::at_least(*running, *newer->minimum_macos);
    // Blocks only on a definite "too old": running 12.6 against a minimum of 13.0 returns "13.0".
    // If either text is unreadable, at_least gives none and the update is not blocked.
    if (ok && !*ok) return newer->minimum_macos;
    return std::nullopt;
}

std::optional<std::string> offered_update(const std::shared_ptr<const UpdateInfo>& info) {
    return offered_update_on(info, macos_version());
}

}  // namespace tovra::updates
