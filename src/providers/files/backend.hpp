#pragma once
// File search backends: the system's file-name index (plocate or locate) and
// a bounded walk of the folders. Both answer two questions about one root:
// which files have names holding every word of a query, and which files were
// used recently. Neither filters exclusions nor sorts.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::providers::files {

// Seconds since 1970-01-01 00:00 UTC plus nanoseconds.
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    auto operator<=>(const FileTime&) const = default;
};

// Answers true when the caller no longer wants the search.
using CancelCheck = std::function<bool()>;

struct RecentHit {
    std::filesystem::path path;
    std::optional<FileTime> last_used;
    // What the backend already read of the file (the walk stats every file
    // it looks at), so that the candidate needs no second stat.
    struct Stat {
        std::optional<uint64_t> size;  // regular files only
        FileTime modified;
        bool is_directory = false;
    };
    std::optional<Stat> stat = std::nullopt;
};

class FileSearchBackend {
public:
    virtual ~FileSearchBackend() = default;
    // Paths under `root` whose names hold every word of `query`, in the order found.
    virtual std::vector<std::filesystem::path> search(const std::filesystem::path& root, std::string_view query,
                                                      const CancelCheck& cancelled, size_t limit) const = 0;
    // Files under `root` used in the last `days` days, in the order found.
    virtual std::vector<RecentHit> recent(const std::filesystem::path& root, int64_t days, size_t limit) const = 0;
};

using BackendPtr = std::shared_ptr<const FileSearchBackend>;

// Reads the folders itself: depth first, at most 50,000 entries per call,
// directories listed down to depth 8, hidden folders and symbolic links to
// folders never entered.
class WalkBackend final : public FileSearchBackend {
public:
    std::vector<std::filesystem::path> search(const std::filesystem::path& root, std::string_view query,
                                              const CancelCheck& cancelled, size_t limit) const override;
    // Regular files modified since now minus `days`; the modification time
    // stands for the last use.
    std::vector<RecentHit> recent(const std::filesystem::path& root, int64_t days, size_t limit) const override;
};

// Asks the file-name index through `plocate` (else `locate`) found on PATH.
// The index knows no last-use dates, so the recent list is the walker's.
class LocateBackend final : public FileSearchBackend {
public:
    std::vector<std::filesystem::path> search(const std::filesystem::path& root, std::string_view query,
                                              const CancelCheck& cancelled, size_t limit) const override;
    std::vector<RecentHit> recent(const std::filesystem::path& root, int64_t days, size_t limit) const override;

private:
    WalkBackend walker_;
};

// `TOVRA_FILES_BACKEND` exactly "walk" gives the walker, anything else the index.
BackendPtr backend_from_env();

// The locate pattern of one word: the word itself, or, when it holds a glob
// character (\ * ? [ ]), the word with those escaped inside "*...*", so it is
// always matched literally as a part of the name.
std::string locate_pattern(std::string_view word);

// Runs the tool (argv[0] a path) with standard input and error on the null
// device and returns its non-empty output lines, at most `limit`. While it
// runs, `cancelled` is asked at least every 20 ms and a true answer stops it
// with SIGTERM; at the end it is killed and reaped. A tool that cannot be started gives no lines and the
// line "tovra: 启动 {name} 失败" on standard error.
// Lines for which `keep` answers false are passed over and not counted.
using LineFilter = std::function<bool(std::string_view)>;
std::vector<std::string> run_locate(const std::vector<std::string>& argv, const CancelCheck& cancelled,
                                    size_t limit, const LineFilter& keep = {});

// The last normal component of the path as text (ill-formed UTF-8 replaced
// by U+FFFD); the whole path when it has none ("/", "..", "").
std::string file_name_lossy(const std::filesystem::path& path);
// The same for a path given as its bytes, made into a path only when it does
// not end in a plain name.
std::string file_name_lossy_text(std::string_view path);

}  // namespace tovra::providers::files
