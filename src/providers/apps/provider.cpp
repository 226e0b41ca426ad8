#include "providers/apps/provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "config/dry_run.hpp"
#include "engine/rank.hpp"
#include "engine/shared_actions.hpp"
#include "providers/apps/cache.hpp"
#include "util/lang.hpp"
#include "util/refreshed.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::apps {

namespace fs = std::filesystem;

std::optional<AppMatch> best_match(const matcher::Query& query, const AppKeys& keys, const AppList& list,
                                   size_t index) {
    const size_t first = keys.first_name(index), end = keys.first_name(index + 1);
    std::optional<matcher::Match> best;
    size_t best_name = 0;
    for (size_t k = first; k < end; ++k) {
        auto m = matcher::match_keys(query, keys.name(k));
        if (!m) continue;
        if (!best || m->score >= best->score) {
            best = std::move(m);
            best_name = k - first;
        }
    }
    if (!best) return std::nullopt;
    return AppMatch{list[index], best_name, std::move(*best)};
}

namespace {

constexpr std::string_view APP_ID_PREFIX = "apps:";

// The last query's hits are cut into parallel chunks from fewer entries
// than a whole list: most of them match again, and a match costs far more
// than the mask test that passes over most entries of a whole list.
constexpr size_t NARROWED_PARALLEL_MIN = matcher::PARALLEL_MIN / 4;

// best_match() without the match itself: the best name and its score,
// appended to `out`. A name with a shared beginning is matched through it
// (`shared`, one per AppKeys::shared_starts()), which gives the same score.
// An entry whose bytes cannot hold the query is passed over at once.
void add_hit(const matcher::Query& query, std::span<const matcher::SharedStart> shared, const AppKeys& keys,
             size_t index, std::vector<AppHit>& out) {
    if (!query.may_match(keys.reach(index))) return;
    const size_t first = keys.first_name(index), end = keys.first_name(index + 1);
    uint32_t best = 0;
    size_t best_name = 0;
    for (size_t k = first; k < end; ++k) {
        const uint8_t s = keys.shared_start(k);
        const uint32_t score = s != AppKeys::NO_START ? shared[s].score(keys.name(k))
                                                      : matcher::match_score(query, keys.name(k));
        if (score && score >= best) {
            best = score;
            best_name = k - first;
        }
    }
    if (best) out.push_back(AppHit{static_cast<uint32_t>(index), static_cast<uint32_t>(best_name), best});
}

}  // namespace

namespace {

std::vector<matcher::SharedStart> shared_starts(const matcher::Query& query, const AppKeys& keys) {
    std::vector<matcher::SharedStart> shared;
    shared.reserve(keys.shared_starts().size());
    for (const auto& start : keys.shared_starts()) shared.emplace_back(query, start);
    return shared;
}

}  // namespace

std::vector<AppHit> match_entries(const matcher::Query& query, const AppKeys& keys, size_t min_parallel) {
    const auto shared = shared_starts(query, keys);
    // A large index is matched in parallel chunks, merged in index order.
    return matcher::collect_in_order<AppHit>(
        keys.entries(),
        [&](size_t i, auto& out) { add_hit(query, shared, keys, i, out); },
        min_parallel);
}

std::vector<AppHit> match_entries(const matcher::Query& query, const AppKeys& keys, std::span<const uint32_t> among,
                                  size_t min_parallel) {
    const auto shared = shared_starts(query, keys);
    return matcher::collect_in_order<AppHit>(
        among.size(),
        [&](size_t at, auto& out) { add_hit(query, shared, keys, among[at], out); },
        min_parallel);
}

std::string app_id(std::string_view path) {
    // Made for every row of a search: joined by hand, which formatting costs several times over.
    std::string id;
    id.reserve(APP_ID_PREFIX.size() + path.size());
    id.append(APP_ID_PREFIX).append(path);
    return id;
}

std::vector<platform::Workspace::RunningApp> find_running_app_by_path(platform::Workspace& workspace,
                                                                      std::string_view path) {
    std::vector<platform::Workspace::RunningApp> out;
    for (auto& app : workspace.running_applications())
        if (app.bundle_path && *app.bundle_path == path) out.push_back(std::move(app));
    return out;
}

Result<Outcome> quit_app(platform::Workspace& workspace, std::string_view path) {
    auto apps = find_running_app_by_path(workspace, path);
    if (apps.empty()) return fail(trf("{} 已经没有在运行", "{} is no longer running", path));
    if (auto dry = dry_run::guard("terminate", path)) return Outcome::make_text(std::move(*dry));
    for (const auto& app : apps)
        if (!workspace.terminate(app)) return fail(trf("{} 拒绝退出", "{} refused to quit", path));
    return Outcome::done();
}

namespace {

Result<Outcome> launch(std::string_view path) {
    if (auto dry = dry_run::guard("open", path)) return Outcome::make_text(std::move(*dry));
    if (auto r = platform::workspace().launch_application(path); !r) return fail(r.error());
    return Outcome::done();
}

// What every application's row holds beyond its texts, in one block: the
// path its three handlers (open, show in the file manager, copy the path)
// act on, in the list's own bytes, the handlers, each holding only a pointer
// to that path, and what its detail page is made from when it is first
// read. The row's handlers and its page share the block, and the block
// keeps the list it reads.
struct AppRow final : DetailMaker {
    std::string_view path;
    HandlerFn open, reveal, copy;
    std::shared_ptr<const AppList> list;
    uint32_t entry = 0;
    matcher::MatchKind kind = matcher::MatchKind::Exact;
    uint8_t language = 0;

    ItemDetail make() const override {
        return config::with_ui_language(language, [&] {
            const AppView e = (*list)[entry];
            ItemDetail detail;
            detail.heading = e.name();
            const auto alt = e.alt_name();
            const auto version = e.version();
            if (alt && version)
                detail.blocks.push_back(DetailBlock::body(
                    fmt::format("{} · {}", *alt, trf("版本 {}", "Version {}", *version))));
            else if (alt)
                detail.blocks.push_back(DetailBlock::body(std::string(*alt)));
            else if (version)
                detail.blocks.push_back(DetailBlock::body(trf("版本 {}", "Version {}", *version)));
            detail.rows.reserve(2);
            detail.rows.emplace_back(tr("位置", "Location"), e.display_path());
            detail.rows.emplace_back(tr("匹配方式", "Matched By"), std::string(matcher::label(kind)));
            detail.icon = Icon::file(std::string(path));
            return detail;
        });
    }
};

struct RowHandlers {
    std::shared_ptr<const HandlerFn> open, reveal, copy;
    std::shared_ptr<const DetailMaker> detail;
};

RowHandlers row_block(std::string_view path, std::shared_ptr<const AppList> list, uint32_t entry,
                      matcher::MatchKind kind) {
    auto block = std::make_shared<AppRow>();
    block->path = path;  // held by the list the block keeps
    block->list = std::move(list);
    block->entry = entry;
    block->kind = kind;
    block->language = config::resolved_ui_language();
    const std::string_view* p = &block->path;
    block->open = [p](const FormValues&) { return launch(*p); };
    block->reveal = [p](const FormValues&) { return actions::reveal_now(*p); };
    block->copy = [p](const FormValues&) { return actions::copy_now(*p); };
    RowHandlers out;
    out.open = std::shared_ptr<const HandlerFn>(block, &block->open);
    out.reveal = std::shared_ptr<const HandlerFn>(block, &block->reveal);
    out.copy = std::shared_ptr<const HandlerFn>(block, &block->copy);
    out.detail = std::move(block);
    return out;
}

}  // namespace

ItemHandler open_app(std::string path) {
    return ItemHandler([path = std::move(path)](const FormValues&) { return launch(path); });
}

namespace {

// app_item() made in `item`, a default ResultItem: a query makes each row
// in its place in the answer, never moving one.
void fill_app_item(ResultItem& item, const AppMatch& m, const std::vector<std::string>& running,
                   std::shared_ptr<const AppList> list) {
    // About seven allocations a row: the texts that do not fit a string's
    // own storage, the actions and one block for the handlers and the page.
    const AppView& e = m.entry;
    const std::string_view path = e.path();
    const size_t home = list->record(e.index()).home_size;  // as AppView::display_path reads it
    RowHandlers block = row_block(path, std::move(list), static_cast<uint32_t>(e.index()), m.match.kind);
    item.id = app_id(path);
    item.title = e.name();
    if (const auto& d = m.match.detail) {
        if (d->whole)
            item.subtitle = trf("拼音 {} · 首字母 {}", "Pinyin {} · Initials {}", d->full, d->initials);
        else if (m.match.kind == matcher::MatchKind::PinyinInitials)
            item.subtitle = trf("首字母 {}", "Initials {}", d->initials);
        else
            item.subtitle = trf("拼音 {}", "Pinyin {}", d->full);
    } else if (const std::string_view name = e.name_at(m.name); name == e.name()) {
        item.subtitle = e.display_path();
    } else {
        // "<name> · <shown path>", joined in place: no shown path made apart, no format read.
        constexpr std::string_view DOT = " · ";
        std::string& sub = item.subtitle;
        sub.reserve(name.size() + DOT.size() + (home ? 1 + path.size() - home : path.size()));
        sub.append(name).append(DOT);
        if (home) sub.append("~").append(path.substr(home));
        else sub.append(path);
    }
    item.section = tr("应用", "Applications");
    // item.action_label is "打开" / "Open" as made.
    item.handler.run = std::move(block.open);
    item.icon = Icon::file(std::string(path));
    item.score = m.match.score;
    const bool is_running = std::find(running.begin(), running.end(), e.real_path()) != running.end();
    item.actions.reserve(is_running ? 3 : 2);
    item.actions.emplace_back(actions::reveal_label(), "⌘↵", ItemHandler(std::move(block.reveal)));
    item.actions.emplace_back(actions::copy_path_label(), "⌘⇧C", ItemHandler(std::move(block.copy)));
    if (is_running) {
        std::string real(e.real_path());
        item.actions.emplace_back(tr("退出应用", "Quit App"), "⌘Q",
                                  ItemHandler([real](const FormValues&) -> Result<Outcome> {
                                      return quit_app(platform::workspace(), real);
                                  }));
    }
    item.detail = DetailSlot(std::move(block.detail));
}

}  // namespace

ResultItem app_item(const AppMatch& m, const std::vector<std::string>& running, std::shared_ptr<const AppList> list) {
    ResultItem item;
    fill_app_item(item, m, running, std::move(list));
    return item;
}

AppsProvider::AppsProvider() : AppsProvider(Options{}) {}

AppsProvider::AppsProvider(Options options) : options_(std::move(options)) {
    if (!options_.make_watcher) options_.make_watcher = platform::make_folder_watcher;
}

Status AppsProvider::start() {
    const char* home_env = std::getenv("HOME");
    if (!home_env) return fail(std::string("HOME 未设置"));
    const std::string home = home_env;
    auto roots = application_roots(home);
    // The running applications are listed on the refresh thread while the
    // first index is built, so the first search finds the list made.
    util::refresh_executor().post([] { (void)platform::workspace().running_applications_recent(); });

    std::optional<std::string> home_copy = home;
    // The entries read last time, in the data folder; without one every
    // entry is read. It is read while the watcher is set up and the folders
    // are walked.
    std::optional<IndexCache> cache;
    std::future<std::optional<CacheContents>> cached;
    if (auto dir = config::data_dir()) {
        cache = IndexCache{*dir / CACHE_FILE};
        cached = load_cache_async(cache->file, cache_context(home_copy));
    }

    auto made = options_.make_watcher();
    if (!made) return fail(made.error().context("创建应用目录监听器"));
    std::shared_ptr<platform::FolderWatcher> watcher = std::move(*made);
    for (const auto& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        fs::path resolved = fs::canonical(root, ec);
        if (ec)
            return fail(errno_error(ec.value()).context(fmt::format("解析 {}", util::lossy_utf8(root.native()))));
        if (auto r = watcher->watch_recursive(resolved); !r)
            return fail(r.error().context(fmt::format("监听 {}", util::lossy_utf8(root.native()))));
    }

    try {
        auto index = index_;
        auto quiet = options_.quiet;
        util::spawn_named("tovra-apps-watch", [watcher, index, roots, home_copy, cache, quiet] {
            watch_loop(*watcher, [&] { return rebuild(*index, roots, home_copy, cache); }, quiet);
        }).detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context("启动应用目录监听线程"));
    }
    return rebuild(*index_, roots, home_copy, cache, std::move(cached));
}

std::vector<ResultItem> AppsProvider::query(std::string_view text, std::stop_token) {
    std::vector<ResultItem> items;
    if (util::trim(text).empty()) {
        last_hits_.clear();
        return items;
    }
    const auto [list, keys] = index_->snapshot_with_keys();
    matcher::Query q(text);
    // Each hit is only the entry, its best name and the score: the match
    // itself is told by the score, or made again, for the hits that can be
    // shown. A query typed on from the last one on the same keys can only
    // find entries that one found, so it is matched against those alone.
    const auto among = last_hits_.find(q, keys);
    std::vector<AppHit> hits =
        among ? match_entries(q, *keys, *among, NARROWED_PARALLEL_MIN) : match_entries(q, *keys);
    {
        matcher::LastHits::Ids ids(hits.size());
        for (size_t i = 0; i < hits.size(); ++i) ids[i] = hits[i].entry;
        last_hits_.store(q, keys, std::move(ids));
    }
    if (hits.empty()) return items;
    // Only what can be shown becomes a result item.
    // Recent applications by path ("apps:<path>" ids), so no id is made per match.
    // The history holds a few dozen ids at most: compared in turn, by size
    // and then from the end, where paths in one folder differ. A path whose
    // size no recent path has (one bit per size, modulo 64) is none of them.
    std::vector<std::string_view> recent_paths;
    uint64_t recent_sizes = 0;
    for (const auto& id : engine::current_order())
        if (id.starts_with(APP_ID_PREFIX)) {
            recent_paths.push_back(std::string_view(id).substr(APP_ID_PREFIX.size()));
            recent_sizes |= uint64_t{1} << (recent_paths.back().size() % 64);
        }
    auto recent = [&](const AppHit& h) {
        const AppList::Text at = list->record(h.entry).path;
        if (!(recent_sizes >> (at.size % 64) & 1)) return false;
        const std::string_view path = list->text(at);
        return std::any_of(recent_paths.begin(), recent_paths.end(), [&](std::string_view r) {
            return r.size() == path.size() && std::equal(r.rbegin(), r.rend(), path.rbegin());
        });
    };
    // Equal matches past the cap are chosen by name: by the names' order,
    // worked out once per list, with no name read per match.
    if (hits.size() > engine::MAX_RESULTS) {
        const auto ranks = keys->name_ranks(*list);
        engine::keep_showable_ranked(
            hits, [](const AppHit& h) { return h.score; }, recent, [&](const AppHit& h) { return ranks[h.entry]; });
    }
    std::vector<std::string> running;
    for (auto& app : platform::workspace().running_applications_recent())
        if (app.bundle_path) running.push_back(std::move(*app.bundle_path));
    items.reserve(hits.size());
    for (const auto& h : hits) {
        // A plain tier's match is its kind and score alone, both told by the
        // score; only a pinyin match is made again, for its detail.
        std::optional<matcher::Match> m;
        if (const auto kind = matcher::kind_of_score(h.score)) m = matcher::Match{*kind, h.score, std::nullopt};
        else m = matcher::match_keys(q, keys->name(keys->first_name(h.entry) + h.name));
        if (!m) fatal("an application's best name no longer matches its query");  // the same keys and query
        fill_app_item(items.emplace_back(), AppMatch{(*list)[h.entry], h.name, std::move(*m)}, running, list);
    }
    return items;
}

}  // namespace tovra::providers::apps
