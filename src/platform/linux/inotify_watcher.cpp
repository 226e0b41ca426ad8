// The folder watcher over inotify: one watch per folder, added for every
// folder below a watched one and for each folder created or moved in later.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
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
        std::error_code ec;
        auto opts = std::filesystem::directory_options::skip_permission_denied;
        for (std::filesystem::recursive_directory_iterator it(folder, opts, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code dec;
            if (it->is_directory(dec) && !it->is_symlink(dec)) (void)add_one(it->path());
        }
        return {};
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
                    if (dir != folders_.end() && !flat_.contains(dir->second)) {
                        // A folder that appeared: watch it and whatever it already holds.
                        std::filesystem::path sub = dir->second / ev->name;
                        (void)add_one(sub);
                        std::error_code ec;
                        for (std::filesystem::recursive_directory_iterator it(sub, ec), end; !ec && it != end;
                             it.increment(ec)) {
                            std::error_code dec;
                            if (it->is_directory(dec) && !it->is_symlink(dec)) (void)add_one(it->path());
                        }
                    }
                }
                if (ev->mask & IN_IGNORED) folders_.erase(ev->wd);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
            // IN_Q_OVERFLOW also ends up here: it is a change like any other.
            return {WatchNotice::Kind::Event, {}};
        }
    }

private:
    Status add_one(const std::filesystem::path& folder) {
        int wd = ::inotify_add_watch(fd_, folder.c_str(), MASK);
        if (wd < 0) return fail(std::string(std::strerror(errno)));
        folders_[wd] = folder;
        return {};
    }

    int fd_;
    std::mutex mutex_;
    std::unordered_map<int, std::filesystem::path> folders_;
    std::set<std::filesystem::path> flat_;  // watched without the folders below
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> make_folder_watcher() {
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    return std::unique_ptr<FolderWatcher>(std::make_unique<InotifyWatcher>(fd));
}

}  // namespace tovra::platform
