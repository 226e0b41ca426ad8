#pragma once
// The application index: the desktop entries under the XDG application
// folders, each with the names it is found by (prepared once for the
// matcher), rebuilt in the background after changes under those folders.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/matcher.hpp"
#include "platform/folder_watcher.hpp"
#include "util/error.hpp"

namespace tovra::providers::apps {

// One name an application is found by.
struct AppName {
    std::string text;
};

// One application as read from its desktop entry file.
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

class AppList;

// One application of a published list, read in place.
class AppView {
public:
    AppView(const AppList& list, size_t index) : list_(&list), index_(index) {}
    size_t index() const { return index_; }
    std::string_view path() const;
    std::string_view name() const;
    std::string_view real_path() const;
    // The path with the home folder written as "~".
    std::string display_path() const;
    size_t name_count() const;
    std::string_view name_at(size_t i) const;
    std::optional<std::string_view> alt_name() const;
    std::optional<std::string_view> version() const;

private:
    const AppList* list_;
    size_t index_;
};

// A published list of applications, in path order, held in a few arrays:
// every text in one run of bytes (a name that is the entry's file name or
// its Name is kept once), one small record per entry and one per name. The
// same arrays are what apps-index.cache keeps.
class AppList {
public:
    // A text in bytes(): where it begins and its size.
    struct Text {
        uint32_t at = 0;
        uint32_t size = 0;
    };
    static constexpr uint32_t NONE = UINT32_MAX;  // Text::at of an absent text
    struct Record {
        Text path;
        Text name;
        Text real_path;         // size 0: the path itself
        Text version;           // at NONE: no version
        uint32_t first_name;    // the entry's names are names()[first_name .. next record's]
        uint32_t home_size;     // the home folder's length when the path lies in it, else 0
        uint32_t alt;           // index of alt_name among the names, or NONE
    };

    AppList() = default;
    // The entries, with `home` for the display paths (throws std::length_error
    // beyond 32-bit offsets).
    explicit AppList(const std::vector<AppEntry>& entries, const std::optional<std::string>& home = std::nullopt);
    // Arrays as kept in a file; none when they are not arrays an AppList gave.
    static std::optional<AppList> from_parts(std::string_view bytes, std::span<const Record> records,
                                             std::span<const Text> names);

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    AppView operator[](size_t i) const { return {*this, i}; }
    AppView back() const { return {*this, size() - 1}; }
    const Record& record(size_t i) const { return records_[i]; }
    size_t first_name(size_t i) const { return records_[i].first_name; }
    size_t name_end(size_t i) const { return i + 1 < records_.size() ? records_[i + 1].first_name : names_.size(); }
    std::string_view text(Text t) const { return {bytes_.data() + t.at, t.size}; }
    std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }
    std::span<const Record> records() const { return records_; }
    std::span<const Text> names() const { return names_; }

    class iterator {
    public:
        iterator(const AppList* l, size_t i) : l_(l), i_(i) {}
        AppView operator*() const { return {*l_, i_}; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }

    private:
        const AppList* l_;
        size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

private:
    std::vector<char> bytes_;
    std::vector<Record> records_;
    std::vector<Text> names_;
};

// The prepared keys of a published list in a flat layout a search reads in
// one pass: every name's keys in one FlatKeys, in the list's name order, and
// per entry the reach masks of its names joined. A search passes over the
// entries that cannot match by their mask alone.
class AppKeys {
public:
    AppKeys() = default;
    // Prepares every name of `list` (in parallel chunks when there are many).
    explicit AppKeys(const AppList& list);
    // Keys kept in a file; none when they do not fit `list`.
    static std::optional<AppKeys> from_parts(const AppList& list, matcher::FlatKeys names);

    // A name's beginning shared with many others: none.
    static constexpr uint8_t NO_START = UINT8_MAX;

    size_t entries() const { return reach_.size(); }
    // The reach masks of entry i's names joined.
    uint64_t reach(size_t entry) const { return reach_[entry]; }
    // Entry i's names are first_name(i) .. first_name(i + 1), in its names' order.
    size_t first_name(size_t entry) const { return first_[entry]; }
    matcher::KeysView name(size_t index) const { return names_[index]; }
    const matcher::FlatKeys& flat() const { return names_; }
    // The beginnings (up to and including a name's last '.', lower-cased)
    // that many names share, as reverse-domain file names share
    // "org.example.": a query is matched once against each of them
    // (matcher::SharedStart) and each of those names on its rest.
    const std::vector<std::string>& shared_starts() const { return starts_; }
    // Name `index`'s beginning among shared_starts(), or NO_START.
    uint8_t shared_start(size_t index) const { return start_of_.empty() ? NO_START : start_of_[index]; }
    // Each entry's place when the entries are ordered by their names
    // (AppView::name, byte-wise), equal names by index: what a query with
    // more equal matches than can be shown chooses by. Made on the first
    // call, from `list`, the list these keys were made for.
    std::span<const uint32_t> name_ranks(const AppList& list) const;

private:
    void index_names(const AppList& list);
    void find_shared_starts();
    std::vector<uint64_t> reach_;
    std::vector<uint32_t> first_;  // entries() + 1
    matcher::FlatKeys names_;
    std::vector<std::string> starts_;
    std::vector<uint8_t> start_of_;  // per name; empty when no beginning is shared
    struct NameRanks {
        std::once_flag once;
        std::vector<uint32_t> ranks;
    };
    std::shared_ptr<NameRanks> name_ranks_ = std::make_shared<NameRanks>();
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
    void publish(const std::vector<AppEntry>& entries, const std::optional<std::string>& home = std::nullopt);
    void publish(AppList list);
    void publish(AppList list, AppKeys keys);

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const AppList> list_ = std::make_shared<const AppList>();
    std::shared_ptr<const AppKeys> keys_ = std::make_shared<const AppKeys>();
};

// A published entry as a record of its own (the display path made with `home`).
AppEntry to_entry(const AppView& view, const std::optional<std::string>& home);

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
