#include "providers/apps/index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/desktop_entry.hpp"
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

AppIndex::Snapshot AppIndex::snapshot_with_masks() const {
    std::shared_lock lock(mutex_);
    return {list_, masks_};
}

void AppIndex::publish(std::shared_ptr<const AppList> list) {
    auto masks = std::make_shared<std::vector<uint64_t>>();
    masks->reserve(list->size());
    for (const auto& app : *list) {
        uint64_t m = 0;
        for (const auto& name : app.names) m |= name.keys.reach_mask();
        masks->push_back(m);
    }
    std::unique_lock lock(mutex_);
    list_ = std::move(list);
    masks_ = std::move(masks);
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

Status walk(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(errno_error(ec.value()).context(fmt::format("读取 {}", text_of(folder))));
    for (fs::directory_iterator end; it != end;) {
        const fs::path entry = it->path();
        const std::string name = text_of(entry.filename());
        if (!name.starts_with(".")) {
            if (auto st = stat_of(entry)) {
                if (S_ISREG(st->st_mode) && name.size() > 8 && name.ends_with(".desktop")) {
                    out.push_back(entry);
                } else if (S_ISDIR(st->st_mode) && depth < 2) {
                    if (auto r = walk(entry, depth + 1, out); !r)
                        util::warn("apps 跳过 " + text_of(entry) + "：" + r.error().to_string());
                }
            }
        }
        it.increment(ec);
        if (ec) return fail(errno_error(ec.value()).context(fmt::format("遍历 {}", text_of(folder))));
    }
    return {};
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
    namespace de = platform::desktop_entry;
    const std::string path_text = text_of(path);
    auto entry = de::Entry::load(path);
    if (!entry) {
        Error e = entry.error();
        e.context(fmt::format("解析 {}", path_text));
        print_line("读取桌面项失败", e);
        return std::nullopt;
    }
    if (entry->get("Type") != std::optional<std::string>("Application")) return std::nullopt;
    if (entry->flag("Hidden") || entry->flag("NoDisplay")) return std::nullopt;
    if (!de::shown_in(desktops, entry->list("OnlyShowIn"), entry->list("NotShowIn"))) return std::nullopt;
    if (auto try_exec = entry->get("TryExec"); try_exec && !de::try_exec_found(*try_exec)) return std::nullopt;

    AppEntry app;
    app.path = path_text;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        app.real_path = util::lossy_utf8(real);
        std::free(real);
    } else {
        app.real_path = app.path;
    }
    std::string stem = text_of(path.filename());
    stem.resize(stem.size() - std::string_view(".desktop").size());
    auto name = entry->get("Name");
    app.name = name && !util::trim(*name).empty() ? *name : stem;
    app.display_path = display_path(app.path, home);

    std::vector<std::string> candidates{app.name, stem};
    if (auto zh = localized_name(*entry, path_text)) candidates.push_back(*zh);
    if (app.name == "System Settings") {
        candidates.push_back("系统偏好设置");
        candidates.push_back("偏好设置");
        candidates.push_back("System Preferences");
    }
    for (auto& text : distinct_names(candidates)) {
        auto keys = matcher::SearchKeys::make(text);
        app.names.push_back({std::move(text), std::move(keys)});
    }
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
    return app;
}

Status rebuild(AppIndex& index, const std::vector<fs::path>& roots, const std::optional<std::string>& home) {
    std::vector<fs::path> paths;
    std::set<std::string> ids;
    for (const auto& root : roots) {
        if (!is_folder(root)) continue;
        std::vector<fs::path> found;
        if (auto r = walk(root, 0, found); !r) return r;
        for (auto& p : found) {
            // The desktop-file id: the path below the root with "/" written as "-".
            std::string id = p.lexically_relative(root).string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (ids.insert(id).second) paths.push_back(std::move(p));
        }
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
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
    // Many entries are read in parallel chunks, kept in path order.
    auto list = std::make_shared<AppList>(matcher::collect_in_order<AppEntry>(
        paths.size(),
        [&](size_t i, std::vector<AppEntry>& out) {
            if (auto app = read_bundle(paths[i], home, desktops)) out.push_back(std::move(*app));
        },
        256));
    index.publish(std::move(list));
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
