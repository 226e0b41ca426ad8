/*
 * Reads the bookmarks of the supported browsers' profiles under a home folder into one snapshot.
 * load_all() goes through the browser table; for each browser the loader finds the profile files,
 * reads them as JSON or through SQLite, and walks the folder tree, adding the bookmarks that
 * url_allowed() accepts. A file that can't be read adds a problem under its label while the others
 * still load, and a browser whose folder is missing adds nothing. Duplicates are removed at the
 * end, where the order of the walk decides which copy stays.
 */
#include "providers/bookmarks/reader.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "util/encoding.hpp"
#include "util/fs.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/outside_file.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::bookmarks {

namespace fs = std::filesystem;
namespace json = util::json;

namespace {

// Each row holds the id, the shown name, the desktop entry, the folder below the home folder, and
// whether the bookmarks are in Firefox's format. Bookmarks keep pointers to these rows, so the
// table must stay in static storage. The row order is the load order and thus the order of an
// unfiltered list.
constexpr Browser BROWSERS[] = {
    {"chrome", "Chrome", "google-chrome.desktop", ".config/google-chrome", false},
    {"chromium", "Chromium", "chromium.desktop", ".config/chromium", false},
    {"edge", "Edge", "microsoft-edge.desktop", ".config/microsoft-edge", false},
    {"brave", "Brave", "brave-browser.desktop", ".config/BraveSoftware/Brave-Browser", false},
    {"firefox", "Firefox", "firefox.desktop", ".mozilla/firefox", true},
};

// Nested folders deeper than this are skipped: a damaged file must not exhaust the stack.
constexpr int MAX_DEPTH = 512;

// Names the source in a problem row: "Chrome" without a profile, "Chrome · Profile 1" with one.
std::string label_for(const Browser& b, const std::optional<std::string>& profile) {
    return profile ? fmt::format("{} · {}", b.name, *profile) : std::string(b.name);
}

struct ProfileFile {
    std::optional<std::string> profile;
    fs::path path;
};

// Every entry/<file_name> that is a regular file (links followed), the absent
// profile first, then by name, then by path.
std::vector<ProfileFile> profile_files(const fs::path& dir, std::string_view file_name, bool default_is_absent) {
    std::vector<ProfileFile> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that can't be opened gives an empty list, not a problem, so browsers that aren't
    // installed cause no error rows.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error midway keeps the profiles found so far.
        if (ec) break;
        fs::path candidate = it->path() / file_name;
        std::error_code sec;
        if (!fs::is_regular_file(candidate, sec)) continue;
        std::string name = util::lossy_utf8(it->path().filename().string());
        std::optional<std::string> profile;
        // Chromium's main profile folder is called "Default"; it becomes the absent profile, so
        // its label and badge show the browser's name alone. load_firefox() passes false and keeps
        // each folder name.
        if (!(default_is_absent && name == "Default")) profile = name;
        out.push_back({std::move(profile), std::move(candidate)});
    }
    std::sort(out.begin(), out.end(), [](const ProfileFile& a, const ProfileFile& b) {
        // Directory iteration has no fixed order, so sorting keeps the list the same from one load
        // to the next. The path decides last, because two folder names that differ only in invalid
        // bytes can turn into the same text.
        if (a.profile.has_value() != b.profile.has_value()) return !a.profile.has_value();
        if (a.profile && *a.profile != *b.profile) return *a.profile < *b.profile;
        return a.path.native() < b.path.native();
    });
    return out;
}

// Adds the bookmarks below `node` in file order, going into a folder where it stands among its
// siblings. `folder` is the path shown for the direct children and grows by one name per level. A
// child without a string "type", or with a type other than the two handled, is skipped along with
// anything inside it.
void walk_chromium(const json::Value& node, const std::string& folder, const Browser& browser,
                   const std::optional<std::string>& profile, std::vector<Bookmark>& out, int depth) {
    if (depth > MAX_DEPTH || !node.is_object()) return;
    const json::Value* children = node.find("children");
    if (!children || !children->is_array()) return;
    for (const auto& child : children->items) {
        if (!child.is_object()) continue;
        std::string name;
        // A missing name stays empty: a folder then adds nothing to the path, and a bookmark gets
        // its URL as title.
        if (auto* n = child.find("name"); n && n->is_string()) name = n->text;
        const json::Value* type = child.find("type");
        if (!type || !type->is_string()) continue;
        if (type->text == "folder") {
            walk_chromium(child, join_folder(folder, name), browser, profile, out, depth + 1);
        } else if (type->text == "url") {
            const json::Value* url = child.find("url");
            if (url && url->is_string() && url_allowed(url->text))
                out.push_back(bookmark_candidate(browser, profile, name, url->text, folder));
        }
    }
}

// Each check that fails records one problem and moves on to the next profile, so one damaged file
// doesn't hide the others.
void load_chromium(const fs::path& home, const Browser& browser, BookmarkSnapshot& snap) {
    for (auto& pf : profile_files(home / browser.folder, "Bookmarks", true)) {
        const std::string label = label_for(browser, pf.profile);
        auto text = util::read_outside_file(pf.path, util::outside_limit::BOOKMARKS);
        if (!text) {
            snap.problems.push_back({label, trf("读取 {} 失败：{}", "Couldn't read {}: {}", util::path_text(pf.path),
                                                text.error().error.to_string())});
            continue;
        }
        if (!util::is_valid_utf8(*text)) {
            snap.problems.push_back({label, tr("文件不是有效的 UTF-8", "the file isn't valid UTF-8")});
            continue;
        }
        json::ParseOptions opts;
        // A folder takes two levels of JSON nesting, its object and its "children" array, so the
        // parser has to allow about twice MAX_DEPTH: 2 * 512 + 4 = 1028. Deriving it from
        // MAX_DEPTH keeps the two limits in step.
        opts.max_depth = 2 * MAX_DEPTH + 4;
        auto doc = json::parse(*text, opts);
        if (!doc) {
            snap.problems.push_back({label, doc.error().to_string()});
            continue;
        }
        const json::Value* roots = doc->is_object() ? doc->find("roots") : nullptr;
        if (!roots || !roots->is_object()) {
            snap.problems.push_back({label, tr("缺少 roots 字段", "missing the roots field")});
            continue;
        }
        // These roots are read in this order, and one that is absent is no error. The root's own
        // name starts the folder path.
        for (const char* key : {"bookmark_bar", "other", "synced"}) {
            const json::Value* root = roots->find(key);
            if (!root) continue;
            std::string name;
            if (root->is_object())
                if (auto* n = root->find("name"); n && n->is_string()) name = n->text;
            walk_chromium(*root, name, browser, pf.profile, snap.bookmarks, 0);
        }
    }
}

// ---- Firefox -----------------------------------------------------------------

std::string sqlite_uri(const fs::path& path) {
    // The path is percent-encoded because in a URI a "?" or "#" would end it: "a?b" becomes
    // "a%3Fb". The slashes stay as separators.
    return "file:" + util::percent_encode(path.string(), "/") + "?mode=ro&immutable=1";
}

struct PlaceNode {
    int64_t id = 0;
    int64_t parent = 0;
    int type = 0;  // 1 bookmark, 2 folder
    std::string title;
    std::string url;
    std::string guid;
};

// Firefox's root folders have fixed GUIDs of twelve characters, padded with underscores. The name
// shown comes from here, not from the title in the database.
std::optional<std::string> root_folder_name(std::string_view guid) {
    if (guid == "toolbar_____") return tr("书签工具栏", "Bookmarks Toolbar");
    if (guid == "menu________") return tr("书签菜单", "Bookmarks Menu");
    if (guid == "unfiled_____") return tr("其他书签", "Other Bookmarks");
    if (guid == "mobile______") return tr("移动设备书签", "Mobile Bookmarks");
    return std::nullopt;
}

// SQL NULL gives an empty string. sqlite3_column_text() has to run before sqlite3_column_bytes(),
// so that the length is that of the UTF-8 text. SQLite's buffer lasts only until the next step or
// finalize, hence the returned string of its own.
std::string column_text(sqlite3_stmt* st, int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return p ? util::lossy_utf8(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, col)))) : std::string();
}

// The bookmark rows of one places.sqlite, opened read-only and immutable so
// that a running Firefox's lock doesn't matter. Fails with SQLite's message.
std::expected<std::vector<PlaceNode>, std::string> read_places(const fs::path& file) {
    // Firefox's database: SQLite opens only a regular file of a sane size.
    if (auto ok = util::check_outside_file(file, util::outside_limit::DATABASE); !ok)
        return std::unexpected(trf("读取 {} 失败：{}", "Couldn't read {}: {}", util::path_text(file),
                                   ok.error().error.to_string()));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(sqlite_uri(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        // Even a failed open can leave a handle, which holds the message and must be closed;
        // closing a null one does nothing. The message is copied first, because it goes away with
        // the handle.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return std::unexpected(msg);
    }
    // Folders have no row in moz_places, so an inner join would drop them and the tree with them.
    // COALESCE turns their missing URL into an empty string. The order by parent and position is
    // what load_firefox() relies on for the order of siblings.
    const char* sql =
        "SELECT b.id, b.parent, b.type, COALESCE(b.title, ''), COALESCE(p.url, ''), COALESCE(b.guid, '') "
        "FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk ORDER BY b.parent, b.position, b.id";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        return std::unexpected(msg);
    }
    std::vector<PlaceNode> nodes;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        PlaceNode n;
        n.id = sqlite3_column_int64(st, 0);
        n.parent = sqlite3_column_int64(st, 1);
        n.type = sqlite3_column_int(st, 2);
        n.title = column_text(st, 3);
        n.url = column_text(st, 4);
        n.guid = column_text(st, 5);
        nodes.push_back(std::move(n));
    }
    // The loop ends on SQLITE_DONE or on an error. The error text is taken before finalize and
    // close, and the rows read up to then are discarded with it. The statement is finalized first,
    // since sqlite3_close() refuses a connection that still has one.
    std::string err = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!err.empty()) return std::unexpected(err);
    return nodes;
}

// Like walk_chromium(), but the tree is given by parent ids: the children of a folder are the
// entries under its id.
void walk_places(const std::multimap<int64_t, const PlaceNode*>& children, int64_t folder_id, const std::string& folder,
                 const Browser& browser, const std::optional<std::string>& profile, std::vector<Bookmark>& out,
                 int depth) {
    if (depth > MAX_DEPTH) return;
    auto [b, e] = children.equal_range(folder_id);
    for (auto it = b; it != e; ++it) {
        const PlaceNode& n = *it->second;
        if (n.type == 2) {
            // A folder listed as its own parent would otherwise recurse into itself; a longer loop
            // of parents ends at MAX_DEPTH.
            if (n.id != folder_id) walk_places(children, n.id, join_folder(folder, n.title), browser, profile, out, depth + 1);
        } else if (n.type == 1 && url_allowed(n.url) && !n.url.starts_with("place:")) {
            out.push_back(bookmark_candidate(browser, profile, n.title, n.url, folder));
        }
    }
}

void load_firefox(const fs::path& home, const Browser& browser, BookmarkSnapshot& snap) {
    for (auto& pf : profile_files(home / browser.folder, "places.sqlite", false)) {
        const std::string label = label_for(browser, pf.profile);
        auto nodes = read_places(pf.path);
        if (!nodes) {
            snap.problems.push_back({label, nodes.error()});
            continue;
        }
        std::multimap<int64_t, const PlaceNode*> children;  // rows come sorted by parent and position
        // A multimap keeps entries with equal keys in insertion order, so siblings stay sorted by
        // position. The values point into *nodes, which must not grow or move while `children` is
        // in use.
        for (auto& n : *nodes) children.emplace(n.parent, &n);
        for (const char* guid : {"toolbar_____", "menu________", "unfiled_____", "mobile______"}) {
            auto root = std::find_if(nodes->begin(), nodes->end(), [&](const PlaceNode& n) { return n.guid == guid; });
            if (root == nodes->end()) continue;
            // Each GUID in the loop's list must be known to root_folder_name(), as its result is
            // dereferenced unchecked.
            walk_places(children, root->id, *root_folder_name(guid), browser, pf.profile, snap.bookmarks, 0);
        }
    }
}

}  // namespace

std::span<const Browser> browsers() { return BROWSERS; }

// An empty side adds no separator: "A" and "B" give "A / B", while "A" and "" give "A".
std::string join_folder(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    if (name.empty()) return std::string(parent);
    return fmt::format("{} / {}", parent, name);
}

// Both loaders ask this before adding a bookmark. Blank URLs are refused, as are script
// bookmarklets; eleven characters are the length of "javascript:", so a long URL isn't lowercased
// whole.
bool url_allowed(std::string_view url) {
    if (util::trim(url).empty()) return false;
    return !util::ascii_lower(url.substr(0, 11)).starts_with("javascript:");
}

// `browser` must be a row of the static table, because the bookmark keeps its address. The search
// keys are made from the final title, so a bookmark without a name is matched by its URL there
// too.
Bookmark bookmark_candidate(const Browser& browser, const std::optional<std::string>& profile, std::string_view name,
                            std::string_view url, std::string_view folder) {
    Bookmark b;
    b.title = util::trim(name).empty() ? std::string(url) : std::string(name);
    b.url = std::string(url);
    b.folder = std::string(folder);
    b.title_keys = matcher::SearchKeys::make(b.title);
    b.url_lower = util::to_lower(url);
    b.profile = profile;
    b.browser = &browser;
    return b;
}

BookmarkSnapshot load_all(const fs::path& home) {
    BookmarkSnapshot snap;
    for (const Browser& b : BROWSERS) {
        if (b.firefox) load_firefox(home, b, snap);
        else load_chromium(home, b, snap);
    }
    // The same URL twice in one browser profile is listed once.
    std::set<std::tuple<std::string_view, std::optional<std::string>, std::string>> seen;
    std::vector<Bookmark> unique;
    // The first copy stays: a URL on Chrome's bookmark bar and again under "other" is listed with
    // the bar's folder. The same URL in two profiles is kept twice. The set stores its own copy of
    // the URL, because the bookmark is moved away right after the insertion.
    for (auto& bm : snap.bookmarks)
        if (seen.emplace(bm.browser->id, bm.profile, bm.url).second) unique.push_back(std::move(bm));
    snap.bookmarks = std::move(unique);
    return snap;
}

}  // namespace tovra::providers::bookmarks
