#include "providers/apps/index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <deque>
#include <future>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop_entry.hpp"
#include "providers/apps/cache.hpp"
#include "engine/rank.hpp"
#include "shared/app_names.hpp"
#include "util/error.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::apps {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return util::lossy_utf8(p.native()); }

void print_line(std::string_view what, const Error& e) {
    util::warn("apps " + std::string(what) + "：" + e.to_string());
}

// Metadata following symbolic links.
std::optional<struct stat> stat_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool is_folder(const fs::path& p) {
    auto st = stat_of(p);
    return st && S_ISDIR(st->st_mode);
}

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::move(fallback);
}

}  // namespace

std::shared_ptr<const AppList> AppIndex::snapshot() const {
    std::shared_lock lock(mutex_);
    return list_;
}

AppIndex::Snapshot AppIndex::snapshot_with_keys() const {
    std::shared_lock lock(mutex_);
    return {list_, keys_};
}

// ---- AppView ----

std::string_view AppView::path() const { return list_->text(list_->record(index_).path); }
std::string_view AppView::name() const { return list_->text(list_->record(index_).name); }
std::string_view AppView::real_path() const {
    const auto& r = list_->record(index_);
    return r.real_path.size ? list_->text(r.real_path) : list_->text(r.path);
}
std::string AppView::display_path() const {
    const auto& r = list_->record(index_);
    const std::string_view p = path();
    if (!r.home_size) return std::string(p);
    std::string shown;
    shown.reserve(1 + p.size() - r.home_size);
    shown.append("~").append(p.substr(r.home_size));
    return shown;
}
size_t AppView::name_count() const { return list_->name_end(index_) - list_->first_name(index_); }
std::string_view AppView::name_at(size_t i) const { return list_->text(list_->names()[list_->first_name(index_) + i]); }
std::optional<std::string_view> AppView::alt_name() const {
    const uint32_t alt = list_->record(index_).alt;
    if (alt == AppList::NONE) return std::nullopt;
    return name_at(alt);
}
std::optional<std::string_view> AppView::version() const {
    const auto& v = list_->record(index_).version;
    if (v.at == AppList::NONE) return std::nullopt;
    return list_->text(v);
}

// ---- AppList ----

AppList::AppList(const std::vector<AppEntry>& entries, const std::optional<std::string>& home) {
    size_t bytes = 0, names = 0;
    for (const auto& e : entries) {
        bytes += e.path.size() + e.name.size() + (e.real_path() == e.path ? 0 : e.real_path().size()) +
                 (e.version ? e.version->size() : 0);
        for (const auto& n : e.names) bytes += n.text.size();
        names += e.names.size();
    }
    if (bytes >= NONE || names >= NONE) throw std::length_error("application index too large");
    bytes_.reserve(bytes);
    records_.reserve(entries.size());
    names_.reserve(names);
    auto add = [&](std::string_view t) {
        const Text out{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(t.size())};
        bytes_.insert(bytes_.end(), t.begin(), t.end());
        return out;
    };
    for (const auto& e : entries) {
        Record r{};
        r.path = add(e.path);
        // The entry's file name without ".desktop" is a name of most entries: kept once.
        const std::string_view path = e.path;
        const size_t slash = path.rfind('/') + 1;
        const std::string_view stem =
            path.ends_with(".desktop") ? path.substr(slash, path.size() - slash - 8) : std::string_view();
        const Text stem_text{r.path.at + static_cast<uint32_t>(slash), static_cast<uint32_t>(stem.size())};
        auto add_name = [&](std::string_view t) {
            if (!stem.empty() && t == stem) return stem_text;
            if (r.name.size == t.size() && text(r.name) == t) return r.name;
            return add(t);
        };
        r.name = path.empty() || e.name != stem ? add(e.name) : stem_text;
        r.real_path = e.real_path() == e.path ? Text{} : add(e.real_path());
        r.version = e.version ? add(*e.version) : Text{NONE, 0};
        r.first_name = static_cast<uint32_t>(names_.size());
        r.alt = NONE;
        for (size_t k = 0; k < e.names.size(); ++k) {
            names_.push_back(add_name(e.names[k].text));
            if (r.alt == NONE && e.alt_name && e.names[k].text == *e.alt_name) r.alt = static_cast<uint32_t>(k);
        }
        if (e.alt_name && r.alt == NONE) throw std::invalid_argument("alt_name is none of the names");
        if (home && util::is_valid_utf8(*home) && display_path(e.path, home) != e.path) r.home_size = static_cast<uint32_t>(home->size());
        records_.push_back(r);
    }
    bytes_.shrink_to_fit();
}

std::optional<AppList> AppList::from_parts(std::string_view bytes, std::span<const Record> records,
                                           std::span<const Text> names) {
    if (bytes.size() >= NONE || names.size() >= NONE || records.size() >= NONE) return std::nullopt;
    auto inside = [&](Text t) { return t.at <= bytes.size() && t.size <= bytes.size() - t.at; };
    uint32_t first = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (!inside(r.path) || !inside(r.name) || !inside(r.real_path)) return std::nullopt;
        if (r.version.at != NONE && !inside(r.version)) return std::nullopt;
        if (r.first_name < first || r.first_name > names.size() || (i == 0 && r.first_name != 0)) return std::nullopt;
        const uint32_t end = i + 1 < records.size() ? records[i + 1].first_name : static_cast<uint32_t>(names.size());
        if (end < r.first_name || end > names.size()) return std::nullopt;
        if (r.alt != NONE && r.alt >= end - r.first_name) return std::nullopt;
        if (r.home_size > r.path.size) return std::nullopt;
        first = r.first_name;
    }
    for (const Text& t : names)
        if (!inside(t)) return std::nullopt;
    AppList list;
    list.bytes_.assign(bytes.begin(), bytes.end());
    list.records_.assign(records.begin(), records.end());
    list.names_.assign(names.begin(), names.end());
    return list;
}

// ---- AppKeys ----

void AppKeys::index_names(const AppList& list) {
    first_.resize(list.size() + 1);
    reach_.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        first_[i] = static_cast<uint32_t>(list.first_name(i));
        uint64_t reach = 0;
        for (size_t n = list.first_name(i); n < list.name_end(i); ++n) reach |= names_.reach(n);
        reach_[i] = reach;
    }
    first_[list.size()] = static_cast<uint32_t>(list.names().size());
    find_shared_starts();
}

namespace {
// A beginning shared by fewer names is not worth working out for each
// query: those names are matched the whole way.
constexpr uint32_t MIN_SHARED_START = 32;
}  // namespace

void AppKeys::find_shared_starts() {
    starts_.clear();
    start_of_.clear();
    auto start_of = [&](size_t n) -> std::string_view {
        const matcher::KeysView v = names_[n];
        if (v.units) return {};  // a name with pinyin is matched the whole way
        const std::string_view t(v.text, v.size);
        const size_t dot = t.rfind('.');
        return dot == std::string_view::npos ? std::string_view() : t.substr(0, dot + 1);
    };
    // The entries come in path order, so a beginning's names mostly follow
    // one another: counted once per run, not looked up per name.
    std::unordered_map<std::string_view, uint32_t> counts;
    std::string_view run;
    uint32_t* run_count = nullptr;
    for (size_t n = 0; n < names_.size(); ++n) {
        const std::string_view b = start_of(n);
        if (b.empty()) continue;
        if (!run_count || b != run) {
            run = b;
            run_count = &counts[b];
        }
        ++*run_count;
    }
    std::vector<std::pair<uint32_t, std::string_view>> shared;
    for (const auto& [b, count] : counts)
        if (count >= MIN_SHARED_START) shared.emplace_back(count, b);
    if (shared.empty()) return;
    // The most shared first, as many as a byte can number.
    std::sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (shared.size() > NO_START) shared.resize(NO_START);
    std::unordered_map<std::string_view, uint8_t> index;
    for (const auto& [count, b] : shared) {
        index.emplace(b, static_cast<uint8_t>(starts_.size()));
        starts_.emplace_back(b);
    }
    start_of_.assign(names_.size(), NO_START);
    for (size_t n = 0; n < names_.size(); ++n) {
        const std::string_view b = start_of(n);
        if (b.empty()) continue;
        if (auto it = index.find(b); it != index.end()) start_of_[n] = it->second;
    }
}

AppKeys::AppKeys(const AppList& list) {
    const size_t count = list.names().size();
    // Prepared in parallel chunks (a start waits for them), each into flat
    // arrays of its own, then joined in the list's order. Each name's
    // SearchKeys lives only until it is copied, so no thread leaves a heap of
    // small blocks behind.
    const size_t chunks = std::clamp<size_t>(count / 512, 1, 32);
    std::vector<matcher::FlatKeys> parts(chunks);
    auto prepare = [&](size_t c) {
        const size_t begin = count * c / chunks, end = count * (c + 1) / chunks;
        size_t bytes = 0;
        for (size_t n = begin; n < end; ++n) bytes += list.names()[n].size;
        parts[c].reserve(end - begin, bytes, 0);
        for (size_t n = begin; n < end; ++n) parts[c].add(matcher::SearchKeys::make(list.text(list.names()[n])));
    };
    if (chunks > 1) {
        matcher::run_chunks(chunks, prepare);
    } else {
        prepare(0);
    }
    size_t bytes = 0, units = 0;
    for (const auto& p : parts) {
        bytes += p.text_bytes().size();
        units += p.unit_bytes().size();
    }
    if (bytes > UINT32_MAX || units >= UINT32_MAX / 4) throw std::length_error("application index too large");
    names_.reserve(count, bytes, units);
    for (auto& p : parts) {
        for (size_t i = 0; i < p.size(); ++i) names_.add(p[i]);
        p = {};
    }
    index_names(list);
}

std::span<const uint32_t> AppKeys::name_ranks(const AppList& list) const {
    std::call_once(name_ranks_->once, [&] {
        name_ranks_->ranks = engine::title_ranks(list.size(), [&](size_t i) { return list[i].name(); });
    });
    return name_ranks_->ranks;
}

std::optional<AppKeys> AppKeys::from_parts(const AppList& list, matcher::FlatKeys names) {
    if (names.size() != list.names().size()) return std::nullopt;
    AppKeys keys;
    keys.names_ = std::move(names);
    keys.index_names(list);
    return keys;
}

void AppIndex::publish(const std::vector<AppEntry>& entries, const std::optional<std::string>& home) {
    publish(AppList(entries, home));
}

void AppIndex::publish(AppList list) {
    AppKeys keys(list);
    publish(std::move(list), std::move(keys));
}

void AppIndex::publish(AppList list, AppKeys keys) {
    auto shared_keys = std::make_shared<const AppKeys>(std::move(keys));
    auto shared = std::make_shared<const AppList>(std::move(list));
    std::unique_lock lock(mutex_);
    list_ = std::move(shared);
    keys_ = std::move(shared_keys);
}

std::vector<fs::path> application_roots(const std::string& home) {
    std::vector<fs::path> roots;
    fs::path data_home = env_or("XDG_DATA_HOME", "");
    // Relative values are invalid and ignored, as the base directory rules say.
    if (data_home.empty() || !data_home.is_absolute()) data_home = fs::path(home) / ".local/share";
    roots.push_back(data_home / "applications");
    std::string dirs = env_or("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        fs::path dir = dirs.substr(start, colon - start);
        if (!dir.empty() && dir.is_absolute()) roots.push_back(dir / "applications");
        start = colon + 1;
    }
    for (auto& r : roots) r = r.lexically_normal();
    return roots;
}

namespace {

// An entry file the walk found: its path (in the walk's Paths) and stamp.
struct Found {
    std::string_view path;
    EntryStamp stamp;
};

// The texts of the paths a walk finds, one block per folder, which stay
// where they are while more are added.
using Paths = std::deque<std::string>;

// Runs body(chunk) for every chunk in [0, chunks): the calling thread and
// `threads` threads of their own claim them in turn. For a start's system
// calls (stat), which wait on the kernel rather than compute: the matcher's
// pool is busy with the other providers' starts then, and chunks posted
// there would wait behind them.
void run_on_threads(size_t chunks, size_t threads, const std::function<void(size_t)>& body) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) body(c);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    try {
        for (size_t t = 0; t < threads && t + 1 < chunks; ++t) helpers.push_back(util::spawn_named("tovra-apps-stat", work));
    } catch (const std::system_error&) {
        // Fewer helpers: the calling thread does the rest.
    }
    work();
    for (auto& h : helpers) h.join();
}

// The listings of the folders a walk may take instead of listing them, and
// those it keeps for the next walk.
struct FolderMemo {
    const FolderListing* known = nullptr;
    int64_t settled_ns = 0;          // a folder whose times are this late or later is not kept
    std::vector<ListedFolder> kept;  // every folder walked that may be kept
    Paths texts;                     // the paths and names of the folders listed now
    bool listed = false;             // a folder that may be kept was listed, not known
};

// Lists with getdents64 into one large buffer and stats relative to the
// open folder: a start walks every entry of folders of thousands, so no
// text or path is made per entry until it is known to be one. A folder
// whose stamp is the one `memo` knows is not listed: its names are those
// known (a name added, removed or renamed would have changed its times),
// and each is still looked at, since an entry edited in place changes only
// its own times.
Status walk_found(const std::string& folder, int depth, std::vector<Found>& out, Paths& paths, FolderMemo* memo) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno_error(errno).context(fmt::format("读取 {}", util::lossy_utf8(folder))));
    Status status;
    struct stat folder_st {};
    const bool stamped = memo && ::fstat(fd, &folder_st) == 0;
    const EntryStamp stamp = stamped ? EntryStamp::of(folder_st) : EntryStamp{};
    const ListedFolder* known = stamped && memo->known ? memo->known->find(folder) : nullptr;
    if (known && !(known->stamp == stamp)) known = nullptr;
    // The names, each ended by a zero byte, one after the other.
    std::string names;
    std::vector<std::string_view> listed;
    if (known) {
        // Kept with their zero bytes after them (see FolderListing), in order.
        listed = known->names;
    } else {
        constexpr size_t BUFFER = 256 * 1024;
        auto buf = std::make_unique_for_overwrite<char[]>(BUFFER);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buf.get(), BUFFER);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                status = fail(errno_error(errno).context(fmt::format("遍历 {}", util::lossy_utf8(folder))));
                break;
            }
            if (n == 0) break;
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buf.get() + at);
                at += e->d_reclen;
                if (e->d_name[0] == '.') continue;
                names.append(e->d_name, std::strlen(e->d_name) + 1);
            }
        }
        for (size_t at = 0; at < names.size();) {
            const size_t end = names.find('\0', at);
            listed.emplace_back(names.data() + at, end - at);
            at = end + 1;
        }
    }
    // The metadata, following symbolic links, in the listing's order; a
    // large folder's in parallel chunks, beside one more that sorts the
    // names, so the entries come out in path order (a folder's entries
    // follow at its own name's place).
    std::vector<struct stat> stats(listed.size());
    std::vector<char> ok(listed.size(), 0);
    std::vector<uint32_t> order(listed.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    auto sort_names = [&] {
        if (!known) std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return listed[a] < listed[b]; });
    };
    auto stat_range = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ok[i] = ::fstatat(fd, listed[i].data(), &stats[i], 0) == 0;
    };
    if (const size_t chunks = std::min<size_t>(16, listed.size() / 512); chunks > 1) {
        run_on_threads(chunks + 1, 7, [&](size_t c) {
            if (c == 0) return sort_names();  // by whichever thread claims it: it writes only `order`
            stat_range(listed.size() * (c - 1) / chunks, listed.size() * c / chunks);
        });
    } else {
        sort_names();
        stat_range(0, listed.size());
    }
    // Kept for the next walk when its times have settled.
    if (stamped && status && stamp.mtime_ns < memo->settled_ns && stamp.ctime_ns < memo->settled_ns) {
        if (known) {
            memo->kept.push_back(*known);
        } else {
            // The path and the names in order, each with a zero byte after it.
            std::string& block = memo->texts.emplace_back();
            block.reserve(folder.size() + 1 + names.size());
            block.append(folder.data(), folder.size() + 1);
            ListedFolder f{std::string_view(block.data(), folder.size()), stamp, {}};
            f.names.reserve(order.size());
            for (const uint32_t i : order) {
                const size_t at = block.size();
                block.append(listed[i].data(), listed[i].size() + 1);
                f.names.emplace_back(block.data() + at, listed[i].size());
            }
            memo->kept.push_back(std::move(f));
            memo->listed = true;
        }
    }
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    auto is_entry = [&](size_t i) {
        return S_ISREG(stats[i].st_mode) && listed[i].size() > 8 && listed[i].ends_with(".desktop");
    };
    // This folder's entry paths in one block.
    size_t bytes = 0;
    for (size_t i = 0; i < listed.size(); ++i)
        if (ok[i] && is_entry(i)) bytes += prefix.size() + listed[i].size();
    std::string& block = paths.emplace_back();
    block.reserve(bytes);
    out.reserve(out.size() + listed.size());
    for (size_t k = 0; k < order.size() && status; ++k) {
        const size_t i = order[k];
        if (!ok[i]) continue;
        if (is_entry(i)) {
            const size_t at = block.size();
            block += prefix;
            block += listed[i];
            out.push_back(Found{std::string_view(block).substr(at), EntryStamp::of(stats[i])});
        } else if (S_ISDIR(stats[i].st_mode) && depth < 2) {
            const std::string sub = prefix + std::string(listed[i]);
            if (auto r = walk_found(sub, depth + 1, out, paths, memo); !r)
                util::warn("apps 跳过 " + util::lossy_utf8(sub) + "：" + r.error().to_string());
        }
    }
    ::close(fd);
    return status;
}

// An entry as read: the application, or none when it is not shown or cannot
// be read; `lasting` when the answer depends on the file alone (no parse
// failure, no TryExec, whose program may come or go), so it may be cached.
struct ReadEntry {
    std::optional<AppEntry> app;
    bool lasting = true;
};

ReadEntry read_entry(const fs::path& path, const std::optional<std::string>& home, std::string_view desktops);

}  // namespace

Status walk(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    std::vector<Found> found;
    Paths paths;
    auto r = walk_found(folder.native(), depth, found, paths, nullptr);
    for (const auto& f : found) out.emplace_back(f.path);
    return r;
}

std::string display_path(const std::string& path, const std::optional<std::string>& home) {
    if (home && util::is_valid_utf8(*home) && path.starts_with(*home) &&
        (path.size() == home->size() || path[home->size()] == '/'))
        return "~" + path.substr(home->size());
    return path;
}

std::vector<std::string> distinct_names(const std::vector<std::string>& candidates) {
    std::vector<std::string> kept;
    std::vector<std::string> lowered;
    for (const auto& c : candidates) {
        if (util::trim(c).empty()) continue;
        std::string lower = util::to_lower(c);
        if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
        lowered.push_back(std::move(lower));
        kept.push_back(c);
    }
    return kept;
}

std::optional<AppEntry> read_bundle(const fs::path& path, const std::optional<std::string>& home,
                                    std::string_view desktops) {
    return read_entry(path, home, desktops).app;
}

namespace {

ReadEntry read_entry(const fs::path& path, const std::optional<std::string>& home, std::string_view desktops) {
    namespace de = platform::desktop_entry;
    const std::string path_text = text_of(path);
    auto entry = de::Entry::load(path);
    if (!entry) {
        Error e = entry.error();
        e.context(fmt::format("解析 {}", path_text));
        print_line("读取桌面项失败", e);
        return {std::nullopt, false};
    }
    if (entry->get("Type") != std::optional<std::string>("Application")) return {};
    if (entry->flag("Hidden") || entry->flag("NoDisplay")) return {};
    if (!de::shown_in(desktops, entry->list("OnlyShowIn"), entry->list("NotShowIn"))) return {};
    const bool lasting = !entry->has("TryExec");
    if (auto try_exec = entry->get("TryExec"); try_exec && !de::try_exec_found(*try_exec)) return {std::nullopt, false};

    AppEntry app;
    app.path = path_text;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        app.set_real_path(util::lossy_utf8(real));
        std::free(real);
    } else {
        app.set_real_path(app.path);
    }
    std::string stem = text_of(path.filename());
    stem.resize(stem.size() - std::string_view(".desktop").size());
    auto name = entry->get("Name");
    app.name = name && !util::trim(*name).empty() ? *name : stem;
    app.set_display_path(display_path(app.path, home));

    std::vector<std::string> candidates{app.name, stem};
    if (auto zh = localized_name(*entry, path_text)) candidates.push_back(*zh);
    if (app.name == "System Settings") {
        candidates.push_back("系统偏好设置");
        candidates.push_back("偏好设置");
        candidates.push_back("System Preferences");
    }
    for (auto& text : distinct_names(candidates)) app.names.push_back({std::move(text)});
    for (const auto& n : app.names) {
        if (!util::ascii_iequals(n.text, app.name)) {
            app.alt_name = n.text;
            break;
        }
    }
    for (const char* key : {"X-AppImage-Version", "X-AppVersion"}) {
        if (auto v = entry->get(key)) {
            std::string t = util::trim_copy(*v);
            if (!t.empty()) {
                app.version = std::move(t);
                break;
            }
        }
    }
    return {std::move(app), lasting};
}

}  // namespace

CacheContext cache_context(const std::optional<std::string>& home) {
    return {home.value_or(""), env_or("XDG_CURRENT_DESKTOP", "")};
}

Status rebuild(AppIndex& index, const std::vector<fs::path>& roots, const std::optional<std::string>& home,
               const std::optional<IndexCache>& cache) {
    // The cache is read while the folders are walked.
    std::future<std::optional<CacheContents>> pending;
    if (cache) pending = load_cache_async(cache->file, cache_context(home));
    return rebuild(index, roots, home, cache, std::move(pending));
}

Status rebuild(AppIndex& index, const std::vector<fs::path>& roots, const std::optional<std::string>& home,
               const std::optional<IndexCache>& cache, std::future<std::optional<CacheContents>> pending) {
    const auto started = std::chrono::system_clock::now();
    // A file whose times lie this close to now may still change within the
    // file system's timestamp granularity without its times changing: it is
    // read again next time instead of cached. So is a folder listed again.
    const int64_t settled_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (started - (cache ? cache->settle : std::chrono::nanoseconds(0))).time_since_epoch())
            .count();
    // The folders' listings of the last walk, without which every folder is listed.
    std::optional<FolderListing> known;
    std::optional<FolderMemo> memo;
    if (cache) {
        known = load_folders(cache->file.parent_path() / FOLDERS_FILE);
        memo.emplace();
        memo->known = known ? &*known : nullptr;
        memo->settled_ns = settled_ns;
    }
    Paths texts;
    std::vector<Found> all;
    std::vector<size_t> root_begin;
    for (const auto& root : roots) {
        root_begin.push_back(all.size());
        if (!is_folder(root)) continue;
        if (auto r = walk_found(root.native(), 0, all, texts, memo ? &*memo : nullptr); !r) return r;
    }
    root_begin.push_back(all.size());
    // The first entry of each desktop-file id (the path below the root with
    // "/" written as "-") is kept, so a user's entry hides the system's.
    std::vector<char> keep(all.size(), 0);
    {
        // A set of the ids seen, open addressing in one array (thousands of
        // entries make no node each).
        std::vector<std::string_view> slots(std::bit_ceil(all.size() * 2 + 2));
        std::vector<char> used(slots.size(), 0);
        auto insert = [&](std::string_view id) {
            for (size_t at = std::hash<std::string_view>{}(id) & (slots.size() - 1);; at = (at + 1) & (slots.size() - 1)) {
                if (!used[at]) {
                    used[at] = 1;
                    slots[at] = id;
                    return true;
                }
                if (slots[at] == id) return false;
            }
        };
        std::deque<std::string> nested_ids;  // ids of entries in sub-folders, made anew
        for (size_t r = 0; r < roots.size(); ++r) {
            const size_t root_size = roots[r].native().size();
            for (size_t i = root_begin[r]; i < root_begin[r + 1]; ++i) {
                std::string_view id = std::string_view(all[i].path).substr(root_size);
                if (id.starts_with('/')) id.remove_prefix(1);
                if (id.find('/') != std::string_view::npos) {
                    std::string made(id);
                    std::replace(made.begin(), made.end(), '/', '-');
                    id = nested_ids.emplace_back(std::move(made));
                }
                keep[i] = insert(id);
            }
        }
    }
    std::vector<Found> paths;
    paths.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        if (keep[i]) paths.push_back(std::move(all[i]));
    all = {};
    // Each root's walk is in path order; the roots follow one another in
    // path order too unless they were given otherwise.
    auto before = [](const Found& a, const Found& b) { return path_before(a.path, b.path); };
    if (!std::is_sorted(paths.begin(), paths.end(), before)) std::stable_sort(paths.begin(), paths.end(), before);
    paths.erase(std::unique(paths.begin(), paths.end(), [](const Found& a, const Found& b) { return a.path == b.path; }),
                paths.end());
    if (paths.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < roots.size(); ++i) {
            if (i) list += ", ";
            list += util::debug_quote(text_of(roots[i]));
        }
        list += "]";
        return fail(fmt::format("在 {} 下没有找到任何 .desktop", list));
    }
    const CacheContext context = cache_context(home);
    const std::string& desktops = context.desktops;
    std::optional<CacheContents> cached;
    if (cache) cached = pending.valid() ? pending.get() : load_cache(cache->file, context);

    // The folders' listings are written again when one was listed that the
    // file did not know.
    auto save_folders = [&] {
        if (!memo || (known && !memo->listed && memo->kept.size() == known->folders.size())) return;
        auto& kept = memo->kept;
        std::sort(kept.begin(), kept.end(), [](const ListedFolder& a, const ListedFolder& b) { return a.path < b.path; });
        kept.erase(std::unique(kept.begin(), kept.end(),
                               [](const ListedFolder& a, const ListedFolder& b) { return a.path == b.path; }),
                   kept.end());
        save_cache(cache->file.parent_path() / FOLDERS_FILE, encode_folders(kept));
    };
    // Each path's cached file when it is unchanged (both lists are in path order).
    std::vector<const CachedFile*> hits(paths.size(), nullptr);
    size_t hit_count = 0;
    if (cached) {
        size_t c = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string_view path = paths[i].path;
            while (c < cached->files.size() && path_before(cached->files[c].path, path)) ++c;
            if (c < cached->files.size() && cached->files[c].path == path &&
                cached->files[c].stamp == paths[i].stamp) {
                hits[i] = &cached->files[c];
                ++hit_count;
            }
        }
    }
    // Nothing changed: the cached list and keys are published as they are.
    if (cached && hit_count == paths.size() && hit_count == cached->files.size()) {
        auto keys = AppKeys::from_parts(cached->list, std::move(cached->keys));
        if (!keys) fatal("cached application keys do not fit their list");  // decode_cache checked the sizes
        index.publish(std::move(cached->list), std::move(*keys));
        save_folders();
        return {};
    }

    // Per path: the entry (read, or copied from the cache) and whether the answer may be cached.
    struct Slot {
        std::optional<AppEntry> app;
        bool cacheable = false;
    };
    std::vector<Slot> slots(paths.size());
    auto each = [&](size_t i) {
        Slot& slot = slots[i];
        if (const CachedFile* hit = hits[i]) {
            if (hit->shown()) slot.app = to_entry(cached->list[hit->entry], home);
            slot.cacheable = true;
            return;
        }
        auto read = read_entry(fs::path(paths[i].path), home, desktops);
        const EntryStamp stamp = paths[i].stamp;
        slot.cacheable = read.lasting && stamp.mtime_ns < settled_ns && stamp.ctime_ns < settled_ns;
        slot.app = std::move(read.app);
    };
    // Read in parallel chunks (many, as a start waits for them).
    const size_t chunks = std::clamp<size_t>(paths.size() / 256, 1, 32);
    auto run = [&](size_t c) {
        const size_t begin = paths.size() * c / chunks, end = paths.size() * (c + 1) / chunks;
        for (size_t i = begin; i < end; ++i) each(i);
    };
    if (chunks == 1) {
        run(0);
    } else {
        matcher::run_chunks(chunks, run);
    }

    // The published list, and the cache's (the cacheable files only), with
    // the keys of the cached entries copied rather than prepared again.
    std::vector<AppEntry> entries, cached_entries;
    std::vector<CachedFile> files;
    std::vector<size_t> kept;         // per published entry: the cache entry it came from, or NONE
    std::vector<size_t> cache_index;  // per cached entry: its published entry
    for (size_t i = 0; i < paths.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.cacheable) {
            CachedFile f;
            f.path = paths[i].path;
            f.stamp = paths[i].stamp;
            if (slot.app) {
                f.entry = static_cast<uint32_t>(cache_index.size());
                cache_index.push_back(entries.size());
            }
            files.push_back(f);
        }
        if (!slot.app) continue;
        kept.push_back(hits[i] ? hits[i]->entry : AppList::NONE);
        entries.push_back(std::move(*slot.app));
    }
    AppList list(entries, home);
    const bool all_fresh = std::all_of(kept.begin(), kept.end(), [](size_t k) { return k == AppList::NONE; });
    std::optional<AppKeys> keys;
    if (all_fresh) {
        keys.emplace(list);
    } else {
        // The keys of the entries read now are prepared; the others' are copied from the cache.
        std::vector<AppEntry> fresh;
        for (size_t e = 0; e < entries.size(); ++e)
            if (kept[e] == AppList::NONE) fresh.push_back(entries[e]);
        const AppList fresh_list(fresh, home);
        const AppKeys fresh_keys(fresh_list);
        matcher::FlatKeys names;
        size_t next_fresh = 0;
        for (size_t e = 0; e < entries.size(); ++e) {
            if (kept[e] == AppList::NONE) {
                const size_t f = next_fresh++;
                for (size_t n = fresh_list.first_name(f); n < fresh_list.name_end(f); ++n)
                    names.add(fresh_keys.name(n));
            } else {
                for (size_t n = cached->list.first_name(kept[e]); n < cached->list.name_end(kept[e]); ++n)
                    names.add(cached->keys[n]);
            }
        }
        names.shrink_to_fit();
        keys = AppKeys::from_parts(list, std::move(names));
        if (!keys) fatal("application keys do not fit their list");
    }
    // Written again only when it no longer holds exactly what was read.
    std::string cache_bytes;
    if (cache && (hit_count != paths.size() || !cached || hit_count != cached->files.size())) {
        if (cache_index.size() == entries.size()) {
            // Every shown entry is cached: the cache's list is the published one.
            cache_bytes = encode_cache(context, files, list, keys->flat());
        } else {
            for (size_t c = 0; c < cache_index.size(); ++c) cached_entries.push_back(entries[cache_index[c]]);
            const AppList cache_list(cached_entries, home);
            matcher::FlatKeys cache_keys;
            for (size_t c = 0; c < cache_index.size(); ++c) {
                const size_t e = cache_index[c];
                for (size_t n = list.first_name(e); n < list.name_end(e); ++n) cache_keys.add(keys->name(n));
            }
            cache_bytes = encode_cache(context, files, cache_list, cache_keys);
        }
    }
    cached.reset();
    entries.clear();
    cached_entries.clear();
    index.publish(std::move(list), std::move(*keys));
    if (!cache_bytes.empty()) save_cache(cache->file, cache_bytes);
    save_folders();
    return {};
}

AppEntry to_entry(const AppView& v, const std::optional<std::string>& home) {
    AppEntry app;
    app.path = v.path();
    app.set_real_path(std::string(v.real_path()));
    app.name = v.name();
    app.set_display_path(display_path(app.path, home));
    for (size_t k = 0; k < v.name_count(); ++k) app.names.push_back({std::string(v.name_at(k))});
    if (auto alt = v.alt_name()) app.alt_name = std::string(*alt);
    if (auto version = v.version()) app.version = std::string(*version);
    return app;
}

void watch_loop(platform::FolderWatcher& watcher, const std::function<Status()>& rebuild_fn,
                std::chrono::milliseconds quiet) {
    using Kind = platform::WatchNotice::Kind;
    for (;;) {
        auto notice = watcher.next(std::nullopt);
        if (notice.kind == Kind::Closed) return;
        if (notice.kind == Kind::Timeout) continue;
        if (notice.kind == Kind::Error)
            util::warn("apps 监听出错：" + notice.error);
        bool closed = false;
        for (;;) {
            auto more = watcher.next(quiet);
            if (more.kind == Kind::Timeout) break;
            if (more.kind == Kind::Closed) {
                closed = true;
                break;
            }
        }
        if (auto r = rebuild_fn(); !r) print_line("重建索引失败", r.error());
        if (closed) return;
    }
}

}  // namespace tovra::providers::apps
