/*
 * Finds script files in the script folders, parses the header in their comments and keeps the
 * results current. watch_loop() waits for a change or the interval, rereads the folder list with
 * script_dirs() and calls scan(), which walks the folders and parses files whose stamp changed. A
 * parse ends as a script, as a problem text that is logged, or as "not a script", which is passed
 * over silently. The shared ScriptScan is touched only under its lock, while files are read
 * outside it.
 */
#include "providers/scripts/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "config/store.hpp"
#include "platform/folder_watcher.hpp"
#include "util/outside_file.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::scripts {

namespace fs = std::filesystem;

// Gives the spelling that parse_mode() reads back. The return after the switch serves a value
// outside the enumerators.
std::string_view mode_name(ScriptMode m) {
    switch (m) {
        case ScriptMode::Silent: return "silent";
        case ScriptMode::Compact: return "compact";
        case ScriptMode::FullOutput: return "fullOutput";
        case ScriptMode::Inline: return "inline";
    }
    return "compact";
}

namespace {

void print_line(const std::string& line) { util::warn(line); }

// The origin is kept beside the value because an @tovra. line outranks an @raycast. line for the
// same key.
struct HeaderValue {
    std::string value;
    bool own = false;  // from an @tovra. line
};

// Collects header keys in lower case from comment lines anywhere in the text; other lines are
// skipped and don't end the search. "# @raycast.title Hello World" gives "title" with "Hello
// World".
std::map<std::string, HeaderValue> read_header(std::string_view text) {
    std::map<std::string, HeaderValue> keys;
    size_t pos = 0;
    // The end mark is size + 1, so a last line without a newline is still read and the loop then
    // stops.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Leading white space only.
        size_t i = 0;
        // next_char() moves j past a whole character, and i follows only when that was white
        // space, so a multi-byte character is never split.
        while (i < line.size()) {
            size_t j = i;
            if (!util::is_white_space(util::next_char(line, j))) break;
            i = j;
        }
        line.remove_prefix(i);
        // One marker is removed, no more: "## @raycast.title x" still starts with "#" afterwards
        // and is ignored.
        if (line.starts_with("//") || line.starts_with("--")) {
            line.remove_prefix(2);
        } else if (line.starts_with("#")) {
            line.remove_prefix(1);
        } else {
            continue;
        }
        line = util::trim(line);
        bool own;
        if (line.starts_with("@tovra.")) {
            own = true;
            line.remove_prefix(7);
        } else if (line.starts_with("@raycast.")) {
            own = false;
            line.remove_prefix(9);
        } else {
            continue;
        }
        size_t k = 0;
        while (k < line.size()) {
            size_t j = k;
            if (util::is_white_space(util::next_char(line, j))) break;
            k = j;
        }
        // A space right after the prefix, as in "@raycast. title", leaves no key.
        if (k == 0) continue;
        std::string key = util::to_lower(line.substr(0, k));
        // A key without a value is kept with an empty one. parse_script() treats it as absent, yet
        // it still marks the file as a script, and an empty @tovra. value hides the @raycast. one.
        std::string value = util::trim_copy(line.substr(k));
        auto it = keys.find(key);
        // A later line replaces an earlier one, except that @raycast. never replaces @tovra.; the
        // order of the two prefixes in the file makes no difference.
        if (it == keys.end() || own || !it->second.own) keys[key] = HeaderValue{std::move(value), own};
    }
    return keys;
}

std::optional<ScriptMode> parse_mode(std::string_view v) {
    if (util::ascii_iequals(v, "silent")) return ScriptMode::Silent;
    if (util::ascii_iequals(v, "compact")) return ScriptMode::Compact;
    if (util::ascii_iequals(v, "fullOutput")) return ScriptMode::FullOutput;
    if (util::ascii_iequals(v, "inline")) return ScriptMode::Inline;
    return std::nullopt;
}

// The number n serves only the messages. A placeholder or type that isn't a string is ignored,
// leaving the defaults (type "text"), while an unknown type or bad dropdown data fails the
// argument.
Result<ScriptArgument> parse_argument(int n, const std::string& text) {
    namespace json = util::json;
    auto parsed = json::parse(text);
    if (!parsed) return fail(fmt::format("argument{} 不是合法 JSON：{}", n, parsed.error().to_string()));
    const json::Value& j = *parsed;
    if (!j.is_object()) return fail(fmt::format("argument{} 应是 JSON 对象", n));
    ScriptArgument a;
    if (const auto* v = j.find("placeholder"); v && v->is_string()) a.placeholder = v->text;
    std::string type = "text";
    if (const auto* v = j.find("type"); v && v->is_string()) type = v->text;
    // Only the JSON value true counts; the string "true" or the number 1 reads as false.
    auto is_true = [&](const char* name) {
        const auto* v = j.find(name);
        return v && v->kind == json::Kind::Bool && v->boolean;
    };
    a.optional = is_true("optional");
    a.percent_encoded = is_true("percentEncoded");
    if (type == "text") {
        a.kind.kind = is_true("secure") ? ArgumentKind::Kind::Password : ArgumentKind::Kind::Text;
    } else if (type == "password") {
        a.kind.kind = ArgumentKind::Kind::Password;
    } else if (type == "dropdown") {
        a.kind.kind = ArgumentKind::Kind::Dropdown;
        // Prepared once for the three checks below; one faulty entry rejects the whole argument.
        // The doubled braces are fmt's escape for single ones.
        auto bad = fmt::format("argument{} 是 dropdown，但 data 不是 [{{title, value}}] 数组", n);
        const auto* data = j.find("data");
        if (!data || !data->is_array() || data->items.empty()) return fail(bad);
        for (const auto& e : data->items) {
            if (!e.is_object()) return fail(bad);
            const auto* t = e.find("title");
            const auto* v = e.find("value");
            if (!t || !v || !t->is_string() || !v->is_string()) return fail(bad);
            a.kind.choices.push_back({t->text, v->text});
        }
    } else {
        return fail(fmt::format("argument{} 的 type {} 不支持", n, type));
    }
    return a;
}

}  // namespace

// The checks run in order and the first problem is returned, so a file with several faults reports
// one. A file without header keys is no problem at all, which keeps ordinary files in the folders
// out of the log.
ScanOutcome parse_script(const fs::path& path, std::string_view text, bool executable) {
    auto keys = read_header(text);
    if (keys.empty()) return NotAScript{};
    auto get = [&](const char* key) -> std::string {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second.value;
    };
    // An empty value counts as missing.
    auto opt = [&](const char* key) -> std::optional<std::string> {
        std::string v = get(key);
        if (v.empty()) return std::nullopt;
        return v;
    };
    if (auto v = get("schemaversion"); !v.empty() && v != "1")
        return fmt::format("不支持的 schemaVersion {}（只支持 1）", v);
    if (auto v = get("platform"); !v.empty() && util::to_lower(v).find("macos") == std::string::npos)
        return fmt::format("platform 为 {}，不含 macOS", v);
    auto cmd = std::make_shared<ScriptCommand>();
    cmd->path = path;
    cmd->title = get("title");
    if (cmd->title.empty()) return std::string("缺少 @raycast.title");
    std::string mode = get("mode");
    if (mode.empty()) return std::string("缺少 @raycast.mode");
    auto m = parse_mode(mode);
    if (!m) return fmt::format("未知 mode {}", mode);
    cmd->mode = *m;
    if (auto v = get("needsconfirmation"); !v.empty()) {
        if (util::ascii_iequals(v, "true")) {
            cmd->needs_confirmation = true;
        } else if (!util::ascii_iequals(v, "false")) {
            return fmt::format("needsConfirmation 只能是 true/false，实际 {}", v);
        }
    }
    // Gaps close up: with argument1 and argument3 given, the list has two entries, so a position
    // in it isn't always the number in the header.
    for (int n = 1; n <= 3; ++n) {
        std::string v = get(fmt::format("argument{}", n).c_str());
        if (v.empty()) continue;
        auto a = parse_argument(n, v);
        if (!a) return std::string(a.error().to_string());
        cmd->arguments.push_back(std::move(*a));
    }
    // Without an execute permission the script needs "#!" as its very first characters, which name
    // the interpreter to run it with.
    if (!executable && !text.starts_with("#!")) return std::string("既没有 shebang 也不可执行");
    cmd->package_name = opt("packagename");
    cmd->icon = opt("icon");
    cmd->description = opt("description");
    cmd->author = opt("author");
    cmd->current_directory_path = opt("currentdirectorypath");
    cmd->refresh_time = opt("refreshtime");
    // True when every key came from an @tovra. line, including keys that aren't used here. The map
    // can't be empty at this point.
    cmd->own_header = std::all_of(keys.begin(), keys.end(), [](const auto& kv) { return kv.second.own; });
    return ScriptPtr(std::move(cmd));
}

// Only the first HEADER_BYTES are read, so header lines beyond them have no effect. The lossy
// conversion copes with bytes that aren't valid UTF-8, such as a character cut at the limit.
ScanOutcome read_script(const fs::path& path, bool executable) {
    auto buf = util::read_outside_head(path, HEADER_BYTES);
    if (!buf) return fmt::format("读取失败：{}", buf.error().error.to_string());
    return parse_script(path, util::lossy_utf8(*buf), executable);
}

// Compares the paths as text without touching the disk, so missing folders can be compared but a
// link and its target differ. "/a/x/../b" equals "/a/b"; the second comparison makes "/a/b" and
// "/a/b/" equal.
bool same_folder(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().generic_string() == b.lexically_normal().generic_string() ||
           (a.lexically_normal() / "").lexically_normal() == (b.lexically_normal() / "").lexically_normal();
}

// The app's own folder comes first, then the configured ones, then those of TOVRA_SCRIPT_DIRS. A
// repeated folder keeps its first place. A missing or non-UTF-8 HOME fails the whole call, even
// when no entry uses "~".
Result<std::vector<fs::path>> script_dirs() {
    std::vector<fs::path> out;
    auto add = [&](fs::path p) {
        for (const auto& e : out)
            if (same_folder(e, p)) return;
        out.push_back(std::move(p));
    };
    auto data = config::data_dir();
    if (!data) return fail(data.error());
    fs::path def = *data / "scripts";
    // The folder is the app's own (private); the scripts the user puts in it keep their modes.
    if (auto made = util::create_private_dirs(def); !made)
        return fail(Error(made.error()).context(trf("创建 {}", "Couldn't create {}", def.string())));
    add(def);
    const char* home = std::getenv("HOME");
    if (!home || !util::is_valid_utf8(home)) return fail(std::string("HOME 未设置"));
    auto cfg = config::current();
    for (const auto& raw : cfg->script_dirs) {
        std::string t = util::trim_copy(raw);
        if (t.empty()) continue;
        if (t == "~") {
            add(fs::path(home));
        } else if (t.starts_with("~/")) {
            // Drops "~/" so that the rest is relative and is appended to the home folder. A form
            // such as "~name" isn't expanded and is used as written.
            add(fs::path(home) / t.substr(2));
        } else {
            add(fs::path(t));
        }
    }
    // Pieces between colons are taken literally, without trimming or "~" expansion. Empty pieces
    // are skipped: "/a::/b" gives "/a" and "/b".
    if (const char* env = std::getenv("TOVRA_SCRIPT_DIRS"); env && util::is_valid_utf8(env)) {
        std::string_view s(env);
        size_t pos = 0;
        while (pos <= s.size()) {
            size_t c = s.find(':', pos);
            std::string_view piece = s.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos);
            if (!piece.empty()) add(fs::path(std::string(piece)));
            if (c == std::string_view::npos) break;
            pos = c + 1;
        }
    }
    return out;
}

// canonical() needs the folder to exist. For a missing one the absolute path is returned instead,
// so later scans can still find it once it appears.
fs::path resolve_dir(const fs::path& folder) {
    std::error_code ec;
    fs::path c = fs::canonical(folder, ec);
    if (!ec) return c;
    print_line(fmt::format("scripts 目录 {} 暂不可用：{}（出现后会自动加载）", folder.string(), ec.message()));
    std::error_code ec2;
    fs::path a = fs::absolute(folder, ec2);
    return ec2 ? folder : a;
}

namespace {

// The stack holds the device and inode of the folders from the root down to this one, not of all
// folders seen. A folder linked from two places is thus read under both paths, and only a link
// back to a parent is cut off.
void walk(const fs::path& folder, int depth, std::map<fs::path, FileStamp>& files, std::vector<std::string>& warnings,
          std::vector<std::pair<dev_t, ino_t>>& stack) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A missing folder isn't worth a warning, since it may appear later.
        if (ec != std::errc::no_such_file_or_directory)
            warnings.push_back(fmt::format("读取目录 {} 失败：{}", folder.string(), ec.message()));
        return;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            warnings.push_back(fmt::format("读取目录 {} 失败：{}", folder.string(), ec.message()));
            break;
        }
        const fs::path p = it->path();
        // Skips hidden files, and hidden folders with everything below them.
        if (p.filename().string().starts_with(".")) continue;
        struct stat st {};
        // stat() follows links, so a link counts as the file or folder it points to, and a
        // dangling link ends up as a warning.
        if (::stat(p.c_str(), &st) != 0) {
            warnings.push_back(fmt::format("读取 {} 失败：{}", p.string(), errno_error(errno).to_string()));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // emplace() keeps the first entry when overlapping folders lead to the same path. Any
            // one of the three execute bits makes the file executable.
            files.emplace(p, FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size),
                                       (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0});
        } else if (S_ISDIR(st.st_mode)) {
            // A folder already on the way down is a link loop: not entered again.
            auto id = std::make_pair(st.st_dev, st.st_ino);
            if (std::find(stack.begin(), stack.end(), id) != stack.end()) continue;
            // The root has depth 0. If MAX_DEPTH were 3, the root, a and a/b would be read, and
            // a/b/c would give the warning.
            if (depth + 1 < MAX_DEPTH) {
                stack.push_back(id);
                walk(p, depth + 1, files, warnings, stack);
                // Removes the folder again, so that a sibling leading to it isn't mistaken for a
                // loop.
                stack.pop_back();
            } else {
                warnings.push_back(fmt::format("{} 超过最大递归深度 {}，不再深入", p.string(), MAX_DEPTH));
            }
        }
    }
}

}  // namespace

void walk_dir(const fs::path& folder, std::map<fs::path, FileStamp>& files, std::vector<std::string>& warnings) {
    std::vector<std::pair<dev_t, ino_t>> stack;
    struct stat st {};
    // The root's identity goes in first, so a link inside that leads back to the root is noticed.
    if (::stat(folder.c_str(), &st) == 0) stack.emplace_back(st.st_dev, st.st_ino);
    walk(folder, 0, files, warnings, stack);
}

// Works in three steps: compare with the cache under a shared lock, read the changed files without
// a lock, then publish under the exclusive lock. Readers are therefore not held up by slow disks.
// With force the lists are rebuilt even when nothing changed.
void scan(ScriptScan& state, const std::vector<fs::path>& folders, bool force) {
    std::map<fs::path, FileStamp> files;
    std::vector<std::string> warnings;
    for (const auto& f : folders) walk_dir(f, files, warnings);

    std::vector<std::string> fresh;
    std::map<fs::path, ScanEntry> next;
    std::vector<std::pair<fs::path, FileStamp>> to_read;
    bool rebuild;
    {
        std::shared_lock lock(state.mu);
        // A warning is logged once per text: those already in state.reported, or repeated within
        // this scan, are left out. Otherwise a lasting fault would be logged at each interval.
        for (const auto& w : warnings)
            if (!state.reported.contains(w) && std::find(fresh.begin(), fresh.end(), w) == fresh.end())
                fresh.push_back(w);
        for (const auto& [path, stamp] : files) {
            auto it = state.cache.find(path);
            if (it != state.cache.end() && it->second.stamp == stamp) {
                // An unchanged file keeps its old outcome, including the same script pointer, and
                // isn't read again.
                next.emplace(path, it->second);
            } else {
                to_read.emplace_back(path, stamp);
            }
        }
        // When nothing needs reading, every file found is in the cache, so differing sizes can
        // only mean that files were removed.
        rebuild = !to_read.empty() || files.size() != state.cache.size() || force;
    }
    for (const auto& w : fresh) print_line("scripts " + w);
    for (const auto& [path, stamp] : to_read) {
        ScanOutcome o = read_script(path, stamp.executable);
        // Problems are logged when a file is read, so a faulty script isn't reported again until
        // its stamp changes.
        if (auto* problem = std::get_if<std::string>(&o))
            print_line(fmt::format("跳过脚本 {}：{}", path.string(), *problem));
        next.emplace(path, ScanEntry{stamp, std::move(o)});
    }
    size_t commands = 0, problems = 0;
    {
        std::unique_lock lock(state.mu);
        state.folders = folders;
        state.reported.insert(fresh.begin(), fresh.end());
        // The folders and the reported warnings are stored even when the scripts stay as they are.
        if (!rebuild) return;
        state.cache = std::move(next);
        // The list is rebuilt from the cache, leaving out problems and non-scripts. Script
        // pointers are shared, so a script still held elsewhere survives the clear.
        state.scripts.clear();
        for (const auto& [path, entry] : state.cache) {  // map order is component-wise path order
            if (auto* s = std::get_if<ScriptPtr>(&entry.outcome)) state.scripts.push_back(*s);
            if (std::holds_alternative<std::string>(entry.outcome)) ++problems;
        }
        commands = state.scripts.size();
    }
    print_line(fmt::format("scripts 已加载 {} 个脚本，跳过 {} 个", commands, problems));
}

// Blocks until stop is set. The first scan follows the first wait, and stop is looked at only
// around a wait, so it can take about an interval to be noticed. `resolved` matches `folders` by
// position and is what gets watched and scanned.
void watch_loop(ScriptScan& state, std::vector<fs::path> folders, std::vector<fs::path> resolved,
                const std::atomic<bool>& stop, std::chrono::milliseconds interval) {
    // Changes wake the loop early when the system watcher is there; the
    // interval scan runs either way, so folders that appear later are found.
    auto make_watcher = [](const std::vector<fs::path>& dirs) -> std::unique_ptr<platform::FolderWatcher> {
        auto w = platform::make_folder_watcher();
        if (!w) return nullptr;
        // A folder that can't be watched is not an error here; the interval scan still covers it.
        for (const auto& d : dirs) (void)(*w)->watch_recursive(d);
        return std::move(*w);
    };
    auto watcher = make_watcher(resolved);
    while (!stop.load()) {
        // An exception is logged and the loop goes on; leaving the loop would end the updates for
        // good.
        try {
            if (watcher) {
                auto notice = watcher->next(interval);
                if (notice.kind == platform::WatchNotice::Kind::Event) {
                    // Let a burst of writes settle before reading.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                } else if (notice.kind != platform::WatchNotice::Kind::Timeout) {
                    // Neither an event nor a timeout: the watcher is given up and the loop sleeps
                    // between scans until a changed folder list creates a new one.
                    watcher.reset();
                }
            } else {
                std::this_thread::sleep_for(interval);
            }
            // Checked again after the wait, so that no scan starts once a stop was asked for.
            if (stop.load()) break;
            // Read anew each round, so changed settings take effect without a restart. On failure
            // the previous folders stay in use and are still scanned.
            auto dirs = script_dirs();
            if (!dirs) {
                print_line("scripts 读取脚本目录配置失败：" + dirs.error().to_string());
            } else {
                bool changed = dirs->size() != folders.size();
                // Compares position by position, so a mere change of order counts as a change too.
                for (size_t i = 0; !changed && i < dirs->size(); ++i) changed = !same_folder((*dirs)[i], folders[i]);
                if (changed) {
                    folders = std::move(*dirs);
                    // Rebuilt along with the watcher, which would otherwise keep watching the old
                    // folders.
                    resolved.clear();
                    for (const auto& f : folders) resolved.push_back(resolve_dir(f));
                    watcher = make_watcher(resolved);
                }
            }
            scan(state, resolved, false);
        } catch (const std::exception& e) {
            print_line(std::string("scripts ") + e.what());
        }
    }
}

}  // namespace tovra::providers::scripts
