#include "providers/snippets/store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "util/encoding.hpp"
#include "util/fs.hpp"
#include "util/json_fields.hpp"
#include "util/lang.hpp"
#include "util/random.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::snippets {

namespace json = util::json;

// The keys of snippets.json in file order: every one is written, an empty
// keyword and no tags included.
void visit_fields(auto& v, json::FieldsOf<Snippet> auto& s) {
    v("id", s.id, json::required_field);
    v("name", s.name, json::required_field);
    v("keyword", s.keyword);
    v("content", s.content, json::required_field);
    v("tags", s.tags);
}

void visit_fields(auto& v, json::FieldsOf<Document> auto& d) { v("snippets", d.snippets); }

// Found by argument-dependent lookup from the reader's list helper.
Status read_field(const json::Value& v, Snippet& s);
Status read_field(const json::Value& v, Snippet& s) { return json::read_record(v, "Snippet", s); }

std::optional<std::string> snippet_by_name(const std::vector<Snippet>& snippets, std::string_view name) {
    for (const auto& s : snippets)
        if (s.name == name) return s.content;
    return std::nullopt;
}

namespace store {

std::string to_file_text(const std::vector<Snippet>& snippets) {
    const Document doc{snippets};
    return json::write_record(doc).dump(2, ' ', false, json::Out::error_handler_t::replace);
}

Result<std::vector<Snippet>> parse_file_text(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return fail(root.error());
    Document doc;
    if (auto st = json::read_record(*root, "Document", doc); !st) return fail(st.error());
    return std::move(doc.snippets);
}

Result<std::vector<Snippet>> load_file(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    if (!text) {
        if (text.error().not_found) return std::vector<Snippet>{};
        Error e = text.error().error;
        return fail(std::move(e).context(trf("读取 {}", "Couldn’t read {}", util::path_text(path))));
    }
    if (!util::is_valid_utf8(*text))
        return fail(Error("stream did not contain valid UTF-8")
                        .context(trf("读取 {}", "Couldn’t read {}", util::path_text(path))));
    auto list = parse_file_text(*text);
    if (!list) {
        Error e = list.error();
        return fail(std::move(e).context(
            trf("{} 不是合法的片段文件", "{} isn’t a valid snippets file", util::path_text(path))));
    }
    return list;
}

namespace {
// Set while this thread holds the writers' file lock: its saves write under it.
thread_local bool t_holds_file_lock = false;
thread_local std::optional<Error> t_lock_failure;
}  // namespace

Status save_file(const std::filesystem::path& path, const std::vector<Snippet>& snippets) {
    // The writers' lock was not had: the save fails as the lock's wait did, without a second wait.
    if (t_lock_failure)
        return fail(Error(*t_lock_failure)
                        .context(trf("锁定 {}", "Couldn't lock {}", util::path_text(util::lock_path_for(path)))));
    auto written = util::write_atomic(path, to_file_text(snippets), {.mode = 0600, .lock = !t_holds_file_lock});
    if (written) return {};
    const auto& f = written.error();
    Error e = f.error;
    if (f.stage == util::AtomicWriteFailure::Rename)
        return fail(std::move(e).context(trf("保存 {}", "Couldn’t save {}", util::path_text(path))));
    if (f.stage == util::AtomicWriteFailure::Write)
        return fail(std::move(e).context(trf("写入 {}", "Couldn’t write {}", util::path_text(f.temp))));
    return fail(util::describe_write_failure(path, f));
}

WriterLock::WriterLock(const std::filesystem::path& file) {
    static std::mutex writers;
    // The file lock first, with its bounded wait, then the process's own.
    // Without the lock file (a read-only folder, or one another process still
    // holds after the wait) the save tries again and reports the failure.
    if (auto l = util::FileLock::acquire(util::lock_path_for(file))) {
        file_.emplace(std::move(*l));
        t_holds_file_lock = true;
    } else {
        t_lock_failure = std::move(l.error());
    }
    in_process_ = std::unique_lock<std::mutex>(writers);
}

WriterLock::~WriterLock() {
    if (file_) t_holds_file_lock = false;
    t_lock_failure.reset();
}

WriterLock lock_writers(const std::filesystem::path& file) { return WriterLock(file); }

Result<std::filesystem::path> snippets_path() {
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "snippets.json";
}

std::optional<FileTime> mtime_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

Result<SnippetList> SnippetCache::load(const std::filesystem::path& path) {
    auto time = mtime_of(path);
    std::lock_guard lock(mu_);
    if (filled_ && time && time_ == time) return list_;
    auto list = load_file(path);
    if (!list) return fail(list.error());
    filled_ = true;
    time_ = time;
    list_ = std::make_shared<const std::vector<Snippet>>(std::move(*list));
    return list_;
}

Result<SnippetList> load_cached(SnippetCache& cache) {
    auto path = snippets_path();
    if (!path) return fail(path.error());
    return cache.load(*path);
}

std::optional<FileTime> file_mtime() {
    auto path = snippets_path();
    if (!path) return std::nullopt;
    return mtime_of(*path);
}

std::vector<std::string> parse_tags(std::string_view text) {
    std::vector<std::string> tags;
    std::string piece;
    auto flush = [&] {
        std::string_view t = util::trim(piece);
        if (!t.empty()) tags.emplace_back(t);
        piece.clear();
    };
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t c = util::next_char(text, i);
        if (c == U',' || c == U'\uFF0C' || c == U' ' || c == U'\n') flush();
        else piece.append(text.substr(start, i - start));
    }
    flush();
    return tags;
}

std::string new_id() {
    uint8_t b[8];
    if (auto r = util::random_bytes(b); !r) fatal("getrandom failed: " + r.error().to_string());
    return util::hex_lower(std::span<const uint8_t>(b));
}

std::string new_uuid() {
    auto id = util::uuid_v4();
    if (!id) fatal("getrandom failed: " + id.error().to_string());
    return *id;
}

Status validate(const std::vector<Snippet>& existing, const Snippet& candidate) {
    if (util::trim(candidate.name).empty()) return fail(tr("片段要有名字", "A snippet needs a name"));
    if (candidate.content.empty()) return fail(tr("片段内容是空的", "The snippet is empty"));
    std::string_view k = util::trim(candidate.keyword);
    if (k.empty()) return {};
    for (const auto& s : existing) {
        if (s.id == candidate.id) continue;
        if (util::ascii_iequals(util::trim(s.keyword), k))
            return fail(trf("关键词「{}」已经给了片段「{}」", "The keyword “{}” is already used by “{}”", k, s.name));
    }
    return {};
}

}  // namespace store

}  // namespace tovra::providers::snippets
