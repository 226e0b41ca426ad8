#include "providers/files/backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "util/error.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::files {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_ENTRIES = 50'000;
constexpr int MAX_LIST_DEPTH = 7;  // a directory at this depth is listed; deeper ones are not entered

// Walks depth first from root; `visit` gets (path, is_dir by the listing's
// type, the listed folder's descriptor, the entry's name) for each entry and
// answers true to end the walk. The descriptor and name let a visitor read
// the entry relative to its folder, without the kernel walking the whole
// path again.
template <class Visit>
void walk(const fs::path& root, Visit&& visit) {
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    size_t handled = 0;
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) continue;
        bool stop = false;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (++handled > MAX_ENTRIES) {
                stop = true;
                break;
            }
            fs::path path = dir / std::string(name);
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (visit(path, is_dir, ::dirfd(d), e->d_name)) {
                stop = true;
                break;
            }
            if (name.front() != '.' && depth <= MAX_LIST_DEPTH && is_dir) stack.emplace_back(std::move(path), depth + 1);
        }
        ::closedir(d);
        if (stop) return;
    }
}

bool path_is_under(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

}  // namespace

std::string file_name_lossy(const fs::path& path) {
    std::optional<fs::path> last;
    for (const auto& c : path.relative_path()) {
        if (c.empty() || c == ".") continue;
        last = c;
    }
    if (!last || *last == "..") return util::lossy_utf8(path.native());
    return util::lossy_utf8(last->native());
}

// ---- walker ------------------------------------------------------------------

std::vector<fs::path> WalkBackend::search(const fs::path& root, std::string_view query, const CancelCheck& cancelled,
                                          size_t limit) const {
    std::vector<std::string> words;
    for (const auto& w : util::split_white_space(query)) words.push_back(util::to_lower(w));
    std::vector<fs::path> out;
    if (limit == 0) return out;
    walk(root, [&](const fs::path& path, bool, int, const char*) {
        std::string name = util::to_lower(file_name_lossy(path));
        bool all = !words.empty();
        for (const auto& w : words) {
            if (name.find(w) == std::string::npos) {
                all = false;
                break;
            }
        }
        if (all) out.push_back(path);
        return out.size() >= limit || (cancelled && cancelled());
    });
    return out;
}

std::vector<RecentHit> WalkBackend::recent(const fs::path& root, int64_t days, size_t limit) const {
    const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - days * 86'400;
    std::vector<RecentHit> out;
    if (limit == 0) return out;
    walk(root, [&](const fs::path& path, bool, int dir_fd, const char* name) {
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec >= cutoff) {
            const FileTime mtime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
            out.push_back({path, mtime, RecentHit::Stat{static_cast<uint64_t>(st.st_size), mtime, false}});
        }
        return out.size() >= limit;
    });
    return out;
}

// ---- the file-name index ------------------------------------------------------

std::string locate_pattern(std::string_view word) {
    if (word.find_first_of("\\*?[]") == std::string_view::npos) return std::string(word);
    std::string out = "*";
    for (char c : word) {
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('*');
    return out;
}

std::vector<std::string> run_locate(const std::vector<std::string>& argv, const CancelCheck& cancelled,
                                    size_t limit, const LineFilter& keep) {
    std::vector<std::string> lines;
    util::SpawnOptions opts;
    opts.argv = argv;
    opts.null_stdin = true;
    opts.null_stderr = true;
    opts.pipe_stdout = true;
    auto child = util::spawn(opts);
    if (!child) {
        std::string name = argv.empty() ? std::string("locate") : fs::path(argv.front()).filename().string();
        util::warn("启动 " + name + " 失败");
        return lines;
    }
    std::string pending;
    char buf[8192];
    bool reading = limit > 0;
    while (reading) {
        // The cancel check is asked at least every 20 ms while the tool runs.
        if (cancelled && cancelled()) {
            (void)child->kill(SIGTERM);
            break;
        }
        auto got = child->read_stdout_for(buf, std::chrono::milliseconds(20));
        if (!got) break;
        if (!*got) continue;
        size_t n = **got;
        if (n == 0) break;
        pending.append(buf, n);
        size_t start = 0;
        for (size_t nl; reading && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(pending.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) {
                if (lines.size() >= limit) reading = false;
                continue;
            }
            if (!util::is_valid_utf8(line)) {
                reading = false;
                break;
            }
            if (keep && !keep(line)) continue;
            lines.emplace_back(line);
            if (lines.size() >= limit) reading = false;
        }
        pending.erase(0, start);
    }
    child->close_stdout();
    (void)child->kill(SIGKILL);
    (void)child->wait();
    return lines;
}

std::vector<fs::path> LocateBackend::search(const fs::path& root, std::string_view query,
                                            const CancelCheck& cancelled, size_t limit) const {
    std::vector<fs::path> out;
    if (!util::is_valid_utf8(root.native())) return out;
    auto words = util::split_white_space(query);
    if (words.empty() || limit == 0) return out;

    auto tool = util::find_program("plocate");
    if (!tool) tool = util::find_program("locate");
    if (!tool) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) util::warn("启动 locate 失败");
        return walker_.search(root, query, cancelled, limit);
    }
    // Every pattern must match the base name, ignoring case (-A makes locate
    // require all of them, as plocate always does).
    std::vector<std::string> argv{tool->string(), "-A", "-i", "-b", "--"};
    std::vector<std::string> lowered;
    for (const auto& w : words) {
        argv.push_back(locate_pattern(w));
        lowered.push_back(util::to_lower(w));
    }
    // The index covers the whole disk: keep only what lies under the root and
    // holds every word in its name; the limit counts what is kept.
    const std::string& root_text = root.native();
    auto keep = [&](std::string_view line) {
        if (!path_is_under(line, root_text)) return false;
        std::string name = util::to_lower(file_name_lossy(fs::path(std::string(line))));
        for (const auto& w : lowered) {
            if (name.find(w) == std::string::npos) return false;
        }
        return true;
    };
    for (auto& line : run_locate(argv, cancelled, limit, keep)) out.emplace_back(std::move(line));
    return out;
}

std::vector<RecentHit> LocateBackend::recent(const fs::path& root, int64_t days, size_t limit) const {
    return walker_.recent(root, days, limit);
}

BackendPtr backend_from_env() {
    const char* v = std::getenv("TOVRA_FILES_BACKEND");
    if (v != nullptr && std::strcmp(v, "walk") == 0) return std::make_shared<WalkBackend>();
    return std::make_shared<LocateBackend>();
}

}  // namespace tovra::providers::files
