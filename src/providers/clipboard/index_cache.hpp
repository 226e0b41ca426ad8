#pragma once
// The clips of the index load, kept in clipboard-index.cache beside the
// database, so that a start over an unchanged history reads one file instead
// of every row.
//
// The cache is keyed on the database file and its write-ahead log, as the
// file system stamps them (device, inode, size, modification and change
// times); a log without bytes holds nothing and counts as none. Every write
// to the history, by any process, goes to one of the two files and moves its
// modification time to the moment of the write. A load is written to the
// cache only when the stamps were the same before and after it and both
// times were at least two seconds old: a change made after the stamps were
// taken then shows as a later time, however coarse the file system's clock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "providers/clipboard/store.hpp"

namespace tovra::providers::clipboard::index_cache {

inline constexpr const char* FILE_NAME = "clipboard-index.cache";

struct FileStamp {
    bool present = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct Key {
    FileStamp database, log;
    bool operator==(const Key&) const = default;
};

// The stamps of <dir>/clipboard.sqlite and its -wal file now.
Key key_of(const std::filesystem::path& dir);
// Whether no write to the files can have happened within two seconds of `now_ns` (wall clock).
bool settled(const Key& key, int64_t now_ns);

// The cached clips when the cache holds exactly `key` and `max_chars` and is whole.
std::optional<std::vector<Clip>> read(const std::filesystem::path& dir, const Key& key, size_t max_chars);
// Writes the clips under `key` (a new file renamed over the old one); false when it could not.
bool write(const std::filesystem::path& dir, const Key& key, size_t max_chars, const std::vector<Clip>& clips);

// Removes the cache (a missing one is fine): it holds copies of the clips,
// so a clip deleted from the history leaves no copy behind in it.
void discard(const std::filesystem::path& dir);

// What the index loads: the cache when it holds the history as it is, else
// the store's rows (`ClipStore::load_index_clips`), which are then cached when
// the history was settled while they were read.
struct Loaded {
    std::vector<Clip> clips;
    bool from_cache = false;
};
Result<Loaded> load(store::ClipStore& store, const std::filesystem::path& dir, size_t max_chars);

}  // namespace tovra::providers::clipboard::index_cache
