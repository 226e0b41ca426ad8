#pragma once
// The clipboard provider's shared state (the store behind the store lock, the
// newest-first index behind the index lock, and the services it reaches) and
// the operations that change the history: storing a capture, pruning by age,
// clearing, and the index of clip entries.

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

#include "shared/result.hpp"
#include "platform/workspace.hpp"
#include "shared/paste.hpp"
#include "providers/clipboard/store.hpp"

namespace tovra::providers::clipboard {

enum class TextKind : uint8_t { PlainText, WebLink, ShellCommand };

// What only an image clip's index entry holds.
struct ClipImage {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> format;  // "PNG" / "TIFF"
    uint32_t width = 0;
    uint32_t height = 0;
};

// One clip as the in-memory index holds it. The index holds every clip, so
// an entry is kept small: the texts that few entries have (a title of its
// own, lower-cased copies, a source) sit apart behind one pointer.
struct ClipIndexEntry {
    // The title: most are a piece of `content` (a text's first line, a
    // file's name) and are kept as its place there; any other (a first line
    // cut short with "…") has a text of its own.
    std::string_view title() const {
        return title_in_content() ? std::string_view(content).substr(title_at, title_len)
                                  : std::string_view(rare->own_title);
    }
    // Whether the title is the piece of `content` at `title_at` (not a text of its own).
    bool title_in_content() const { return !rare || rare->own_title.empty(); }
    // `title` is a piece of `text`, the content the entry keeps, when it
    // lies within it (a view into it), else a text of its own.
    void set_title(std::string_view title, std::string_view text);
    // The Chinese display title lower-cased; empty when `title_folds`.
    const std::string& search_title() const { return rare ? rare->search_title : empty_text(); }
    // The (cut) content as copied; empty for images. A content whose only
    // cased letters are ASCII ones is searched as it is, folding case while
    // comparing.
    std::string content;
    // What is searched when `folds` is false: the content lower-cased (kept
    // only when that changes more than ASCII letters); images: both display titles.
    const std::string& lowered() const { return rare ? rare->lowered : empty_text(); }
    // The content lower-cased (what a search looks in).
    std::string search_text() const;
    // The first 2000 characters of the content, made for a shown row.
    std::string preview() const;
    const std::optional<std::string>& source_name() const;
    void set_search_title(std::string text);
    void set_lowered(std::string text);
    void set_source_name(std::optional<std::string> name);
    // Set for image clips only, so that the many text entries do not carry it.
    std::shared_ptr<const ClipImage> image;
    int64_t id = 0;
    uint64_t count = 0;
    int64_t copied_at = 0;
    uint32_t title_at = 0, title_len = 0;
    bool pinned = false;
    bool folds = false;  // lower-casing the content changes ASCII letters only: `lowered` is empty
    // The Chinese display title is `title` and lower-casing it changes ASCII
    // letters only: it is searched as it is, folding case while comparing,
    // and `search_title` is empty.
    bool title_folds = false;
    ClipKind kind = ClipKind::Text;
    TextKind text_kind = TextKind::PlainText;

private:
    struct Rare {
        std::string own_title, search_title, lowered;
        std::optional<std::string> source_name;
    };
    static const std::string& empty_text();
    // Made on the first text set; copies of the entry share it until one is changed.
    Rare& rare_to_change();
    std::shared_ptr<Rare> rare;
};

// The entries of the index, newest first. Each change goes through
// `change`, which counts it, so what is made from the entries (the search
// titles) knows when it is out of date.
class ClipIndex {
public:
    const std::vector<ClipIndexEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const ClipIndexEntry& operator[](size_t i) const { return entries_[i]; }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    // The entries to change (under the index write lock).
    std::vector<ClipIndexEntry>& change() {
        ++version_;
        return entries_;
    }
    uint64_t version() const { return version_; }

private:
    std::vector<ClipIndexEntry> entries_;
    uint64_t version_ = 0;
};

// The search title of each entry (what a query's relation to its title is
// graded against, lower-cased) one after another in index order, so that a
// query looks for its text in one run of bytes.
struct TitleBlock {
    std::string bytes;
    std::vector<uint32_t> starts;  // entry k's title is bytes[starts[k], starts[k + 1])
};
TitleBlock make_title_block(const std::vector<ClipIndexEntry>& entries);

// What the clipboard code reaches beyond the store: the pasteboard and the
// paste services, the workspace (reveal, open), the frontmost application's
// identity, the wall clock and the monotonic clock.
// The keycaps of a global shortcut's current binding (none when unbound).
using ShortcutHint = std::function<std::vector<Accessory>(std::string_view shortcut_id)>;

struct ClipboardServices {
    PasteServices paste;
    platform::Workspace* workspace = nullptr;
    std::function<int64_t()> wall_ms = [] { return now_ms(); };
    // The hint on the "Clipboard History" row; the app wires in the hot-key
    // registry's. Empty: no hint.
    ShortcutHint shortcut_hint;

    static ClipboardServices system();
};

struct ClipboardState {
    explicit ClipboardState(ClipboardServices given = ClipboardServices::system())
        : services(std::move(given)) {}
    const ClipboardServices services;

    std::mutex store_mutex;
    std::optional<store::ClipStore> store;  // empty until the provider opened it

    std::shared_mutex index_mutex;
    ClipIndex index;  // newest first

    // The search titles of `index`, made anew on the first search after a
    // change; read under the index lock (read or write).
    const TitleBlock& search_titles();

    // The last root search's title hits: the index version and lower-cased
    // query they were found for, and their positions in index order. A
    // query that begins with that one, over the same version, can only hit
    // entries it hit (a title or text holding the longer query holds its
    // beginning).
    struct TitleHits {
        uint64_t version = 0;
        std::string lowered;
        std::vector<uint32_t> positions;
    };
    std::shared_ptr<const TitleHits> last_title_hits() const;
    void keep_title_hits(std::shared_ptr<const TitleHits> hits);

private:
    std::mutex titles_mutex;
    TitleBlock titles;
    std::optional<uint64_t> titles_version;  // the index version `titles` was made from
    mutable std::mutex last_hits_mutex;
    std::shared_ptr<const TitleHits> last_hits;
};

// The store slot, locked.
struct LockedStore {
    std::unique_lock<std::mutex> lock;
    std::optional<store::ClipStore>& slot;
};
LockedStore lock_store(ClipboardState& state);
// "剪贴板存储未初始化" / "Clipboard storage isn’t ready yet".
Error not_ready_error();
// "剪贴板历史里没有第 {} 条" / "Clipboard history has no item #{}".
Error no_item_error(int64_t id);

// Stores one capture (de-duplicated by hash) and puts it at the front of the index.
Status save_capture(ClipboardState& state, const ClipCapture& capture, const std::optional<FrontApp>& source);
// Removes unpinned clips older than the retention; the number removed.
Result<uint64_t> prune_expired(ClipboardState& state, std::optional<uint32_t> retention_days);
// Clears the published state's history, or the data folder's store when no
// provider has published one.
Status clear_history();
Status clear_history(ClipboardState& state);

// The published state of the first provider that started.
std::shared_ptr<ClipboardState> published_state();
// False when a state was already published.
bool publish_state(std::shared_ptr<ClipboardState> state);

// ---- the index ----------------------------------------------------------------

inline constexpr std::string_view COMMAND_WORDS[] = {
    "git",  "cd",     "ls",     "npm",   "pnpm",    "npx",     "yarn",  "cargo", "rustup", "brew",   "ssh",
    "scp",  "curl",   "wget",   "docker", "kubectl", "sudo",   "cat",   "echo",  "grep",   "rg",     "find",
    "make", "python", "python3", "pip",  "uv",      "node",    "go",    "open",  "mkdir",  "rm",     "cp",
    "mv",   "chmod",  "export", "source", "tar",    "ffmpeg",  "gh",    "claude", "codex", "xcodebuild", "defaults"};

// Puts the clip at the front of the index, replacing its older entry.
void index_upsert(ClipboardState& state, const Clip& clip, std::optional<std::filesystem::path> image_path);
// An entry from a clip whose content is already cut to 4096 characters; the
// entry takes the clip's texts.
ClipIndexEntry clip_title(Clip clip, std::optional<std::filesystem::path> image_path);
std::string display_title(const ClipIndexEntry& entry, bool english);
struct EntryHit {
    size_t position;
    uint32_t score;
};
// The entries whose search text holds the lower-cased query, in index order:
// 1000 when the search title equals it, 900 when it begins with it, 700 when
// it holds it, `fallback` otherwise. With `titled_only` the entries scored
// `fallback` are left out.
std::vector<EntryHit> match_entries(const std::vector<ClipIndexEntry>& entries, std::string_view query,
                                    uint32_t fallback, bool titled_only = false);
// What match_entries gives with `titled_only` (and its fallback unused):
// the entries whose search title and search text both hold the lower-cased
// query, found through the titles' block made of the same entries.
std::vector<EntryHit> match_titles(const std::vector<ClipIndexEntry>& entries, const TitleBlock& titles,
                                   std::string_view query);
// match_titles() of the entries at `among` alone (positions in index order),
// with the query already lower-cased and not empty: the hits of those entries.
std::vector<EntryHit> match_titles_among(const std::vector<ClipIndexEntry>& entries, const TitleBlock& titles,
                                         std::string_view lowered, std::span<const uint32_t> among);
// The first place from `from` on where `needle` occurs in `text` (none: npos).
size_t find_bytes(std::string_view text, size_t from, std::string_view needle);
// The "Clipboard History" entry that opens the scope, with the shortcut hint
// of the "clipboard" hot key when one is given.
ResultItem clipboard_history_item(std::string section, uint32_t score, const ShortcutHint& shortcut_hint = {});
// The first `n` characters (all when shorter).
std::string first_chars(std::string_view text, size_t n);
// Whether `text` with its ASCII letters lower-cased holds `needle` (any
// bytes; an empty one is everywhere), without making the lower-cased copy.
bool ascii_folded_holds(std::string_view text, std::string_view needle);

}  // namespace tovra::providers::clipboard
