#pragma once
// The application index on disk: what each desktop entry file read to last
// time, keyed by the file's identity and times, so a start reads again only
// the entries that changed; and the published list of the shown entries
// with their names' prepared keys, in the layout the index keeps them, so a
// start in which nothing changed publishes them as read. A file that cannot
// be read as this cache (missing, damaged, another program's, another format
// version, made for another home folder or desktop) is ignored and rebuilt.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/matcher.hpp"
#include "providers/apps/index.hpp"
#include "util/fs.hpp"

namespace tovra::providers::apps {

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

// One entry file as last read: its stamp and, when it is shown, its entry in
// the cache's list.
struct CachedFile {
    std::string_view path;  // into the cache's bytes or the caller's texts
    EntryStamp stamp;
    uint32_t entry = AppList::NONE;
    bool shown() const { return entry != AppList::NONE; }
};

// What the entries were read for: a cache made for other values is foreign.
struct CacheContext {
    std::string home;
    std::string desktops;  // $XDG_CURRENT_DESKTOP
};

// A cache as read: the files in the index's path order (`path_before`), each
// path once, and the list of the shown ones (in the same order) with the
// prepared keys of their names.
struct CacheContents {
    std::string bytes;  // what the files' paths point into: the bytes given
    std::optional<util::MappedFile> mapped;  // or the cache file as mapped
    std::vector<CachedFile> files;
    AppList list;
    matcher::FlatKeys keys;
};

// The order of paths as std::filesystem::path compares them (component by
// component), for paths without empty or "." components, on their texts.
bool path_before(std::string_view a, std::string_view b);
// The same order as plain text order of these keys (sorting many paths).
std::string path_order_key(std::string_view path);

// `files` in path order; the shown ones' entries are `list`'s in order, and
// `keys` are the keys of `list`'s names.
std::string encode_cache(const CacheContext& context, const std::vector<CachedFile>& files, const AppList& list,
                         const matcher::FlatKeys& keys);
// None when `bytes` is not a cache of this format for `context`.
std::optional<CacheContents> decode_cache(std::string bytes, const CacheContext& context);

// Reads the cache file; none (and nothing printed) when it is missing or
// cannot be used.
std::optional<CacheContents> load_cache(const std::filesystem::path& file, const CacheContext& context);
// load_cache on a thread of its own ("tovra-apps-cache"), so a build can walk
// the folders meanwhile; an invalid future when no thread could be started.
std::future<std::optional<CacheContents>> load_cache_async(std::filesystem::path file, CacheContext context);
// The folders a walk listed, each with its stamp (its metadata: an entry
// added, removed or renamed in it changes its times) and the names in it,
// so that a walk of a folder whose stamp is unchanged takes the names from
// here instead of listing it. Kept in a file of its own beside the index
// cache (FOLDERS_FILE), under the same rules: a file that cannot be read as
// one is ignored, and a folder changed less than the settle time before the
// walk is not kept.
struct ListedFolder {
    std::string_view path;
    EntryStamp stamp;
    std::vector<std::string_view> names;  // in byte order, each with a zero byte after it; none begins with "."
};
struct FolderListing {
    std::string bytes;  // what the folders' texts point into
    std::vector<ListedFolder> folders;  // in path text order, each path once
    // The folder with this path, or none.
    const ListedFolder* find(std::string_view path) const;
};
inline constexpr const char* FOLDERS_FILE = "apps-folders.cache";
// `folders` in path text order.
std::string encode_folders(const std::vector<ListedFolder>& folders);
std::optional<FolderListing> decode_folders(std::string bytes);
std::optional<FolderListing> load_folders(const std::filesystem::path& file);

// What the entries are read for now: `home` and $XDG_CURRENT_DESKTOP.
CacheContext cache_context(const std::optional<std::string>& home);

// rebuild() with the cache already being read (by load_cache_async of
// cache.file and cache_context(home)), so a start reads it while it sets up
// its watcher and walks the folders.
Status rebuild(AppIndex& index, const std::vector<std::filesystem::path>& roots,
               const std::optional<std::string>& home, const std::optional<IndexCache>& cache,
               std::future<std::optional<CacheContents>> pending);

// Replaces the cache file atomically (0600); a failure is printed.
void save_cache(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tovra::providers::apps
