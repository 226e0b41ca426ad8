#pragma once
// File helpers: whole-file reads, atomic replacement and cross-process locks.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::util {

namespace fs = std::filesystem;

// Reads a whole file. `not_found` is set when the file does not exist.
struct ReadFailure {
    bool not_found = false;
    Error error;
};
std::expected<std::string, ReadFailure> read_file(const fs::path& path);

// A whole regular file mapped read-only, for caches of megabytes that are
// read through once: the pages come from the page cache as they are read,
// with nothing copied. Copies share the mapping; the last one unmaps it. A
// file replaced by a rename keeps its old bytes mapped; one cut short in
// place would fault, so only files this program replaces whole are mapped.
class MappedFile {
public:
    // None when the file is missing, not a regular file, empty or cannot be mapped.
    static std::optional<MappedFile> open(const fs::path& path);
    std::string_view bytes() const { return {static_cast<const char*>(map_.get()), size_}; }

private:
    MappedFile(std::shared_ptr<const void> map, size_t size) : map_(std::move(map)), size_(size) {}
    std::shared_ptr<const void> map_;
    size_t size_ = 0;
};

// The temporary file beside a store: "config.json" -> "config.json.tmp".
fs::path temp_path_for(const fs::path& target);
// The lock file beside a store: "config.json" -> "config.json.lock".
fs::path lock_path_for(const fs::path& target);

// How long a writer waits for a store's lock that another process holds.
inline constexpr std::chrono::milliseconds LOCK_WAIT_LIMIT{5000};

// An exclusive advisory lock (flock) on a sibling lock file, held for the
// object's lifetime. Serialises writers of one store across processes (and
// threads: each acquire opens the file anew). Waiters take turns: one that
// waits is not kept out by a writer that lets go and comes straight back.
//
// The wait is bounded: past `limit` (LOCK_WAIT_LIMIT by default) the error is
// "{store} 正被另一个 Tovra 进程占用" / "{store} is held by another Tovra
// process", where {store} is the lock file's name without ".lock". On a
// thread marked with forbid_lock_waits_on_this_thread (the UI thread) the lock
// is only tried: a holder in another process fails it at once; one of this
// process's own threads (a write in progress here) is waited for.
class FileLock {
public:
    static Result<FileLock> acquire(const fs::path& lock_file, std::chrono::milliseconds limit = LOCK_WAIT_LIMIT);
    // Tries once without waiting; nullopt while another holder has it.
    static Result<std::optional<FileLock>> try_acquire(const fs::path& lock_file);
    FileLock(FileLock&& other) noexcept : fd_(other.fd_), dev_(other.dev_), ino_(other.ino_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(int fd, unsigned long long dev, unsigned long long ino);
    int fd_;
    unsigned long long dev_ = 0, ino_ = 0;  // the lock file, as this process's holders know it
};

// The error of a lock still held after the wait: "{store} 正被另一个 Tovra 进程占用".
Error lock_held_error(const fs::path& lock_file);

// Marks the calling thread as one that must never wait for a store's lock
// (the UI thread): FileLock::acquire only tries there.
void forbid_lock_waits_on_this_thread();
bool lock_waits_forbidden();

// Where an atomic write failed.
struct AtomicWriteFailure {
    enum Stage { Lock, Write, Rename } stage;
    fs::path temp;
    Error error;  // the platform's cause
};

struct AtomicWriteOptions {
    unsigned mode = 0600;    // permission bits of the written file (stores are private)
    bool lock = true;        // hold the sibling lock file around write and rename
    // Flush the data to disk before the rename. A cache whose reader checks
    // every byte it reads may go without: after a crash it is only rebuilt.
    bool sync = true;
};

// Writes data to the sibling ".tmp" file, flushes it to disk (see `sync`) and
// renames it over the target, under the store's lock. On a rename failure the temporary
// file stays and the target keeps its old content.
std::expected<void, AtomicWriteFailure> write_atomic(const fs::path& target, std::string_view data,
                                                     const AtomicWriteOptions& options = {});

// The usual error of a failed atomic write: "写入 {tmp}" / "Couldn't write {tmp}"
// or "保存 {target}" / "Couldn't save {target}", with the cause.
Error describe_write_failure(const fs::path& target, const AtomicWriteFailure& failure);

// Convenience: write_atomic with describe_write_failure.
Status save_atomic(const fs::path& target, std::string_view data, const AtomicWriteOptions& options = {});

// Removes the temporary files "<store>.json.tmp" in the folder that a killed
// writer left: each only when its store's lock is free (no writer is at work
// on it now). Returns the paths removed.
std::vector<fs::path> remove_stale_temp_files(const fs::path& dir);

// The copy kept of a store that cannot be read: "history.json" -> "history.json.unreadable".
fs::path unreadable_path_for(const fs::path& target);

// Keeps a copy of a store file that cannot be read beside it (mode 0600,
// replacing an older copy), so that the next write does not lose it. Returns
// false when the copy already holds exactly these bytes (nothing was done).
// Error: "复制 {file} 到 {copy}" with the cause.
Result<bool> keep_unreadable(const fs::path& file);

// Creates the folder and every missing parent, each new one private (0700).
// An existing folder is fine and keeps its mode. The error is the platform's.
Status create_private_dirs(const fs::path& dir);

// Takes group and other rights off a folder this user owns (a data folder
// that an older version or another program made 0755). Nothing is done to a
// folder of another owner or one that is private already.
Status make_private_dir(const fs::path& dir);

// Writes all of `data` to the descriptor, again after an interrupted write.
// The error is the platform's.
Status write_all(int fd, std::string_view data);
// write_all, then closes the descriptor (also when the write failed); the
// error is the write's or the close's.
Status write_and_close(int fd, std::string_view data);

// A path as display text (bytes that are not UTF-8 replaced).
std::string path_text(const fs::path& p);

}  // namespace tovra::util
