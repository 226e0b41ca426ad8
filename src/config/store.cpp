#include "config/store.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <system_error>

#include "config/data_dir.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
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
    const fs::path from = config_path(*dir);
    const fs::path to = unreadable_path(*dir);
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Error e(ec.message() + fmt::format(" (os error {})", ec.value()));
        e.context(fmt::format("复制 {} 到 {}", util::path_text(from), util::path_text(to)));
        print_line("备份读不出的配置失败：" + e.to_string());
    } else {
        print_line(fmt::format("原配置已备份到 {}", util::path_text(to)));
    }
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

Status ConfigStore::update(const Change& change) {
    std::lock_guard serial(update_lock_);
    Config copy = current()->clone();
    change(copy);
    auto dir = resolve(data_dir_);
    if (!dir) return fail(std::move(dir.error()));
    auto text = copy.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    // The lock file keeps other processes (a command-line run next to the
    // app) from writing config.json.tmp at the same time.
    if (auto s = util::save_atomic(config_path(*dir), *text, {.mode = 0600, .lock = true}); !s) return s;
    Snapshot next = std::make_shared<const Config>(std::move(copy));
    {
        std::unique_lock lock(current_mutex_);
        current_ = next;
    }
    std::lock_guard listeners(listeners_mutex_);
    for (const auto& listener : listeners_) listener(*next);
    return {};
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
Status update(const Change& change) { return ConfigStore::global().update(change); }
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
