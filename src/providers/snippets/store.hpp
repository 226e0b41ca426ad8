#pragma once
// The user's text snippets: the records of snippets.json, reading and writing
// the file, the list cached on the file's modification time, the rules a
// snippet meets before it is saved, new ids, tags texts, and the import of
// other launchers' snippet files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_reader.hpp"

namespace tovra::providers::snippets {

struct Snippet {
    std::string id;       // 16 lower-case hex digits
    std::string name;
    std::string keyword;  // empty when none
    std::string content;  // a template
    std::vector<std::string> tags;
    bool operator==(const Snippet&) const = default;
};

struct Document {
    std::vector<Snippet> snippets;
};

using SnippetList = std::shared_ptr<const std::vector<Snippet>>;

namespace store {

// The file's text: pretty JSON with two spaces, every key written, no final line feed.
std::string to_file_text(const std::vector<Snippet>& snippets);
// Reads a file's text strictly (duplicate keys, wrong types and missing
// required fields fail the whole text).
Result<std::vector<Snippet>> parse_file_text(std::string_view text);

// The snippets of a file in file order; a missing file is an empty list.
// "读取 {}" / "Couldn’t read {}", "{} 不是合法的片段文件" / "{} isn’t a valid snippets file".
Result<std::vector<Snippet>> load_file(const std::filesystem::path& path);
// Writes the whole list through the sibling .json.tmp and one rename.
Status save_file(const std::filesystem::path& path, const std::vector<Snippet>& snippets);

// Held by every writer around its read, change and save of a snippets file,
// so that no two writers, in this process or another (the store's lock file
// "snippets.json.lock"), lose each other's change. save_file on the holding
// thread writes under it.
class WriterLock {
public:
    explicit WriterLock(const std::filesystem::path& file);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    std::unique_lock<std::mutex> in_process_;
    std::optional<util::FileLock> file_;
};
WriterLock lock_writers(const std::filesystem::path& file);

// snippets.json in the data folder.
Result<std::filesystem::path> snippets_path();

struct FileTime {
    int64_t seconds = 0;
    int64_t nanos = 0;
    bool operator==(const FileTime&) const = default;
};
std::optional<FileTime> mtime_of(const std::filesystem::path& path);

// The list read last, kept while the file's modification time stays the same.
class SnippetCache {
public:
    Result<SnippetList> load(const std::filesystem::path& path);

private:
    std::mutex mu_;
    bool filled_ = false;
    std::optional<FileTime> time_;
    SnippetList list_;
};

// The data folder's snippets.json through the cache.
Result<SnippetList> load_cached(SnippetCache& cache);
// The modification time of the data folder's snippets.json, or none.
std::optional<FileTime> file_mtime();

// Splits at commas, full-width commas, spaces and line feeds; trims; drops empty pieces.
std::vector<std::string> parse_tags(std::string_view text);
// 8 random bytes as 16 lower-case hex digits.
std::string new_id();
// A version-4 UUID in lower case, 8-4-4-4-12.
std::string new_uuid();

// Name not blank, content not empty, keyword not used by another snippet
// (ASCII letters compared without case).
Status validate(const std::vector<Snippet>& existing, const Snippet& candidate);

// ---- import of other launchers' snippets ----

struct ImportCounts {
    size_t imported = 0;
    size_t skipped = 0;
    bool operator==(const ImportCounts&) const = default;
};

// Appends at most one snippet (nothing for an empty content; a blank name
// becomes the first 30 characters of the content's first line).
void push_imported(std::vector<Snippet>& list, std::string name, std::string keyword, std::string content);
// Collects the snippet-like records of one JSON value.
void collect_import(const util::json::Value& value, std::vector<Snippet>& list);
// A stream of JSON values: their records, or an error when it is not JSON or holds none.
Result<std::vector<Snippet>> parse_import(std::string_view text);
// Imports a folder of JSON files, an .alfredsnippets archive or a JSON file
// into the data folder's snippets.json; duplicates (same name and content) are skipped.
Result<ImportCounts> import_file(const std::filesystem::path& path);

}  // namespace store

// The content of the first snippet with exactly this name.
std::optional<std::string> snippet_by_name(const std::vector<Snippet>& snippets, std::string_view name);

}  // namespace tovra::providers::snippets
