/*
 * Opens, reads and measures files whose path may name something other than a plain file, and
 * remembers which of them failed. The two readers go through open_outside_file, take over its
 * descriptor and close it on every path, while check_outside_file looks at the path alone.
 * Failures of these come back as a ReadFailure that keeps a missing file apart from other
 * refusals. FailedFiles is separate: it ties an error to the file's stamp under one mutex, so a
 * caller can skip a file until it changes.
 */
#include "util/outside_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/lang.hpp"

namespace tovra::util {

namespace {

// Only ENOENT marks the file as missing; other errno values, such as EACCES, are ordinary
// failures.
std::unexpected<ReadFailure> refuse(int err) { return std::unexpected(ReadFailure{err == ENOENT, errno_error(err)}); }
std::unexpected<ReadFailure> refuse(Error e) { return std::unexpected(ReadFailure{false, std::move(e)}); }

Error not_regular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Error(tr("这是文件夹，不是普通文件", "it is a folder, not a regular file"));
    if (S_ISFIFO(st.st_mode)) return Error(tr("这是命名管道，不是普通文件", "it is a named pipe, not a regular file"));
    // Reached only for a result of lstat, since stat and fstat report what a link points to.
    if (S_ISLNK(st.st_mode)) return Error(tr("这是符号链接，不是普通文件", "it is a symbolic link, not a regular file"));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return Error(tr("这是设备，不是普通文件", "it is a device, not a regular file"));
    return Error(tr("不是普通文件", "it is not a regular file"));
}

// Reads from the descriptor until end of file or `cap` bytes.
Status read_up_to(int fd, size_t cap, std::string& out) {
    char buf[65536];
    while (out.size() < cap) {
        // Never asks for more than is left, so out ends at cap at most: with a cap of 100,000 the
        // second read asks for 34,464 bytes after a full first one. Short reads just go round the
        // loop again.
        const size_t want = std::min(sizeof buf, cap - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; this is not a failure of the
            // file.
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Error too_large_error(uint64_t size, uint64_t limit) {
    return Error(trf("文件太大（{} 字节，上限 {} 字节）", "the file is too large ({} bytes, at most {})", size, limit));
}

std::expected<OutsideFd, ReadFailure> open_outside_file(const fs::path& path, const OutsideOptions& options) {
    // Looked at before the open, so that no device is opened at all, and again
    // on the descriptor, in case the path was swapped in between.
    struct stat before {};
    if ((options.follow_links ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0)
        return refuse(errno);
    if (!S_ISREG(before.st_mode)) return refuse(not_regular(before));
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a named
    // pipe, and O_NOCTTY keeps a terminal from becoming the controlling one.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // With this flag the open fails if the last component of the path has become a link since
    // lstat; links in parent folders are still followed.
    if (!options.follow_links) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return refuse(errno);
    OutsideFd out{fd, {}};
    if (::fstat(fd, &out.st) != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return refuse(e);
    }
    if (!S_ISREG(out.st.st_mode)) {
        ::close(fd);
        return refuse(not_regular(out.st));
    }
    return out;
}

std::expected<std::string, ReadFailure> read_outside_file(const fs::path& path, uint64_t limit,
                                                          const OutsideOptions& options) {
    auto opened = open_outside_file(path, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const int fd = opened->fd;
    const auto size = static_cast<uint64_t>(opened->st.st_size);
    if (size > limit) {
        ::close(fd);
        return refuse(too_large_error(size, limit));
    }
    std::string out;
    // Bounded by limit through the check above. The size is only a hint: reading goes on to end of
    // file, so a file that reports 0 bytes but has content, as those in /proc do, is read as well.
    out.reserve(static_cast<size_t>(size));
    // One byte past the limit tells a file that grew while it was read.
    auto r = read_up_to(fd, static_cast<size_t>(limit) + 1, out);
    ::close(fd);
    if (!r) return refuse(std::move(r.error()));
    // The size reported here is limit + 1, where reading stopped, not the full size of the grown
    // file.
    if (out.size() > limit) return refuse(too_large_error(out.size(), limit));
    return out;
}

std::expected<std::string, ReadFailure> read_outside_head(const fs::path& path, size_t max,
                                                          const OutsideOptions& options) {
    auto opened = open_outside_file(path, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::string out;
    auto r = read_up_to(opened->fd, max, out);
    ::close(opened->fd);
    if (!r) return refuse(std::move(r.error()));
    return out;
}

std::expected<void, ReadFailure> check_outside_file(const fs::path& path, uint64_t limit,
                                                    const OutsideOptions& options) {
    struct stat st {};
    if ((options.follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(not_regular(st));
    if (static_cast<uint64_t>(st.st_size) > limit) return refuse(too_large_error(static_cast<uint64_t>(st.st_size), limit));
    return {};
}

// Dividing gives the exact answer: 23040×4320 passes because 120,000,000 / 23040 is 5208, while
// 15360×8640 fails because the quotient is 7812. A zero side passes, and the test for zero width
// guards the division.
Status check_image_pixels(uint64_t width, uint64_t height) {
    // Compared without the product overflowing: each side is at most 2^32 here.
    const bool too_large = width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS ||
                           (width != 0 && height > MAX_IMAGE_PIXELS / width);
    if (too_large)
        return fail(Error(trf("图片太大（{}×{}），无法识别", "The image is too large to recognize ({}×{})", width, height))
                        .tag(IMAGE_TOO_LARGE_TAG, 1));
    return {};
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<std::string> FailedFiles::still_failing(const fs::path& path) {
    std::lock_guard lock(mu_);
    auto it = failed_.find(path.native());
    if (it == failed_.end()) return std::nullopt;
    // A file that can no longer be examined yields no stamp, which differs from the stored one, so
    // its entry is dropped too. The lock is held during the stat, so the entry cannot change
    // between comparison and erasure.
    if (file_stamp(path) == std::optional<FileStamp>(it->second.stamp)) return it->second.error;
    failed_.erase(it);
    return std::nullopt;
}

// The stamp has to predate the read: if the file changes while being read, the later comparison
// sees a difference and the file is tried again. Entries are keyed by the path as spelled, so two
// spellings of one file are remembered separately.
void FailedFiles::remember(const fs::path& path, const std::optional<FileStamp>& stamp, std::string error) {
    std::lock_guard lock(mu_);
    if (!stamp) {
        // An older failure must go as well, or it could still be reported for this path.
        failed_.erase(path.native());
        return;
    }
    failed_.insert_or_assign(path.native(), Failure{*stamp, std::move(error)});
}

void FailedFiles::forget(const fs::path& path) {
    std::lock_guard lock(mu_);
    failed_.erase(path.native());
}

size_t FailedFiles::size() const {
    std::lock_guard lock(mu_);
    return failed_.size();
}

}  // namespace tovra::util
