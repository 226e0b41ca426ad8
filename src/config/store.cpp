#include "config/store.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "platform/folder_watcher.hpp"
#include "trace/trace.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::config {

namespace fs = std::filesystem;

namespace {

Result<fs::path> resolve(const DataDirFn& fn) { return fn ? fn() : data_dir(); }

void print_line(const std::string& line) { util::warn(line); }

Result<Config> read_config(const fs::path& path, bool& missing) {
    missing = false;
    auto text = util::read_file(path);
    if (!text) {
        if (text.error().not_found) {
            missing = true;
            return Config{};
        }
        return fail(Error(text.error().error).context(fmt::format("读取 {}", util::path_text(path))));
    }
    if (!util::is_valid_utf8(*text))
        return fail(Error("stream did not contain valid UTF-8").context(fmt::format("读取 {}", util::path_text(path))));
    auto parsed = Config::deserialize(*text);
    if (!parsed) return fail(std::move(parsed.error()).context(fmt::format("解析 {}", util::path_text(path))));
    return parsed;
}

}  // namespace

fs::path config_path(const fs::path& dir) { return dir / "config.json"; }
fs::path unreadable_path(const fs::path& dir) { return dir / "config.json.unreadable"; }

Config load(const DataDirFn& data_dir_fn) {
    Error failure;
    {
        auto dir = resolve(data_dir_fn);
        if (dir) {
            // The folder holds the user's history and clipboard: a folder an
            // older version or a migration left open to others is closed first.
            if (auto s = util::make_private_dir(*dir); !s)
                print_line(fmt::format("收紧数据目录 {} 的权限失败：{}", util::path_text(*dir), s.error().to_string()));
            bool missing = false;
            auto cfg = read_config(config_path(*dir), missing);
            if (cfg) return std::move(*cfg);
            failure = std::move(cfg.error());
        } else {
            failure = std::move(dir.error());
        }
    }
    print_line("读取配置失败，使用默认配置：" + failure.to_string());
    auto dir = resolve(data_dir_fn);
    if (!dir) {
        print_line("备份读不出的配置失败：" + dir.error().to_string());
        return Config{};
    }
    // Kept private like the file itself (an identical older copy stands as it is).
    auto kept = util::keep_unreadable(config_path(*dir));
    if (kept) print_line(fmt::format("原配置已备份到 {}", util::path_text(unreadable_path(*dir))));
    else print_line("备份读不出的配置失败：" + kept.error().to_string());
    return Config{};
}

ConfigStore::ConfigStore(Config initial, DataDirFn data_dir)
    : data_dir_(std::move(data_dir)), current_(std::make_shared<const Config>(std::move(initial))) {}

ConfigStore& ConfigStore::global() {
    static ConfigStore store(load());
    return store;
}

Snapshot ConfigStore::current() const {
    std::shared_lock lock(current_mutex_);
    return current_;
}

Config ConfigStore::latest_locked(const fs::path& path) {
    bool missing = false;
    auto read = read_config(path, missing);
    if (read && !missing) return std::move(*read);
    Config snapshot = current()->clone();
    // A folder in the file's place holds nothing to keep, and the rename fails on it.
    if (missing || fs::is_directory(path)) return snapshot;
    // As a start does: keep the unreadable file before this write replaces it
    // (once: a copy that already holds these bytes is not made again).
    auto kept = util::keep_unreadable(path);
    if (kept && !*kept) return snapshot;
    print_line("读取配置失败，沿用当前设置：" + read.error().to_string());
    if (kept) print_line(fmt::format("原配置已备份到 {}", util::path_text(util::unreadable_path_for(path))));
    else print_line("备份读不出的配置失败：" + kept.error().to_string());
    return snapshot;
}

void ConfigStore::publish(Config next_config) {
    Snapshot next = std::make_shared<const Config>(std::move(next_config));
    {
        std::unique_lock lock(current_mutex_);
        current_ = next;
    }
    std::lock_guard listeners(listeners_mutex_);
    for (const auto& listener : listeners_) listener(*next);
}

Status ConfigStore::update(const Change& change) {
    return update_checked([&change](Config& c) -> Status {
        change(c);
        return {};
    });
}

Status ConfigStore::update_checked(const CheckedChange& change) {
    auto dir = resolve(data_dir_);
    if (!dir) return fail(std::move(dir.error()));
    const fs::path path = config_path(*dir);
    // The store's cross-process lock, held from reading the file to renaming
    // the new one over it: the change is applied to the file as another
    // process (a command-line run next to the app) may just have left it, so
    // neither side loses a change, and no two processes share the temporary file.
    // It is taken before the update lock (it also orders this process's
    // threads), so a thread waiting for another process never holds up the
    // UI thread, which only tries it; the wait ends after a few seconds with
    // the snapshot as it was.
    auto file_lock = util::FileLock::acquire(util::lock_path_for(path));
    if (!file_lock)
        return fail(std::move(file_lock.error())
                        .context(trf("锁定 {}", "Couldn't lock {}", util::path_text(util::lock_path_for(path)))));
    std::lock_guard serial(update_lock_);
    Config copy = latest_locked(path);
    if (auto accepted = change(copy); !accepted) return accepted;
    auto text = copy.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    if (auto s = util::save_atomic(path, *text, {.mode = 0600, .lock = false}); !s) return s;
    { auto released = std::move(*file_lock); }
    publish(std::move(copy));
    return {};
}

bool ConfigStore::reload() {
    std::lock_guard serial(update_lock_);
    auto dir = resolve(data_dir_);
    if (!dir) return false;
    bool missing = false;
    auto read = read_config(config_path(*dir), missing);
    // A file being edited may be unreadable for a moment; the next update
    // deals with one that stays so.
    if (!read || missing || *read == *current()) return false;
    publish(std::move(*read));
    trace::log("config.json reloaded");
    return true;
}

Result<std::jthread> ConfigStore::watch_file() {
    auto dir = resolve(data_dir_);
    if (!dir) return fail(std::move(dir.error()));
    auto made = platform::make_folder_watcher();
    if (!made) return fail(std::move(made.error()));
    std::shared_ptr<platform::FolderWatcher> watcher = std::move(*made);
    if (auto s = watcher->watch(*dir); !s) return fail(s.error());
    const fs::path path = config_path(*dir);
    // What the file holds, not its inode, size and time: a file renamed
    // into place can reuse a freed inode and land within the same clock
    // tick with the same size, and such a change must not be missed.
    auto identity = [path]() -> std::optional<std::string> {
        auto text = util::read_file(path);
        if (!text) return std::nullopt;
        return std::move(*text);
    };
    // Read before the thread starts: a write that lands after this call
    // returns differs from it, however late the thread first runs.
    auto seen = identity();
    return std::jthread([this, watcher, identity, seen = std::move(seen)](std::stop_token stop) mutable {
        util::set_thread_name("tovra-config-watch");
        while (!stop.stop_requested()) {
            auto notice = watcher->next(std::chrono::milliseconds(200));
            using K = platform::WatchNotice::Kind;
            if (notice.kind == K::Timeout) continue;
            if (notice.kind != K::Event) {
                print_line("监视配置文件失败：" + notice.error);
                return;
            }
            // Most changes in the folder are other stores; only a changed
            // config.json is parsed.
            auto now = identity();
            if (now == seen) continue;
            seen = now;
            reload();
        }
    });
}

void ConfigStore::on_change(ConfigListener listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(std::move(listener));
}

void ConfigStore::reset_for_tests(Config config) {
    std::lock_guard serial(update_lock_);
    {
        std::unique_lock lock(current_mutex_);
        current_ = std::make_shared<const Config>(std::move(config));
    }
    std::lock_guard listeners(listeners_mutex_);
    listeners_.clear();
}

Snapshot current() { return ConfigStore::global().current(); }

Status watch_file() {
    static std::mutex mu;
    static std::optional<std::jthread> running;
    std::lock_guard lock(mu);
    if (running) return {};
    auto started = ConfigStore::global().watch_file();
    if (!started) return fail(std::move(started.error()));
    running = std::move(*started);
    return {};
}
Status update(const Change& change) { return ConfigStore::global().update(change); }
Status update_checked(const CheckedChange& change) { return ConfigStore::global().update_checked(change); }
void on_change(ConfigListener listener) { ConfigStore::global().on_change(std::move(listener)); }

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    auto flush = [&](size_t end) {
        std::string piece = util::trim_copy(text.substr(start, end - start));
        if (!piece.empty()) out.push_back(std::move(piece));
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t width = 0;
        if (text[i] == ',' || text[i] == '\n') width = 1;
        else if (text.substr(i).starts_with("\xEF\xBC\x8C")) width = 3;  // U+FF0C
        if (width) {
            flush(i);
            i += width;
            start = i;
        } else {
            ++i;
        }
    }
    flush(text.size());
    return out;
}

}  // namespace tovra::config
