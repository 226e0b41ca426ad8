/*
 * Turns a registry address into plugins on disk: it downloads and checks the index, compares its
 * listings with the local plugins, and installs or updates one of them. install drives the longest
 * path, from base_url through fetch_index into a private staging folder, then by rename into the
 * plugins folder, then into the configuration. Downloads go through http_get, which decides which
 * hosts and schemes may be reached. An installation is recorded twice, in the configuration and in
 * a marker file inside the plugin folder, and both listing_status and install weigh those records
 * against what the folder itself says before they call it the center's own.
 */
#include "providers/plugins/registry.hpp"

#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "providers/plugins/plugins.hpp"
#include "shared/plugin_validate.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/http.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins::registry {

namespace fs = std::filesystem;
namespace json = util::json;

// ---- base address and downloads ----------------------------------------------

std::string base_url(const config::Config& config) {
    // The first usable source wins. An environment value that is blank or not UTF-8 is passed over
    // without an error, so the configured address and then the default still get their turn.
    std::string chosen;
    const char* env = std::getenv("TOVRA_REGISTRY_URL");
    if (env && util::is_valid_utf8(env) && !util::trim(env).empty()) chosen = util::trim_copy(env);
    else if (config.plugins_registry_url && !util::trim(*config.plugins_registry_url).empty())
        chosen = util::trim_copy(*config.plugins_registry_url);
    else chosen = std::string(DEFAULT_BASE_URL);
    // Callers append "index.json" or "plugins/..." straight onto the result, so without this slash
    // a base ending in "reg" would ask for "regindex.json".
    if (!chosen.ends_with('/')) chosen += '/';
    return chosen;
}

namespace {

// An exact match on the host as written in the address, with IPv6 still in its brackets. A longer
// name that merely begins with "localhost" does not pass.
bool is_local_host_text(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// The same three hosts as libcurl's parser writes them (IPv6 without brackets).
bool is_local_target(const util::http::Target& t) {
    return t.host == "127.0.0.1" || util::ascii_lower(t.host) == "localhost" || t.host == "::1";
}

Error dry_run_refusal(std::string_view url) {
    return Error(trf("演练模式下不联网：{}（可用 TOVRA_REGISTRY_URL 指向本机地址）",
                     "No network in dry-run mode: {} (point TOVRA_REGISTRY_URL at a local address)", url));
}

Error https_refusal(std::string_view url) {
    return Error(trf("插件中心地址必须是 https://（只有本机地址可以用 http://）：{}",
                     "The plugin registry must be an https:// URL (plain http:// only for localhost): {}", url));
}

Error download_error(std::string_view url, Error cause) {
    return std::move(cause).context(trf("下载 {} 失败", "Couldn't download {}", url));
}

}  // namespace

// Judges the address twice: its text here, before any connection, and then each hop through
// check_target. Only a response with a status below 300 yields a body; everything else comes back
// as an error naming the URL.
Result<std::string> http_get(const std::string& url, uint64_t cap) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail(trf("插件中心地址必须是 http(s)：{}", "The plugin registry must be an http(s) URL: {}", url));
    // Read once and copied into the hop check, so one request is judged by a single mode from
    // start to end.
    const bool dry = dry_run::is_active();
    const std::string host = util::http::address_host(url);
    if (dry && !is_local_host_text(host)) return fail(dry_run_refusal(url));
    // Plugin files are code: the index that vouches for them must not be
    // open to anyone on the path, so plain http stays on this machine.
    if (url.starts_with("http://") && !is_local_host_text(host)) return fail(https_refusal(url));

    util::http::Request req;
    req.url = url;
    req.connect_timeout = std::chrono::seconds(20);
    req.total_timeout = std::chrono::seconds(20);
    req.max_body = static_cast<size_t>(cap);
    req.max_redirects = 5;
    // Error statuses are to arrive as ordinary responses, so that the status test further down can
    // report the number.
    req.fail_on_status = false;
    // Captured by reference in check_target, so req must not be used after this function's frame
    // is gone.
    unsigned hop = 0;
    // Every hop as libcurl itself parsed it: the first may be plain http to
    // this machine, a redirect only goes to https; in dry run nowhere but here.
    req.check_target = [dry, &hop](const util::http::Target& t) -> Status {
        // Only the very first target may be plain http. A redirect from http on localhost to https
        // elsewhere passes outside dry run, while a redirect from http on localhost to http on
        // localhost is refused, because hop is already 1.
        const bool first = hop++ == 0;
        if (dry && !is_local_target(t)) return fail(dry_run_refusal(t.url));
        if (t.scheme != "https" && !(first && is_local_target(t))) return fail(https_refusal(t.url));
        return {};
    };
    util::http::FailureKind kind = util::http::FailureKind::None;
    auto resp = util::http::send(req, kind);
    if (!resp) {
        // Tells the byte cap apart from other failures, so the message can name the limit that was
        // passed.
        if (kind == util::http::FailureKind::TooLarge)
            return fail(Error(resp.error()).context(trf("读取 {} 失败（或超过 {} 字节）",
                                                       "Couldn't read {} (or it exceeds {} bytes)", url, cap)));
        return fail(download_error(url, resp.error()));
    }
    // A redirect that was not followed (too many hops) carries no content either.
    if (resp->status >= 300)
        return fail(download_error(url, Error(trf("服务器返回状态 {}", "the server answered with status {}", resp->status))));
    return std::move(resp->body);
}

// ---- the index ----------------------------------------------------------------

std::string sha256_hex(std::string_view bytes) {
    // Sized for the largest digest EVP can produce; len receives the length actually written, 32
    // bytes for SHA-256, which gives 64 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // High half first, in lowercase: the byte 0xAF becomes "af". The case matters because
        // fill_staging compares digests as plain strings and is_lower_hex64 admits only lowercase.
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

namespace {

// Adapts Text::deserialize, which returns a value, to the Status that the field callbacks return.
// out stays untouched when reading fails.
Status read_text(const json::Value& v, Text& out) {
    auto t = Text::deserialize(v);
    if (!t) return fail(t.error());
    out = std::move(*t);
    return {};
}

}  // namespace

}  // namespace tovra::providers::plugins::registry

namespace tovra::providers::plugins::registry {

// Stands in the same namespace as FileEntry, where argument-dependent lookup finds it for a
// FileEntry argument. It reads only the shape; path, digest and size limits are left to
// check_file_list.
Status read_field(const json::Value& v, FileEntry& f) {
    return json::Record(v, "FileEntry")
        .required("path", f.path)
        .required("sha256", f.sha256)
        .required("size", f.size)
        .field("executable", f.executable)
        .finish();
}

Status read_field(const json::Value& v, Listing& l) {
    using json::read_field;
    return json::Record(v, "Listing")
        .required("id", l.id)
        .field("name", [&](const json::Value& x) { return read_text(x, l.name); }, true)
        .required("version", l.version)
        .required("author", l.author)
        .field("description",
               [&](const json::Value& x) -> Status {
                   // An explicit null means the same as a missing description. Any other value is
                   // read into a local first, so l.description is set only after the whole text
                   // was read.
                   if (x.is_null()) {
                       l.description.reset();
                       return {};
                   }
                   Text t;
                   if (auto s = read_text(x, t); !s) return s;
                   l.description = std::move(t);
                   return {};
               })
        .field("files", [&](const json::Value& x) { return read_field(x, l.files); }, true)
        .field("permissions", l.permissions)
        .field("permissions_text", l.permissions_text)
        .finish();
}

namespace {

// Accepts any schema number here; parse_index compares it with SCHEMA and applies the limits on
// each listing afterwards.
Status read_index(const json::Value& v, Index& index) {
    using json::read_field;
    return json::Record(v, "Index")
        .required("schema", index.schema)
        .field("commit", index.commit)
        .field("plugins", [&](const json::Value& x) { return read_field(x, index.plugins); }, true)
        .finish();
}

// Works on the text alone, without touching the disk. Backslashes are refused outright, so "/" is
// the only separator that the loop below has to consider.
bool is_unsafe_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos || path.starts_with('/')) return true;
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up are not negative; as signed
    // values they would fall below 0x20 and every non-ASCII name would be refused.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return true;  // NUL and other control characters never name a plugin file
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // One test covers "a//b" and "a/" (empty segment), "." and "..", and hidden names. In
        // "lib/../x" the second segment is ".." and ends the search. Because names with a leading
        // dot are refused, no listed file can take the place of MARKER_FILE either.
        if (segment.empty() || segment.starts_with('.')) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// Uppercase digits are refused because the digest is later compared as a string with the lowercase
// output of sha256_hex and could never match.
bool is_lower_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// The id is checked first because it becomes part of folder names and download addresses. Both
// parse_index and install call this, and fill_staging relies on it having passed.
Status check_file_list(const Listing& listing) {
    const std::string& id = listing.id;
    if (!manifest::is_valid_id(id))
        return fail(trf("索引里的插件 id {} 不合法", "Invalid plugin id {} in the index", util::debug_quote(id)));
    if (listing.files.size() > MAX_FILES)
        return fail(trf("{} 的文件太多（{} 个，上限 {}）", "{} has too many files ({}, limit {})", id, listing.files.size(),
                        MAX_FILES));
    // Cannot overflow: the checks above and in the loop allow at most 64 files of 524288 bytes, so
    // the sum stays at or below 33554432. TOTAL_LIMIT is reached far earlier, by four files of
    // full size.
    uint64_t total = 0;
    // Holds views into the paths of listing.files, which stay valid because the listing is const
    // here and outlives the set.
    std::set<std::string_view> seen;
    bool manifest_listed = false;
    for (const FileEntry& f : listing.files) {
        if (is_unsafe_path(f.path))
            return fail(trf("{} 的文件路径 {} 不安全（必须是插件目录里的相对路径，不能含 .. 或隐藏文件）",
                            "{} lists an unsafe file path {} (must stay inside the plugin folder, no .. or hidden files)",
                            id, util::debug_quote(f.path)));
        if (!seen.insert(f.path).second) return fail(trf("{} 的文件 {} 重复", "{} lists {} twice", id, f.path));
        if (!is_lower_hex64(f.sha256))
            return fail(trf("{} 的文件 {} 没有有效的 sha256", "{}: {} has no valid sha256", id, f.path));
        if (f.size > FILE_LIMIT)
            return fail(trf("{} 的文件 {} 太大（{} 字节，上限 {}）", "{}: {} is too large ({} bytes, limit {})", id, f.path,
                            f.size, FILE_LIMIT));
        total += f.size;
        if (f.path == "plugin.json") manifest_listed = true;
    }
    if (total > TOTAL_LIMIT)
        return fail(trf("{} 总共 {} 字节，超过上限 {}", "{} is {} bytes in total, over the {} limit", id, total, TOTAL_LIMIT));
    if (!manifest_listed)
        return fail(trf("{} 的文件列表里没有 plugin.json", "{} has no plugin.json in its file list", id));
    return {};
}

// All or nothing: a single bad or repeated listing refuses the whole index, so a caller that gets
// an Index can rely on check_file_list having passed for each entry and on ids being unique.
Result<Index> parse_index(std::string_view body) {
    if (!util::is_valid_utf8(body)) return fail(tr("插件中心索引不是 UTF-8 文本", "The plugin index isn't UTF-8 text"));
    Index index;
    auto malformed = [](const Error& e) {
        return fail(trf("插件中心索引格式不对：{}", "The plugin index is malformed: {}", e.to_string()));
    };
    auto v = json::parse(body);
    if (!v) return malformed(v.error());
    if (auto s = read_index(*v, index); !s) return malformed(s.error());
    if (index.schema != SCHEMA)
        return fail(trf("插件中心索引版本 {} 不受支持（这个版本的 Tovra 只认 {}），请升级 Tovra",
                        "Plugin index schema {} isn't supported (this Tovra reads {}); update Tovra", index.schema, SCHEMA));
    std::set<std::string> ids;
    for (const Listing& l : index.plugins) {
        if (auto s = check_file_list(l); !s) return fail(s.error());
        if (!ids.insert(l.id).second)
            return fail(trf("插件中心索引里 {} 重复", "Plugin {} is listed twice in the index", l.id));
    }
    return index;
}

// Expects base to end in "/", as base_url leaves it, since the file name is simply appended.
Result<Index> fetch_index(const std::string& base) {
    auto body = http_get(base + "index.json", INDEX_LIMIT);
    if (!body) return fail(body.error());
    return parse_index(*body);
}

// ---- status -------------------------------------------------------------------

std::string ListingStatus::text() const {
    switch (kind) {
        case Kind::BuiltIn: return "bundled";
        case Kind::NotInstalled: return "not-installed";
        case Kind::Installed: return "installed";
        case Kind::UpdateAvailable: return "update-available(" + installed_version + ")";
        case Kind::LocalConflict: return "local-conflict";
    }
    // Reached only if kind holds a value outside the enum; each named kind returns above.
    return {};
}

bool is_builtin_id(std::string_view id) {
    for (std::string_view b : BUILTIN_IDS)
        if (b == id) return true;
    return false;
}

// Splits at ".", "-" and "+" alike and forgets which one it was: "1.4.0-rc+7" gives 1, 4, 0, rc,
// 7. Empty pieces are kept, so "1..2" has three parts and an empty version has one empty part.
std::vector<std::string> version_parts(std::string_view version) {
    std::string_view t = util::trim(version);
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the last character so that the final part is stored too; the end test
    // comes first, so t[i] is not read there.
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '+' || t[i] == '-' || t[i] == '.') {
            parts.emplace_back(t.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

namespace {

// Yields a number only for a non-empty run of ASCII digits that fits in 64 bits. A longer run
// gives nothing, and is_newer_version then compares that part as text.
std::optional<uint64_t> as_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying: n * 10 + d fits exactly when n is at most (UINT64_MAX - d) /
        // 10, so the next line cannot wrap.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

// The first differing part decides. "1.10" is newer than "1.9" because 10 > 9 as numbers, where a
// text comparison would say the opposite. Equal versions give false, so a listing equal to what is
// installed is not offered as an update.
bool is_newer_version(std::string_view candidate, std::string_view reference) {
    const auto a = version_parts(candidate), b = version_parts(reference);
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // A missing part counts as "0", so "1.2" and "1.2.0" are equal in both directions.
        const std::string_view x = i < a.size() ? std::string_view(a[i]) : "0";
        const std::string_view y = i < b.size() ? std::string_view(b[i]) : "0";
        auto nx = as_number(x), ny = as_number(y);
        // Parts that are equal as numbers but written differently, such as "01" and "1", move on
        // to the next part. Once either side is not a number, byte order decides, so "beta" ranks
        // above "alpha".
        if (nx && ny) {
            if (*nx != *ny) return *nx > *ny;
        } else if (x != y) {
            return x > y;
        }
    }
    return false;
}

namespace {

// Declared ahead because listing_status needs it; the body stands with the install helpers.
std::optional<std::string> manifest_id(const fs::path& folder);

// An absent, unreadable, non-UTF-8 or malformed marker gives the same empty result, so callers
// treat a damaged marker as no marker at all.
std::optional<config::RegistryInstall> read_marker(const fs::path& folder) {
    auto text = util::read_outside_file(folder / MARKER_FILE, util::outside_limit::MANIFEST);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    auto v = json::parse(*text);
    if (!v || !v->is_object()) return std::nullopt;
    config::RegistryInstall r;
    if (!config::read_field(*v, r)) return std::nullopt;
    return r;
}

}  // namespace

std::optional<config::RegistryInstall> installed_record(std::string_view id,
                                                        const std::map<std::string, config::PluginSettings>& plugins,
                                                        const std::optional<fs::path>& folder) {
    // A plugin may have settings without an installed record, so finding the entry is not enough.
    // Without a folder the answer rests on the configuration alone.
    if (auto it = plugins.find(std::string(id)); it != plugins.end() && it->second.installed) return it->second.installed;
    if (folder) return read_marker(*folder);
    return std::nullopt;
}

ListingStatus listing_status(const Listing& listing, const std::map<std::string, config::PluginSettings>& plugins,
                             const std::vector<LoadedPlugin>& loaded) {
    using K = ListingStatus::Kind;
    // Bundled ids are settled before anything else, so neither a record nor a local folder of the
    // same id changes their status.
    if (is_builtin_id(listing.id)) return {K::BuiltIn, {}};
    std::optional<config::RegistryInstall> record;
    // Only the center's own folder (plugins/<id>) counts as installed from
    // it, and only with the center's marker or a plugin.json of this id, as
    // install asks before it replaces a folder: a hand-made folder of the id
    // is a local copy that install refuses to overwrite, whatever record the
    // configuration still keeps.
    const LoadedPlugin* own = nullptr;
    for (const LoadedPlugin& p : loaded) {
        if (!p.user_plugin || p.id != listing.id) continue;
        // A user plugin with this id in a folder of another name, or with no folder, settles the
        // matter at once, even if the center's own folder is loaded as well.
        if (!p.dir || p.dir->filename() != fs::path(listing.id)) return {K::LocalConflict, {}};
        own = &p;
    }
    if (own) {
        // A folder that holds a plugin.json of this id but has neither a marker nor a
        // configuration record passes this test, yet record stays empty and the result is a local
        // conflict.
        if (read_marker(*own->dir) || manifest_id(*own->dir) == listing.id)
            record = installed_record(listing.id, plugins, own->dir);
        if (!record) return {K::LocalConflict, {}};
    } else {
        // No loaded copy was found, so only the configuration can vouch for the plugin; a record
        // there still counts as installed.
        record = installed_record(listing.id, plugins, std::nullopt);
        if (!record) return {K::NotInstalled, {}};
    }
    // Only this kind carries the installed version. A listing older than the installed copy
    // reports Installed, not an update.
    if (is_newer_version(listing.version, record->version)) return {K::UpdateAvailable, record->version};
    return {K::Installed, {}};
}

// ---- install ------------------------------------------------------------------

std::string download_base(const std::string& base, const std::optional<std::string>& commit) {
    // Only a full commit id of 40 hex digits is used for pinning. Any other value, or a base
    // outside the CDN, leaves the base as it is.
    if (!commit || commit->size() != 40) return base;
    for (char c : *commit)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return base;
    if (!base.starts_with(CDN_PREFIX)) return base;
    // For a base whose rest is "owner/repo@main/sub/", s1 is 5 and s2 is 15, so owner is "owner",
    // the segment "repo@main" is cut at "@" to "repo", and the result ends in
    // "owner/repo@<commit>/sub/". A segment without "@" is kept whole.
    std::string_view rest = std::string_view(base).substr(CDN_PREFIX.size());
    size_t s1 = rest.find('/');
    if (s1 == std::string_view::npos) return base;
    size_t s2 = rest.find('/', s1 + 1);
    if (s2 == std::string_view::npos) return base;
    std::string_view owner = rest.substr(0, s1);
    std::string_view repo_segment = rest.substr(s1 + 1, s2 - s1 - 1);
    std::string_view repo = repo_segment.substr(0, repo_segment.find('@'));
    return fmt::format("{}{}/{}@{}/{}", CDN_PREFIX, owner, repo, *commit, rest.substr(s2 + 1));
}

namespace {

std::string run_suffix() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    uint64_t sub = 0;
    // Only the nanoseconds within the current second, without padding: process 4321 at
    // 12.000000789 s gives "4321-789". The name need not be unique for certain, since creating the
    // staging folder fails if it already exists.
    if (now.count() > 0) sub = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
    return fmt::format("{}-{}", static_cast<unsigned long>(::getpid()), sub);
}

// The `id` of the folder's plugin.json, when it reads as an object holding one.
std::optional<std::string> manifest_id(const fs::path& folder) {
    // Reads the file directly, not through load_plugin, so it can still recognise a plugin whose
    // manifest fails validation. The id is returned as found and is only meant for comparing.
    auto text = util::read_outside_file(folder / "plugin.json", util::outside_limit::MANIFEST);
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    if (!v || !v->is_object()) return std::nullopt;
    const json::Value* id = v->find("id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->text;
}

// Compares the text of the paths after folding "." and "..", without asking the disk, so symbolic
// links are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// Drops the error on purpose: it runs as cleanup, where the caller already has a result to report.
// A folder that can't be removed stays behind.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

Error system_error(const std::error_code& ec) { return Error(ec.message()); }

Error not_from_center(const fs::path& target) {
    return Error(trf("{} 已存在，而且不是从插件中心安装的。为免覆盖你的文件，先把它移走再安装",
                     "{} already exists and wasn't installed from the plugin center. Move it away first so it isn't "
                     "overwritten",
                     util::path_text(target)));
}

// Downloads, checks and writes every file into the staging folder, then
// checks the manifest and writes the marker.
Status fill_staging(const fs::path& staging, const Listing& listing, const std::string& files_base,
                    const config::RegistryInstall& record) {
    for (const FileEntry& f : listing.files) {
        // Capped by FILE_LIMIT instead of the listed size, so a file somewhat larger than listed
        // still arrives and is reported with both sizes below.
        auto bytes = http_get(fmt::format("{}plugins/{}/{}", files_base, listing.id, f.path), FILE_LIMIT);
        if (!bytes) return fail(bytes.error());
        if (bytes->size() != f.size)
            return fail(trf("{} 的文件 {} 大小不对（应为 {} 字节，下载到 {} 字节），已拒绝安装",
                            "{}: {} has the wrong size (expected {} bytes, got {}); refusing to install", listing.id,
                            f.path, f.size, bytes->size()));
        const std::string digest = sha256_hex(*bytes);
        if (digest != f.sha256)
            return fail(trf("{} 的文件 {} 校验失败（sha256 应为 {}，实际 {}），可能被篡改，已拒绝安装",
                            "{}: {} failed verification (sha256 should be {}, got {}); it may have been tampered with, "
                            "refusing to install",
                            listing.id, f.path, f.sha256, digest));
        // Stays inside staging only because check_file_list has refused absolute paths and "..":
        // with an absolute right-hand side, operator/ would discard staging altogether.
        const fs::path dest = staging / f.path;
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return fail(system_error(ec));
        {
            std::ofstream out(dest, std::ios::binary | std::ios::trunc);
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            // Closed before the test because buffered bytes may only reach the disk here, and a
            // full disk would otherwise go unnoticed.
            out.close();
            if (!out)
                return fail(Error(errno_error(errno)).context(trf("写入 {}", "Couldn't write {}", util::path_text(dest))));
        }
        // Replaces the mode whole, so the process's file-creation mask has no say in the result.
        fs::permissions(dest, f.executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace, ec);
        if (ec) return fail(system_error(ec));
    }
    // Validated while still in staging, so a bad manifest is found before the installed version is
    // touched. p comes from staged, which must stay in scope for as long as p is used.
    LoadedPlugin staged = load_plugin(staging);
    const Plugin* p = staged.loaded();
    if (!p) {
        const auto& problems = staged.problems();
        std::string joined;
        for (size_t i = 0; i < problems.size(); ++i) {
            if (i) joined += config::is_english() ? "; " : "；";
            joined += problems[i];
        }
        return fail(trf("{} 的清单没有通过校验：{}", "{}'s manifest failed validation: {}", listing.id, joined));
    }
    if (p->manifest.id != listing.id)
        return fail(trf("清单里的 id 是 {}，与插件中心的 {} 不一致，已拒绝安装",
                        "The manifest's id is {}, not {} as listed; refusing to install", p->manifest.id, listing.id));
    {
        // 0600 whatever the file-creation mask, like every other store.
        const fs::path marker = staging / MARKER_FILE;
        // O_EXCL makes an existing marker an error instead of overwriting it, and O_NOFOLLOW
        // refuses a symbolic link in its place.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 || ::fchmod(fd, 0600) != 0) {
            // errno is taken before close, which may change it.
            Error e = errno_error(errno);
            if (fd >= 0) ::close(fd);
            return fail(std::move(e).context(trf("写入 {}", "Couldn't write {}", util::path_text(marker))));
        }
        if (auto w = util::write_and_close(fd, config::registry_install_to_pretty_json(record)); !w)
            return fail(Error(w.error()).context(trf("写入 {}", "Couldn't write {}", util::path_text(marker))));
    }
    // Compared as exact text: "1.2" against a listed "1.2.0" is refused, although is_newer_version
    // holds them equal. The marker and the configuration both store the listed version, so it has
    // to be the one the manifest states.
    if (p->manifest.version != listing.version)
        return fail(trf("清单版本 {} 与插件中心列出的 {} 不一致，已拒绝安装",
                        "The manifest's version {} doesn't match the listed {}; refusing to install",
                        p->manifest.version, listing.version));
    return {};
}

}  // namespace

Result<PluginInstallOutcome> install(std::string_view id_view) {
    const std::string id(id_view);
    // Refused before the network is used, so this answer also comes when the registry can't be
    // reached.
    if (is_builtin_id(id))
        return fail(trf("{} 是 Tovra 自带的插件，已经装好了，不需要从插件中心安装：在「设置 › 插件」里启用即可",
                        "{} comes bundled with Tovra, so there's nothing to install: turn it on in Settings › Plugins", id));
    // One snapshot serves both the address and the installed record, so a configuration change
    // during the download can't mix two states.
    const auto snapshot = config::current();
    const std::string base = base_url(*snapshot);
    auto index = fetch_index(base);
    if (!index) return fail(index.error());
    // Points into index->plugins, so index must stay alive and unchanged until the end of the
    // function.
    const Listing* listing = nullptr;
    for (const Listing& l : index->plugins)
        if (l.id == id) {
            listing = &l;
            break;
        }
    if (!listing) return fail(trf("插件中心里没有 {}（{}）", "{} isn't in the plugin center ({})", id, base));

    auto dir = plugins_dir();
    if (!dir) return fail(dir.error());
    // By now id equals the id of a listing that parse_index has checked, which is what makes it
    // fit to be a folder name.
    const fs::path target = *dir / id;
    const auto record = installed_record(id, snapshot->plugins, target);
    std::optional<std::string> previous;
    if (record) previous = record->version;

    for (const LoadedPlugin& p : load_all()) {
        if (!p.user_plugin) continue;
        // The plugin's own id when it loaded, else what its plugin.json declares.
        bool same = p.loaded() && p.loaded()->manifest.id == id;
        // Catches a folder whose plugin did not load but whose plugin.json still claims this id.
        if (!same && p.dir) same = manifest_id(*p.dir) == id;
        if (!same) continue;
        // The one copy allowed to share the id is the one at target, and only when a record
        // vouches for it.
        if (record && p.dir && same_path(*p.dir, target)) continue;
        return fail(trf("插件文件夹里已经有一个 id 为 {} 的本地插件（{}），它不是从插件中心安装的。为免覆盖你的文件，先把它移走再安装",
                        "There's already a local plugin with id {} ({}) that wasn't installed from the plugin center. "
                        "Move it away first so it isn't overwritten",
                        id, p.dir ? util::path_text(*p.dir) : p.id));
    }

    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to nowhere also counts as existing and
    // is not silently replaced.
    const bool target_exists = fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec;
    if (target_exists) {
        if (!record) return fail(not_from_center(target));
        // A record alone (the configuration may outlive the folder it names)
        // never licenses replacing a folder that is not this plugin: it must
        // carry the marker or a plugin.json of this id.
        if (!read_marker(target) && manifest_id(target) != id) return fail(not_from_center(target));
    }

    // With 1.3 recorded and 1.2 listed, the answer is 1.3 and up to date, so an older listing
    // never downgrades. If plugin.json is missing or not a regular file, the install goes ahead
    // even at the same version, which restores a damaged folder.
    if (record && !is_newer_version(listing->version, record->version) &&
        fs::is_regular_file(fs::symlink_status(target / "plugin.json", ec)))
        return PluginInstallOutcome{id, record->version, target, previous, true};

    const std::string files_base = download_base(base, index->commit);
    if (auto s = check_file_list(*listing); !s) return fail(s.error());

    // Placed in the plugins folder itself so that the later rename stays on one file system; a
    // rename across file systems would fail.
    const fs::path staging = *dir / fmt::format(".install-{}-{}", id, run_suffix());
    // Private and made here: never a folder someone else prepared.
    if (::mkdir(staging.c_str(), 0700) != 0)
        return fail(errno_error(errno).context(trf("创建 {}", "Couldn't create {}", util::path_text(staging))));
    // Stores the registry's base, not files_base, so the record doesn't carry the pinned commit.
    const config::RegistryInstall new_record{base, listing->version};
    if (auto s = fill_staging(staging, *listing, files_base, new_record); !s) {
        remove_quietly(staging);
        return fail(s.error());
    }

    const fs::path final_dir = *dir / listing->id;
    const fs::path aside = *dir / fmt::format(".replaced-{}-{}", id, run_suffix());
    bool moved_aside = false;
    if (fs::symlink_status(final_dir, ec).type() != fs::file_type::not_found && !ec) {
        // The old version is renamed and not deleted, since a folder can't be renamed onto one
        // that has content, and it may be needed again. If this step fails, it is still in its
        // place.
        fs::rename(final_dir, aside, ec);
        if (ec) {
            remove_quietly(staging);
            return fail(system_error(ec).context(
                trf("移开旧版本 {}", "Couldn't move the old version {} aside", util::path_text(final_dir))));
        }
        moved_aside = true;
    }
    fs::rename(staging, final_dir, ec);
    if (ec) {
        const Error cause = system_error(ec);
        // A separate code for the way back, so a failure to restore doesn't replace the cause that
        // gets reported.
        std::error_code back;
        if (moved_aside) fs::rename(aside, final_dir, back);
        remove_quietly(staging);
        return fail(Error(cause).context(trf("安装到 {}", "Couldn't install into {}", util::path_text(final_dir))));
    }
    // The old version is deleted only now that the new one is in place.
    if (moved_aside) remove_quietly(aside);

    // If saving fails, the caller gets an error although the new folder is already in place. Its
    // marker holds the same record, which installed_record falls back on when the configuration
    // has none.
    auto saved = config::update([&](config::Config& c) { c.plugins[id].installed = new_record; });
    if (!saved) return fail(saved.error());
    // Comes last, after both the folder and the configuration have changed, so the reloaded state
    // can reflect both.
    reload();
    return PluginInstallOutcome{id, listing->version, final_dir, previous, false};
}

}  // namespace tovra::providers::plugins::registry
