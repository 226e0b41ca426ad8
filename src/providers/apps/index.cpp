#include "providers/apps/index.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/desktop_entry.hpp"
#include "providers/apps/cache.hpp"
#include "shared/app_names.hpp"
#include "util/error.hpp"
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

AppKeys::AppKeys(const AppList& list) {
    first_.reserve(list.size() + 1);
    size_t count = 0;
    for (const auto& app : list) {
        first_.push_back(static_cast<uint32_t>(count));
        count += app.names.size();
    }
    first_.push_back(static_cast<uint32_t>(count));
    // Prepared in parallel chunks (a start waits for them), then copied into
    // the flat arrays in the list's order.
    std::vector<matcher::SearchKeys> keys(count);
    auto prepare = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            for (size_t k = 0; k < list[i].names.size(); ++k)
                keys[first_[i] + k] = matcher::SearchKeys::make(list[i].names[k].text);
    };
    if (const size_t chunks = std::clamp<size_t>(list.size() / 256, 1, 32); chunks > 1) {
        matcher::run_chunks(chunks, [&](size_t c) {
            prepare(list.size() * c / chunks, list.size() * (c + 1) / chunks);
        });
    } else {
        prepare(0, list.size());
    }
    size_t bytes = 0, words = 0;
    for (const auto& k : keys) {
        bytes += k.text().size();
        words += k.unit_block().size();
    }
    if (bytes > UINT32_MAX || words >= UINT32_MAX) throw std::length_error("application index too large");
    names_.reserve(count, bytes, words);
    reach_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        uint64_t reach = 0;
        for (size_t n = first_[i]; n < first_[i + 1]; ++n) {
            matcher::SearchKeys& k = keys[n];
            names_.add(k);
            reach |= k.reach_mask();
            k = {};
        }
        reach_.push_back(reach);
    }
}

void AppIndex::publish(AppList list) {
    auto keys = std::make_shared<const AppKeys>(list);
    auto shared = std::make_shared<const AppList>(std::move(list));
    std::unique_lock lock(mutex_);
    list_ = std::move(shared);
    keys_ = std::move(keys);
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

struct Found {
    std::string path;
    std::string key;  // the path with "/" as "\0": its text order is the path order
    struct stat st {};
};

// Lists with readdir and stats relative to the open folder: a start walks
// every entry, so no std::filesystem::path is made per entry.
Status walk_found(const std::string& folder, int depth, std::vector<Found>& out) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return fail(errno_error(errno).context(fmt::format("读取 {}", util::lossy_utf8(folder))));
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    Status status;
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0)
                status = fail(errno_error(errno).context(fmt::format("遍历 {}", util::lossy_utf8(folder))));
            break;
        }
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    // The metadata, following symbolic links; a large folder's in parallel.
    std::vector<struct stat> stats(names.size());
    std::vector<char> ok(names.size(), 0);
    const int fd = ::dirfd(d);
    auto stat_range = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ok[i] = ::fstatat(fd, names[i].c_str(), &stats[i], 0) == 0;
    };
    if (const size_t chunks = std::min<size_t>(16, names.size() / 512); chunks > 1) {
        matcher::run_chunks(chunks, [&](size_t c) {
            stat_range(names.size() * c / chunks, names.size() * (c + 1) / chunks);
        });
    } else {
        stat_range(0, names.size());
    }
    for (size_t i = 0; i < names.size() && status; ++i) {
        if (!ok[i]) continue;
        const std::string& name = names[i];
        const struct stat& st = stats[i];
        if (S_ISREG(st.st_mode) && name.size() > 8 && name.ends_with(".desktop")) {
            Found f;
            f.path = prefix + name;
            f.st = st;
            out.push_back(std::move(f));
        } else if (S_ISDIR(st.st_mode) && depth < 2) {
            const std::string sub = prefix + name;
            if (auto r = walk_found(sub, depth + 1, out); !r)
                util::warn("apps 跳过 " + util::lossy_utf8(sub) + "：" + r.error().to_string());
        }
    }
    ::closedir(d);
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
    auto r = walk_found(folder.native(), depth, found);
    for (auto& f : found) out.emplace_back(std::move(f.path));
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

Status rebuild(AppIndex& index, const std::vector<fs::path>& roots, const std::optional<std::string>& home,
               const std::optional<IndexCache>& cache) {
    const auto started = std::chrono::system_clock::now();
    std::vector<Found> paths;
    std::set<std::string, std::less<>> ids;
    for (const auto& root : roots) {
        if (!is_folder(root)) continue;
        std::vector<Found> found;
        if (auto r = walk_found(root.native(), 0, found); !r) return r;
        std::string_view root_text = root.native();
        for (auto& f : found) {
            // The desktop-file id: the path below the root with "/" written as "-".
            std::string id(std::string_view(f.path).substr(root_text.size()));
            if (id.starts_with('/')) id.erase(0, 1);
            std::replace(id.begin(), id.end(), '/', '-');
            if (ids.insert(std::move(id)).second) paths.push_back(std::move(f));
        }
    }
    for (auto& f : paths) f.key = path_order_key(f.path);
    std::sort(paths.begin(), paths.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
    paths.erase(std::unique(paths.begin(), paths.end(), [](const Found& a, const Found& b) { return a.key == b.key; }),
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
    const std::string desktops = env_or("XDG_CURRENT_DESKTOP", "");
    const CacheContext context{home.value_or(""), desktops};
    CacheEntries cached;
    if (cache) cached = load_cache(cache->file, context).value_or(CacheEntries{});

    // Each path's cached entry when its file is unchanged (the cache is in path order).
    struct Slot {
        std::string path;
        EntryStamp stamp;
        CachedEntry* hit = nullptr;
        std::optional<CachedEntry> fresh;
    };
    std::vector<Slot> slots(paths.size());
    // A file whose times lie this close to now may still change within the
    // file system's timestamp granularity without its times changing: it is
    // read again next time instead of cached.
    const int64_t settled_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((started - (cache ? cache->settle : std::chrono::nanoseconds(0))).time_since_epoch())
            .count();
    auto each = [&](size_t i, std::vector<AppEntry>& out) {
        Slot& slot = slots[i];
        slot.path = util::lossy_utf8(paths[i].path);
        slot.stamp = EntryStamp::of(paths[i].st);
        auto c = std::lower_bound(cached.begin(), cached.end(), slot.path,
                                  [](const CachedEntry& e, const std::string& p) { return path_before(e.path, p); });
        if (c != cached.end() && c->path == slot.path && c->stamp == slot.stamp) slot.hit = &*c;
        if (slot.hit) {
            if (slot.hit->shown) out.push_back(from_cached(*slot.hit, home));
            return;
        }
        auto read = read_entry(fs::path(paths[i].path), home, desktops);
        const bool settled = slot.stamp.mtime_ns < settled_ns && slot.stamp.ctime_ns < settled_ns;
        if (read.lasting && settled) {
            if (read.app) {
                slot.fresh = to_cached(*read.app, slot.stamp);
            } else {
                slot.fresh.emplace();
                slot.fresh->path = slot.path;
                slot.fresh->stamp = slot.stamp;
            }
        }
        if (read.app) out.push_back(std::move(*read.app));
    };
    // Read in parallel chunks (many, as a start waits for them), kept in path order.
    const size_t chunks = std::clamp<size_t>(paths.size() / 256, 1, 32);
    std::vector<std::vector<AppEntry>> parts(chunks);
    auto run = [&](size_t c) {
        const size_t begin = paths.size() * c / chunks, end = paths.size() * (c + 1) / chunks;
        for (size_t i = begin; i < end; ++i) each(i, parts[c]);
    };
    if (chunks == 1) {
        run(0);
    } else {
        matcher::run_chunks(chunks, run);
    }
    AppList list;
    size_t total = 0;
    for (const auto& p : parts) total += p.size();
    list.reserve(total);
    for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(list));
    index.publish(std::move(list));

    if (cache) {
        // Written again only when it no longer holds exactly what was read.
        size_t hits = 0;
        for (const auto& slot : slots) hits += slot.hit != nullptr;
        if (hits != slots.size() || hits != cached.size()) {
            CacheEntries next;
            next.reserve(slots.size());
            for (auto& slot : slots) {
                if (slot.hit) {
                    next.push_back(std::move(*slot.hit));
                } else if (slot.fresh) {
                    next.push_back(std::move(*slot.fresh));
                }
            }
            save_cache(cache->file, context, next);
        }
    }
    return {};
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
