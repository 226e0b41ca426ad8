/*
 * Keeps the clipboard history in a SQLite database, with image files in a folder beside it, and
 * supplies the hashing, link, number and date helpers the rows use. ClipStore::open creates and
 * migrates the database; later statements mostly pass through prepare, bind and step on cached
 * statements, which StatementUse resets after each use. Rows become clips along two paths,
 * clip_from_row and clip_from_statement, which have to keep the same column order and the same
 * checks. next_seq_ lives in memory and supplies the number that makes a touched clip the newest.
 * The connection is opened without SQLite's own mutex, so callers must not use one store from two
 * threads at once.
 */
#include "providers/clipboard/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <new>
#include <utility>
#include <ctime>
#include <limits>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include "util/encoding.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::clipboard {

// These are the words parse_kind reads back from the kind column. The two have to change together,
// or rows holding the old word can no longer be loaded.
std::string_view kind_word(ClipKind k) {
    switch (k) {
        case ClipKind::Text: return "text";
        case ClipKind::Image: return "image";
        case ClipKind::Files: return "files";
    }
    return "text";
}

namespace store {

namespace {

// The IF NOT EXISTS clauses let this run on each open. The UNIQUE hash allows one row per distinct
// content. There is no `pinned` column here: `open` adds it afterwards, to new and old databases
// alike.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS clips (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    kind TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    hash TEXT NOT NULL UNIQUE,\n"
    "    width INTEGER NOT NULL DEFAULT 0,\n"
    "    height INTEGER NOT NULL DEFAULT 0,\n"
    "    source_name TEXT,\n"
    "    source_bundle TEXT,\n"
    "    copied_at INTEGER NOT NULL,\n"
    "    seq INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS clips_seq ON clips(seq DESC);";

// SQLite leaves the handle null when it can't allocate one, and there is no message to ask for in
// that case.
Error sqlite_error(sqlite3* db) {
    return Error(db ? std::string(sqlite3_errmsg(db)) : std::string("out of memory"));
}

std::string_view type_name(const ClipStore::Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return "Null";
    if (std::holds_alternative<int64_t>(v)) return "Integer";
    return "Text";
}

// Only the type and the column number are reported, not the value, so copied content doesn't end
// up in the message.
Error conversion_error(size_t index, const ClipStore::Value& v) {
    return Error(fmt::format("Invalid column type {} at index: {}", type_name(v), index));
}

// No conversion takes place: a text "5" is an error, not 5. A column past the end of the row is
// reported as a Null.
Result<int64_t> int_at(const ClipStore::Row& row, size_t i) {
    if (i >= row.size() || !std::holds_alternative<int64_t>(row[i]))
        return fail(conversion_error(i, i < row.size() ? row[i] : ClipStore::Value{nullptr}));
    return std::get<int64_t>(row[i]);
}

Result<std::string> text_at(const ClipStore::Row& row, size_t i) {
    if (i >= row.size() || !std::holds_alternative<std::string>(row[i]))
        return fail(conversion_error(i, i < row.size() ? row[i] : ClipStore::Value{nullptr}));
    return std::get<std::string>(row[i]);
}

// A stored null gives an empty optional, while a column missing from the row is still an error,
// since text_at then runs past the end.
Result<std::optional<std::string>> opt_text_at(const ClipStore::Row& row, size_t i) {
    if (i < row.size() && std::holds_alternative<std::nullptr_t>(row[i])) return std::optional<std::string>{};
    auto t = text_at(row, i);
    if (!t) return fail(t.error());
    return std::optional<std::string>(std::move(*t));
}

// Accepts 0 to 4,294,967,295. Without the check the cast would wrap, and 4,294,967,296 would
// silently become 0.
Result<uint32_t> u32_at(const ClipStore::Row& row, size_t i) {
    auto v = int_at(row, i);
    if (!v) return fail(v.error());
    if (*v < 0 || *v > std::numeric_limits<uint32_t>::max())
        return fail(fmt::format("Integral value out of range at index {}: {}", i, *v));
    return static_cast<uint32_t>(*v);
}

}  // namespace

// An unknown word is an error, not a default kind, because the kind decides how the content is
// read: as text, as an image file name or as a list of paths.
Result<ClipKind> parse_kind(std::string_view text) {
    if (text == "text") return ClipKind::Text;
    if (text == "image") return ClipKind::Image;
    if (text == "files") return ClipKind::Files;
    std::string quoted = util::debug_quote(text);
    return fail(trf("剪贴板库里有未知类型 {}", "Unknown item type {} in the clipboard database", quoted));
}

// Columns are read by position: id, kind, content, length, width, height, source name, source
// bundle, copied_at, seq, pinned. A SELECT that feeds this has to list them in that order. The
// first column that doesn't fit ends the conversion with its error.
Result<Clip> clip_from_row(const ClipStore::Row& row) {
    Clip c;
    auto id = int_at(row, 0);
    if (!id) return fail(id.error());
    c.id = *id;
    auto kind_text = text_at(row, 1);
    if (!kind_text) return fail(kind_text.error());
    auto kind = parse_kind(*kind_text);
    if (!kind) return fail(kind.error());
    c.kind = *kind;
    auto content = text_at(row, 2);
    if (!content) return fail(content.error());
    c.content = std::move(*content);
    auto len = int_at(row, 3);
    if (!len) return fail(len.error());
    // A negative length becomes 0, as the cast alone would turn -1 into the largest 64-bit number.
    c.content_len = *len < 0 ? 0 : static_cast<uint64_t>(*len);
    auto w = u32_at(row, 4);
    if (!w) return fail(w.error());
    c.width = *w;
    auto h = u32_at(row, 5);
    if (!h) return fail(h.error());
    c.height = *h;
    auto sn = opt_text_at(row, 6);
    if (!sn) return fail(sn.error());
    c.source_name = std::move(*sn);
    auto sb = opt_text_at(row, 7);
    if (!sb) return fail(sb.error());
    c.source_bundle = std::move(*sb);
    auto at = int_at(row, 8);
    if (!at) return fail(at.error());
    c.copied_at = *at;
    auto seq = int_at(row, 9);
    if (!seq) return fail(seq.error());
    c.seq = *seq;
    auto pinned = int_at(row, 10);
    if (!pinned) return fail(pinned.error());
    c.pinned = *pinned != 0;
    return c;
}

// Ownership of the connection and its statements moves over. The source's handle is nulled and its
// cache emptied, so its destructor finalizes and closes nothing that now belongs to the new
// object.
ClipStore::ClipStore(ClipStore&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      cache_(std::move(o.cache_)),
      images_dir_(std::move(o.images_dir_)),
      next_seq_(o.next_seq_) {
    o.cache_.clear();
}

// Destroys this object and builds it anew in place, which closes the old connection before the new
// one is taken over. The self-check is essential: without it the source would be destroyed before
// it is moved from. The move constructor has to stay noexcept, since a throw there would leave a
// dead object behind.
ClipStore& ClipStore::operator=(ClipStore&& o) noexcept {
    if (this != &o) {
        this->~ClipStore();
        new (this) ClipStore(std::move(o));
    }
    return *this;
}

// Statements are finalized before the connection is closed. sqlite3_close_v2 with statements still
// open would keep the connection alive in the background until the last of them is finalized.
ClipStore::~ClipStore() {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Error ClipStore::db_error() const { return sqlite_error(db_); }

// Statements are cached by their exact SQL text and stay owned by the cache; callers must not
// finalize them. Values belong in parameters, not in the text, or each new value would add a
// statement that is kept until the store closes. Only the first statement of a text is compiled,
// which is why the two-part schema goes through sqlite3_exec.
Result<sqlite3_stmt*> ClipStore::prepare(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
        return fail(db_error());
    // Reached only after a successful compile, so a failed text is tried afresh on the next call.
    cache_.emplace(std::string(sql), st);
    return st;
}

Status ClipStore::bind(sqlite3_stmt* st, const std::vector<Value>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] goes to ?1.
        int idx = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(values[i])) rc = sqlite3_bind_null(st, idx);
        else if (auto* n = std::get_if<int64_t>(&values[i])) rc = sqlite3_bind_int64(st, idx, *n);
        else {
            const auto& s = std::get<std::string>(values[i]);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's strings needn't
            // live until the statement is stepped. The explicit size keeps zero bytes inside a
            // text.
            rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) return fail(db_error());
    }
    return {};
}

namespace {
// Resets and clears a cached statement when the call is done with it.
struct StatementUse {
    sqlite3_stmt* st;
    // The reset ends the statement's run, and with it any read lock it holds; the statement
    // couldn't be bound again without it. Clearing the bindings afterwards frees the copied texts,
    // so a large clip isn't kept in memory by the cache.
    ~StatementUse() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
};
}  // namespace

// Steps to the end and discards any rows. The result is meaningful for INSERT, UPDATE and DELETE:
// SQLite's change count isn't reset by other statements, so after an ALTER it is still that of an
// earlier one.
Result<int> ClipStore::execute(std::string_view sql, const std::vector<Value>& values) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    // Set up before binding, so that a bind that fails halfway is cleaned up as well.
    StatementUse use{*st};
    if (auto b = bind(*st, values); !b) return fail(b.error());
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(db_error());
    return sqlite3_changes(db_);
}

// Copies each value out of SQLite, so the rows remain valid after the statement is reset. An error
// on a later row discards the rows already read.
Result<std::vector<ClipStore::Row>> ClipStore::select(std::string_view sql, const std::vector<Value>& values) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    StatementUse use{*st};
    if (auto b = bind(*st, values); !b) return fail(b.error());
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
        Row row;
        int n = sqlite3_column_count(*st);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(*st, i)) {
                case SQLITE_NULL: row.emplace_back(nullptr); break;
                case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(*st, i))); break;
                case SQLITE_TEXT: {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(*st, i));
                    // The text pointer is fetched before the byte count, the order SQLite asks
                    // for, because fetching the text may convert it and change its size. Using the
                    // count keeps zero bytes in the text.
                    row.emplace_back(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(*st, i))));
                    break;
                }
                default:
                    // Reals and blobs have no place in the clip columns.
                    return fail(fmt::format("Invalid column type {} at index: {}",
                                            sqlite3_column_type(*st, i) == SQLITE_FLOAT ? "Real" : "Blob", i));
            }
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return fail(db_error());
    return rows;
}

namespace {

// The value types of a row's clip columns, each asked once; a column the
// statement lacks reads as a null, as a short row does.
struct RowTypes {
    // Columns 0 to 10, those clip_from_statement reads. A new clip column means raising this along
    // with the queries and both conversions.
    static constexpr int COLUMNS = 11;
    int type[COLUMNS];
};

// Reals and blobs have no place in the clip columns (as `select` says).
Result<RowTypes> column_types(sqlite3_stmt* st) {
    // Types are asked for before any value is read, since SQLite leaves sqlite3_column_type
    // undefined once a read has converted the value.
    const int n = sqlite3_column_count(st);
    RowTypes row;
    for (int i = 0; i < RowTypes::COLUMNS; ++i) row.type[i] = SQLITE_NULL;
    for (int i = 0; i < n; ++i) {
        const int type = sqlite3_column_type(st, i);
        if (type == SQLITE_FLOAT || type == SQLITE_BLOB)
            return fail(fmt::format("Invalid column type {} at index: {}", type == SQLITE_FLOAT ? "Real" : "Blob", i));
        // Columns past the eleventh are still checked for reals and blobs above, but their types
        // aren't kept.
        if (i < RowTypes::COLUMNS) row.type[i] = type;
    }
    return row;
}

// The end of the first `limit` characters of `text` and how many characters
// the whole text has, both counted as SQLite's substr() and length() count
// them: up to the first zero byte, a byte from 0xC0 up taking the
// continuation bytes after it, any other byte standing alone.
struct SqliteChars {
    // A byte offset, while `count` is in characters; the two differ as soon as the text has a
    // multi-byte character.
    size_t cut_end = 0;
    uint64_t count = 0;
};

// For "aéb日" (1 + 2 + 1 + 3 bytes) and a limit of 2, the cut falls after "é" at byte 3 and the
// count is 4. The cut never falls between a lead byte and its continuation bytes. A limit of 0
// gives an empty cut and still counts the whole text.
SqliteChars sqlite_chars(std::string_view text, size_t limit) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    size_t i = 0;
    // ASCII runs (the common case) count a byte a character, eight at a time.
    auto ascii_run = [&](size_t end) {
        while (i + 8 <= end) {
            uint64_t w;
            // memcpy reads the eight bytes at any alignment. The mask tests the top bit of each: a
            // single non-ASCII byte ends the fast loop, and the byte loop after it finds the exact
            // spot.
            std::memcpy(&w, text.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        while (i < end && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    };
    SqliteChars out;
    auto step = [&] {
        // Takes one character: C3 A9 moves on by two bytes and counts once, while a stray A9
        // counts as one by itself. The bounds check keeps a sequence cut off at the end of the
        // text from reading past it.
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c >= 0xC0)
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++out.count;
    };
    // Up to the cut: a character counted at a time, ASCII runs at once.
    while (i < text.size() && out.count < limit) {
        const size_t before = i;
        // An ASCII byte is one character, so limiting the run to the characters still wanted,
        // taken as bytes, can't overshoot the limit. With 10 wanted and 7 counted, the run covers
        // 3 bytes at most.
        ascii_run(std::min(text.size(), i + (limit - out.count)));
        out.count += i - before;
        if (i < text.size() && out.count < limit) step();
    }
    // Saved before counting goes on, because `i` then runs to the end of the text.
    out.cut_end = i;
    // The rest is counted only.
    while (i < text.size()) {
        const size_t before = i;
        ascii_run(text.size());
        out.count += i - before;
        if (i < text.size()) step();
    }
    return out;
}

// One statement row read straight into a clip, with the checks (and the
// messages) that clip_from_row makes of a row of values. With `cut_chars`
// column 2 is the whole content: the clip gets its first `cut_chars`
// characters and its length, as substr() and length() give them.
Result<Clip> clip_from_statement(sqlite3_stmt* st, const RowTypes& row, std::optional<size_t> cut_chars) {
    auto type_of = [&](int i) { return row.type[i]; };
    auto type_error = [&](int i) -> Error {
        switch (type_of(i)) {
            case SQLITE_NULL: return conversion_error(static_cast<size_t>(i), nullptr);
            case SQLITE_INTEGER: return conversion_error(static_cast<size_t>(i), int64_t{0});
            default: return conversion_error(static_cast<size_t>(i), std::string());
        }
    };
    auto integer = [&](int i, int64_t& out) -> Status {
        if (type_of(i) != SQLITE_INTEGER) return fail(type_error(i));
        out = sqlite3_column_int64(st, i);
        return {};
    };
    // The view points into SQLite's own memory and holds only until the statement is stepped or
    // reset, so whatever goes into the clip has to be copied from it.
    auto text = [&](int i) -> std::string_view {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i))};
    };
    auto u32 = [&](int i, uint32_t& out) -> Status {
        int64_t v = 0;
        if (auto r = integer(i, v); !r) return r;
        if (v < 0 || v > std::numeric_limits<uint32_t>::max())
            return fail(fmt::format("Integral value out of range at index {}: {}", i, v));
        out = static_cast<uint32_t>(v);
        return {};
    };
    // A null leaves `out` empty, and an empty text gives a present but empty string. Any type
    // other than null or text is an error.
    auto optional_text = [&](int i, std::optional<std::string>& out) -> Status {
        const int type = type_of(i);
        if (type == SQLITE_NULL) return {};
        if (type != SQLITE_TEXT) return fail(type_error(i));
        out.emplace(text(i));
        return {};
    };
    Clip c;
    if (auto r = integer(0, c.id); !r) return fail(r.error());
    if (type_of(1) != SQLITE_TEXT) return fail(type_error(1));
    auto kind = parse_kind(text(1));
    if (!kind) return fail(kind.error());
    c.kind = *kind;
    if (type_of(2) != SQLITE_TEXT) return fail(type_error(2));
    int64_t len = 0;
    // Column 3 has to be an integer even when the clip is cut and its value goes unused; the
    // literal 0 in load_index_clips satisfies this.
    if (auto r = integer(3, len); !r) return fail(r.error());
    if (cut_chars) {
        // Just the kept part is copied into the clip. The length still describes the whole
        // content, which is how a reader can tell that it was cut.
        const std::string_view whole = text(2);
        const SqliteChars chars = sqlite_chars(whole, *cut_chars);
        c.content = std::string(whole.substr(0, chars.cut_end));
        c.content_len = chars.count;
    } else {
        c.content = std::string(text(2));
        c.content_len = len < 0 ? 0 : static_cast<uint64_t>(len);
    }
    if (auto r = u32(4, c.width); !r) return fail(r.error());
    if (auto r = u32(5, c.height); !r) return fail(r.error());
    if (auto r = optional_text(6, c.source_name); !r) return fail(r.error());
    if (auto r = optional_text(7, c.source_bundle); !r) return fail(r.error());
    if (auto r = integer(8, c.copied_at); !r) return fail(r.error());
    if (auto r = integer(9, c.seq); !r) return fail(r.error());
    int64_t pinned = 0;
    if (auto r = integer(10, pinned); !r) return fail(r.error());
    // Any number but 0 counts as pinned, the same reading as in clip_from_row.
    c.pinned = pinned != 0;
    return c;
}

}  // namespace

// The statement must already be bound, and the caller has to reset it: both callers do so through
// StatementUse. Without `cut_chars` the content is taken whole and the length comes from column 3.
Result<std::vector<Clip>> ClipStore::step_clips(sqlite3_stmt* st, std::optional<size_t> cut_chars) {
    // Each row is read straight into its clip, with no row of values between.
    // As with `select` and then clip_from_row, a real or blob value in any row
    // is the error, ahead of the first row a clip can't be made of.
    std::vector<Clip> clips;
    std::optional<Error> first_error;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto types = column_types(st);
        if (!types) return fail(types.error());
        // After a clip that can't be made the loop still steps on, checking only the column types,
        // so that a real or blob further down can take precedence.
        if (first_error) continue;
        auto c = clip_from_statement(st, *types, cut_chars);
        if (!c) first_error = std::move(c.error());
        else clips.push_back(std::move(*c));
    }
    // A failed step is reported ahead of a conversion error as well. In each failing case the
    // clips read so far are dropped, so a caller gets all rows or none.
    if (rc != SQLITE_DONE) return fail(db_error());
    if (first_error) return fail(std::move(*first_error));
    return clips;
}

// For queries that return the clip columns in their usual order, with the length computed in
// column 3. An empty list is a success, not an error.
Result<std::vector<Clip>> ClipStore::select_clips(std::string_view sql, const std::vector<Value>& values) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    StatementUse use{*st};
    if (auto b = bind(*st, values); !b) return fail(b.error());
    return step_clips(*st, std::nullopt);
}

// Returns the history with the highest seq first, each content cut to `max_chars` characters. A
// single row that can't be converted fails the whole load.
Result<std::vector<Clip>> ClipStore::load_index_clips(size_t max_chars) {
    // The whole content is read and cut here: SQLite's substr() would make
    // a copy of each text and count its characters a byte at a time.
    // Column 3 stands where the length is read elsewhere and is set here.
    static const std::string sql = std::string(
        "SELECT id, kind, content, 0, width, height, source_name, source_bundle, copied_at, seq, pinned\n"
        "             FROM clips ORDER BY seq DESC");
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    StatementUse use{*st};
    return step_clips(*st, max_chars);
}

int64_t ClipStore::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// The order matters: images folder, database file with its mode, connection, tables and column,
// then the next sequence number. The store is handed out only when all of it has worked; on an
// early return the local store's destructor closes the connection.
Result<ClipStore> ClipStore::open(const std::filesystem::path& dir) {
    std::filesystem::path images = dir / "clipboard-images";
    std::error_code ec;
    // The result is true only when the folder was made just now, so the mode of a folder that
    // already existed is left alone.
    bool created = std::filesystem::create_directories(images, ec);
    if (ec)
        return fail(errno_error(ec.value())
                        .context(trf("创建剪贴板图片目录 {}", "Couldn’t create the clipboard image folder {}",
                                     images.string())));
    if (created) ::chmod(images.c_str(), 0700);

    std::filesystem::path file = dir / "clipboard.sqlite";
    // The history holds whatever the user copied: the file (and the WAL and
    // shared-memory files SQLite gives the same mode) is the user's alone.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The descriptor served only to create the file with its mode, so it is closed before SQLite
    // opens the path. A failed open isn't reported here; SQLite tries the same file next and gives
    // the error.
    if (fd >= 0) ::close(fd);

    ClipStore s;
    s.images_dir_ = images;
    // SQLite normally sets the handle even when opening fails, so the message can be read from it
    // and the destructor closes it. SQLITE_OPEN_NOMUTEX leaves it to the callers to keep threads
    // apart.
    int rc = sqlite3_open_v2(file.c_str(), &s.db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK)
        return fail(sqlite_error(s.db_).context(
            trf("打开剪贴板数据库 {}", "Couldn’t open the clipboard database {}", file.string())));
    // Statements that meet another connection's lock wait up to five seconds before they give up.
    sqlite3_busy_timeout(s.db_, 5000);
    // Searching reads the in-memory index, not the file: the connection reads
    // the whole history once at start (a scan the cache cannot speed up) and
    // then single rows by id or hash, which a small cache serves as well as
    // SQLite's default 2 MB.
    sqlite3_exec(s.db_, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);

    // Setting up a new file takes locks that SQLite's busy handler doesn't
    // wait for (the switch to WAL, a lock upgrade): a second process opening
    // the same new file at the same moment gets "database is locked" and
    // tries again until the first one is done.
    auto setup = [&s]() -> Status {
        // Each step here can be repeated, which the retry loop below depends on: the journal mode
        // may already be set, the tables are created only if absent, and the column is looked for
        // before it is added.
        auto wal = s.select("PRAGMA journal_mode = WAL", {});
        if (!wal) return fail(wal.error());
        if (sqlite3_exec(s.db_, std::string(SCHEMA).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(s.db_error().context(tr("初始化剪贴板数据库表", "Couldn’t set up the clipboard database tables")));
        // The check and the ALTER run under the write lock, so two processes
        // don't both add the column (the second would fail with "duplicate
        // column name"); the other one waits, then sees it.
        const std::string context = tr("给剪贴板数据库补置顶列", "Couldn’t add the pinned column to the clipboard database");
        if (sqlite3_exec(s.db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(s.db_error().context(context));
        auto migrate = [&s]() -> Status {
            auto has_pinned = s.select("SELECT 1 FROM pragma_table_info('clips') WHERE name = 'pinned'", {});
            if (!has_pinned) return fail(has_pinned.error());
            // No row from the table info means the column isn't there yet. The default of 0 makes
            // the existing clips unpinned, and NOT NULL needs such a default when a column is
            // added.
            if (has_pinned->empty()) {
                auto alter = s.execute("ALTER TABLE clips ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0", {});
                if (!alter) return fail(alter.error());
            }
            if (sqlite3_exec(s.db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(s.db_error());
            return {};
        };
        if (auto m = migrate(); !m) {
            sqlite3_exec(s.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return fail(std::move(m.error()).context(context));
        }
        return {};
    };
    // Measured on the steady clock, so a change of the system time can't stretch or shorten the
    // ten seconds. The deadline is checked between attempts and doesn't interrupt one that is
    // running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto done = setup();
        if (done) break;
        // The low byte of an extended result code is its primary code: 261 & 0xff = 5, which is
        // SQLITE_BUSY. Errors other than a busy or locked database are returned at once.
        int code = sqlite3_errcode(s.db_) & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
            return fail(done.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The aggregate returns exactly one row even for an empty table, so at(0) is there. COALESCE
    // turns the null maximum into 0, and the first number is then 1; with a highest seq of 41 it
    // is 42.
    auto max = s.select("SELECT COALESCE(MAX(seq), 0) FROM clips", {});
    if (!max) return fail(max.error());
    auto top = int_at(max->at(0), 0);
    if (!top) return fail(top.error());
    s.next_seq_ = *top + 1;
    return s;
}

// An unknown id is a success with an empty optional; the error side is for the database or a row
// that can't be read. The id is the primary key, so there is one row at most.
Result<std::optional<Clip>> ClipStore::get(int64_t id) {
    static const std::string sql = fmt::format("SELECT {} FROM clips WHERE id = ?1", CLIP_COLUMNS);
    auto clips = select_clips(sql, {id});
    if (!clips) return fail(clips.error());
    if (clips->empty()) return std::optional<Clip>{};
    return std::optional<Clip>(std::move(clips->front()));
}

// Makes a clip the newest by giving it the next sequence number: with next_seq_ at 42, a clip with
// seq 17 gets 42 and the counter moves to 43. The order follows seq and not copied_at, so a clock
// set back doesn't disturb it.
Result<Clip> ClipStore::touch(int64_t id, int64_t copied_at) {
    auto changed = execute("UPDATE clips SET seq = ?1, copied_at = ?2 WHERE id = ?3", {next_seq_, copied_at, id});
    if (!changed) return fail(changed.error());
    if (*changed != 1) return fail(trf("剪贴板历史里没有第 {} 条", "Clipboard history has no item #{}", id));
    // Advanced only after the update has changed a row, so a failed call uses up no number.
    ++next_seq_;
    auto clip = get(id);
    if (!clip) return fail(clip.error());
    if (!*clip)
        return fail(trf("剪贴板第 {} 条更新后读不回来", "Clipboard item #{} couldn’t be read back after updating", id));
    return std::move(**clip);
}

// Rows go first. If that fails the images are untouched and the remaining rows still have their
// files; if an image can't be removed, the rows are gone all the same.
Status ClipStore::clear() {
    if (auto r = clear_rows(); !r) return r;
    return clear_images();
}

Status ClipStore::clear_rows() {
    if (auto d = execute("DELETE FROM clips", {}); !d)
        return fail(std::move(d.error()).context(tr("清空剪贴板历史", "Couldn’t clear clipboard history")));
    return {};
}

Status ClipStore::clear_images() {
    std::error_code ec;
    std::filesystem::directory_iterator it(images_dir_, ec);
    // A folder that doesn't exist holds no images, so there is nothing to clear.
    if (ec == std::errc::no_such_file_or_directory) return {};
    auto read_error = [&](const std::error_code& e) {
        return fail(errno_error(e.value()).context(trf("读取 {}", "Couldn’t read {}", images_dir_.string())));
    };
    if (ec) return read_error(ec);
    // The paths are gathered before anything is deleted, as it is unspecified whether a directory
    // iterator notices files removed while it runs.
    std::vector<std::filesystem::path> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return read_error(ec);
        entries.push_back(it->path());
    }
    // When increment() fails it turns the iterator into the end iterator, so the loop stops before
    // its own check sees the error. This check catches it; otherwise a partial listing would pass
    // for a complete one.
    if (ec) return read_error(ec);
    // Stops at the first file that can't be removed; those before it are gone, and a later call
    // goes on with the rest.
    for (const auto& p : entries)
        if (auto r = remove_image_file(p); !r) return r;
    return {};
}

// `dir` has to be the folder the store was opened with, since the database files are looked up
// there. The size is a best effort: a file that can't be examined adds 0, and an unreadable images
// folder ends the sum early without an error. Only the row count can fail.
Result<ClipStats> ClipStore::stats(const std::filesystem::path& dir) {
    auto rows = select("SELECT COUNT(*) FROM clips", {});
    if (!rows) return fail(rows.error());
    auto n = int_at(rows->at(0), 0);
    if (!n) return fail(n.error());
    ClipStats s;
    s.count = *n < 0 ? 0 : static_cast<uint64_t>(*n);
    auto size_of = [](const std::filesystem::path& p) -> uint64_t {
        struct stat st {};
        // Covers the write-ahead log too, which need not exist at a given moment. lstat measures a
        // symbolic link itself, not its target.
        if (::lstat(p.c_str(), &st) != 0) return 0;
        return static_cast<uint64_t>(st.st_size);
    };
    s.bytes = size_of(dir / "clipboard.sqlite") + size_of(dir / "clipboard.sqlite-wal");
    std::error_code ec;
    std::filesystem::directory_iterator it(images_dir_, ec);
    if (!ec)
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            s.bytes += size_of(it->path());
        }
    return s;
}

}  // namespace store

// SHA-256 over the kind, a zero byte and the payload, as 64 lowercase hex digits. The same payload
// under two kinds therefore gets two hashes, so a text and a files clip with equal content don't
// collide in the UNIQUE column.
std::string clip_hash(std::string_view kind, std::string_view payload) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, kind.data(), kind.size());
    // The zero byte marks where the kind ends. Without it "ab" + "c" and "a" + "bc" would feed the
    // same bytes and give the same hash.
    const unsigned char zero = 0;
    EVP_DigestUpdate(ctx, &zero, 1);
    EVP_DigestUpdate(ctx, payload.data(), payload.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return util::hex_lower(std::span<const uint8_t>(digest, len));
}

// A file that is already gone counts as success, so a removal can be repeated after an earlier one
// was interrupted.
Status remove_image_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail(errno_error(errno).context(trf("删除剪贴板图片 {}", "Couldn’t delete clipboard image {}", path.string())));
}

// Milliseconds since 1970, with the fraction cut off: 1.2349 s gives 1000 + 234 = 1234. A clock
// set before 1970 gives 0.
int64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
    // Checked before multiplying, because a signed overflow would be undefined behaviour.
    if (secs > std::numeric_limits<int64_t>::max() / 1000) return std::numeric_limits<int64_t>::max();
    return secs * 1000 + nanos / 1000000;
}

std::string group_thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. For 1234567 that
        // is before index 1 (6 left) and index 4 (3 left): 1,234,567. The test on `i` prevents a
        // leading comma in numbers such as 123456.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string file_count_label(uint64_t n) {
    if (config::is_english()) return n == 1 ? std::string("1 file") : fmt::format("{} files", group_thousands(n));
    return fmt::format("{} 个文件", group_thousands(n));
}

// Decides whether a text is one link and returns it in a form that can be opened. With an explicit
// scheme it is returned trimmed but otherwise unchanged; without one it needs a plausible host, a
// slash and something after it, so "a.bc/x" passes while "a.bc" and "src/main" don't. Empty text
// has no slash and gives nothing.
std::optional<std::string> text_link(std::string_view text) {
    std::string_view t = util::trim(text);
    // Whitespace at the ends has been trimmed, so any left is inside the text, which then isn't a
    // single link. next_char moves `i` on by whole characters, so non-ASCII spaces are found too.
    for (size_t i = 0; i < t.size();) {
        if (util::is_white_space(util::next_char(t, i))) return std::nullopt;
    }
    auto starts_ci = [&](std::string_view prefix) {
        return t.size() > prefix.size() && util::ascii_iequals(t.substr(0, prefix.size()), prefix);
    };
    if (starts_ci("http://") || starts_ci("https://")) return std::string(t);
    size_t slash = t.find('/');
    if (slash == std::string_view::npos || slash + 1 >= t.size()) return std::nullopt;
    std::string_view host = t.substr(0, slash);
    if (host.empty() || host.front() == '.') return std::nullopt;
    // Letters, digits, hyphens and dots only, which also turns away hosts with a port or a user
    // name when no scheme is given.
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    // The part after the last dot has to be at least two letters. This keeps out fractions and
    // numeric hosts: "1.5/2" has "5" there, which is too short.
    size_t dot = host.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view tld = host.substr(dot + 1);
    if (tld.size() < 2) return std::nullopt;
    for (char c : tld)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    return "https://" + std::string(t);
}

// Compares against the start of today, not the age: a clip copied at 23:59 is "Yesterday" two
// minutes later. Times later than now read "Today". Older clips get a date, with the year added
// only when it isn't the current one.
std::string day_label(int64_t now, int64_t start_of_today, int64_t copied_at) {
    if (copied_at >= start_of_today) return tr("今天", "Today");
    if (copied_at >= start_of_today - 86'400'000) return tr("昨天", "Yesterday");
    static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto local = [](int64_t ms) {
        // Rounds down for times before 1970, as clip_detail does for the hour and minute, so the
        // day and the time shown beside it come from the same second.
        std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
        std::tm tm{};
        localtime_r(&secs, &tm);
        return tm;
    };
    std::tm at = local(copied_at);
    std::tm today = local(now);
    int year = at.tm_year + 1900;
    // tm_mon counts from 0, so it indexes the table directly, while the numeric Chinese form below
    // adds 1.
    std::string_view mon = MONTHS[at.tm_mon];
    if (at.tm_year == today.tm_year) {
        if (config::is_english()) return fmt::format("{} {}", mon, at.tm_mday);
        return fmt::format("{}月{}日", at.tm_mon + 1, at.tm_mday);
    }
    if (config::is_english()) return fmt::format("{} {}, {}", mon, at.tm_mday, year);
    return fmt::format("{}年{}月{}日", year, at.tm_mon + 1, at.tm_mday);
}

// Goes through local calendar fields because midnight depends on the time zone; rounding `now`
// down to a multiple of 86,400,000 would give midnight in UTC.
int64_t start_of_today_ms(int64_t now) {
    std::time_t secs = static_cast<std::time_t>(now / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Lets mktime work out whether daylight saving time applies at midnight. On the day of a
    // change midnight can differ from the present moment, and keeping the present flag would put
    // the result an hour off.
    tm.tm_isdst = -1;
    std::time_t midnight = std::mktime(&tm);
    return static_cast<int64_t>(midnight) * 1000;
}

}  // namespace tovra::providers::clipboard
