// The folder watcher over inotify: one watch per folder, added for every
// folder below a watched one and for each folder created or moved in later.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <unordered_map>

#include "platform/folder_watcher.hpp"

namespace tovra::platform {

namespace {

constexpr uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                          IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyWatcher final : public FolderWatcher {
public:
    explicit InotifyWatcher(int fd) : fd_(fd) {}
    ~InotifyWatcher() override { ::close(fd_); }

    Status watch_recursive(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        if (auto r = add_one(folder); !r) return r;
        add_tree(folder.native());
        return {};
    }

    Status watch_bounded(const std::filesystem::path& folder, unsigned max_depth, size_t max_folders) override {
        std::lock_guard lock(mutex_);
        max_folders_ = max_folders;
        if (auto r = add_one(folder); !r) return r;
        depth_left_[folder] = max_depth;
        add_below(folder, max_depth);
        return {};
    }

    size_t watched_folders() const override {
        std::lock_guard lock(mutex_);
        return folders_.size();
    }

    Status watch(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        if (auto r = add_one(folder); !r) return r;
        flat_.insert(folder);
        return {};
    }

    WatchNotice next(std::optional<std::chrono::milliseconds> limit) override {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            int timeout = limit ? static_cast<int>(limit->count()) : -1;
            int n = ::poll(&p, 1, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                return {WatchNotice::Kind::Error, std::strerror(errno)};
            }
            if (n == 0) return {WatchNotice::Kind::Timeout, {}};
            alignas(inotify_event) char buf[16384];
            ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return {WatchNotice::Kind::Error, std::strerror(errno)};
            }
            std::lock_guard lock(mutex_);
            for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
                    auto dir = folders_.find(ev->wd);
                    if (dir != folders_.end() && depth_left_.contains(dir->second)) {
                        // Within a bounded tree: one level less below the new folder.
                        const unsigned left = depth_left_[dir->second];
                        if (left > 0 && folders_.size() < max_folders_) {
                            std::filesystem::path sub = dir->second / ev->name;
                            if (add_one(sub)) {
                                depth_left_[sub] = left - 1;
                                add_below(sub, left - 1);
                            }
                        }
                    } else if (dir != folders_.end() && !flat_.contains(dir->second)) {
                        // A folder that appeared: watch it and whatever it already holds.
                        std::filesystem::path sub = dir->second / ev->name;
                        (void)add_one(sub);
                        add_tree(sub.native());
                    }
                }
                if (ev->mask & IN_IGNORED) {
                    if (auto gone = folders_.find(ev->wd); gone != folders_.end()) depth_left_.erase(gone->second);
                    folders_.erase(ev->wd);
                }
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
            // IN_Q_OVERFLOW also ends up here: it is a change like any other.
            return {WatchNotice::Kind::Event, {}};
        }
    }

private:
    // Watches every folder below `folder`, already watched itself, however
    // deep; symbolic links to folders are not followed, and folders that
    // cannot be read are passed over. A folder is watched before it is
    // listed, so one created meanwhile is reported and watched by next().
    void add_tree(const std::string& folder) {
        // Where the file system counts a folder's links as 2 plus its
        // subfolders, a folder with 2 has none and is not listed: an
        // application folder holds thousands of files and no folder.
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 2) {
            struct statfs fs {};
            if (::statfs(folder.c_str(), &fs) == 0 &&
                (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC))
                return;
        }
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr) return;
        const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
        std::vector<std::string> subs;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            bool dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat sub {};
                dir = ::fstatat(::dirfd(d), e->d_name, &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode);
            }
            if (dir) subs.push_back(prefix + e->d_name);
        }
        ::closedir(d);
        for (const auto& sub : subs) {
            (void)add_one(sub);
            add_tree(sub);
        }
    }

    // Watches the folders below `folder` down to `left` more levels, while
    // the count allows. Symbolic links to folders are not followed.
    void add_below(const std::filesystem::path& folder, unsigned left) {
        if (left == 0) return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (folders_.size() >= max_folders_) return;
            std::error_code dec;
            if (!it->is_directory(dec) || it->is_symlink(dec)) continue;
            if (!add_one(it->path())) continue;
            depth_left_[it->path()] = left - 1;
            add_below(it->path(), left - 1);
        }
    }

    Status add_one(const std::filesystem::path& folder) {
        int wd = ::inotify_add_watch(fd_, folder.c_str(), MASK);
        if (wd < 0) return fail(std::string(std::strerror(errno)));
        folders_[wd] = folder;
        return {};
    }

    int fd_;
    mutable std::mutex mutex_;
    std::unordered_map<int, std::filesystem::path> folders_;
    // Folders of a bounded watch and how many levels below each are watched.
    std::map<std::filesystem::path, unsigned> depth_left_;
    size_t max_folders_ = SIZE_MAX;
    std::set<std::filesystem::path> flat_;  // watched without the folders below
};

// Watches nothing: every wait runs to its limit, one without a limit never
// returns (the process ends around it).
class StillWatcher final : public FolderWatcher {
public:
    Status watch_recursive(const std::filesystem::path&) override { return {}; }
    Status watch(const std::filesystem::path&) override { return {}; }
    Status watch_bounded(const std::filesystem::path&, unsigned, size_t) override { return {}; }
    WatchNotice next(std::optional<std::chrono::milliseconds> limit) override {
        std::unique_lock lock(mutex_);
        if (limit) {
            never_.wait_for(lock, *limit, [] { return false; });
        } else {
            never_.wait(lock, [] { return false; });
        }
        return {WatchNotice::Kind::Timeout, {}};
    }

private:
    std::mutex mutex_;
    std::condition_variable never_;
};

std::atomic<bool> folder_watching{true};

}  // namespace

void set_folder_watching(bool on) { folder_watching.store(on, std::memory_order_release); }

Result<std::unique_ptr<FolderWatcher>> make_folder_watcher() {
    if (!folder_watching.load(std::memory_order_acquire)) return std::unique_ptr<FolderWatcher>(std::make_unique<StillWatcher>());
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    return std::unique_ptr<FolderWatcher>(std::make_unique<InotifyWatcher>(fd));
}

}  // namespace tovra::platform
