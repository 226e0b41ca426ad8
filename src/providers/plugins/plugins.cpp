/*
 * Loads the bundled and the user's plugins into one immutable list, publishes it through a
 * process-wide slot and replaces it when files change. A load builds a complete new list without
 * holding the slot's lock, then install swaps the pointer, so readers keep using the set they
 * already hold. A plugin that can't be loaded becomes an entry holding messages, and the rest
 * still load. start loads the first set, takes a snapshot of file times and hands it to a detached
 * thread, whose loop compares later snapshots with it and reloads on a difference.
 */
#include "providers/plugins/plugins.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "platform/folder_watcher.hpp"
#include "platform/resources.hpp"
#include "shared/plugin_validate.hpp"
#include "util/fs.hpp"
#include "util/outside_file.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::plugins {

namespace fs = std::filesystem;
namespace mf = shared::plugins::manifest;

namespace {

std::shared_ptr<const Plugin> make_plugin(mf::Manifest m, std::optional<fs::path> dir) {
    // Must come before `m` is moved into the Plugin below, since it reads the manifest.
    auto permissions = mf::Permissions::derive(m);
    return std::make_shared<const Plugin>(Plugin{std::move(m), std::move(dir), std::move(permissions)});
}

// The entry keeps the id it was asked for, unlike load_plugin, which takes over the id of the
// manifest.
LoadedPlugin load_builtin(std::string_view id) {
    LoadedPlugin entry{std::string(id), std::vector<std::string>{}, false, std::nullopt};
    const std::string name = fmt::format("plugins/{}.json", id);
    auto path = resources::resources_dir(name);
    if (!path) {
        entry.load = std::vector<std::string>{
            trf("读取 {} 失败：{}", "Couldn't read {}: {}", name, tr("文件不存在", "no such file"))};
        return entry;
    }
    auto text = util::read_file(*path);
    if (!text) {
        entry.load = std::vector<std::string>{
            trf("读取 {} 失败：{}", "Couldn't read {}: {}", util::path_text(*path), text.error().error.to_string())};
        return entry;
    }
    auto m = mf::parse(*text, std::nullopt);
    if (!m) entry.load = std::move(m.error());
    else entry.load = make_plugin(std::move(*m), std::nullopt);
    return entry;
}

// The process-wide slot: the current set and the generation of the load
// that made it. A load takes its generation when it starts, so a load that
// started earlier never replaces the set of one that started later.
struct Slot {
    // Guards `set` and `installed`, which change together; `next` is atomic because a load takes
    // its number without this lock.
    std::shared_mutex mu;
    PluginSet set;
    // 0 means nothing is installed yet; the first number handed out is 1.
    uint64_t installed = 0;
    std::atomic<uint64_t> next{0};
    std::once_flag first;
};

Slot& slot() {
    static Slot* s = new Slot;  // never destroyed: watcher threads outlive main
    return *s;
}

// Installs `fresh` (made by the load of generation `gen`) unless a newer one is in.
PluginSet install(PluginSet fresh, uint64_t gen) {
    Slot& s = slot();
    std::unique_lock lock(s.mu);
    // If load 1 is slow and load 2 installs first, `installed` is 2 when load 1 arrives; 1 > 2 is
    // false, so its list is dropped and its caller gets the set of load 2.
    if (gen > s.installed || !s.set) {
        s.set = std::move(fresh);
        s.installed = gen;
    }
    return s.set;
}

// Copies the pointer under the shared lock, so the caller's list stays alive after a later install
// replaces it. Null until a first load is in.
PluginSet current() {
    Slot& s = slot();
    std::shared_lock lock(s.mu);
    return s.set;
}

std::optional<std::pair<int64_t, int64_t>> mtime_of(const struct stat& st) {
    return std::pair<int64_t, int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

std::string folder_id(const fs::path& folder) {
    std::string s = folder.string();
    // Repeated because removing one ending can uncover another: "/a/b/./" becomes "/a/b/.", then
    // "/a/b", which gives "b". A lone "/" is kept by the size check and ends up as an empty id.
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (s.size() >= 2 && s.ends_with("/.")) s.resize(s.size() - 2);
        else if (s == ".") return "";
        else break;
    }
    const size_t slash = s.rfind('/');
    std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
    if (last == ".." || last == "." || last.empty()) return "";
    return util::lossy_utf8(last);
}

Result<fs::path> plugins_dir() {
    auto data = config::data_dir();
    if (!data) return fail(data.error());
    fs::path dir = *data / "plugins";
    // Private like every folder the app makes in the data folder, whatever
    // the file-creation mask; one an older version made 0755 is narrowed.
    if (auto made = util::create_private_dirs(dir); !made)
        return fail(Error(made.error()).context(trf("创建 {}", "Couldn't create {}", util::path_text(dir))));
    (void)util::make_private_dir(dir);
    return dir;
}

// The entry starts with the folder's name as its id, so a plugin whose manifest can't be read or
// parsed can still be named in messages; the manifest's id replaces it on success.
LoadedPlugin load_plugin(const fs::path& folder) {
    LoadedPlugin entry{folder_id(folder), std::vector<std::string>{}, true, folder};
    const fs::path file = folder / "plugin.json";
    auto text = util::read_outside_file(file, util::outside_limit::MANIFEST);
    if (!text) {
        if (text.error().not_found)
            entry.load = std::vector<std::string>{
                trf("{} 里没有 plugin.json", "{} has no plugin.json", util::path_text(folder))};
        else
            entry.load = std::vector<std::string>{trf("读取 {} 失败：{}", "Couldn't read {}: {}", util::path_text(file),
                                                      text.error().error.root_cause())};
        return entry;
    }
    if (!util::is_valid_utf8(*text)) {
        entry.load = std::vector<std::string>{trf("读取 {} 失败：{}", "Couldn't read {}: {}", util::path_text(file),
                                                  "stream did not contain valid UTF-8")};
        return entry;
    }
    auto m = mf::parse(*text, folder);
    if (!m) {
        entry.load = std::move(m.error());
        return entry;
    }
    entry.id = m->id;
    entry.load = make_plugin(std::move(*m), folder);
    return entry;
}

namespace {

std::string bundled_id_taken(const std::string& id) {
    return trf("id {} 已被别的插件使用（自带插件的 id 不能复用）",
               "id {} is already used by another plugin (bundled plugin ids can't be reused)", id);
}

}  // namespace

LoadedPlugin validate_folder(const fs::path& folder) {
    LoadedPlugin entry = load_plugin(folder);
    // Only a loaded entry is compared, since the id of a broken one is just its folder name.
    // Clashes between two user folders aren't looked for here.
    if (entry.loaded() && std::ranges::find(BUILTIN_IDS, entry.id) != std::ranges::end(BUILTIN_IDS))
        entry.load = std::vector<std::string>{bundled_id_taken(entry.id)};
    return entry;
}

std::vector<LoadedPlugin> load_all() {
    std::vector<LoadedPlugin> list;
    for (std::string_view id : BUILTIN_IDS) list.push_back(load_builtin(id));
    auto dir = plugins_dir();
    // Without the plugins folder the built-in plugins still form a usable list.
    if (!dir) {
        util::warn("plugins 插件目录不可用：" + dir.error().to_string());
        return list;
    }
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = util::lossy_utf8(it->path().filename().string());
        if (name.starts_with(".")) continue;
        // Kept apart from `ec`, which the loop condition tests: one unreadable entry is skipped
        // instead of ending the listing.
        std::error_code sec;
        if (!fs::is_directory(it->path(), sec) || sec) continue;  // follows symbolic links
        folders.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the winner of a shared id the same on each
    // load. Folders "a" and "b" both declaring id "x" leave "a" loaded and "b" broken.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        LoadedPlugin entry = load_plugin(folder);
        if (entry.loaded()) {
            // Broken entries count too: a broken folder "foo" listed earlier holds the id "foo"
            // against a later plugin that declares it.
            const bool taken = std::any_of(list.begin(), list.end(), [&](const LoadedPlugin& e) { return e.id == entry.id; });
            if (taken)
                entry.load = std::vector<std::string>{bundled_id_taken(entry.id)};
        }
        list.push_back(std::move(entry));
    }
    return list;
}

void log_load_summary(const std::vector<LoadedPlugin>& plugins) {
    size_t loaded = 0, broken = 0;
    for (const auto& p : plugins) {
        if (p.loaded()) {
            ++loaded;
            continue;
        }
        ++broken;
        std::string joined;
        for (const auto& problem : p.problems()) {
            if (!joined.empty()) joined += "；";
            joined += problem;
        }
        util::warn(fmt::format("插件 {} 无法加载：{}", p.id, joined));
    }
    util::warn(fmt::format("plugins 已加载 {} 个插件，出错 {} 个", loaded, broken));
}

PluginSet plugin_set() {
    if (auto s = current()) return s;
    Slot& s = slot();
    // Callers that arrive during the first load wait for it instead of loading again. If the load
    // throws, the flag stays unset and a later call tries again. A newer set that a reload put in
    // meanwhile is kept by install.
    std::call_once(s.first, [&] {
        const uint64_t gen = ++s.next;
        install(std::make_shared<const std::vector<LoadedPlugin>>(load_all()), gen);
    });
    return current();
}

PluginSet reload() { return reload_with(load_all); }

PluginSet reload_with(const std::function<std::vector<LoadedPlugin>()>& load) {
    // Taken before load() runs, so the number tells when reading began, not when it finished;
    // install's ordering depends on that.
    const uint64_t gen = ++slot().next;
    auto fresh = std::make_shared<const std::vector<LoadedPlugin>>(load());
    // Printed even when install then drops this list for a newer one.
    log_load_summary(*fresh);
    return install(std::move(fresh), gen);
}

std::optional<LoadedPlugin> find_plugin(std::string_view id) {
    // The local pointer keeps the list alive during the search; the caller gets a clone that
    // doesn't depend on it.
    PluginSet set = plugin_set();
    for (const auto& p : *set)
        if (p.id == id) return p.clone();
    return std::nullopt;
}

// Recursion shares one snapshot, so the file limit holds for the whole tree. Starting at depth 0
// for the plugins folder, files in plugins/a/b/c are recorded and those in plugins/a/b/c/d are
// not, which also ends cycles of symbolic links.
void folder_snapshot(const fs::path& folder, unsigned depth, FolderSnapshot& snapshot) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (snapshot.size() >= SNAPSHOT_LIMIT) return;
        struct stat st {};
        // A file that vanished or a dangling link is left out, so a deletion shows up as a missing
        // key when snapshots are compared.
        if (::stat(it->path().c_str(), &st) != 0) continue;  // follows symbolic links
        if (S_ISDIR(st.st_mode)) {
            // Folders get no entry of their own: creating an empty one leaves the snapshot
            // unchanged and causes no reload.
            if (depth != 3) folder_snapshot(it->path(), depth + 1, snapshot);
            continue;
        }
        snapshot[it->path()] = mtime_of(st);
    }
}

void watch_loop(fs::path folder, FolderSnapshot last, std::chrono::milliseconds interval,
                const std::atomic<bool>& stop) {
    // The system watcher wakes the loop as soon as something changes; the
    // interval snapshot runs either way, so nothing is missed without it.
    auto make_watcher = [&]() -> std::unique_ptr<platform::FolderWatcher> {
        auto w = platform::make_folder_watcher();
        // Within the snapshot's bounds: three folder levels below the plugins
        // folder and no more folders than the snapshot holds files.
        if (!w || !(*w)->watch_bounded(folder, 3, SNAPSHOT_LIMIT)) return nullptr;
        return std::move(*w);
    };
    auto watcher = make_watcher();
    while (!stop.load()) {
        try {
            if (watcher) {
                auto notice = watcher->next(interval);
                if (notice.kind == platform::WatchNotice::Kind::Event) {
                    // Let a burst of writes settle before reading.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                } else if (notice.kind != platform::WatchNotice::Kind::Timeout) {
                    // The watcher gave neither an event nor a timeout, so it is dropped; the next
                    // rounds sleep for the interval and try to make a new one.
                    watcher.reset();
                }
            } else {
                std::this_thread::sleep_for(interval);
                watcher = make_watcher();
            }
            // The wait above can last a whole interval, so the flag is read again to avoid a
            // reload after a stop.
            if (stop.load()) break;
            FolderSnapshot now;
            folder_snapshot(folder, 0, now);
            // An event alone isn't enough: a change that leaves paths and times of the recorded
            // files equal ends here.
            if (now == last) continue;
            // Stored before the reload, so a reload that throws is logged once and not repeated
            // until the files change again.
            last = std::move(now);
            reload();
        } catch (const std::exception& e) {
            util::warn(std::string("plugins ") + e.what());
        }
    }
}

Status start() {
    static std::atomic<bool> started{false};
    // The exchange lets one caller through even when several call at the same time, so there is a
    // single watcher thread.
    if (started.exchange(true)) return {};
    auto dir = plugins_dir();
    if (!dir) return fail(dir.error());
    log_load_summary(*plugin_set());
    FolderSnapshot first;
    folder_snapshot(*dir, 0, first);
    try {
        // Static because the detached thread holds a reference to it after start returns. It is
        // never set, so the loop runs until the process ends.
        static const std::atomic<bool> never{false};
        util::spawn_named("tovra-plugins-watch", [folder = *dir, first = std::move(first)]() mutable {
            watch_loop(std::move(folder), std::move(first), std::chrono::seconds(3), never);
        }).detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context(tr("启动插件目录轮询线程", "Couldn't start the plugin folder watcher")));
    }
    return {};
}

Icon command_icon(const Plugin& plugin, const std::optional<std::string>& icon, const std::optional<std::string>& tint) {
    const std::optional<std::string>& tint_name = tint ? tint : plugin.manifest.tint;
    // A command tint that doesn't parse gives gray; the plugin's tint is used only when the
    // command names none.
    const Tint t = tint_name ? mf::parse_tint(*tint_name).value_or(Tint::Gray) : Tint::Gray;
    const std::optional<std::string>& name = icon ? icon : plugin.manifest.icon;
    if (!name) return Icon::symbol("puzzle", t);
    if (name->ends_with(".png")) {
        if (!plugin.dir) return Icon::symbol("puzzle", t);
        // The manifest's name is relative to the plugin folder. An image carries no tint, so `t`
        // goes unused here.
        return Icon::image((*plugin.dir / *name).string());
    }
    return Icon::symbol(*name, t);
}

}  // namespace tovra::providers::plugins
