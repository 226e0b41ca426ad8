/*
 * Offers the clipboard history as search results and starts the recording that feeds it. start
 * opens the store, turns the loaded clips into index entries, publishes the shared state, prunes
 * old clips and, where watching is enabled, saves the current clipboard before handing over to the
 * watcher. Root queries show a few title hits, while the scope lists or searches the whole
 * history. Queries read the index under a shared lock on index_mutex, and start fills it under an
 * exclusive one.
 */
#include "providers/clipboard/provider.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "matcher/matcher.hpp"
#include "providers/clipboard/index_cache.hpp"
#include "shared/watch_flag.hpp"
#include "util/error.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::clipboard {

// The thread is detached, so it takes the watcher by move and refers to nothing in this frame. The
// lambda is mutable because it moves the watcher on into the loop. A thread the system refuses to
// start comes back as an error status, not an exception.
Status start_watch_thread(WatcherState watcher) {
    try {
        util::spawn_named("tovra-clipboard-watch", [w = std::move(watcher)]() mutable { watch_loop(std::move(w)); })
            .detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context(tr("启动剪贴板轮询线程", "Couldn’t start the clipboard polling thread")));
    }
    return {};
}

ClipboardProvider::ClipboardProvider() : ClipboardProvider(ClipboardServices::system()) {}

// An empty start_watcher falls back to the real thread; passing another one lets start run without
// it.
ClipboardProvider::ClipboardProvider(ClipboardServices services, StartWatcher start_watcher)
    : state_(std::make_shared<ClipboardState>(std::move(services))),
      start_watcher_(start_watcher ? std::move(start_watcher) : StartWatcher(start_watch_thread)) {}

Status ClipboardProvider::start() {
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    auto opened = store::ClipStore::open(*dir);
    if (!opened) return fail(opened.error());
    auto loaded = index_cache::load(*opened, *dir, 4096);
    if (!loaded) return fail(loaded.error());
    auto* clips = &loaded->clips;
    // The titles and search texts of a long history are made in parallel
    // chunks (a start waits for them), in the history's order.
    std::vector<ClipIndexEntry> entries(clips->size());
    const auto images = opened->images_dir();
    auto run = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // The image path must be built before clip_title takes the clip by move, since it is
            // made from the clip's content.
            auto& c = (*clips)[i];
            std::optional<std::filesystem::path> image_path;
            if (c.kind == ClipKind::Image) image_path = images / c.content;
            entries[i] = clip_title(std::move(c), std::move(image_path));
        }
    };
    // Below 512 entries the division gives at most one chunk and the loop runs in place; from 4096
    // on there are 16. For 1000 entries, 3 chunks cover 0–333, 333–666 and 666–1000: each starts
    // where the one before ends, so every slot is written once and the threads need no lock.
    if (const size_t chunks = std::min<size_t>(16, entries.size() / 256); chunks > 1) {
        matcher::run_chunks(chunks, [&](size_t c) {
            run(entries.size() * c / chunks, entries.size() * (c + 1) / chunks);
        });
    } else {
        run(0, entries.size());
    }
    {
        // The index is replaced while the store is still locked, so whoever holds the store's lock
        // doesn't find the new store beside the old index. The store's lock comes first, then the
        // index's.
        auto locked = lock_store(*state_);
        locked.slot = std::move(*opened);
        std::unique_lock index_lock(state_->index_mutex);
        state_->index.change() = std::move(entries);
    }
    if (!publish_state(state_))
        util::warn("剪贴板 provider 被启动了两次，清空历史只作用于第一个实例");

    auto snapshot = config::current();
    auto retention = snapshot->clipboard.retention_days;
    // Needs the store and index in place, so it follows the block above. The time noted after it
    // goes to the watcher along with the retention.
    if (auto p = prune_expired(*state_, retention); !p) return fail(p.error());
    const SteadyTime pruned_at = state_->services.paste.steady_now();
    if (!WATCH_ENABLED.load(std::memory_order_acquire)) {
        // A process that does not watch (the command line) searches as soon
        // as the starts are over: the block of titles a root search looks
        // in is made here, beside the slower starts, not in that search.
        std::shared_lock index_lock(state_->index_mutex);
        (void)state_->search_titles();
        return {};
    }

    auto settings = CaptureSettings::from(*snapshot);
    std::optional<int64_t> last_change;
    // What is on the clipboard at the start is captured and saved on this thread. A failed save
    // ends the start before a watcher exists.
    auto first = capture(*state_->services.paste.pasteboard, last_change, settings, std::nullopt);
    if (auto s = save_capture(*state_, first, std::nullopt); !s) return s;
    return start_watcher_(WatcherState{state_, last_change, retention, pruned_at});
}

std::vector<ResultItem> ClipboardProvider::query(std::string_view text, std::stop_token) {
    std::vector<ResultItem> out;
    std::string_view trimmed = util::trim(text);
    if (!trimmed.empty()) {
        static const matcher::Keywords prepared_root_keywords(ROOT_KEYWORDS);
        // Matched against the text as typed, not the trimmed one; the keywords are prepared once
        // for the whole process.
        auto best = matcher::best_score(text, prepared_root_keywords);
        if (best) out.push_back(clipboard_history_item(tr("剪贴板", "Clipboard"), *best, state_->services.shortcut_hint));
    }
    std::shared_lock lock(state_->index_mutex);
    // Counted in characters, not bytes, so a three-character Chinese query qualifies as well.
    if (util::char_count(trimmed) >= 3) {
        const auto& index = state_->index.entries();
        // Only title hits count here: they are found in the block of titles,
        // and the first three by score (newest first among equal ones) shown.
        // A query typed on from the last one is looked for in that one's hits alone.
        const TitleBlock& titles = state_->search_titles();
        std::string lowered = util::to_lower(trimmed);
        const uint64_t version = state_->index.version();
        const auto last = state_->last_title_hits();
        // After "pas", the query "past" is looked for among the hits of "pas" alone. This relies
        // on each title hit of the longer text being a hit of the shorter one too. The version
        // must match because the kept positions point into the index as it was then.
        const bool narrows = last && last->version == version && lowered.starts_with(last->lowered);
        const auto hits = narrows ? match_titles_among(index, titles, lowered, last->positions)
                                  : match_titles(index, titles, trimmed);
        {
            auto kept = std::make_shared<ClipboardState::TitleHits>();
            kept->version = version;
            kept->lowered = std::move(lowered);
            kept->positions.reserve(hits.size());
            // All hits are kept, not just the three shown: a longer query may match titles further
            // down.
            for (const auto& h : hits) kept->positions.push_back(static_cast<uint32_t>(h.position));
            state_->keep_title_hits(std::move(kept));
        }
        std::vector<EntryHit> shown;
        for (const auto& h : hits) {
            // With 900, 800, 800 shown, another 800 is skipped, while an 850 goes in second and
            // pushes the last 800 out. A new hit lands behind its equals, so ties keep the order
            // of the hits.
            if (shown.size() == 3 && h.score <= shown.back().score) continue;
            auto at = std::find_if(shown.begin(), shown.end(), [&](const EntryHit& s) { return s.score < h.score; });
            shown.insert(at, h);
            if (shown.size() > 3) shown.pop_back();
        }
        if (!shown.empty()) {
            auto context = clip_actions(*state_);
            for (size_t k = 0; k < shown.size(); ++k) {
                // Rank and title score combined: two hits of 800 get 250 − 0 + 10 = 260 and 250 −
                // 1 + 10 = 259, so equal titles still have a fixed order.
                uint32_t score = 250 - static_cast<uint32_t>(k) + (shown[k].score - 700) / 10;
                out.push_back(clip_detail(state_, index[shown[k].position], score, tr("剪贴板", "Clipboard"), context));
            }
        }
    }
    return out;
}

// The keystroke's test needs only these: the placeholder's count takes the index's lock.
std::vector<std::string> ClipboardProvider::scope_keywords() { return {"cb ", "clip ", "剪贴板 ", "剪切板 "}; }

std::optional<Scope> ClipboardProvider::scope() {
    size_t n = 0;
    {
        // Held for the count alone; the texts are put together after it is released.
        std::shared_lock lock(state_->index_mutex);
        n = state_->index.size();
    }
    return make_scope(
        "clipboard", tr("剪贴板", "Clipboard"), scope_keywords(),
        n == 1 ? tr("搜索 1 条记录", "Search 1 item") : trf("搜索 {} 条记录", "Search {} items", group_thousands(n)),
        Tint::Orange, {tr("全部", "All"), tr("文本", "Text"), tr("图片", "Images"), tr("文件", "Files")});
}

std::vector<ResultItem> ClipboardProvider::query_scope(std::string_view text, std::string_view tab) {
    std::shared_lock lock(state_->index_mutex);
    auto context = clip_actions(*state_);
    // The tab arrives as its label, which scope gives in either language, so both are accepted.
    // "All" and anything unknown leave the filter empty and show every kind.
    std::optional<ClipKind> filter;
    if (tab == "Text" || tab == "文本") filter = ClipKind::Text;
    else if (tab == "Images" || tab == "图片") filter = ClipKind::Image;
    else if (tab == "Files" || tab == "文件") filter = ClipKind::Files;
    auto shown = [&](const ClipIndexEntry& e) { return !filter || e.kind == *filter; };
    const auto& index = state_->index.entries();
    std::vector<ResultItem> out;
    std::string_view trimmed = util::trim(text);
    if (!trimmed.empty()) {
        auto hits = match_entries(index, trimmed, 600);
        // Filtered before the cut to 200, so that hits of other kinds don't use up places in a
        // tab. The stable sort leaves equal scores in index order.
        std::erase_if(hits, [&](const EntryHit& h) { return !shown(index[h.position]); });
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        if (hits.size() > 200) hits.resize(200);
        for (size_t k = 0; k < hits.size(); ++k)
            out.push_back(clip_detail(state_, index[hits[k].position], 100000 - static_cast<uint32_t>(k),
                                      tr("剪贴板", "Clipboard"), context));
        return out;
    }
    // Pointers into the index, valid because the shared lock is held until the function returns.
    std::vector<const ClipIndexEntry*> pinned, others;
    for (const auto& e : index) {
        if (!shown(e)) continue;
        (e.pinned ? pinned : others).push_back(&e);
    }
    pinned.insert(pinned.end(), others.begin(), others.end());
    // Pinned clips stand first, so the cut falls on the others: with 30 pinned, at most 170 more
    // are listed.
    if (pinned.size() > 200) pinned.resize(200);
    for (size_t k = 0; k < pinned.size(); ++k) {
        const auto& e = *pinned[k];
        std::string section = e.pinned ? tr("置顶", "Pinned")
                                       : day_label(context.now_ms, context.start_of_today_ms, e.copied_at);
        // Scores fall by one per row, from 100000 down to 99801 for the 200th, and so carry the
        // list's order.
        out.push_back(clip_detail(state_, e, 100000 - static_cast<uint32_t>(k), std::move(section), context));
    }
    return out;
}

// Drops the kept hits, so the next query searches all titles instead of narrowing an earlier one.
void ClipboardProvider::query_cleared() { state_->keep_title_hits(nullptr); }

// One fixed entry that leads to the history; it reads nothing from the index and so takes no lock.
std::vector<ResultItem> ClipboardProvider::idle_items() {
    return {clipboard_history_item(tr("快捷命令", "Commands"), 700, state_->services.shortcut_hint)};
}

}  // namespace tovra::providers::clipboard
