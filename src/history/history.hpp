#pragma once
// Usage history: the results the user ran, newest first, kept in
// history.json in the data folder. It gives the search its recency order
// and the rows of the Recent section.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/result.hpp"
#include "util/error.hpp"

namespace tovra::history {

inline constexpr size_t MAX_ENTRIES = 30;

struct Entry {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string badge;                    // the result's section
    std::optional<std::string> icon;      // named icon's name, or file/image path, or glyph text
    bool icon_is_file = false;
    std::optional<std::pair<std::string, Tint>> symbol;  // glyph name and tint
    std::string query;
    std::optional<std::string> scope;
    uint64_t at_ms = 0;
    std::optional<std::string> lang;      // "en" or "zh"
    // Kinds beyond named and file icons, stored as the extra key "icon_kind"
    // ("image" or "text") next to `icon`; absent for the others.
    std::optional<std::string> icon_kind;
    bool operator==(const Entry&) const = default;
};

struct IconFields {
    std::optional<std::string> icon;
    bool icon_is_file = false;
    std::optional<std::pair<std::string, Tint>> symbol;
    std::optional<std::string> icon_kind;
};

IconFields icon_fields(const Icon& icon);
// The icon an entry's fields describe; none when it has neither icon nor symbol.
std::optional<Icon> entry_icon(const Entry& entry);
void set_icon_fields(Entry& entry, const IconFields& fields);

// history.json as text: compact, every key present, UTF-8 unescaped.
std::string serialize(const std::vector<Entry>& entries);
// Strict: a repeated key, a missing required key, a wrong type, a symbol that
// is not two elements or an unknown tint name fails the whole text.
Result<std::vector<Entry>> parse(std::string_view text);

using DataDirFn = std::function<Result<std::filesystem::path>()>;

// The in-memory list with its file. Loaded once on first use; every change
// re-reads the file under its cross-process lock (history.json.lock), applies
// itself to that list and saves it while both locks are held, so saves land in
// the order of the changes and another process's changes are never lost. An
// unreadable file is kept as history.json.unreadable before it is replaced.
// The entries' ids are published apart, as an immutable list swapped whenever
// the list changes, so a search reads its recency order without the lock.
class Store {
public:
    using Ids = std::shared_ptr<const std::vector<std::string>>;

    explicit Store(DataDirFn data_dir = {});

    std::vector<Entry> entries();
    // The entries' ids alone, newest first: the recency order a search ranks
    // by. Loads the list first.
    Ids ids();
    // The same list as published last, without waiting for the store's lock
    // (which is held while the file is read and written); none before the
    // list has been loaded.
    Ids loaded_ids() const { return ids_.load(std::memory_order_acquire); }
    // Records a run result (Recent rows, "recent:…", are not recorded).
    void record(const ResultItem& item, std::string_view query, std::optional<std::string_view> scope);
    // Applies the change to the first entry with that id and saves; nothing when absent.
    void update_entry(std::string_view id, const std::function<void(Entry&)>& change);

    // The process's store, in config::data_dir().
    static Store& global();

private:
    void ensure_loaded();  // with mutex_ held
    void load();
    // Publishes list_'s ids, with mutex_ held; an unchanged list keeps its snapshot.
    void publish_ids();
    // Applies fn to the latest list (re-read under the file's lock) and saves
    // it when fn returns true.
    void change(const std::function<bool(std::vector<Entry>&)>& fn);

    DataDirFn data_dir_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::vector<Entry> list_;
    std::atomic<Ids> ids_;
};

// The process-wide list.
std::vector<Entry> entries();
void record(const ResultItem& item, std::string_view query, std::optional<std::string_view> scope);
void update_entry(std::string_view id, const std::function<void(Entry&)>& change);

std::filesystem::path history_path(const std::filesystem::path& data_dir);

}  // namespace tovra::history
