/*
 * Answers the engine's file queries with finished rows and fills the recent list that many of
 * those rows come from. start() puts that list into the shared state; query() and query_scope()
 * then read the current settings, get scored candidates from the search service and pass them to
 * file_item(). That builds the row at once but leaves the detail page to FileRow::make(), which
 * works from values copied into it. The state is held by shared_ptr because searches and refreshes
 * running on the service's threads hold it too.
 */
#include "providers/files/provider.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "shared/watch_flag.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::files {

namespace fs = std::filesystem;

namespace {

// Both languages are matched whatever the interface language is, so "files" finds the entry in a
// Chinese interface as well.
constexpr std::string_view ENTRY_KEYWORDS[] = {"文件", "找文件", "文件搜索", "最近文件",
                                               "file", "files", "find file", "recent files"};

std::optional<fs::path> home_folder() {
    const char* h = std::getenv("HOME");
    if (h == nullptr) return std::nullopt;
    return fs::path(h);
}

// Times before 1970 are refused here, which is why format_local_datetime gives "" and date_label
// gives no badge for them.
std::optional<std::tm> local_tm(int64_t seconds) {
    if (seconds < 0) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return tm;
}

// The text after the name's last dot, unless that dot is its first character.
std::string extension_of(std::string_view name) {
    // "archive.tar.gz" gives "gz"; ".bashrc" gives nothing because its only dot comes first, and
    // "notes." gives nothing because no text follows the dot.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

// Compares whole components, so "/home/annex" is not within "/home/ann" although the text begins
// the same. The empty component that a trailing slash leaves in `base` is skipped.
bool is_within(const fs::path& p, const fs::path& base) {
    auto pi = p.begin();
    for (const auto& c : base) {
        if (c.empty()) continue;
        if (pi == p.end() || *pi != c) return false;
        ++pi;
    }
    return true;
}

}  // namespace

std::string format_local_datetime(FileTime time) {
    auto tm = local_tm(time.seconds);
    if (!tm) return {};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour,
                       tm->tm_min);
}

std::optional<std::string> date_label(FileTime time, std::time_t now) {
    auto tm = local_tm(time.seconds);
    auto nt = local_tm(static_cast<int64_t>(now));
    if (!tm || !nt) return std::nullopt;
    // The year decides before the day does: seen on January 1, a file from the evening before gets
    // its full date, not a time or a bare month and day.
    if (tm->tm_year != nt->tm_year)
        return fmt::format("{:04}-{:02}-{:02}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
    if (tm->tm_mon == nt->tm_mon && tm->tm_mday == nt->tm_mday) return fmt::format("{:02}:{:02}", tm->tm_hour, tm->tm_min);
    return trf("{}月{}日", "{}/{}", tm->tm_mon + 1, tm->tm_mday);
}

std::string format_size(uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} B", bytes);
    constexpr std::string_view UNITS[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1000.0;
    size_t u = 0;
    // Stops at the last unit, so larger values grow in TB: 5,000,000,000,000,000 bytes read
    // "5000.0 TB". For 12,000,000 bytes, v starts at 12000.0 and one pass makes it "12.0 MB".
    while (v >= 1000.0 && u + 1 < std::size(UNITS)) {
        v /= 1000.0;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, UNITS[u]);
}

namespace {

// Whether `p` is an absolute path of names alone: no empty, "." or ".."
// component and no trailing '/', so that its components are the pieces
// between its slashes.
bool plain_absolute(std::string_view p) {
    if (p.size() < 2 || p.front() != '/' || p.back() == '/') return false;
    // `at` stands on a slash at the start of each pass and `end` on the next one or the end of the
    // text. In "/a//b" the second pass finds an empty name between the two slashes and refuses the
    // path.
    for (size_t at = 0; at < p.size();) {
        const size_t end = std::min(p.find('/', at + 1), p.size());
        const std::string_view name = p.substr(at + 1, end - at - 1);
        if (name.empty() || name == "." || name == "..") return false;
        at = end;
    }
    return true;
}

// folder_text of the path `p`: a plain path under a plain home folder is
// cut as text; any other is taken apart by its components.
std::string folder_text_of(std::string_view p, const std::optional<fs::path>& home) {
    if (plain_absolute(p) && (!home || plain_absolute(home->native()))) {
        // The slash is kept only when it is the whole parent: "/etc" has its last slash at 0, so
        // the length becomes 1 and the parent "/". "/usr/lib" gives "/usr".
        const std::string_view parent = p.substr(0, std::max<size_t>(p.rfind('/'), 1));
        if (home) {
            const std::string_view h = home->native();
            if (parent == h) return "~";
            // The byte after the home text must be a slash, otherwise "/home/annex" would be
            // shortened under the home "/home/ann".
            if (parent.size() > h.size() && parent.starts_with(h) && parent[h.size()] == '/')
                return "~/" + util::lossy_utf8(parent.substr(h.size() + 1));
        }
        return util::lossy_utf8(parent);
    }
    const fs::path path{std::string(p)};
    // A path with nothing below the root, such as "/" or "", has no folder to show; nor has a bare
    // name, whose parent is empty.
    if (!path.has_relative_path()) return {};
    fs::path parent = path.parent_path();
    if (parent.empty()) return {};
    if (home && is_within(parent, *home)) {
        fs::path rest = parent.lexically_relative(*home);
        if (rest.empty() || rest == ".") return "~";
        return "~/" + util::lossy_utf8(rest.native());
    }
    return util::lossy_utf8(parent.native());
}

}  // namespace

std::string folder_text(const fs::path& path, const std::optional<fs::path>& home) {
    return folder_text_of(path.native(), home);
}

namespace {

// What a file row's detail page is made from when it is first read: the
// candidate's metadata and the texts of its row, with the language of the
// search that made the row.
struct FileRow final : DetailMaker {
    std::string path, name, folder;
    std::optional<uint64_t> size;
    std::optional<FileTime> modified, last_used;
    bool is_directory = false;
    uint8_t language = 0;

    ItemDetail make() const override {
        // The page may be read after the interface language has changed. The tr() calls have to
        // stay inside this lambda to match the language of the row.
        return config::with_ui_language(language, [&] {
            ItemDetail d;
            d.heading = name;
            d.icon = Icon::file(path);
            const std::string ext = extension_of(name);
            const std::string ext_lower = util::ascii_lower(ext);
            if (ext_lower == "png" || ext_lower == "jpg" || ext_lower == "jpeg" || ext_lower == "gif")
                d.blocks.push_back(DetailBlock::image(path));
            // Being a folder wins over having an extension: a folder "conf.d" is a Folder, while
            // the file "notes.txt" shows "TXT".
            std::string kind = is_directory ? tr("文件夹", "Folder") : !ext.empty() ? util::to_upper(ext) : tr("文件", "File");
            d.rows.emplace_back(tr("类型", "Kind"), kind);
            if (size) d.rows.emplace_back(tr("大小", "Size"), format_size(*size));
            if (modified) d.rows.emplace_back(tr("修改时间", "Modified"), format_local_datetime(*modified));
            if (last_used) d.rows.emplace_back(tr("上次打开", "Last Opened"), format_local_datetime(*last_used));
            d.rows.emplace_back(tr("位置", "Where"), folder);
            return d;
        });
    }
};

}  // namespace

ResultItem file_item(const FileCandidate& c, uint32_t score, const std::optional<fs::path>& home) {
    // The detail page is made when it is first read: a search builds none.
    auto page = std::make_shared<FileRow>();
    page->path = util::lossy_utf8(c.path);
    page->name = c.name();
    // Cut from the raw bytes of the path, not from page->path, where replaced bytes could no
    // longer match the home folder.
    page->folder = folder_text_of(c.path, home);
    page->size = c.size;
    page->modified = c.modified;
    page->last_used = c.last_used;
    page->is_directory = c.is_directory;
    page->language = config::resolved_ui_language();
    // Refers into the FileRow itself. Moving `page` into the detail slot below hands over the
    // pointer and leaves the object where it is.
    const std::string& path = page->path;
    ResultItem item("files:" + path, page->name);
    item.subtitle = page->folder;
    item.section = tr("文件", "Files");
    item.icon = Icon::file(path);
    item.action_label = tr("打开", "Open");
    item.handler = actions::open_target(path);
    item.actions.emplace_back(actions::reveal_label(), "⌘↵", actions::reveal_in_finder(path));
    item.actions.emplace_back(actions::copy_path_label(), "⌘⇧C", actions::copy_text(path));
    if (auto r = c.recency()) {
        if (auto label = date_label(*r, std::time(nullptr))) item.accessories.push_back(Accessory::badge(*label, BadgeStyle::Neutral));
    }
    item.detail = DetailSlot(std::move(page));
    item.score = score;
    return item;
}

FilesProvider::FilesProvider() : FilesProvider(backend_from_env()) {}
FilesProvider::FilesProvider(BackendPtr backend) : state_(std::make_shared<FileSearchState>(std::move(backend))) {}

Status FilesProvider::start() {
    const auto settings = search_settings();
    // A process that searches once ends before a refresh: it takes the list
    // an earlier one kept while that is as fresh as the app's would be.
    if (!shared::later_searches()) {
        if (auto dir = config::data_dir()) {
            // Wall-clock time, since the stored list's age is measured across processes.
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            load_or_compute_recent(*state_, settings, *dir,
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
            return {};
        }
    }
    // Runs on the calling thread, so start() returns only once the folders have been read. It is
    // also the way taken when there is no data folder.
    compute_recent(*state_, settings);
    return {};
}

std::vector<std::string> FilesProvider::scope_keywords() { return {"f ", "file ", "文件 "}; }

std::optional<Scope> FilesProvider::scope() {
    return make_scope("files", tr("文件", "Files"), scope_keywords(),
                      tr("搜索文件名 · 留空列出最近用过的文件", "Search file names · Leave empty for recent files"),
                      Tint::Blue);
}

std::vector<ResultItem> FilesProvider::query(std::string_view text, std::stop_token stop) {
    std::vector<ResultItem> items;
    std::string_view q = util::trim(text);
    if (q.empty()) return items;
    static const matcher::Keywords prepared_entry_keywords(ENTRY_KEYWORDS);
    auto best = matcher::best_score(q, prepared_entry_keywords);
    if (best)
        items.push_back(scope_entry("files:open", tr("文件搜索", "Search Files"),
                                    tr("按文件名搜索，留空列出最近用过的文件", "Search by file name, or list recent files"),
                                    tr("快捷命令", "Commands"), tr("进入", "Open"), Icon::symbol("file-search", Tint::Blue),
                                    *best, actions::enter_scope("files")));
    auto settings = search_settings();
    // Counts characters, not bytes: a single Chinese character takes three bytes in UTF-8 and
    // would pass a byte count.
    if (settings.in_root_search && util::char_count(q) >= 2) {
        auto home = home_folder();
        // Unscoped, so by default it does not wait: it gives recent files and cached results at
        // once, and a search started here serves later queries.
        auto hits = search_with_wait(state_, settings, q, false, stop, 5);
        // Scaled down for the global results. A file found by the backend but not scored by the
        // matcher comes with 450 and ends at 270; multiplying first keeps the integer division
        // from turning 3/5 into 0.
        for (size_t i = 0; i < hits.size() && i < 5; ++i)
            items.push_back(file_item(hits[i].first, hits[i].second * 3 / 5, home));
    }
    return items;
}

// Drops the remembered matches that let a longer query score only what the previous one matched;
// the next query goes through the whole recent list.
void FilesProvider::query_cleared() { state_->recent_hits.clear(); }

std::vector<ResultItem> FilesProvider::query_scope(std::string_view text, std::string_view /*tab*/) {
    std::vector<ResultItem> items;
    std::string_view q = util::trim(text);
    auto settings = search_settings();
    auto home = home_folder();
    if (!q.empty()) {
        // Scoped, so it may wait up to 600 ms for the search unless results are streamed or
        // TOVRA_FILES_WAIT_MS says otherwise. The stop token is the current one, as this method
        // receives none.
        auto hits = search_with_wait(state_, settings, q, true, current_stop_token(), 50);
        for (size_t i = 0; i < hits.size() && i < 50; ++i) items.push_back(file_item(hits[i].first, hits[i].second, home));
    } else {
        auto recent = recent_files(state_, settings);
        // Scores fall from 900 to 851, so ordering by score keeps the newest file first.
        for (size_t i = 0; i < recent->size() && i < 50; ++i)
            items.push_back(file_item((*recent)[i], static_cast<uint32_t>(900 - i), home));
    }
    return items;
}

}  // namespace tovra::providers::files
