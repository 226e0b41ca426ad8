#include "util/fs.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <thread>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::util {

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::optional<MappedFile> MappedFile::open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return std::nullopt;
    const auto size = static_cast<size_t>(st.st_size);
    return MappedFile(std::shared_ptr<const void>(at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); }),
                      size);
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return std::unexpected(ReadFailure{e == ENOENT, errno_error(e)});
    }
    auto failed = [fd](int e) {
        ::close(fd);
        return std::unexpected(ReadFailure{false, errno_error(e)});
    };
    std::string out;
    // A regular file is read straight into a buffer of its size; a file
    // without one (/proc, a pipe) and whatever was added meanwhile come in
    // further reads.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        int error = 0;
        out.resize_and_overwrite(static_cast<size_t>(st.st_size), [&](char* buf, size_t n) {
            size_t got = 0;
            while (got < n) {
                const ssize_t r = ::read(fd, buf + got, n - got);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) error = errno;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            return got;
        });
        if (error != 0) return failed(error);
        if (out.size() < static_cast<size_t>(st.st_size)) {  // the end came first
            ::close(fd);
            return out;
        }
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

fs::path temp_path_for(const fs::path& target) {
    fs::path p = target;
    p += ".tmp";
    return p;
}

fs::path lock_path_for(const fs::path& target) {
    fs::path p = target;
    p += ".lock";
    return p;
}

namespace {
thread_local bool t_no_lock_waits = false;
}  // namespace

void forbid_lock_waits_on_this_thread() { t_no_lock_waits = true; }
bool lock_waits_forbidden() { return t_no_lock_waits; }

Error lock_held_error(const fs::path& lock_file) {
    std::string store = path_text(lock_file);
    if (store.ends_with(".lock")) store.resize(store.size() - 5);
    return Error(trf("{} 正被另一个 Tovra 进程占用", "{} is held by another Tovra process", store));
}

namespace {

// The lock files this process's threads hold, so that a thread that must not
// wait for another process can still wait for a write of its own process.
struct Holders {
    std::mutex mu;
    std::condition_variable released;
    std::multiset<std::pair<unsigned long long, unsigned long long>> held;
};
Holders& holders() {
    static Holders* h = new Holders();  // lives as long as the process
    return *h;
}

std::optional<std::pair<unsigned long long, unsigned long long>> file_id(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return std::pair<unsigned long long, unsigned long long>(st.st_dev, st.st_ino);
}

}  // namespace

FileLock::FileLock(int fd, unsigned long long dev, unsigned long long ino) : fd_(fd), dev_(dev), ino_(ino) {
    std::lock_guard lock(holders().mu);
    holders().held.emplace(dev_, ino_);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const fs::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_error(errno));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat st {};
            (void)::fstat(fd, &st);
            return std::optional<FileLock>(FileLock(fd, st.st_dev, st.st_ino));
        }
        const int e = errno;
        if (e == EINTR) continue;
        ::close(fd);
        if (e == EWOULDBLOCK) return std::optional<FileLock>();
        return fail(errno_error(e));
    }
}

namespace {

// The turnstile in front of a store's lock: a write lock on the lock file's
// first byte, of the open-file-description kind, which flock does not see.
// A writer takes it on the way in and lets it go once it has the store's lock;
// the one waiting for the store holds it meanwhile. A holder that lets the
// store go and comes straight back so queues behind the waiter instead of
// taking the store again ahead of it, as often as it likes.
enum class Turn { Taken, Busy, Unsupported };

// Sets the turnstile (F_WRLCK) or lets it go (F_UNLCK) without waiting.
int set_turnstile(int fd, short type) {
    struct flock turn {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_start = 0;
    turn.l_len = 1;
    int r;
    do r = ::fcntl(fd, F_OFD_SETLK, &turn);
    while (r < 0 && errno == EINTR);
    return r;
}

Turn take_turnstile(int fd) {
    if (set_turnstile(fd, F_WRLCK) == 0) return Turn::Taken;
    return errno == EAGAIN || errno == EACCES ? Turn::Busy : Turn::Unsupported;
}

void leave_turnstile(int fd) { (void)set_turnstile(fd, F_UNLCK); }

}  // namespace

Result<FileLock> FileLock::acquire(const fs::path& lock_file, std::chrono::milliseconds limit) {
    // Polled rather than a blocking flock, so that a holder stopped inside its
    // write (a process suspended with Ctrl+Z) costs at most the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (t_no_lock_waits) {
        for (;;) {
            auto tried = try_acquire(lock_file);
            if (!tried) return fail(std::move(tried.error()));
            if (*tried) return std::move(**tried);
            // Only a write of this process is waited for, and only until it ends.
            auto id = file_id(lock_file);
            std::unique_lock lock(holders().mu);
            if (!id || !holders().held.contains(*id)) return fail(lock_held_error(lock_file));
            if (!holders().released.wait_until(lock, deadline, [&] { return !holders().held.contains(*id); }))
                return fail(lock_held_error(lock_file));
        }
    }
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_error(errno));
    bool in_turn = false;  // holds the turnstile, or the file system has none
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (!in_turn) in_turn = take_turnstile(fd) != Turn::Busy;
        if (in_turn) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                leave_turnstile(fd);
                struct stat st {};
                (void)::fstat(fd, &st);
                return FileLock(fd, st.st_dev, st.st_ino);
            }
            const int e = errno;
            if (e == EINTR) continue;
            if (e != EWOULDBLOCK) {
                ::close(fd);
                return fail(errno_error(e));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return fail(lock_held_error(lock_file));
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The one next in turn looks often: the store is idle while it sleeps.
        pause = std::min(pause * 2, std::chrono::milliseconds(in_turn ? 5 : 50));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        {
            std::lock_guard lock(holders().mu);
            if (auto it = holders().held.find({dev_, ino_}); it != holders().held.end()) holders().held.erase(it);
        }
        holders().released.notify_all();
    }
}

std::expected<void, AtomicWriteFailure> write_atomic(const fs::path& target, std::string_view data,
                                                     const AtomicWriteOptions& options) {
    const fs::path temp = temp_path_for(target);
    std::optional<FileLock> lock;
    if (options.lock) {
        auto l = FileLock::acquire(lock_path_for(target));
        if (!l) return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Lock, temp, l.error()});
        lock.emplace(std::move(*l));
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
    if (fd < 0) return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Write, temp, errno_error(errno)});
    // A private store stays private even when an old temporary file was wider.
    if ((options.mode & 077) == 0 && ::fchmod(fd, options.mode) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Write, temp, errno_error(e)});
    }
    if (auto written = write_all(fd, data); !written) {
        ::close(fd);
        return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Write, temp, std::move(written.error())});
    }
    if (options.sync && ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Write, temp, errno_error(e)});
    }
    if (::close(fd) != 0)
        return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Write, temp, errno_error(errno)});
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Rename, temp, errno_error(errno)});
    return {};
}

std::vector<fs::path> remove_stale_temp_files(const fs::path& dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tmp = it->path();
        const std::string name = tmp.filename().string();
        if (!name.ends_with(".json.tmp") || name.size() == 9) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        fs::path target = tmp;
        target.replace_extension();  // "x.json.tmp" -> "x.json"
        auto lock = FileLock::try_acquire(lock_path_for(target));
        if (!lock || !*lock) continue;
        if (::unlink(tmp.c_str()) == 0) removed.push_back(tmp);
    }
    return removed;
}

fs::path unreadable_path_for(const fs::path& target) {
    fs::path p = target;
    p += ".unreadable";
    return p;
}

Result<bool> keep_unreadable(const fs::path& file) {
    const fs::path copy = unreadable_path_for(file);
    auto original = read_file(file);
    if (original) {
        auto kept = read_file(copy);
        if (kept && *kept == *original) return false;
    }
    std::error_code ec;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec && ::chmod(copy.c_str(), 0600) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec)
        return fail(errno_error(ec.value()).context("复制 " + path_text(file) + " 到 " + path_text(copy)));
    return true;
}

Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return fail(errno_error(ENOENT));
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(errno_error(EEXIST));
    }
    // "x/y/" names the folder y.
    fs::path leaf = dir;
    while (!leaf.has_filename() && leaf.has_relative_path()) leaf = leaf.parent_path();
    const fs::path parent = leaf.parent_path();
    if (!parent.empty() && parent != leaf)
        if (auto s = create_private_dirs(parent); !s) return s;
    if (::mkdir(leaf.c_str(), 0700) != 0) {
        const int e = errno;
        if (e == EEXIST && ::stat(leaf.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(errno_error(e));
    }
    // A file-creation mask never widens the mode, but one such as 0177 narrows it.
    (void)::chmod(leaf.c_str(), 0700);
    return {};
}

Status make_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fail(errno_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
    if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return fail(errno_error(errno));
    return {};
}

Error describe_write_failure(const fs::path& target, const AtomicWriteFailure& failure) {
    Error e = failure.error;
    switch (failure.stage) {
        case AtomicWriteFailure::Lock:
            e.context(trf("锁定 {}", "Couldn't lock {}", path_text(lock_path_for(target))));
            break;
        case AtomicWriteFailure::Write:
            e.context(trf("写入 {}", "Couldn't write {}", path_text(failure.temp)));
            break;
        case AtomicWriteFailure::Rename:
            e.context(trf("保存 {}", "Couldn't save {}", path_text(target)));
            break;
    }
    return e;
}

Status save_atomic(const fs::path& target, std::string_view data, const AtomicWriteOptions& options) {
    auto r = write_atomic(target, data, options);
    if (!r) return fail(describe_write_failure(target, r.error()));
    return {};
}

Status write_all(int fd, std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) return fail(errno_error(EIO));
        off += static_cast<size_t>(n);
    }
    return {};
}

Status write_and_close(int fd, std::string_view data) {
    auto written = write_all(fd, data);
    if (!written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return fail(errno_error(errno));
    return {};
}

}  // namespace tovra::util
