#pragma once
// The clipboard history on disk: clipboard.sqlite (table clips, index
// clips_seq, WAL journal) and the image files in clipboard-images, plus the
// small texts that describe a clip in result rows.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/pasteboard.hpp"
#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tovra::providers::clipboard {

enum class ClipKind : uint8_t { Text, Image, Files };
std::string_view kind_word(ClipKind k);  // "text", "image", "files"

struct Clip {
    int64_t id = 0;
    ClipKind kind = ClipKind::Text;
    std::string content;
    uint64_t content_len = 0;  // length(content) as SQLite counts it
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::string> source_name;
    std::optional<std::string> source_bundle;
    int64_t copied_at = 0;  // ms since the epoch
    int64_t seq = 0;
    bool pinned = false;
};

struct ClipStats {
    uint64_t count = 0;
    uint64_t bytes = 0;
};

// The application in front when a copy was seen.
struct FrontApp {
    std::string name;
    std::optional<std::string> bundle_id;
};

// What one read of the pasteboard yields.
namespace capture_kind {
struct Unchanged {};
enum class SkipCause : uint8_t { HistoryOff, IgnoredApp, Marker, ImagesOff, NothingReadable };
struct Skipped {
    SkipCause cause;
};
struct Text {
    std::string text;
};
struct Image {
    std::string bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    platform::ImageEncoding encoding = platform::ImageEncoding::Png;
};
struct Files {
    std::vector<std::string> paths;
};
}  // namespace capture_kind
using ClipCapture = std::variant<capture_kind::Unchanged, capture_kind::Skipped, capture_kind::Text,
                                 capture_kind::Image, capture_kind::Files>;

namespace store {

// A prepared statement of the store's connection, reset when released.
class Statement;

class ClipStore {
public:
    // Creates <dir>/clipboard-images (0700) and opens <dir>/clipboard.sqlite
    // (0600, WAL), creating and migrating the schema.
    static Result<ClipStore> open(const std::filesystem::path& dir);

    ClipStore(ClipStore&& o) noexcept;
    ClipStore& operator=(ClipStore&& o) noexcept;
    ClipStore(const ClipStore&) = delete;
    ClipStore& operator=(const ClipStore&) = delete;
    ~ClipStore();

    Result<std::optional<Clip>> get(int64_t id);
    // Moves the clip to the top (seq = next_seq) with a new copy time.
    Result<Clip> touch(int64_t id, int64_t copied_at);
    // Deletes every row, then every file in the image folder.
    Status clear();
    // The two halves of clear.
    Status clear_rows();
    Status clear_images();
    // Row count and the bytes of the database, its WAL file and the images.
    Result<ClipStats> stats(const std::filesystem::path& dir);

    const std::filesystem::path& images_dir() const { return images_dir_; }
    int64_t next_seq() const { return next_seq_; }
    void advance_seq() { ++next_seq_; }

    // Runs a statement with bound values; the number of rows changed.
    using Value = std::variant<std::nullptr_t, int64_t, std::string>;
    Result<int> execute(std::string_view sql, const std::vector<Value>& values);
    // Runs a query; each row as its values (integers, texts, nulls).
    using Row = std::vector<Value>;
    Result<std::vector<Row>> select(std::string_view sql, const std::vector<Value>& values);
    // The rows of a query with the clip columns, as clips.
    Result<std::vector<Clip>> select_clips(std::string_view sql, const std::vector<Value>& values);
    // Every clip, newest first (seq descending), each with its first
    // `max_chars` characters and `content_len` its whole length, as the index
    // loads them.
    Result<std::vector<Clip>> load_index_clips(size_t max_chars);
    int64_t last_insert_rowid() const;

private:
    ClipStore() = default;
    Result<sqlite3_stmt*> prepare(std::string_view sql);
    Status bind(sqlite3_stmt* st, const std::vector<Value>& values);
    // The clips of a statement's rows; with `cut_chars`, each text cut (see load_index_clips).
    Result<std::vector<Clip>> step_clips(sqlite3_stmt* st, std::optional<size_t> cut_chars);
    Error db_error() const;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
    std::filesystem::path images_dir_;
    int64_t next_seq_ = 1;
};

// The shared column list of clip reads.
inline constexpr std::string_view CLIP_COLUMNS =
    "id, kind, content, length(content), width, height, source_name, source_bundle, copied_at, seq, pinned";

// One row of CLIP_COLUMNS (or the index load's list) as a clip.
Result<Clip> clip_from_row(const ClipStore::Row& row);

Result<ClipKind> parse_kind(std::string_view text);

}  // namespace store

// SHA-256 over the kind word, a 0 byte and the payload: 64 lower-case hex digits.
std::string clip_hash(std::string_view kind, std::string_view payload);
// Deletes one file; a missing file is success.
Status remove_image_file(const std::filesystem::path& path);
// Wall-clock ms since the epoch (0 before it, saturating).
int64_t now_ms();

// Row texts.
std::string group_thousands(uint64_t n);
std::string file_count_label(uint64_t n);
std::optional<std::string> text_link(std::string_view text);
std::string day_label(int64_t now_ms, int64_t start_of_today_ms, int64_t copied_at_ms);
// Local midnight of the day of `now_ms`, in ms.
int64_t start_of_today_ms(int64_t now_ms);

}  // namespace tovra::providers::clipboard
