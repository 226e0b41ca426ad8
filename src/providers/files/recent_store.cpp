#include "providers/files/recent_store.hpp"

#include <cstring>
#include <string>

#include "util/bytes.hpp"
#include "util/fs.hpp"

namespace tovra::providers::files::recent_store {

using util::put;
using util::put_text;

namespace {

constexpr char MAGIC[8] = {'T', 'V', 'R', 'E', 'C', 'N', 'T', '1'};
constexpr uint32_t FORMAT = 1;

// Each candidate's fixed fields: flags, size, modified and last use.
constexpr size_t FIXED = 1 + 8 + (8 + 4) * 2;
enum Flag : uint8_t { HAS_SIZE = 1, HAS_MODIFIED = 2, HAS_LAST_USED = 4, IS_DIRECTORY = 8 };

// What the list depends on besides the files themselves: the roots and the
// exclusions, in order. The in-root switch changes only what is shown.
std::string settings_key(const FileSearchSettings& s) {
    std::string out;
    put(out, static_cast<uint64_t>(s.roots.size()));
    for (const auto& r : s.roots) put_text(out, r.native());
    put(out, static_cast<uint64_t>(s.exclusions.size()));
    for (const auto& e : s.exclusions) {
        put(out, static_cast<uint8_t>(e.kind));
        put_text(out, e.kind == Exclusion::Kind::Name ? std::string_view(e.name) : std::string_view(e.path.native()));
    }
    return out;
}

FileTime read_time(util::ByteReader& r) {
    FileTime t;
    t.seconds = r.get<int64_t>();
    t.nanos = r.get<uint32_t>();
    return t;
}

}  // namespace

std::optional<std::vector<FileCandidate>> read(const std::filesystem::path& dir, const FileSearchSettings& settings,
                                               int64_t now_wall_ns, int64_t fresh_ms, int64_t* age_ms) {
    auto all = util::read_file(dir / FILE_NAME);
    if (!all || all->size() < sizeof(uint32_t)) return std::nullopt;
    const std::string_view body = std::string_view(*all).substr(0, all->size() - sizeof(uint32_t));
    uint32_t crc = 0;
    std::memcpy(&crc, all->data() + body.size(), sizeof crc);
    if (crc != util::crc32_of(body)) return std::nullopt;
    util::ByteReader r{body};
    if (r.bytes(sizeof MAGIC) != std::string_view(MAGIC, sizeof MAGIC) || r.get<uint32_t>() != FORMAT)
        return std::nullopt;
    const auto made = r.get<int64_t>();
    // A list from the future (the clock was set back) has no age to trust.
    if (!r.ok || made > now_wall_ns || (now_wall_ns - made) / 1'000'000 > fresh_ms) return std::nullopt;
    const std::string key = settings_key(settings);
    if (r.text() != key) return std::nullopt;
    const auto count = r.get<uint64_t>();
    if (!r.ok || count > r.rest.size() / (FIXED + sizeof(uint32_t))) return std::nullopt;
    std::vector<FileCandidate> list(static_cast<size_t>(count));
    for (auto& c : list) {
        c.path = std::string(r.text());
        const auto flags = r.get<uint8_t>();
        const auto size = r.get<uint64_t>();
        const FileTime modified = read_time(r), last_used = read_time(r);
        if (!r.ok || c.path.empty() || flags > (HAS_SIZE | HAS_MODIFIED | HAS_LAST_USED | IS_DIRECTORY))
            return std::nullopt;
        if (flags & HAS_SIZE) c.size = size;
        if (flags & HAS_MODIFIED) c.modified = modified;
        if (flags & HAS_LAST_USED) c.last_used = last_used;
        c.is_directory = (flags & IS_DIRECTORY) != 0;
        c.keys = matcher::SearchKeys::make(c.name());
    }
    if (!r.rest.empty()) return std::nullopt;
    if (age_ms) *age_ms = (now_wall_ns - made) / 1'000'000;
    return list;
}

bool write(const std::filesystem::path& dir, const FileSearchSettings& settings, int64_t made_wall_ns,
           const std::vector<FileCandidate>& list) {
    const std::string key = settings_key(settings);
    size_t size = sizeof MAGIC + 32 + key.size();
    for (const auto& c : list) size += FIXED + sizeof(uint32_t) + c.path.size();
    std::string out;
    out.reserve(size);
    out.append(MAGIC, sizeof MAGIC);
    put(out, FORMAT);
    put(out, made_wall_ns);
    put_text(out, key);
    put(out, static_cast<uint64_t>(list.size()));
    for (const auto& c : list) {
        put_text(out, c.path);
        put(out, static_cast<uint8_t>((c.size ? HAS_SIZE : 0) | (c.modified ? HAS_MODIFIED : 0) |
                                      (c.last_used ? HAS_LAST_USED : 0) | (c.is_directory ? IS_DIRECTORY : 0)));
        put(out, c.size.value_or(0));
        const FileTime modified = c.modified.value_or(FileTime{}), last_used = c.last_used.value_or(FileTime{});
        put(out, modified.seconds);
        put(out, modified.nanos);
        put(out, last_used.seconds);
        put(out, last_used.nanos);
    }
    put(out, util::crc32_of(out));
    // A new file renamed over the old one: a reader sees one list or the
    // other, and a torn one (two writers at once) fails its check. It names
    // the user's files, so it is the user's alone.
    return util::write_atomic(dir / FILE_NAME, out, {.mode = 0600, .lock = false, .sync = false}).has_value();
}

}  // namespace tovra::providers::files::recent_store
