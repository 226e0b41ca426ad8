#include "providers/apps/cache.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "providers/apps/index.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"

namespace tovra::providers::apps {

namespace {

// The first bytes of the file, then the format version: a file with other
// first bytes is not this cache, one with another version is rebuilt.
constexpr std::string_view MAGIC = "tovra apps index\n";
constexpr uint32_t VERSION = 1;
// Limits a damaged count or length cannot pass.
constexpr uint64_t MAX_ENTRIES = 10'000'000;

int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// FNV-1a over the bytes after the magic: damage inside a text is caught too.
uint64_t checksum(std::string_view bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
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
    void maybe(const std::optional<std::string>& s) {
        number(static_cast<uint8_t>(s.has_value()));
        if (s) text(*s);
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
    bool text(std::string& s) {
        uint32_t n = 0;
        if (!number(n) || in_.size() < n) return false;
        s.assign(in_.data(), n);
        in_.remove_prefix(n);
        return true;
    }
    bool maybe(std::optional<std::string>& s) {
        uint8_t has = 0;
        if (!number(has) || has > 1) return false;
        if (!has) {
            s.reset();
            return true;
        }
        return text(s.emplace());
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

std::string encode_cache(const CacheContext& context, const CacheEntries& entries) {
    Writer w;
    w.number(VERSION);
    w.text(context.home);
    w.text(context.desktops);
    w.number(static_cast<uint64_t>(entries.size()));
    for (const auto& e : entries) {
        w.text(e.path);
        w.number(e.stamp.device);
        w.number(e.stamp.inode);
        w.number(e.stamp.size);
        w.number(e.stamp.mtime_ns);
        w.number(e.stamp.ctime_ns);
        w.number(static_cast<uint8_t>(e.shown));
        if (!e.shown) continue;
        w.text(e.real_path);
        w.text(e.name);
        w.number(static_cast<uint32_t>(e.names.size()));
        for (const auto& n : e.names) w.text(n);
        w.maybe(e.alt_name);
        w.maybe(e.version);
    }
    std::string out(MAGIC);
    out += w.out;
    Writer sum;
    sum.number(checksum(w.out));
    out += sum.out;
    return out;
}

std::optional<CacheEntries> decode_cache(std::string_view bytes, const CacheContext& context) {
    if (!bytes.starts_with(MAGIC) || bytes.size() < MAGIC.size() + sizeof(uint64_t)) return std::nullopt;
    std::string_view body = bytes.substr(MAGIC.size(), bytes.size() - MAGIC.size() - sizeof(uint64_t));
    uint64_t stored_sum = 0;
    Reader(bytes.substr(bytes.size() - sizeof(uint64_t))).number(stored_sum);
    if (stored_sum != checksum(body)) return std::nullopt;

    Reader r(body);
    uint32_t version = 0;
    std::string home, desktops;
    uint64_t count = 0;
    if (!r.number(version) || version != VERSION || !r.text(home) || !r.text(desktops) || !r.number(count))
        return std::nullopt;
    if (home != context.home || desktops != context.desktops || count > MAX_ENTRIES) return std::nullopt;
    if (count > body.size()) return std::nullopt;
    CacheEntries entries;
    entries.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        CachedEntry e;
        uint8_t shown = 0;
        if (!r.text(e.path) || !r.number(e.stamp.device) || !r.number(e.stamp.inode) || !r.number(e.stamp.size) ||
            !r.number(e.stamp.mtime_ns) || !r.number(e.stamp.ctime_ns) || !r.number(shown) || shown > 1)
            return std::nullopt;
        e.shown = shown == 1;
        if (e.shown) {
            uint32_t names = 0;
            if (!r.text(e.real_path) || !r.text(e.name) || !r.number(names) ||
                names > body.size())
                return std::nullopt;
            e.names.resize(names);
            for (auto& n : e.names)
                if (!r.text(n)) return std::nullopt;
            if (!r.maybe(e.alt_name) || !r.maybe(e.version)) return std::nullopt;
        }
        if (!entries.empty() && !path_before(entries.back().path, e.path)) return std::nullopt;
        entries.push_back(std::move(e));
    }
    if (!r.done()) return std::nullopt;
    return entries;
}

std::optional<CacheEntries> load_cache(const std::filesystem::path& file, const CacheContext& context) {
    auto bytes = util::read_file(file);
    if (!bytes) return std::nullopt;
    return decode_cache(*bytes, context);
}

void save_cache(const std::filesystem::path& file, const CacheContext& context, const CacheEntries& entries) {
    (void)util::create_private_dirs(file.parent_path());  // a failure shows in the write's error
    if (auto r = util::save_atomic(file, encode_cache(context, entries)); !r)
        util::warn("apps 保存索引缓存失败：" + r.error().to_string());
}

CachedEntry to_cached(const AppEntry& app, const EntryStamp& stamp) {
    CachedEntry c;
    c.stamp = stamp;
    c.shown = true;
    c.path = app.path;
    if (app.real_path() != app.path) c.real_path = app.real_path();
    c.name = app.name;
    for (const auto& n : app.names) c.names.push_back(n.text);
    c.alt_name = app.alt_name;
    c.version = app.version;
    return c;
}

AppEntry from_cached(const CachedEntry& cached, const std::optional<std::string>& home) {
    AppEntry app;
    app.path = cached.path;
    app.set_real_path(cached.real_path.empty() ? cached.path : cached.real_path);
    app.name = cached.name;
    app.set_display_path(display_path(app.path, home));
    for (const auto& n : cached.names) app.names.push_back({n});
    app.alt_name = cached.alt_name;
    app.version = cached.version;
    return app;
}

}  // namespace tovra::providers::apps
