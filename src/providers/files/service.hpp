#pragma once
// The file search service: where to search (roots and exclusions), the list
// of recently used files kept fresh in the background, debounced and
// cancellable name searches on worker threads, a short-lived result cache,
// and the merge and ranking of what a query returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "matcher/matcher.hpp"
#include "providers/files/backend.hpp"
#include "util/executor.hpp"
#include "util/page_pool.hpp"

namespace tovra::providers::files {

struct Exclusion {
    enum class Kind : uint8_t { Name, Path };
    Kind kind = Kind::Name;
    std::string name;            // Name: compared with whole path components
    std::filesystem::path path;  // Path: everything at or below it
    bool operator==(const Exclusion&) const = default;
};

struct FileSearchSettings {
    std::vector<std::filesystem::path> roots;
    std::vector<Exclusion> exclusions;
    bool in_root_search = true;
};

struct FileCandidate {
    // The path's bytes as the walk or the index gave them. Kept as a string:
    // a std::filesystem::path also keeps every component parsed, some four
    // hundred bytes more per file in lists of thousands.
    std::string path;
    matcher::SearchKeys keys;  // of name()
    std::optional<uint64_t> size;  // regular files only
    std::optional<FileTime> modified;
    std::optional<FileTime> last_used;
    bool is_directory = false;
    // The last component of the path (file_name_lossy), made when asked:
    // only shown rows need it.
    std::string name() const { return file_name_lossy_text(path); }
    // The last-use time, else the modification time.
    std::optional<FileTime> recency() const { return last_used ? last_used : modified; }
};

using CandidateList = std::shared_ptr<const std::vector<FileCandidate>>;

// A file a search found, as the search cache keeps it: its metadata, with
// its path and keys in the same block. The cache's blocks are laid in pages
// of its own (FileSearchState::pages), not among the free blocks the walk
// leaves in its thread's arena, where a few to each page held them all
// resident as long as an entry kept them.
class CachedFile {
public:
    std::optional<uint64_t> size;  // regular files only
    std::optional<FileTime> modified;
    bool is_directory = false;

    std::string_view path() const { return {bytes(), path_size_}; }
    matcher::KeysView keys() const {
        return {bytes() + path_size_, text_size_, compact_differs_, has_sep_, mask_,
                block_size_ ? reinterpret_cast<const unsigned char*>(bytes()) + path_size_ + text_size_ : nullptr};
    }
    // The candidate it was made of (its keys made again from the path).
    FileCandidate candidate() const;

    // A copy of `c` (which has no last use) in `run`'s pages, or on the heap
    // when it is larger than a page takes.
    static std::shared_ptr<const CachedFile> make(const FileCandidate& c, util::PagePool::Run& run);

private:
    CachedFile() = default;
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }

    uint32_t path_size_ = 0;
    uint32_t text_size_ = 0;
    uint32_t block_size_ = 0;
    bool compact_differs_ = false;
    bool has_sep_ = false;
    uint64_t mask_ = 0;
};

// The files a cached search found. Searches for neighbouring queries (one
// typed letter by letter) find many of the same files, so a file found again
// with the same metadata shares the candidate an older entry holds: the
// entries cost little more than one of them.
using SharedCandidate = std::shared_ptr<const CachedFile>;
using CachedList = std::shared_ptr<const std::vector<SharedCandidate>>;

// Whether two path texts name the same path as std::filesystem::path compares
// them (separators repeated count once).
bool same_path(std::string_view a, std::string_view b);

struct FileSearchState {
    explicit FileSearchState(BackendPtr search_backend) : backend(std::move(search_backend)) {}

    BackendPtr backend;
    // Monotonic milliseconds; tests put in their own clock.
    std::function<int64_t()> now_ms = util::steady_now_ms;
    // How long a search worker waits before it searches (typing debounce).
    std::chrono::milliseconds debounce{120};

    struct CacheEntry {
        std::string key;
        int64_t stored_ms = 0;
        CachedList candidates;  // in path order
    };
    // The cache's candidates: made on the search thread, freed wherever the
    // last list holding one goes. Before `cache`, which it outlives.
    util::PagePool pages;
    std::mutex search_lock;
    std::vector<CacheEntry> cache;  // newest first, at most 16
    std::optional<std::string> pending_key;
    uint64_t generation = 0;
    // The running search's cancel token: tripped when a newer key starts.
    std::stop_source search_stop;
    std::condition_variable_any stored;

    std::shared_mutex recent_lock;
    std::optional<std::vector<std::filesystem::path>> recent_roots;
    std::optional<int64_t> recent_computed_ms;
    CandidateList recent = std::make_shared<const std::vector<FileCandidate>>();
    std::atomic<bool> refreshing{false};
    // The last query's hits in `recent` (positions), for the query typed on from it.
    matcher::LastHits recent_hits;
};

using StatePtr = std::shared_ptr<FileSearchState>;

// The settings for now: roots from TOVRA_FILES_ROOTS (colon-separated, taken
// literally) or the files section, exclusions and the in-root switch.
FileSearchSettings search_settings();

// Trims; "~", "~/..." and "~docs" are joined to the home folder (nothing
// without one); an empty text gives nothing.
std::optional<std::filesystem::path> expand_tilde(std::string_view text,
                                                  const std::optional<std::filesystem::path>& home);

bool is_excluded(const std::filesystem::path& path, const std::filesystem::path& root,
                 const std::vector<Exclusion>& exclusions);

// Reads the metadata once, following symbolic links.
FileCandidate file_candidate(const std::filesystem::path& path, std::optional<FileTime> last_used);
// The candidate of a recent hit, from what the backend read of it when it has that.
FileCandidate file_candidate(const RecentHit& hit);

// The stored recent list, fresh or not; starts one background refresh when it
// is older than 120 s or was computed for other roots, unless the process
// searches once (shared::later_searches): it would end before the refresh.
CandidateList recent_files(const StatePtr& state, const FileSearchSettings& settings);
void compute_recent(FileSearchState& state, const FileSearchSettings& settings);
// For a process that searches once: the list stored in `dir` by an earlier
// one when it is no older than the app's refresh interval and was made for
// these settings, else computed and stored there (see recent_store.hpp).
// `now_wall_ns`: nanoseconds since 1970.
void load_or_compute_recent(FileSearchState& state, const FileSearchSettings& settings, const std::filesystem::path& dir,
                            int64_t now_wall_ns);
void refresh_recent(const StatePtr& state, FileSearchSettings settings);

// The files for a trimmed, non-empty query, best first: matching recent files
// (score + 20) and the searched files (their score, or 450 when the matcher
// does not match). Waits for a started search up to TOVRA_FILES_WAIT_MS, by
// default 600 ms when scoped and not at all otherwise, and no longer once
// `stop` (the query's) is tripped. Searches and refreshes run on the
// service's threads "tovra-files-search" and "tovra-files-recent". Only
// the first `limit` files are given.
std::vector<std::pair<FileCandidate, uint32_t>> search_with_wait(const StatePtr& state,
                                                                 const FileSearchSettings& settings,
                                                                 std::string_view query, bool scoped,
                                                                 std::stop_token stop = {},
                                                                 size_t limit = SIZE_MAX);

// One search: waits out the debounce, then asks the backend for every root.
// `cancel` is the search's token, tripped when a newer key supersedes it;
// the backend's cancel check answers from it (and from the generation).
void search_worker(const StatePtr& state, FileSearchSettings settings, std::string query, std::string key,
                   uint64_t generation, std::stop_token cancel = {});

// Under the search lock: the candidates of the newest entry for `key` younger than 30 s.
std::optional<CachedList> cached_results(const FileSearchState& state, std::string_view key);
bool is_superseded(FileSearchState& state, uint64_t generation);

// The key of a search: the roots, a line feed and the query.
std::string search_key(const std::vector<std::filesystem::path>& roots, std::string_view query);

// The wait from TOVRA_FILES_WAIT_MS; none when the deadline cannot be represented.
// Without the variable a scoped query waits 600 ms, or not at all once
// results are streamed (below).
std::optional<std::chrono::milliseconds> wait_time(bool scoped);

// For a panel that shows files as they arrive: once set, a scoped query no
// longer waits for its search by default, and `arrived` is called (on the
// search thread) each time a search has stored its files, so the panel asks
// again. The command line never sets it: `tovra query --scope files` keeps
// its wait and its single list. An empty function turns it off.
void stream_results_to(std::function<void()> arrived);

}  // namespace tovra::providers::files
