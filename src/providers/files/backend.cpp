#include "providers/files/backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <system_error>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "util/error.hpp"
#include "util/process.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::files {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_ENTRIES = 50'000;
constexpr int MAX_LIST_DEPTH = 7;  // a directory at this depth is listed; deeper ones are not entered
// Threads that list folders for the recent walk, besides the caller. A start
// waits for the walk; more threads than this mostly wait on the file
// system's locks.
constexpr size_t RECENT_WALK_THREADS = 5;

// Whether a listed entry is a folder: by the listing's type, or where the
// file system gives none by the entry's own metadata (links not followed).
bool listed_folder(int dir_fd, const dirent* e) {
    if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether a walk enters a folder it listed in a folder at `depth`: hidden
// ones and those too deep are not.
bool entered(std::string_view name, int depth) { return name.front() != '.' && depth <= MAX_LIST_DEPTH; }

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
            const bool is_dir = listed_folder(::dirfd(d), e);
            if (visit(path, is_dir, ::dirfd(d), e->d_name)) {
                stop = true;
                break;
            }
            if (is_dir && entered(name, depth)) stack.emplace_back(std::move(path), depth + 1);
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

namespace {

// The name a text that ends in one ends in, found without splitting the whole path.
std::optional<std::string_view> plain_last_name(std::string_view text) {
    if (const size_t slash = text.rfind('/'); slash != std::string_view::npos && slash + 1 < text.size()) {
        const std::string_view name = text.substr(slash + 1);
        if (name != "." && name != "..") return name;
    }
    return std::nullopt;
}

}  // namespace

std::string file_name_lossy_text(std::string_view path) {
    if (const auto name = plain_last_name(path)) return util::lossy_utf8(*name);
    return file_name_lossy(fs::path(path));
}

std::string file_name_lossy(const fs::path& path) {
    if (const auto name = plain_last_name(path.native())) return util::lossy_utf8(*name);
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

namespace {

// The recent walk lists folders on several threads and then reads their
// listings back in the order of the one-thread walk above, so the hits, the
// entry count that ends the walk and the order are the same as there. The
// threads take the waiting folder that walk would enter first, so the
// listings the read-back waits for are the ones being made.
class RecentWalk {
public:
    RecentWalk(int64_t cutoff, size_t limit) : cutoff_(cutoff), limit_(limit) {}

    std::vector<RecentHit> run(const fs::path& root, size_t threads) {
        add_folder(root.native(), 0, {});
        std::vector<std::thread> workers;
        try {
            for (size_t i = 0; i < threads; ++i) workers.push_back(util::spawn_named("tovra-files-walk", [this] { work(); }));
        } catch (const std::system_error&) {
            // Fewer threads list the folders; the read-back itself lists any left.
        }
        std::vector<RecentHit> out;
        read_back(out);
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        ready_.notify_all();
        for (auto& t : workers) t.join();
        return out;
    }

private:
    struct Entry {
        std::string name;
        int64_t child = -1;  // the folder this entry is listed as, or -1
        std::optional<RecentHit::Stat> hit;  // a regular file modified since the cutoff
        fs::path path;                        // a hit's path, made by the listing thread
    };
    struct Folder {
        std::string path;
        int depth = 0;
        // Where the one-thread walk enters it: the folders are entered in
        // the order of these (its stack takes the last subfolder listed first).
        std::vector<uint32_t> order;
        bool taken = false;
        bool listed = false;
        std::vector<Entry> entries;
    };

    // Under mu_.
    size_t add_folder(std::string path, int depth, std::vector<uint32_t> order) {
        folders_.push_back(Folder{std::move(path), depth, std::move(order), false, false, {}});
        pending_.push(folders_.size() - 1);
        return folders_.size() - 1;
    }

    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            while (!stop_ && next_pending_locked() < 0) {
                if (busy_ == 0) return;  // nothing left to list
                ready_.wait(lock);
            }
            if (stop_) return;
            list_locked(static_cast<size_t>(next_pending_locked()), lock);
        }
    }

    // The first folder in the walk's order not yet taken, or -1; drops the
    // taken ones on the way.
    int64_t next_pending_locked() {
        while (!pending_.empty() && folders_[pending_.top()].taken) pending_.pop();
        return pending_.empty() ? -1 : static_cast<int64_t>(pending_.top());
    }

    // Lists folder `index` with mu_ released meanwhile.
    void list_locked(size_t index, std::unique_lock<std::mutex>& lock) {
        Folder& f = folders_[index];
        f.taken = true;
        ++busy_;
        const std::string path = f.path;
        const int depth = f.depth;
        lock.unlock();
        std::vector<Entry> entries;
        std::vector<size_t> subfolders;  // indexes into entries
        if (DIR* d = ::opendir(path.c_str())) {
            const int fd = ::dirfd(d);
            while (dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                const bool is_dir = listed_folder(fd, e);
                Entry entry{std::string(name), -1, std::nullopt, {}};
                // A listed folder is no regular file; anything else is read
                // through its links.
                struct stat st {};
                if (e->d_type != DT_DIR && ::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) &&
                    st.st_mtim.tv_sec >= cutoff_) {
                    const FileTime mtime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
                    entry.hit = RecentHit::Stat{static_cast<uint64_t>(st.st_size), mtime, false};
                    entry.path = fs::path(join(path, entry.name));
                }
                if (is_dir && entered(name, depth)) subfolders.push_back(entries.size());
                entries.push_back(std::move(entry));
            }
            ::closedir(d);
        }
        lock.lock();
        for (size_t i = 0; i < subfolders.size(); ++i) {
            std::vector<uint32_t> order = folders_[index].order;
            order.push_back(static_cast<uint32_t>(subfolders.size() - 1 - i));
            Entry& e = entries[subfolders[i]];
            e.child = static_cast<int64_t>(add_folder(join(path, e.name), depth + 1, std::move(order)));
        }
        Folder& done = folders_[index];  // folders_ is a deque: the reference stays valid
        done.entries = std::move(entries);
        done.listed = true;
        --busy_;
        ready_.notify_all();
    }

    static std::string join(const std::string& dir, const std::string& name) {
        // As fs::path's operator/ joins a folder and a plain name.
        if (dir.empty() || dir.back() == '/') return dir + name;
        return dir + "/" + name;
    }

    // The one-thread walk's visiting order over the listings.
    void read_back(std::vector<RecentHit>& out) {
        if (limit_ == 0) return;
        std::vector<size_t> stack{0};
        size_t handled = 0;
        while (!stack.empty()) {
            const size_t index = stack.back();
            stack.pop_back();
            Folder* f = nullptr;
            {
                std::unique_lock lock(mu_);
                // A folder no thread has taken yet is listed here.
                while (!folders_[index].listed) {
                    if (!folders_[index].taken) {
                        list_locked(index, lock);
                    } else {
                        ready_.wait(lock);
                    }
                }
                // A listed folder is changed by no one but this reading, and
                // the deque keeps its place while others are added.
                f = &folders_[index];
            }
            for (Entry& e : f->entries) {
                if (++handled > MAX_ENTRIES) return;
                if (e.hit) {
                    out.push_back({std::move(e.path), e.hit->modified, e.hit});
                    if (out.size() >= limit_) return;
                }
                if (e.child >= 0) stack.push_back(static_cast<size_t>(e.child));
            }
        }
    }

    const int64_t cutoff_;
    const size_t limit_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<Folder> folders_;
    struct LaterInWalk {
        const std::deque<Folder>* folders;
        bool operator()(size_t a, size_t b) const { return (*folders)[a].order > (*folders)[b].order; }
    };
    std::priority_queue<size_t, std::vector<size_t>, LaterInWalk> pending_{LaterInWalk{&folders_}};
    size_t busy_ = 0;
    bool stop_ = false;
};

}  // namespace

std::vector<RecentHit> WalkBackend::recent(const fs::path& root, int64_t days, size_t limit) const {
    const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - days * 86'400;
    if (limit == 0) return {};
    return RecentWalk(cutoff, limit).run(root, RECENT_WALK_THREADS);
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
