/*
 * Finds an available update by reading a JSON manifest from the first feed address that works, and
 * provides the download routine that install.cpp uses for archives too. `check` walks the list
 * from `feed_addresses`; for each address `read_feed` gets the text, goes on to the attached
 * manifest if the reply is a GitHub release object, and hands the result to `parse_manifest`. All
 * downloads here pass through `fetch`, which holds the size, redirect and dry-run rules. Calls
 * block, and nothing is kept between them.
 */
#include "updates/feed.hpp"

#include <cstdlib>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::text {

// Skips separators, then takes the run up to the next one. `pos` is the caller's place in the text
// and starts at 0: for "a, b" the calls give "a" with `pos` 1, then "b" with `pos` 4, then none.
std::optional<std::string> split_list_next(std::string_view text, size_t& pos) {
    auto is_sep = [](char c) { return c == ',' || c == ' ' || c == '\n' || c == '\t'; };
    while (pos < text.size()) {
        while (pos < text.size() && is_sep(text[pos])) ++pos;
        size_t start = pos;
        while (pos < text.size() && !is_sep(text[pos])) ++pos;
        std::string piece = util::trim_copy(text.substr(start, pos - start));
        // The piece is empty after a trailing separator, as on the second call for "a,"; `pos` is
        // then at the end, so the loop stops.
        if (!piece.empty()) return piece;
    }
    return std::nullopt;
}

}  // namespace tovra::text

namespace tovra::updates::feed {

namespace json = util::json;

namespace {

bool is_http_url(std::string_view a) { return a.starts_with("https://") || a.starts_with("http://"); }

bool is_local_host_text(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The same three hosts as libcurl's parser writes them (IPv6 without brackets).
bool is_local_target(const util::http::Target& t) {
    return t.host == "127.0.0.1" || util::ascii_lower(t.host) == "localhost" || t.host == "::1";
}

Error dry_run_refusal(std::string_view address) {
    return Error(trf("演练模式下不联网：{}（可用 TOVRA_UPDATE_FEED 指向本机地址）",
                     "No network in dry-run mode: {} (point TOVRA_UPDATE_FEED at a local address)", address));
}

// `address` is the one first asked for, not a redirect's target, so a GitHub address that
// redirects elsewhere and ends in 404 still gets the longer explanation. Other cases give the bare
// code, such as "HTTP 500".
Error status_error(const std::string& address, long status) {
    if (status == 404 && (address.starts_with("https://github.com/") || address.starts_with("https://api.github.com/")))
        return Error(tr("GitHub 上没有可用的发布（404：仓库可能还是私有的，或还没有发布）",
                        "No release available on GitHub (404: the repository may still be private, or nothing is "
                        "published yet)"));
    return Error(fmt::format("HTTP {}", status));
}

Error not_utf8() { return Error(tr("回复不是 UTF-8 文本", "The reply isn't UTF-8 text")); }

// A GitHub release object: `tag_name` (string) and `assets` (objects with
// string `name` and `browser_download_url`).
struct GhAsset {
    std::string name;
    std::string browser_download_url;
};
struct GhRelease {
    std::string tag_name;
    std::vector<GhAsset> assets;
};

// Decides whether a feed answered with a release object instead of a manifest. A manifest has
// `assets` too, but `tag_name` is required here; without it the result is none and read_feed
// parses the same body as a manifest. A misfit is therefore no error at this point.
std::optional<GhRelease> read_release(std::string_view body) {
    auto v = json::parse(body);
    if (!v || !v->is_object()) return std::nullopt;
    GhRelease r;
    auto s = json::Record(*v, "GhRelease")
                 .required("tag_name", r.tag_name)
                 .field(
                     "assets",
                     [&](const json::Value& a) -> Status {
                         if (!a.is_array()) return fail(json::invalid_type(a, "a sequence"));
                         for (const json::Value& item : a.items) {
                             GhAsset g;
                             auto st = json::Record(item, "GhAsset")
                                           .required("name", g.name)
                                           .required("browser_download_url", g.browser_download_url)
                                           .finish();
                             // One malformed asset makes the whole body count as no release.
                             if (!st) return st;
                             r.assets.push_back(std::move(g));
                         }
                         return {};
                     },
                     true)
                 .finish();
    if (!s) return std::nullopt;
    return r;
}

// Bounds a feed file to FEED_LIMIT bytes and 15 seconds, and checks the encoding before the JSON
// parser sees the text.
Result<std::string> fetch_text(const std::string& address) {
    auto body = fetch(address, FEED_LIMIT, std::chrono::seconds(15));
    if (!body) return fail(body.error());
    if (!util::is_valid_utf8(*body)) return fail(not_utf8());
    return std::move(*body);
}

// Takes at most one step from a release to its manifest: the attached latest.json goes straight to
// parse_manifest, so it can't lead to a further release. That path makes two downloads, each with
// its own 15 seconds.
Result<UpdateInfo> read_feed(const std::string& address) {
    auto body = fetch_text(address);
    if (!body) return fail(body.error());
    if (auto release = read_release(*body)) {
        for (const GhAsset& a : release->assets) {
            if (a.name != "latest.json") continue;
            auto manifest = fetch_text(a.browser_download_url);
            // The asset's address is added because `check` reports a failure under the feed's
            // address, which is a different one.
            if (!manifest) return fail(manifest.error().context(a.browser_download_url));
            return parse_manifest(*manifest);
        }
        return fail(trf("GitHub 发布 {} 里没有 latest.json", "GitHub release {} has no latest.json attached",
                        release->tag_name));
    }
    return parse_manifest(*body);
}

}  // namespace

std::string address_host(std::string_view address) { return util::http::address_host(address); }

std::optional<uint64_t> parse_content_length(std::string_view value) {
    // Turns down spaces and control bytes anywhere in the value, so " 12" gives none.
    for (char c : value)
        if (c < 0x21 || c > 0x7e) return std::nullopt;
    // One plus sign is dropped; a lone "+" is then empty, and "++1" fails the digit test.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so `n` can't wrap. With n = 1844674407370955161 a last digit 5
        // gives exactly UINT64_MAX and passes; a 6 makes the quotient one smaller than `n` and is
        // refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Judges the address as text first, then lets three hooks stop the transfer early: check_target
// for each hop, on_head for status and declared length, on_body for the bytes received. The body
// comes back only when the final status is below 300.
Result<std::string> fetch(const std::string& address, uint64_t limit, std::optional<std::chrono::seconds> overall,
                          const Progress& progress) {
    if (!is_http_url(address)) return fail(trf("地址必须是 http(s)：{}", "Must be an http(s) URL: {}", address));
    // Read once, so the check below and the hook for every hop follow the same answer.
    const bool dry = dry_run::is_active();
    if (dry && !is_local_host_text(address_host(address))) return fail(dry_run_refusal(address));

    util::http::Request req;
    req.url = address;
    req.headers = {{"User-Agent", std::string(USER_AGENT)},
                   {"Accept", "application/json, application/octet-stream, */*"}};
    req.max_redirects = 10;
    req.connect_timeout = std::chrono::seconds(15);
    // Zero stands for no overall limit; archives are fetched that way, feed files are not.
    req.total_timeout = overall ? std::chrono::milliseconds(*overall) : std::chrono::milliseconds(0);
    req.low_speed_time = std::chrono::seconds(30);
    req.buffer_size = 65536;
    // Statuses are judged in on_head and after `send`, so that status_error can word them.
    req.fail_on_status = false;
    req.max_body = static_cast<size_t>(limit);
    // Every hop, the first address and each redirect target: plain http
    // only to this machine, and in dry run no other host at all.
    req.check_target = [dry](const util::http::Target& t) -> Status {
        if (dry && !is_local_target(t)) return fail(dry_run_refusal(t.url));
        if (t.scheme == "http" && !is_local_target(t))
            return fail(trf("只有本机地址可以用 http，其他地址必须用 https：{}",
                            "Plain http is allowed only for local addresses; use https: {}", t.url));
        return {};
    };
    // Written by on_head and read by on_body and the error path; the hooks hold references, which
    // is fine because they are used during `send`, inside this scope.
    std::optional<uint64_t> declared;
    bool body_started = false;
    req.on_head = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) -> Status {
        // A redirect's head says nothing about the file, so its length is ignored and body_started
        // stays false.
        if (status >= 300 && status < 400) return {};
        if (status >= 400) return fail(status_error(address, status));
        // Drops what an earlier head declared. A length that can't be parsed leaves this empty,
        // which means unknown and is no error.
        declared.reset();
        for (const auto& [k, v] : headers)
            if (k == "content-length") declared = parse_content_length(v);
        // Refuses an oversized file before its body arrives. A size equal to the limit is allowed.
        if (declared && *declared > limit)
            return fail(trf("文件比预期大（{} 字节，上限 {}）", "The file is larger than expected ({} bytes, limit {})",
                            *declared, limit));
        body_started = true;
        return {};
    };
    // Enforces the limit on the real byte count, since the declared length may be absent or too
    // low.
    req.on_body = [&](uint64_t received) -> Status {
        if (received > limit)
            return fail(trf("文件比预期大（超过 {} 字节）", "The file is larger than expected (over {} bytes)", limit));
        if (progress) progress(received, declared);
        return {};
    };
    auto resp = util::http::send(req);
    if (!resp) {
        const Error& e = resp.error();
        // A transport failure after a good head is a failed read of the body.
        if (body_started && e.chain().size() > 1)
            return fail(trf("读取失败：{}", "Read failed: {}", e.root_cause()));
        return fail(e);
    }
    // on_head lets 3xx pass, so a redirect status that is still there at the end is refused here.
    if (resp->status >= 300) return fail(status_error(address, resp->status));
    return std::move(resp->body);
}

std::vector<std::string> feed_addresses() {
    std::string list;
    const char* env = std::getenv("TOVRA_UPDATE_FEED");
    // A blank or non-UTF-8 variable counts as unset and the configuration decides.
    if (env && util::is_valid_utf8(env) && !util::trim(env).empty()) {
        list = env;
    } else {
        auto cfg = config::current();
        if (cfg->updates.feed_url && !util::trim(*cfg->updates.feed_url).empty())
            list = *cfg->updates.feed_url;
        else
            list = std::string(BUILTIN_SITE_FEED) + "," + std::string(BUILTIN_GITHUB_FEED);
    }
    // The variable, the setting and the built-in pair all go through the same splitter. A list of
    // separators alone, such as ",", yields no address, which `check` reports.
    std::vector<std::string> out;
    size_t pos = 0;
    while (auto piece = text::split_list_next(list, pos)) out.push_back(std::move(*piece));
    return out;
}

// Works in two stages. Reading the JSON stops at the first missing or mistyped field; the rules
// after it collect their findings in `problems`, so one error names them all.
Result<UpdateInfo> parse_manifest(std::string_view text) {
    struct RawAsset {
        std::string name, kind, sha256;
        uint64_t size = 0;
        std::vector<std::string> urls;
    };
    std::string version_text, published_at;
    std::optional<Notes> notes;
    std::optional<std::string> minimum_macos;
    std::vector<RawAsset> raw_assets;

    auto read = [&]() -> Status {
        auto v = json::parse(text);
        if (!v) return fail(v.error());
        return json::Record(*v, "RawManifest")
            .required("version", version_text)
            .required("published_at", published_at)
            .field("notes",
                   [&](const json::Value& n) -> Status {
                       // A null `notes` is the same as none given.
                       if (n.is_null()) return {};
                       Notes out;
                       auto s = json::Record(n, "RawNotes").field("zh-Hans", out.zh_hans).field("en", out.en).finish();
                       if (s) notes = std::move(out);
                       return s;
                   })
            .field("minimum_macos", minimum_macos)
            .field(
                "assets",
                [&](const json::Value& a) -> Status {
                    if (!a.is_array()) return fail(json::invalid_type(a, "a sequence"));
                    for (const json::Value& item : a.items) {
                        RawAsset r;
                        auto s = json::Record(item, "RawAsset")
                                     .required("name", r.name)
                                     .required("kind", r.kind)
                                     .required("size", r.size)
                                     .required("sha256", r.sha256)
                                     .required("urls", r.urls)
                                     .finish();
                        if (!s) return s;
                        raw_assets.push_back(std::move(r));
                    }
                    return {};
                },
                true)
            .finish();
    };
    if (auto s = read(); !s)
        return fail(trf("更新清单格式不对：{}", "The update manifest is malformed: {}", s.error().to_string()));

    std::vector<std::string> problems;
    UpdateInfo info;
    auto version = version::parse(version_text);
    if (version)
        info.version = std::move(*version);
    else
        problems.push_back(std::string(version.error().message()));
    info.published_at = util::trim_copy(published_at);
    if (info.published_at.empty()) problems.push_back(tr("缺少 published_at", "published_at is missing"));
    // The comparison with "0" serves as a test that the text is a version at all.
    if (minimum_macos && !version::at_least(*minimum_macos, "0"))
        problems.push_back(trf("minimum_macos 不是有效的版本：{}", "minimum_macos isn't a valid version: {}", *minimum_macos));
    info.minimum_macos = minimum_macos;
    info.notes = notes;

    bool has_zip = false;
    for (RawAsset& r : raw_assets) {
        UpdateAsset a;
        a.name = util::trim_copy(r.name);
        bool control = false;
        // The bytes are taken as unsigned; as signed char, the bytes of a non-ASCII UTF-8 name
        // would be negative and count as control characters.
        for (unsigned char c : a.name)
            if (c < 0x20 || c == 0x7f) control = true;
        // install.cpp appends this name to a folder, so it must stay a single component there. The
        // ".." test is on the bare text, so "a..b.zip" is refused too.
        if (a.name.empty() || a.name.find('/') != std::string::npos || a.name.find("..") != std::string::npos || control)
            problems.push_back(trf("安装包名字不安全：{}", "Unsafe asset name: {}", util::debug_quote(a.name)));
        // Upper-case digits are refused because install.cpp compares the digest as text.
        bool hex = r.sha256.size() == 64;
        for (char c : r.sha256)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) hex = false;
        if (!hex)
            problems.push_back(trf("{} 没有有效的 sha256（64 位小写十六进制）", "{} has no valid sha256 (64 lowercase hex digits)",
                                   a.name));
        // The size matters beyond display: `install` uses it as the download limit.
        if (r.size == 0 || r.size > MAX_ASSET_SIZE)
            problems.push_back(trf("{} 的大小不合理：{} 字节", "{} has an implausible size: {} bytes", a.name, r.size));
        if (r.urls.empty()) problems.push_back(trf("{} 没有下载地址", "{} has no download URLs", a.name));
        // Plain http passes this rule, but `fetch` still refuses it for hosts other than this
        // machine.
        for (const std::string& u : r.urls)
            if (!is_http_url(u))
                problems.push_back(trf("{} 的下载地址必须是 http(s)：{}", "{}: download URLs must be http(s): {}", a.name, u));
        // An unknown kind is kept as Other, though the rules above apply to it as well.
        a.kind = r.kind == "zip" ? AssetKind::Zip : r.kind == "dmg" ? AssetKind::Dmg : AssetKind::Other;
        if (a.kind == AssetKind::Zip) has_zip = true;
        a.size = r.size;
        a.sha256 = std::move(r.sha256);
        a.urls = std::move(r.urls);
        info.assets.push_back(std::move(a));
    }
    // A missing dmg is no problem here; `install` reports it if it needs one.
    if (!has_zip) problems.push_back(tr("没有 zip 安装包", "There is no zip asset"));

    if (!problems.empty()) {
        std::string joined;
        for (size_t i = 0; i < problems.size(); ++i) joined += (i ? "; " : "") + problems[i];
        return fail(trf("更新清单无效：{}", "The update manifest is invalid: {}", joined));
    }
    return info;
}

}  // namespace tovra::updates::feed

namespace tovra::updates {

// The first feed that gives a valid manifest wins; versions are not compared between feeds.
// Earlier failures become warnings once a later feed works. If none does, the same list becomes
// the error, one "address: reason" line for each.
Result<CheckResult> check() {
    auto addresses = feed::feed_addresses();
    if (addresses.empty()) return fail(tr("没有配置更新源", "No update feed is configured"));
    std::vector<std::pair<std::string, std::string>> failures;
    for (const std::string& address : addresses) {
        auto info = feed::read_feed(address);
        if (!info) {
            failures.emplace_back(address, info.error().to_string());
            continue;
        }
        for (const auto& [bad, why] : failures)
            util::warn(trf("更新源 {} 不可用（{}），已改用 {}", "update feed {} is unavailable ({}); used {} instead", bad,
                           why, address));
        return CheckResult{std::make_shared<const UpdateInfo>(std::move(*info)), address};
    }
    std::string text;
    for (size_t i = 0; i < failures.size(); ++i)
        text += (i ? "\n" : "") + failures[i].first + ": " + failures[i].second;
    return fail(std::move(text));
}

}  // namespace tovra::updates
