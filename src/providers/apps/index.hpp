#pragma once
// The application index: the desktop entries under the XDG application
// folders, each with the names it is found by (prepared once for the
// matcher), rebuilt in the background after changes under those folders.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "matcher/matcher.hpp"
#include "platform/folder_watcher.hpp"
#include "util/error.hpp"

namespace tovra::providers::apps {

// One name an application is found by. Its keys for the matcher are
// prepared when the list is published and kept in the index's AppKeys.
struct AppName {
    std::string text;
};

// One application: a desktop entry file.
struct AppEntry {
    std::string path;          // the entry file as the walk found it
    std::string name;          // the entry's Name (the file name without .desktop when it has none)
    std::vector<AppName> names;
    std::optional<std::string> alt_name;
    std::optional<std::string> version;

    // The path with every symbolic link resolved, and the path with the home
    // folder written as "~". Both are the path itself for most entries (no
    // link, outside the home folder): only a text that differs is kept.
    const std::string& real_path() const { return real_path_.empty() ? path : real_path_; }
    const std::string& display_path() const { return display_path_.empty() ? path : display_path_; }
    // Set after `path`.
    void set_real_path(std::string text) { real_path_ = text == path ? std::string() : std::move(text); }
    void set_display_path(std::string text) { display_path_ = text == path ? std::string() : std::move(text); }

private:
    std::string real_path_;
    std::string display_path_;
};

using AppList = std::vector<AppEntry>;

// The prepared keys of a published list in a flat layout a search reads in
// one pass: every name's lower-cased text in one run of bytes, every pinyin
// block in one run of words, the names' fields in one array, and per entry
// the reach masks of its names joined and where its names begin. A search
// passes over the entries that cannot match by their mask alone and reads
// an entry itself only for the names that matched.
class AppKeys {
public:
    AppKeys() = default;
    // Prepares every name of `list` (in parallel chunks when there are many).
    explicit AppKeys(const AppList& list);

    size_t entries() const { return reach_.size(); }
    // The reach masks of entry i's names joined.
    uint64_t reach(size_t entry) const { return reach_[entry]; }
    // Entry i's names are first_name(i) .. first_name(i + 1), in its names' order.
    size_t first_name(size_t entry) const { return first_[entry]; }
    matcher::KeysView name(size_t index) const { return names_[index]; }

private:
    std::vector<uint64_t> reach_;
    std::vector<uint32_t> first_;  // entries() + 1
    matcher::FlatKeys names_;
};

// The current list, shared with the watcher thread. Readers copy the shared
// reference under the read lock; a rebuild swaps it under the write lock.
class AppIndex {
public:
    // The list and its keys, published together.
    struct Snapshot {
        std::shared_ptr<const AppList> list;
        std::shared_ptr<const AppKeys> keys;
    };
    std::shared_ptr<const AppList> snapshot() const;
    Snapshot snapshot_with_keys() const;
    // Prepares the names' keys and publishes the list with them.
    void publish(AppList list);

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const AppList> list_ = std::make_shared<const AppList>();
    std::shared_ptr<const AppKeys> keys_ = std::make_shared<const AppKeys>();
};

// The folders scanned: $XDG_DATA_HOME/applications (default
// ~/.local/share/applications), then <dir>/applications for each absolute
// entry of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> application_roots(const std::string& home);

// Appends the desktop entry files found in `folder` (entries beginning with
// "." skipped, symbolic links followed, at most two folder levels deeper).
Status walk(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// `path` with `home` written as "~" when it lies inside it.
std::string display_path(const std::string& path, const std::optional<std::string>& home);

// The distinct candidates in order: empty (after trimming) ones dropped, and
// those whose lower-case form equals a kept one's. Kept untrimmed.
std::vector<std::string> distinct_names(const std::vector<std::string>& candidates);

// Reads one entry file; none when it is not an application shown in this
// desktop (Type, Hidden, NoDisplay, OnlyShowIn, NotShowIn, TryExec) or cannot
// be read (printed). `desktops` is $XDG_CURRENT_DESKTOP.
std::optional<AppEntry> read_bundle(const std::filesystem::path& path, const std::optional<std::string>& home,
                                    std::string_view desktops);

// Walks the roots, keeps the first entry of each desktop-file id (so a
// user's entry overrides the system's), reads the entries and publishes the
// new list sorted by path. The published list is untouched on failure.
// With a cache, an entry whose file is unchanged since the cache was
// written is taken from it instead of read, and the cache is rewritten when
// anything differs.
struct IndexCache {
    std::filesystem::path file;
    // Files changed this recently are not cached: within the file system's
    // timestamp granularity a change may leave their times as they were.
    std::chrono::nanoseconds settle = std::chrono::seconds(2);
};
Status rebuild(AppIndex& index, const std::vector<std::filesystem::path>& roots,
               const std::optional<std::string>& home, const std::optional<IndexCache>& cache = std::nullopt);

// The watcher thread's body: waits for a notification, lets further ones
// pass until `quiet` goes by without any, then runs `rebuild_fn` (a failure
// is printed). Ends when the watcher closes.
void watch_loop(platform::FolderWatcher& watcher, const std::function<Status()>& rebuild_fn,
                std::chrono::milliseconds quiet = std::chrono::seconds(1));

}  // namespace tovra::providers::apps
