#pragma once
// The application index on disk: what each desktop entry file read to last
// time, keyed by the file's identity and times, so a start reads again only
// the entries that changed. A file that cannot be read as this cache (missing,
// damaged, another program's, another format version, made for another home
// folder or desktop) is ignored and rebuilt.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::providers::apps {

struct AppEntry;

// What identifies one version of an entry file (its metadata with symbolic
// links followed): a rewrite, a replacement or a touch changes it.
struct EntryStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool operator==(const EntryStamp&) const = default;
    static EntryStamp of(const struct stat& st);
};

// One entry file as last read: whether it is shown, and if so its fields
// (the matcher's keys are prepared from the names when the list is published).
struct CachedEntry {
    std::string path;
    EntryStamp stamp;
    bool shown = false;
    std::string real_path;  // empty when it is the path itself
    std::string name;
    std::vector<std::string> names;
    std::optional<std::string> alt_name;
    std::optional<std::string> version;
};

// What the entries were read for: a cache made for other values is foreign.
struct CacheContext {
    std::string home;
    std::string desktops;  // $XDG_CURRENT_DESKTOP
};

// In the index's path order (`path_before`), each path once.
using CacheEntries = std::vector<CachedEntry>;

// The order of paths as std::filesystem::path compares them (component by
// component), for paths without empty or "." components, on their texts.
bool path_before(std::string_view a, std::string_view b);
// The same order as plain text order of these keys (sorting many paths).
std::string path_order_key(std::string_view path);

std::string encode_cache(const CacheContext& context, const CacheEntries& entries);
// None when `bytes` is not a cache of this format for `context`.
std::optional<CacheEntries> decode_cache(std::string_view bytes, const CacheContext& context);

// Reads the cache file; none (and nothing printed) when it is missing or
// cannot be used.
std::optional<CacheEntries> load_cache(const std::filesystem::path& file, const CacheContext& context);
// Replaces the cache file atomically (0600); a failure is printed.
void save_cache(const std::filesystem::path& file, const CacheContext& context, const CacheEntries& entries);

// The entry's fields as cached, and back (the display path made anew).
CachedEntry to_cached(const AppEntry& app, const EntryStamp& stamp);
AppEntry from_cached(const CachedEntry& cached, const std::optional<std::string>& home);

}  // namespace tovra::providers::apps
