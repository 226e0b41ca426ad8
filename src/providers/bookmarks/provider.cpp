/*
 * Answers searches from an in-memory snapshot of the browsers' bookmarks and opens the chosen one
 * in the browser it came from. start() loads the first snapshot on the caller's thread; after that
 * a search calls snapshot(), which hands out the current one and, when the load is too old, has a
 * refresh replace it. Matching yields pointers into that snapshot, so a search holds its
 * shared_ptr until the rows are built. A row copies the URL and the launcher, which lets its
 * handler run after the snapshot has been replaced.
 */
#include "providers/bookmarks/provider.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "util/executor.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::bookmarks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ENTRY_KEYWORDS[] = {"书签", "浏览器书签", "bookmarks", "bookmark"};

// Also empty when HOME isn't valid UTF-8. start() then fails, while refresh() keeps the old
// snapshot.
std::optional<std::string> home_dir() {
    const char* h = std::getenv("HOME");
    if (!h || !util::is_valid_utf8(h)) return std::nullopt;
    return std::string(h);
}

std::string host_of(std::string_view url) {
    auto p = url.find("://");
    std::string_view rest = p == std::string_view::npos ? url : url.substr(p + 3);
    auto end = rest.find_first_of("/?#");
    return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

ItemHandler stay_open() {
    return ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::done(); }, /*keep_open=*/true);
}

}  // namespace

// Two locks with separate jobs: snap_mutex guards the pointer `snap`, not the snapshot behind it,
// which is const once published; load_mutex guards last_load. No code here holds both at once.
struct BookmarksProvider::State {
    // Borrowed: a clock passed in Options must outlive this state, which a running refresh can
    // keep past the provider.
    const util::Clock* clock;
    BrowserLauncher launcher;
    std::function<void(std::function<void()>)> spawn;
    std::shared_mutex snap_mutex;
    std::shared_ptr<const BookmarkSnapshot> snap = std::make_shared<const BookmarkSnapshot>();
    std::mutex load_mutex;
    std::optional<int64_t> last_load;
    std::atomic<bool> refreshing{false};

    void replace(BookmarkSnapshot s) {
        // Built before the lock is taken, so readers don't wait for it. A reader that already
        // holds the old snapshot keeps that one alive.
        auto p = std::make_shared<const BookmarkSnapshot>(std::move(s));
        std::unique_lock lock(snap_mutex);
        snap = std::move(p);
    }
    void mark_loaded() {
        std::lock_guard lock(load_mutex);
        last_load = clock->now_ms();
    }
    // Without a home folder the old snapshot stays, but the time is still recorded, so the next
    // try waits another 60 s instead of coming with each search. The flag is cleared last: cleared
    // before mark_loaded(), it would let a search see the old time and spawn a second load.
    void refresh() {
        if (auto home = home_dir()) replace(load_all(*home));
        mark_loaded();
        refreshing.store(false);
    }
};

BookmarksProvider::BookmarksProvider() : BookmarksProvider(Options{}) {}

BookmarksProvider::BookmarksProvider(Options o) : state_(std::make_shared<State>()) {
    state_->clock = o.clock ? o.clock : &util::SteadyClock::instance();
    state_->launcher = o.launcher ? std::move(o.launcher) : BrowserLauncher(launch_with_desktop_entry);
    state_->spawn = o.spawn ? std::move(o.spawn) : [](std::function<void()> fn) {
        // One refresh thread for the process, never destroyed.
        static util::ThreadPool* pool = new util::ThreadPool(1, "tovra-bookmarks");
        pool->post(std::move(fn));
    };
}

Status BookmarksProvider::start() {
    auto home = home_dir();
    // Nothing is recorded as loaded here, so the empty snapshot counts as stale and the next
    // search tries a refresh.
    if (!home) return fail("HOME 未设置");
    state_->replace(load_all(*home));
    state_->mark_loaded();
    return {};
}

void BookmarksProvider::refresh() { state_->refresh(); }

// Doesn't wait for the refresh it spawns: with the default pool this search normally gets the old
// snapshot and a later one sees the new bookmarks.
std::shared_ptr<const BookmarkSnapshot> BookmarksProvider::snapshot() {
    bool stale;
    {
        std::lock_guard lock(state_->load_mutex);
        stale = !state_->last_load || state_->clock->now_ms() - *state_->last_load > 60'000;
    }
    // When several searches find the load stale at once, the first gets false from exchange() and
    // spawns; the others get true and go on with the current snapshot.
    if (stale && !state_->refreshing.exchange(true)) {
        // The thread keeps the state alive; the provider may be gone before it ends.
        auto state = state_;
        state_->spawn([state] { state->refresh(); });
    }
    std::shared_lock lock(state_->snap_mutex);
    return state_->snap;
}

// Each keyword ends in a space, so a word such as "bmw" doesn't start with one.
std::vector<std::string> BookmarksProvider::scope_keywords() { return {"bm ", "书签 "}; }

std::optional<Scope> BookmarksProvider::scope() {
    return make_scope("bookmarks", tr("书签", "Bookmarks"), scope_keywords(),
                      tr("搜索浏览器书签的标题或网址", "Search bookmark titles and URLs"), Tint::Orange);
}

// Gives the title's score, raised to at least 600 when the URL contains the query: 580 becomes
// 600, 720 stays 720. q_lower must be q in lower case, because url_lower is. An empty q_lower is
// found in any URL, so query_scope() handles an empty query before it gets here.
std::optional<uint32_t> score_bookmark(const Bookmark& b, std::string_view q, std::string_view q_lower) {
    bool has_space = false;
    for (char32_t c : util::decode_utf8(q)) has_space = has_space || util::is_white_space(c);
    // Weak title matches count only for titles of up to 40 characters and queries without a space.
    // A score of 500 on a 60-character title, or for a query of two words, is no match unless the
    // URL contains the query.
    const bool short_title = !has_space && util::char_count(b.title) <= 40;
    auto t = matcher::match_keys(q, b.title_keys);
    const bool u = b.url_lower.find(q_lower) != std::string::npos;
    if (t) {
        const uint32_t s = t->score;
        if (s > 549 || short_title) return (u && s < 601) ? 600u : s;
        if (u) return 600u;
        return std::nullopt;
    }
    if (u) return 600u;
    return std::nullopt;
}

// The pointers lead into `list`, which must outlive the result unchanged. The stable sort leaves
// equal scores, such as the 600 of URL matches, in load order.
std::vector<std::pair<const Bookmark*, uint32_t>> match_all(const std::vector<Bookmark>& list, std::string_view query) {
    auto q = util::trim(query);
    const std::string lower = util::to_lower(q);
    std::vector<std::pair<const Bookmark*, uint32_t>> out;
    for (auto& b : list)
        if (auto s = score_bookmark(b, q, lower)) out.emplace_back(&b, *s);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// The first directory that holds the entry decides, the user's own before the system's, so a
// user's copy wins over the installed one. If gio runs but reports failure, the result is false
// and no later directory is tried.
Result<bool> launch_with_desktop_entry(std::string_view desktop_id, std::string_view url) {
    std::vector<fs::path> dirs;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) dirs.emplace_back(d);
    else if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(fs::path(h) / ".local/share");
    std::string data_dirs = std::getenv("XDG_DATA_DIRS") && *std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS")
                                                                                          : "/usr/local/share:/usr/share";
    // Empty parts are skipped: "/a::/b" gives /a and /b. The last part has no colon after it and
    // ends the loop.
    for (size_t start = 0; start <= data_dirs.size();) {
        size_t colon = data_dirs.find(':', start);
        std::string part = data_dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty()) dirs.emplace_back(part);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    for (auto& d : dirs) {
        fs::path entry = d / "applications" / std::string(desktop_id);
        std::error_code ec;
        if (!fs::is_regular_file(entry, ec)) continue;
        auto r = util::run_tool("gio", {"launch", "--", entry.string(), std::string(url)});
        if (!r) return fail(r.error());
        return r->status.success();
    }
    return false;
}

Result<Outcome> open_in_browser(const std::string& url, const Browser& browser, const BrowserLauncher& launcher) {
    // A bookmark file can hold anything; a "URL" that reads as an option is handed to no program.
    if (url.starts_with('-'))
        return fail(trf("书签网址以“-”开头，没有打开：{}", "The bookmark's URL begins with \"-\", so it wasn't opened: {}",
                        util::escape_controls(url)));
    // Comes before the launcher, so a dry run starts no browser.
    if (auto dry = dry_run::guard("open", fmt::format("-b {} {}", browser.desktop_id, url)))
        return Outcome::make_text(std::move(*dry));
    auto launched = launcher(browser.desktop_id, url);
    // An error is returned as it is; only a false from the launcher leads to the default browser.
    if (!launched) return fail(launched.error());
    if (*launched) return Outcome::done();
    // The browser isn't installed: the default one opens the link.
    return actions::open_target(url)();
}

ResultItem bookmark_item(const Bookmark& b, uint32_t score, const BrowserLauncher& launcher) {
    ResultItem item;
    item.id = fmt::format("bookmarks:{}/{}:{}", b.browser->id, b.profile.value_or("Default"), b.url);
    item.title = b.title;
    item.subtitle = host_of(b.url);
    if (!b.folder.empty()) item.subtitle += " · " + b.folder;
    item.section = tr("书签", "Bookmarks");
    item.action_label = trf("在 {} 中打开", "Open in {}", b.browser->name);
    // Points into the static browser table, so it stays valid after the snapshot that owns `b` is
    // gone.
    const Browser* browser = b.browser;
    std::string url = b.url;
    item.handler = ItemHandler([url, browser, launcher](const FormValues&) { return open_in_browser(url, *browser, launcher); });
    std::string badge(b.browser->name);
    if (b.profile) badge += " · " + *b.profile;
    item.accessories.push_back(Accessory::badge(std::move(badge), BadgeStyle::Neutral));
    item.actions.emplace_back(tr("用默认浏览器打开", "Open in Default Browser"), std::string("⌘↵"), actions::open_target(url));
    item.actions.emplace_back(tr("复制链接", "Copy Link"), std::string("⌘⇧C"), actions::copy_text(url));
    item.icon = Icon::symbol("bookmark", Tint::Orange);
    item.score = score;
    return item;
}

std::vector<ResultItem> BookmarksProvider::query(std::string_view text, std::stop_token) {
    auto q = util::trim(text);
    // Checked before snapshot(), so a single typed character starts no refresh.
    if (util::char_count(q) < 2) return {};
    auto snap = snapshot();
    std::vector<ResultItem> out;
    auto matches = match_all(snap->bookmarks, q);
    // In the general search only the best six appear, at three fifths of their score: 600 becomes
    // 360. query_scope() lists all matches at full score.
    for (size_t i = 0; i < matches.size() && i < 6; ++i)
        out.push_back(bookmark_item(*matches[i].first, matches[i].second * 3 / 5, state_->launcher));
    static const matcher::Keywords prepared_entry_keywords(ENTRY_KEYWORDS);
    auto best = matcher::best_score(q, prepared_entry_keywords);
    if (best)
        out.push_back(scope_entry("bookmarks:open", tr("浏览器书签", "Browser Bookmarks"),
                                  tr("搜索 Chrome、Chromium、Edge、Brave、Firefox 的书签",
                                     "Search bookmarks from Chrome, Chromium, Edge, Brave and Firefox"),
                                  tr("快捷命令", "Commands"), tr("进入", "Open"), Icon::symbol("bookmark", Tint::Orange),
                                  *best, actions::enter_scope("bookmarks")));
    return out;
}

std::vector<ResultItem> BookmarksProvider::query_scope(std::string_view text, std::string_view /*tab*/) {
    auto snap = snapshot();
    auto q = util::trim(text);
    std::vector<ResultItem> out;
    if (!q.empty()) {
        for (auto& [b, s] : match_all(snap->bookmarks, q)) out.push_back(bookmark_item(*b, s, state_->launcher));
    } else {
        for (auto& b : snap->bookmarks) out.push_back(bookmark_item(b, 500, state_->launcher));
    }
    // Shown whatever the query is, so a search that finds nothing still tells which browser
    // couldn't be read.
    for (auto& p : snap->problems) {
        ResultItem item;
        item.id = "bookmarks:unreadable:" + p.label;
        item.title = trf("读不了 {} 的书签", "Can’t read {} bookmarks", p.label);
        item.subtitle = p.error;
        item.section = tr("书签", "Bookmarks");
        item.handler = stay_open();
        item.icon = Icon::symbol("shield-alert", Tint::Red);
        item.score = 1;
        out.push_back(std::move(item));
    }
    // Reached with neither bookmarks nor problems to show; an unreadable file alone doesn't lead
    // to this row.
    if (out.empty()) {
        ResultItem none;
        none.id = "bookmarks:none";
        none.title = tr("没有找到书签", "No bookmarks found");
        none.subtitle = tr("支持 Chrome、Chromium、Edge、Brave 与 Firefox", "Chrome, Chromium, Edge, Brave and Firefox are supported");
        none.section = tr("书签", "Bookmarks");
        none.handler = stay_open();
        none.icon = Icon::symbol("bookmark", Tint::Orange);
        none.score = 0;
        out.push_back(std::move(none));
    }
    return out;
}

}  // namespace tovra::providers::bookmarks
