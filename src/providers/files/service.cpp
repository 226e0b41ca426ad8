#include "providers/files/service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <charconv>
#include <iterator>
#include <memory_resource>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "config/store.hpp"
#include "providers/files/recent_store.hpp"
#include "shared/watch_flag.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"
#include "util/fs.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::files {

namespace fs = std::filesystem;

namespace {

constexpr size_t SEARCH_LIMIT = 2'000;
constexpr size_t RECENT_LIMIT = 5'000;
constexpr int64_t RECENT_DAYS = 30;
constexpr int64_t RECENT_FRESH_MS = 120'000;
constexpr int64_t CACHE_FRESH_MS = 30'000;
constexpr size_t CACHE_ENTRIES = 16;
constexpr size_t STORED_FILES = 400;

// The service's own threads, one for searches and one for refreshes of the
// recent list (process-wide, never destroyed: tasks may run at exit).
util::ThreadPool& search_pool() {
    static util::ThreadPool* pool = new util::ThreadPool(1, "tovra-files-search");
    return *pool;
}
util::ThreadPool& recent_pool() {
    static util::ThreadPool* pool = new util::ThreadPool(1, "tovra-files-recent");
    return *pool;
}

std::optional<fs::path> home_folder() {
    const char* h = std::getenv("HOME");
    if (h == nullptr) return std::nullopt;
    return fs::path(h);
}

// The normal components of a path, in order.
std::vector<fs::path> normal_components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p) {
        if (c.empty() || c == "." || c == ".." || c == "/") continue;
        out.push_back(c);
    }
    return out;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto pi = path.begin(), pe = path.end();
    for (const auto& c : prefix) {
        if (c.empty()) continue;  // a trailing slash
        if (pi == pe || *pi != c) return false;
        ++pi;
    }
    return true;
}

// Stable sort by recency, newest first; candidates without one last.
bool newer(const std::optional<FileTime>& a, const std::optional<FileTime>& b) {
    if (a && b) return *a > *b;
    return a.has_value() && !b.has_value();
}

}  // namespace

// ---- settings ------------------------------------------------------------------

std::optional<fs::path> expand_tilde(std::string_view text, const std::optional<fs::path>& home) {
    std::string_view t = util::trim(text);
    if (t.empty()) return std::nullopt;
    if (t.front() != '~') return fs::path(std::string(t));
    if (!home) return std::nullopt;
    t.remove_prefix(1);
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    if (t.empty()) return *home;
    return *home / std::string(t);
}

FileSearchSettings search_settings() {
    FileSearchSettings s;
    auto home = home_folder();
    auto cfg = config::current();
    const char* env_roots = std::getenv("TOVRA_FILES_ROOTS");
    if (env_roots != nullptr && util::is_valid_utf8(env_roots)) {
        std::string_view rest = env_roots;
        for (;;) {
            size_t colon = rest.find(':');
            std::string_view piece = rest.substr(0, colon);
            if (!piece.empty()) s.roots.emplace_back(std::string(piece));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        for (const auto& r : cfg->files.roots) {
            if (auto p = expand_tilde(r, home)) s.roots.push_back(std::move(*p));
        }
    }
    for (const auto& e : cfg->files.excluded) {
        std::string_view t = util::trim(e);
        if (t.empty()) continue;
        if (t.find('/') == std::string_view::npos) {
            s.exclusions.push_back({Exclusion::Kind::Name, std::string(t), {}});
        } else if (auto p = expand_tilde(t, home)) {
            s.exclusions.push_back({Exclusion::Kind::Path, {}, std::move(*p)});
        }
    }
    s.in_root_search = cfg->files.in_root_search;
    return s;
}

namespace {

// A path text that reads as its components joined by '/': no empty, "." or
// ".." component and no trailing separator ("/" itself aside). For such
// texts the component rules below come down to comparing bytes.
bool plain(std::string_view p) {
    if (p.empty()) return false;
    if (p == "/") return true;
    if (p.back() == '/') return false;
    for (size_t i = p.front() == '/' ? 1 : 0;;) {
        const size_t end = std::min(p.find('/', i), p.size());
        const std::string_view c = p.substr(i, end - i);
        if (c.empty() || c == "." || c == "..") return false;
        if (end == p.size()) return true;
        i = end + 1;
    }
}

// For plain texts: whether `prefix`'s components begin `path`'s.
bool plain_starts_with(std::string_view path, std::string_view prefix) {
    if (prefix == "/") return path.front() == '/';
    return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The rules for the components below the root (or of the whole path).
template <class Components>
bool excluded_components(const Components& comps, size_t count, const std::vector<Exclusion>& exclusions) {
    size_t i = 0;
    for (const std::string_view c : comps) {
        const bool last = ++i == count;
        if (!util::is_valid_utf8(c)) continue;
        if (!last && c.front() == '.') return true;
        if (c.size() >= 4 && c.ends_with(".app")) return true;
        for (const auto& e : exclusions) {
            if (e.kind == Exclusion::Kind::Name && c == e.name) return true;
        }
    }
    return false;
}

}  // namespace

bool is_excluded(const fs::path& path, const fs::path& root, const std::vector<Exclusion>& exclusions) {
    const std::string_view p = path.native();
    if (plain(p) && plain(root.native())) {
        // The walk's paths: compared as bytes, split once.
        for (const auto& e : exclusions) {
            if (e.kind != Exclusion::Kind::Path) continue;
            if (plain(e.path.native()) ? plain_starts_with(p, e.path.native()) : starts_with_components(path, e.path))
                return true;
        }
        std::string_view rel = p;
        const std::string_view r = root.native();
        if (plain_starts_with(p, r)) {
            if (p.size() == r.size()) return false;  // the root itself: nothing below it
            rel.remove_prefix(r == "/" ? 1 : r.size() + 1);
        } else if (rel.front() == '/') {
            rel.remove_prefix(1);
        }
        std::vector<std::string_view> comps;
        if (!rel.empty()) {
            for (size_t i = 0;;) {
                const size_t end = std::min(rel.find('/', i), rel.size());
                comps.push_back(rel.substr(i, end - i));
                if (end == rel.size()) break;
                i = end + 1;
            }
        }
        return excluded_components(comps, comps.size(), exclusions);
    }
    for (const auto& e : exclusions) {
        if (e.kind == Exclusion::Kind::Path && starts_with_components(path, e.path)) return true;
    }
    fs::path rel = starts_with_components(path, root) ? path.lexically_relative(root) : path;
    if (rel.empty()) rel = path;
    auto comps = normal_components(rel);
    std::vector<std::string_view> texts;
    for (const auto& c : comps) texts.push_back(c.native());
    return excluded_components(texts, texts.size(), exclusions);
}

bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Texts without a doubled separator name the same path only when equal;
    // otherwise the paths compare component by component ("a//b" is "a/b").
    if (a.find("//") == std::string_view::npos && b.find("//") == std::string_view::npos) return false;
    return fs::path(a) == fs::path(b);
}

namespace {

// A candidate from what is known of the file: its stat fields when read, else
// none (a file that is gone keeps its path and name).
FileCandidate candidate_of(std::string path, std::optional<FileTime> last_used,
                           const std::optional<RecentHit::Stat>& st) {
    FileCandidate c;
    c.keys = matcher::SearchKeys::make(file_name_lossy_text(path));
    c.path = std::move(path);
    c.last_used = last_used;
    if (st) {
        c.size = st->size;
        c.modified = st->modified;
        c.is_directory = st->is_directory;
    }
    return c;
}

// The metadata a candidate keeps, following symbolic links; none when it cannot be read.
std::optional<RecentHit::Stat> stat_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return RecentHit::Stat{
        S_ISREG(st.st_mode) ? std::optional<uint64_t>(static_cast<uint64_t>(st.st_size)) : std::nullopt,
        FileTime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)}, S_ISDIR(st.st_mode)};
}

// Whether `c` is what candidate_of would make of `path` with `st` and no
// last use (a cached file has none).
bool same_candidate(const CachedFile& c, const fs::path& path, const std::optional<RecentHit::Stat>& st) {
    if (c.path() != path.native()) return false;
    if (!st) return !c.size && !c.modified && !c.is_directory;
    return c.size == st->size && c.modified == st->modified && c.is_directory == st->is_directory;
}

// Frees a cached file made in a run's pages.
struct InPages {
    void operator()(const CachedFile* f) const noexcept {
        f->~CachedFile();
        util::PagePool::free(const_cast<CachedFile*>(f));
    }
};

struct OnHeap {
    void operator()(const CachedFile* f) const noexcept {
        f->~CachedFile();
        ::operator delete(const_cast<CachedFile*>(f));
    }
};

}  // namespace

std::shared_ptr<const CachedFile> CachedFile::make(const FileCandidate& c, util::PagePool::Run& run) {
    const matcher::KeysView k = c.keys.view();
    const auto block = c.keys.unit_block();
    if (c.path.size() > UINT32_MAX) throw std::length_error("path too long");
    const size_t bytes = sizeof(CachedFile) + c.path.size() + k.size + block.size();
    void* at = run.allocate(bytes);
    const bool in_pages = at != nullptr;
    if (!in_pages) at = ::operator new(bytes);
    auto* f = new (at) CachedFile;
    f->size = c.size;
    f->modified = c.modified;
    f->is_directory = c.is_directory;
    f->path_size_ = static_cast<uint32_t>(c.path.size());
    f->text_size_ = k.size;
    f->block_size_ = static_cast<uint32_t>(block.size());
    f->compact_differs_ = k.compact_differs;
    f->has_sep_ = k.has_sep;
    f->mask_ = k.mask;
    char* out = reinterpret_cast<char*>(f + 1);
    std::memcpy(out, c.path.data(), c.path.size());
    if (k.size) std::memcpy(out + c.path.size(), k.text, k.size);
    if (!block.empty()) std::memcpy(out + c.path.size() + k.size, block.data(), block.size());
    if (!in_pages) return {f, OnHeap{}};
    return {f, InPages{}, util::RunAllocator<CachedFile>(run)};
}

FileCandidate CachedFile::candidate() const {
    // Read metadata always has a modification time; none was read without one.
    std::optional<RecentHit::Stat> st;
    if (modified) st = RecentHit::Stat{size, *modified, is_directory};
    return candidate_of(std::string(path()), std::nullopt, st);
}

FileCandidate file_candidate(const fs::path& path, std::optional<FileTime> last_used) {
    return candidate_of(path.native(), last_used, stat_of(path));
}

FileCandidate file_candidate(const RecentHit& hit) {
    if (!hit.stat) return file_candidate(hit.path, hit.last_used);
    return candidate_of(hit.path.native(), hit.last_used, hit.stat);
}

// ---- recent files ---------------------------------------------------------------

void compute_recent(FileSearchState& state, const FileSearchSettings& settings) {
    std::vector<FileCandidate> list;
    for (const auto& root : settings.roots) {
        const auto hits = state.backend->recent(root, RECENT_DAYS, RECENT_LIMIT);
        // Each hit is checked, stat'ed and prepared for the matcher in
        // parallel chunks (a start waits for them), kept in the walk's order.
        const size_t chunks = std::clamp<size_t>(hits.size() / 256, 1, 16);
        std::vector<std::vector<FileCandidate>> parts(chunks);
        auto run = [&](size_t c) {
            for (size_t i = hits.size() * c / chunks, end = hits.size() * (c + 1) / chunks; i < end; ++i) {
                if (is_excluded(hits[i].path, root, settings.exclusions)) continue;
                parts[c].push_back(file_candidate(hits[i]));
            }
        };
        if (chunks == 1) {
            run(0);
        } else {
            matcher::run_chunks(chunks, run);
        }
        size_t total = list.size();
        for (const auto& part : parts) total += part.size();
        list.reserve(total);
        for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(list));
    }
    // Sorted as numbers, stably, then each candidate copied once into its
    // place; of consecutive equal paths the first stays. Copied, not moved:
    // the chunks made their texts on the match threads, between the blocks
    // of the searches running there, and a list kept for minutes would hold
    // a few live blocks on each of many of those threads' pages. The copies
    // are made here one after the other, and the originals go at once.
    std::vector<uint32_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return newer(list[a].recency(), list[b].recency()); });
    std::vector<FileCandidate> sorted;
    sorted.reserve(list.size());  // exact: the list is kept until the next refresh
    for (uint32_t i : order) {
        if (!sorted.empty() && same_path(sorted.back().path, list[i].path)) continue;
        sorted.push_back(std::as_const(list[i]));
    }
    list = {};
    sorted.shrink_to_fit();
    auto shared = std::make_shared<const std::vector<FileCandidate>>(std::move(sorted));
    std::unique_lock lock(state.recent_lock);
    state.recent_roots = settings.roots;
    state.recent_computed_ms = state.now_ms();
    state.recent = std::move(shared);
}

void load_or_compute_recent(FileSearchState& state, const FileSearchSettings& settings, const fs::path& dir,
                            int64_t now_wall_ns) {
    int64_t age_ms = 0;
    if (auto stored = recent_store::read(dir, settings, now_wall_ns, RECENT_FRESH_MS, &age_ms)) {
        auto shared = std::make_shared<const std::vector<FileCandidate>>(std::move(*stored));
        std::unique_lock lock(state.recent_lock);
        state.recent_roots = settings.roots;
        state.recent_computed_ms = state.now_ms() - age_ms;
        state.recent = std::move(shared);
        return;
    }
    compute_recent(state, settings);
    CandidateList made;
    {
        std::shared_lock lock(state.recent_lock);
        made = state.recent;
    }
    if (!recent_store::write(dir, settings, now_wall_ns, *made))
        util::warn("保存最近文件列表失败：" + util::path_text(dir / recent_store::FILE_NAME));
}

void refresh_recent(const StatePtr& state, FileSearchSettings settings) {
    compute_recent(*state, settings);
    state->refreshing.store(false);
}

CandidateList recent_files(const StatePtr& state, const FileSearchSettings& settings) {
    CandidateList list;
    bool fresh = false;
    {
        std::shared_lock lock(state->recent_lock);
        fresh = state->recent_roots == settings.roots && state->recent_computed_ms &&
                state->now_ms() - *state->recent_computed_ms <= RECENT_FRESH_MS;
        list = state->recent;
    }
    if (!fresh && shared::later_searches() && !state->refreshing.exchange(true)) {
        try {
            recent_pool().post([state, settings] { refresh_recent(state, settings); });
        } catch (const std::system_error& e) {
            state->refreshing.store(false);
            util::warn(std::string("启动最近文件刷新失败：") + e.what());
        }
    }
    return list;
}

// ---- searching --------------------------------------------------------------------

std::string search_key(const std::vector<fs::path>& roots, std::string_view query) {
    // Roots cannot hold a NUL byte, so NUL separators keep distinct lists distinct.
    std::string key;
    for (const auto& r : roots) {
        key += r.native();
        key.push_back('\0');
    }
    key.push_back('\n');
    key += query;
    return key;
}

std::optional<CachedList> cached_results(const FileSearchState& state, std::string_view key) {
    const int64_t now = state.now_ms();
    for (const auto& e : state.cache) {
        if (e.key == key) {
            if (now - e.stored_ms < CACHE_FRESH_MS) return e.candidates;
            return std::nullopt;  // older entries with the key are never used
        }
    }
    return std::nullopt;
}

bool is_superseded(FileSearchState& state, uint64_t generation) {
    std::lock_guard lock(state.search_lock);
    return state.generation != generation;
}

namespace {
std::mutex stream_mutex;
std::shared_ptr<const std::function<void()>> stream_arrived;

std::shared_ptr<const std::function<void()>> streaming() {
    std::lock_guard lock(stream_mutex);
    return stream_arrived;
}
}  // namespace

void stream_results_to(std::function<void()> arrived) {
    std::lock_guard lock(stream_mutex);
    stream_arrived = arrived ? std::make_shared<const std::function<void()>>(std::move(arrived)) : nullptr;
}

std::optional<std::chrono::milliseconds> wait_time(bool scoped) {
    std::optional<std::chrono::milliseconds> fallback =
        std::chrono::milliseconds(scoped && !streaming() ? 600 : 0);
    const char* v = std::getenv("TOVRA_FILES_WAIT_MS");
    if (v == nullptr) return fallback;
    std::string_view t = v;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    uint64_t ms = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), ms);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return fallback;
    // Beyond a year the deadline is dropped: the query waits until results come.
    if (ms > 365ULL * 86'400'000ULL) return std::nullopt;
    return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

void search_worker(const StatePtr& state, FileSearchSettings settings, std::string query, std::string key,
                   uint64_t generation, std::stop_token cancel) {
    {
        // The debounce; a search superseded meanwhile ends it early.
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait_for(lock, cancel, state->debounce, [] { return false; });
    }
    if (cancel.stop_requested() || is_superseded(*state, generation)) return;
    std::vector<fs::path> paths;
    CancelCheck check = [&] { return cancel.stop_requested() || is_superseded(*state, generation); };
    for (const auto& root : settings.roots) {
        for (auto& p : state->backend->search(root, query, check, SEARCH_LIMIT)) {
            if (!is_excluded(p, root, settings.exclusions)) paths.push_back(std::move(p));
        }
    }
    if (is_superseded(*state, generation)) return;
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.size() > STORED_FILES) paths.resize(STORED_FILES);
    // The candidates the cache holds already, by a hash of their path, to be
    // shared where a file is found again unchanged.
    std::vector<CachedList> held;
    {
        std::lock_guard lock(state->search_lock);
        for (const auto& e : state->cache) held.push_back(e.candidates);
    }
    std::vector<std::pair<size_t, const SharedCandidate*>> known;
    size_t count = 0;
    for (const auto& l : held) count += l->size();
    known.reserve(count);
    for (const auto& l : held)
        for (const auto& c : *l) known.emplace_back(std::hash<std::string_view>{}(c->path()), &c);
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SharedCandidate> list;
    list.reserve(paths.size());
    {
        util::PagePool::Run run(state->pages);
        for (const auto& p : paths) {
            const auto st = stat_of(p);
            const size_t h = std::hash<std::string_view>{}(p.native());
            auto it =
                std::lower_bound(known.begin(), known.end(), h, [](const auto& k, size_t v) { return k.first < v; });
            for (; it != known.end() && it->first == h; ++it)
                if (same_candidate(**it->second, p, st)) break;
            if (it != known.end() && it->first == h) list.push_back(*it->second);
            else list.push_back(CachedFile::make(candidate_of(p.native(), std::nullopt, st), run));
        }
    }
    known = {};
    held.clear();
    auto shared = std::make_shared<const std::vector<SharedCandidate>>(std::move(list));
    std::vector<FileSearchState::CacheEntry> gone;
    {
        std::lock_guard lock(state->search_lock);
        if (state->pending_key == key) state->pending_key.reset();
        // An entry past its freshness is never read again: it goes now, not
        // when sixteen newer ones push it out.
        const int64_t now = state->now_ms();
        auto& cache = state->cache;
        for (auto it = cache.begin(); it != cache.end();) {
            if (it->key == key || now - it->stored_ms >= CACHE_FRESH_MS) {
                gone.push_back(std::move(*it));
                it = cache.erase(it);
            } else {
                ++it;
            }
        }
        cache.insert(cache.begin(), {key, now, std::move(shared)});
        while (cache.size() > CACHE_ENTRIES) {
            gone.push_back(std::move(cache.back()));
            cache.pop_back();
        }
    }
    state->stored.notify_all();
    // The entries gone are freed out of the lock, and the pages no candidate
    // is on any more go back.
    gone.clear();
    state->pages.release();
    if (auto arrived = streaming()) (*arrived)();
}

namespace {

// A file a query matched: a recent one or one a search found.
struct Hit {
    const FileCandidate* recent;
    const CachedFile* found;
    uint32_t score;
    std::optional<FileTime> recency() const { return recent ? recent->recency() : found->modified; }
};

}  // namespace

std::vector<std::pair<FileCandidate, uint32_t>> search_with_wait(const StatePtr& state,
                                                                 const FileSearchSettings& settings,
                                                                 std::string_view query, bool scoped,
                                                                 std::stop_token stop, size_t limit) {
    CandidateList recent = recent_files(state, settings);
    const matcher::Query q(query);
    // Merged by path as pointers into the two lists (alive until the end);
    // only the candidates kept are copied out. The map's nodes and buckets
    // come from one arena freed at once at the end (the map orders them as
    // the default allocator's would: by hash, bucket count and insertion).
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_map<std::string_view, Hit> merged(&arena);
    // Only the scores count here: no match is made. A query typed on from
    // the last one over the same list can only match what that one matched:
    // those are scored alone, in the list's order as before.
    const auto among = state->recent_hits.find(q, recent);
    matcher::LastHits::Ids hit_ids;
    auto score_recent = [&](uint32_t i) {
        const FileCandidate& c = (*recent)[i];
        if (const uint32_t score = matcher::match_score(q, c.keys.view())) {
            merged.insert_or_assign(std::string_view(c.path), Hit{&c, nullptr, score + 20});
            hit_ids.push_back(i);
        }
    };
    if (among) {
        for (const uint32_t i : *among) score_recent(i);
    } else {
        for (uint32_t i = 0; i < recent->size(); ++i) score_recent(i);
    }
    state->recent_hits.store(q, recent, std::move(hit_ids));

    const auto wait = wait_time(scoped);
    const std::string key = search_key(settings.roots, query);
    std::optional<CachedList> found;
    {
        std::unique_lock lock(state->search_lock);
        found = cached_results(*state, key);
        // A search this query does not wait for is for the queries after it;
        // a process that searches once has none.
        const bool unread = wait && wait->count() == 0 && !shared::later_searches();
        if (!found && !unread) {
            if (state->pending_key != key) {
                const uint64_t gen = ++state->generation;
                state->pending_key = key;
                // The running search (another key) stops at its next check.
                state->search_stop.request_stop();
                state->search_stop = std::stop_source();
                try {
                    search_pool().post([state, settings, q = std::string(query), key, gen,
                                        cancel = state->search_stop.get_token()] {
                        search_worker(state, settings, q, key, gen, cancel);
                    });
                } catch (const std::system_error& e) {
                    // Nothing will store results for the key: let the next query try again.
                    state->pending_key.reset();
                    util::warn(std::string("启动文件搜索失败：") + e.what());
                }
            }
            const int64_t start = state->now_ms();
            auto arrived = [&] { return cached_results(*state, key).has_value() || !state->pending_key; };
            for (;;) {
                found = cached_results(*state, key);
                if (found || !state->pending_key || stop.stop_requested()) break;
                if (wait) {
                    const int64_t left = start + wait->count() - state->now_ms();
                    if (left <= 0) break;
                    state->stored.wait_for(lock, stop, std::chrono::milliseconds(left), arrived);
                } else {
                    state->stored.wait(lock, stop, arrived);
                }
            }
        }
    }
    if (found) {
        for (const auto& shared : **found) {
            const CachedFile& c = *shared;
            const std::string_view path = c.path();
            if (merged.contains(path)) continue;
            const uint32_t score = matcher::match_score(q, c.keys());
            merged.emplace(path, Hit{nullptr, &c, score ? score : 450u});
        }
    }
    std::vector<Hit> ranked;
    ranked.reserve(merged.size());
    for (const auto& [_, v] : merged) ranked.push_back(v);
    auto before = [](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score > b.score;
        return newer(a.recency(), b.recency());
    };
    if (ranked.size() > limit) {
        // Only the first `limit` of the stable order are put in order (a
        // root search keeps five of thousands): equal ones by their place.
        std::vector<uint32_t> at(ranked.size());
        std::iota(at.begin(), at.end(), 0u);
        std::partial_sort(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(limit), at.end(),
                          [&](uint32_t x, uint32_t y) {
                              if (before(ranked[x], ranked[y])) return true;
                              if (before(ranked[y], ranked[x])) return false;
                              return x < y;
                          });
        std::vector<Hit> first;
        first.reserve(limit);
        for (size_t k = 0; k < limit; ++k) first.push_back(ranked[at[k]]);
        ranked = std::move(first);
    } else {
        std::stable_sort(ranked.begin(), ranked.end(), before);
    }
    std::vector<std::pair<FileCandidate, uint32_t>> out;
    out.reserve(ranked.size());
    for (const Hit& h : ranked) out.emplace_back(h.recent ? *h.recent : h.found->candidate(), h.score);
    return out;
}

}  // namespace tovra::providers::files
