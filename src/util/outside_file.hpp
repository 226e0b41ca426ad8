#pragma once
// Reading files that the user, a plugin, another program or a download
// controls. Such a path may name a named pipe, a device such as /dev/zero, a
// link loop or a huge file; every reader of outside files goes through these
// helpers so that none of them blocks, runs out of memory or hangs a scan.
//
// A file is read only when it is a regular file (after following links, where
// links are allowed), opened without blocking, and no larger than the limit of
// its kind. A refusal is an error whose text says why, in the UI language; the
// caller names the file.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fs.hpp"

namespace tovra::util {

// Size limits by kind of file. Each is far above what the real files hold and
// low enough that reading one costs little memory.
namespace outside_limit {
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
// plugin.json, a plugin's registry marker, a desktop record, a Claude registry file.
constexpr uint64_t MANIFEST = 1 * MiB;
// A .desktop entry (the largest shipped ones, with every translation, hold some 100 KB).
constexpr uint64_t DESKTOP_ENTRY = 1 * MiB;
// A one-line file of another program: a git HEAD or .git link file.
constexpr uint64_t SMALL_TEXT = 64 * KiB;
// Other programs' settings files (MCP client lists, ~/.claude.json, Info.plist,
// the symbolic hot keys, an import file the user picks).
constexpr uint64_t SETTINGS = 16 * MiB;
// A browser's bookmarks file.
constexpr uint64_t BOOKMARKS = 64 * MiB;
// An image to recognise or pin (a 120-megapixel PNG is far smaller).
constexpr uint64_t IMAGE = 512 * MiB;
// Another program's SQLite database, checked before SQLite opens it.
constexpr uint64_t DATABASE = 1 * GiB;
// A Codex rollout's first line (its session_meta record).
constexpr uint64_t FIRST_LINE = 4 * MiB;
}  // namespace outside_limit

struct OutsideOptions {
    bool follow_links = true;  // false: a symbolic link itself is refused
};

// Opens an outside file for reading: a regular file only (checked before the
// open and again on the open descriptor), O_NONBLOCK|O_NOCTTY|O_CLOEXEC. The
// descriptor is the caller's to close; `st` holds its fstat. `not_found` is
// set when the path does not exist.
struct OutsideFd {
    int fd = -1;
    struct stat st {};
};
std::expected<OutsideFd, ReadFailure> open_outside_file(const fs::path& path, const OutsideOptions& options = {});

// The whole file, refused when larger than `limit` bytes.
std::expected<std::string, ReadFailure> read_outside_file(const fs::path& path, uint64_t limit,
                                                          const OutsideOptions& options = {});

// At most the first `max` bytes of the file (a header, a first line), never
// refused for its size.
std::expected<std::string, ReadFailure> read_outside_head(const fs::path& path, size_t max,
                                                          const OutsideOptions& options = {});

// For files another library opens itself (SQLite): the path is a regular file
// no larger than `limit`. Nothing is read.
std::expected<void, ReadFailure> check_outside_file(const fs::path& path, uint64_t limit,
                                                    const OutsideOptions& options = {});

// The refusal of a file over its limit: "文件太大（{size} 字节，上限 {limit} 字节）" /
// "the file is too large ({size} bytes, at most {limit})".
Error too_large_error(uint64_t size, uint64_t limit);

// The most pixels an image to recognise or a capture may have: 120 million,
// so three 8K screens side by side fit (3 × 7680 × 4320 ≈ 99.5 million).
inline constexpr uint64_t MAX_IMAGE_PIXELS = 120'000'000;
// Fails with "图片太大（{w}×{h}），无法识别" / "The image is too large to
// recognize ({w}×{h})" when width × height is over MAX_IMAGE_PIXELS.
// The error is tagged IMAGE_TOO_LARGE_TAG, so callers can show it as it is.
inline constexpr std::string_view IMAGE_TOO_LARGE_TAG = "image-too-large";
Status check_image_pixels(uint64_t width, uint64_t height);

// What a file looked like when it was read: size and modification time.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the path (links followed), none when it cannot be taken.
std::optional<FileStamp> file_stamp(const fs::path& path);

// Files that failed to read or parse, each with its stamp at the time: a file
// is read again only once its size or modification time differs. Safe to use
// from several threads.
class FailedFiles {
public:
    // The error remembered for the file when it still has the stamp it failed
    // with; none when it is not remembered or has changed (then it is forgotten).
    std::optional<std::string> still_failing(const fs::path& path);
    // Remembers the failure; `stamp` is the one taken before the file was read
    // (nothing is remembered without one, so the file is tried again).
    void remember(const fs::path& path, const std::optional<FileStamp>& stamp, std::string error);
    void forget(const fs::path& path);
    // Forgets every file for which `keep` answers false.
    template <class Keep>
    void retain(Keep&& keep) {
        std::lock_guard lock(mu_);
        std::erase_if(failed_, [&](const auto& kv) { return !keep(kv.first); });
    }
    size_t size() const;

private:
    struct Failure {
        FileStamp stamp;
        std::string error;
    };
    mutable std::mutex mu_;
    std::map<std::string, Failure> failed_;
};

}  // namespace tovra::util
