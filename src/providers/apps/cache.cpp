#include "providers/apps/cache.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "providers/apps/index.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::apps {

namespace {

// The first bytes of the file, then the format version: a file with other
// first bytes is not this cache, one with another version is rebuilt.
constexpr std::string_view MAGIC = "tovra apps index\n";
constexpr uint32_t VERSION = 2;

int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// CRC-32 over the bytes after the magic: damage inside a text is caught too.
uint32_t checksum(std::string_view bytes) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

class Writer {
public:
    template <class T>
    void number(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        out.append(b, sizeof(T));
    }
    void text(std::string_view s) {
        number(static_cast<uint32_t>(s.size()));
        out.append(s);
    }
    // A count, then the elements' bytes as they lie in memory.
    template <class T>
    void array(std::span<const T> items) {
        number(static_cast<uint64_t>(items.size()));
        out.append(reinterpret_cast<const char*>(items.data()), items.size_bytes());
    }
    std::string out;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <class T>
    bool number(T& v) {
        if (in_.size() < sizeof(T)) return false;
        std::memcpy(&v, in_.data(), sizeof(T));
        in_.remove_prefix(sizeof(T));
        return true;
    }
    bool text(std::string_view& s) {
        uint32_t n = 0;
        if (!number(n) || in_.size() < n) return false;
        s = in_.substr(0, n);
        in_.remove_prefix(n);
        return true;
    }
    // A count, then that many elements: their bytes, unaligned, as a view.
    template <class T>
    bool array(std::string_view& bytes, size_t& count) {
        uint64_t n = 0;
        if (!number(n) || n > in_.size() / sizeof(T)) return false;
        count = static_cast<size_t>(n);
        bytes = in_.substr(0, count * sizeof(T));
        in_.remove_prefix(bytes.size());
        return true;
    }
    bool done() const { return in_.empty(); }

private:
    std::string_view in_;
};

}  // namespace

bool path_before(std::string_view a, std::string_view b) {
    // A component ends before any byte that could continue it.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

std::string path_order_key(std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '/', '\0');
    return key;
}

EntryStamp EntryStamp::of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::string encode_cache(const CacheContext& context, const std::vector<CachedFile>& files, const AppList& list,
                         const matcher::FlatKeys& keys) {
    Writer w;
    w.number(VERSION);
    w.text(context.home);
    w.text(context.desktops);
    w.number(static_cast<uint64_t>(files.size()));
    for (const auto& f : files) {
        w.text(f.path);
        w.number(f.stamp.device);
        w.number(f.stamp.inode);
        w.number(f.stamp.size);
        w.number(f.stamp.mtime_ns);
        w.number(f.stamp.ctime_ns);
        w.number(f.entry);
    }
    w.array(std::span<const char>(list.bytes().data(), list.bytes().size()));
    w.array(list.records());
    w.array(list.names());
    w.array(keys.keys());
    w.array(keys.reaches());
    w.array(std::span<const char>(keys.text_bytes().data(), keys.text_bytes().size()));
    w.array(keys.unit_bytes());
    std::string out;
    out.reserve(MAGIC.size() + w.out.size() + sizeof(uint32_t));
    out += MAGIC;
    out += w.out;
    Writer sum;
    sum.number(checksum(w.out));
    out += sum.out;
    return out;
}

namespace {

// Copies of `count` elements read unaligned from `bytes`.
template <class T>
std::vector<T> elements(std::string_view bytes, size_t count) {
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), bytes.data(), count * sizeof(T));
    return out;
}

}  // namespace

std::optional<CacheContents> decode_cache(std::string bytes_in, const CacheContext& context) {
    CacheContents c;
    c.bytes = std::move(bytes_in);
    const std::string_view bytes = c.bytes;
    if (!bytes.starts_with(MAGIC) || bytes.size() < MAGIC.size() + sizeof(uint32_t)) return std::nullopt;
    const std::string_view body = bytes.substr(MAGIC.size(), bytes.size() - MAGIC.size() - sizeof(uint32_t));
    uint32_t stored_sum = 0;
    Reader(bytes.substr(bytes.size() - sizeof(uint32_t))).number(stored_sum);
    Reader r(body);
    uint32_t version = 0;
    if (!r.number(version) || version != VERSION) return std::nullopt;
    if (stored_sum != checksum(body)) return std::nullopt;
    std::string_view home, desktops;
    uint64_t count = 0;
    if (!r.text(home) || !r.text(desktops) || !r.number(count)) return std::nullopt;
    if (home != context.home || desktops != context.desktops || count > body.size()) return std::nullopt;
    c.files.resize(static_cast<size_t>(count));
    uint32_t next_entry = 0;
    for (size_t i = 0; i < c.files.size(); ++i) {
        CachedFile& f = c.files[i];
        if (!r.text(f.path) || !r.number(f.stamp.device) || !r.number(f.stamp.inode) || !r.number(f.stamp.size) ||
            !r.number(f.stamp.mtime_ns) || !r.number(f.stamp.ctime_ns) || !r.number(f.entry))
            return std::nullopt;
        if (i > 0 && !path_before(c.files[i - 1].path, f.path)) return std::nullopt;
        // The shown files' entries are the list's, in order.
        if (f.shown() && f.entry != next_entry++) return std::nullopt;
    }
    std::string_view text, records, names, keys, reaches, key_text, units;
    size_t n_text = 0, n_records = 0, n_names = 0, n_keys = 0, n_reaches = 0, n_key_text = 0, n_units = 0;
    if (!r.array<char>(text, n_text) || !r.array<AppList::Record>(records, n_records) ||
        !r.array<AppList::Text>(names, n_names) || !r.array<matcher::FlatKeys::Key>(keys, n_keys) ||
        !r.array<uint64_t>(reaches, n_reaches) || !r.array<char>(key_text, n_key_text) ||
        !r.array<unsigned char>(units, n_units) || !r.done())
        return std::nullopt;
    if (n_records != next_entry) return std::nullopt;
    const auto record_list = elements<AppList::Record>(records, n_records);
    const auto name_list = elements<AppList::Text>(names, n_names);
    auto list = AppList::from_parts(text, record_list, name_list);
    if (!list) return std::nullopt;
    const auto key_list = elements<matcher::FlatKeys::Key>(keys, n_keys);
    const auto reach_list = elements<uint64_t>(reaches, n_reaches);
    auto flat = matcher::FlatKeys::from_parts(
        key_list, reach_list, key_text, std::span(reinterpret_cast<const unsigned char*>(units.data()), units.size()));
    if (!flat || flat->size() != list->names().size()) return std::nullopt;
    for (const auto& f : c.files) {
        if (!f.shown()) continue;
        const std::string_view listed = (*list)[f.entry].path();
        if (listed != f.path && (util::is_valid_utf8(f.path) || listed != util::lossy_utf8(f.path))) return std::nullopt;
    }
    c.list = std::move(*list);
    c.keys = std::move(*flat);
    return c;
}

std::optional<CacheContents> load_cache(const std::filesystem::path& file, const CacheContext& context) {
    auto bytes = util::read_file(file);
    if (!bytes) return std::nullopt;
    return decode_cache(std::move(*bytes), context);
}

void save_cache(const std::filesystem::path& file, const std::string& bytes) {
    (void)util::create_private_dirs(file.parent_path());  // a failure shows in the write's error
    if (auto r = util::save_atomic(file, bytes); !r)
        util::warn("apps 保存索引缓存失败：" + r.error().to_string());
}

}  // namespace tovra::providers::apps
