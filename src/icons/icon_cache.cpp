/*
 * Finds the PNG of a file's icon through two separate hashes: key() turns the path into the
 * in-memory entry's key, and cache_file_key() turns path and modification time into the file's
 * name on disk. cached_icon answers from memory, or marks the path pending and posts work() to the
 * pool; work() reuses or renders the PNG, stores Ready or Failed and tells the listener. The
 * tables, the folder list and the listener are shared between threads under mu_, while rendering
 * and file access run outside it.
 */
#include "icons/icon_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/unicode.hpp"

namespace tovra::icons {

namespace fs = std::filesystem;

namespace {
// `b` must lie between 1 and 63: with 0 or 64 one of the shifts would be by the full width, which
// is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
// One SipRound. Each step reads words the step before has just changed, so the statements cannot
// be reordered.
inline void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace

uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::string_view data) {
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    // SipHash's standard start values. Another value here would rename every PNG, and the files
    // already written would no longer be found.
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    const size_t n = data.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m = 0;
        // Builds the word low byte first on any host; the uint8_t cast keeps bytes from 0x80 up
        // from being sign-extended.
        for (int j = 0; j < 8; ++j) m |= uint64_t(uint8_t(data[i + j])) << (8 * j);
        v3 ^= m;
        for (int r = 0; r < c; ++r) round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last block holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below. For 10 bytes, data[8] and data[9] fill bits 0 to 15 and the top byte is 10.
    uint64_t b = uint64_t(n & 0xff) << 56;
    for (int j = 0; i + j < n; ++j) b |= uint64_t(uint8_t(data[i + j])) << (8 * j);
    v3 ^= b;
    for (int r = 0; r < c; ++r) round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int r = 0; r < d; ++r) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// The PNG file named by a cached icon's key.
std::string png_name(uint64_t file_key) { return fmt::format("{:016x}.png", file_key); }

}  // namespace

std::string cache_file_name(const fs::path& path) { return png_name(cache_file_key(path)); }

uint64_t cache_file_key(const fs::path& path) {
    // Components, each ended by a NUL, so "a/b", "a//b" and "a/b/" agree.
    std::string feed;
    for (const auto& part : path) {
        if (part.empty()) continue;  // a trailing separator
        feed += part.string();
        feed.push_back('\0');
    }
    struct stat st {};
    // A changed modification time gives a new name, so an outdated PNG is not reused. When stat
    // fails, the components alone make the key.
    if (::stat(path.c_str(), &st) == 0) {
        int64_t secs = st.st_mtim.tv_sec;
        uint32_t nanos = static_cast<uint32_t>(st.st_mtim.tv_nsec);
        char buf[12];
        std::memcpy(buf, &secs, 8);
        std::memcpy(buf + 8, &nanos, 4);
        feed.append(buf, 12);
    }
    return siphash(1, 3, 0, 0, feed);
}

IconCache::IconCache(IconRenderer renderer, CacheDirFn cache_dir, util::Executor& pool, size_t generation)
    : renderer_(std::move(renderer)), cache_dir_(std::move(cache_dir)), pool_(pool),
      generation_(std::max<size_t>(generation, 1)) {}

namespace {

// Whether `path` is its own normal form: no empty, "." or ".." element and no
// separator at its end, as the paths of files and applications the rows show
// are. Making the normal form parses the path and copies its elements.
bool normal_already(std::string_view path) {
    if (path.empty() || path.back() == '/') return false;
    // "/usr/bin" yields "usr" (1 to 4) and "bin" (5 to 8), then start is 9 and the loop ends.
    for (size_t start = path.front() == '/' ? 1 : 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

uint64_t IconCache::key(std::string_view path) {
    // A path already normal gives the same bytes either way, so the shortcut never changes a key.
    const uint64_t k = normal_already(path) ? siphash(1, 3, 0, 0, path)
                                            : siphash(1, 3, 0, 0, fs::path(path).lexically_normal().native());
    return k ? k : 1;  // 0 marks a free slot
}

const IconCache::Entry* IconCache::Table::find(uint64_t k) const {
    if (cells.empty()) return nullptr;
    // The cell count is a power of two, so the mask is a modulo. The probe ends because insert()
    // keeps free slots, and entries are not removed singly, so a free slot proves absence.
    const size_t mask = cells.size() - 1;
    for (size_t i = k & mask;; i = (i + 1) & mask) {
        if (cells[i].first == k) return &cells[i].second;
        if (cells[i].first == 0) return nullptr;
    }
}

IconCache::Entry& IconCache::Table::insert(uint64_t k) {
    if (Entry* e = find(k)) return *e;
    // At most half full, so a probe soon meets a free slot.
    if (2 * (used + 1) > cells.size()) {
        // Starts at 64 cells and doubles: the 33rd path needs 66 > 64 and moves all entries to
        // 128. That invalidates earlier pointers and references into the table.
        std::vector<std::pair<uint64_t, Entry>> old(std::max<size_t>(64, 2 * cells.size()));
        old.swap(cells);
        const size_t mask = cells.size() - 1;
        for (const auto& slot : old) {
            if (slot.first == 0) continue;
            size_t i = slot.first & mask;
            while (cells[i].first != 0) i = (i + 1) & mask;
            cells[i] = slot;
        }
    }
    const size_t mask = cells.size() - 1;
    size_t i = k & mask;
    while (cells[i].first != 0) i = (i + 1) & mask;
    cells[i].first = k;
    ++used;
    return cells[i].second;
}

IconCache::Entry* IconCache::find(uint64_t k) {
    if (Entry* e = newer_.find(k)) return e;
    const Entry* old = older_.find(k);
    if (!old) return nullptr;
    const Entry e = *old;  // put may drop the older generation
    put(k, e);
    // Looked up afresh, as put() may have grown or replaced the table.
    return newer_.find(k);
}

void IconCache::put(uint64_t k, const Entry& e) {
    // Updating a known path takes no new slot, so a state change never turns the generations.
    if (Entry* known = newer_.find(k)) {
        *known = e;
        return;
    }
    if (newer_.used >= generation_) older_ = std::exchange(newer_, Table{});
    newer_.insert(k) = e;
}

std::optional<fs::path> IconCache::cached_icon(std::string_view path) {
    const uint64_t k = key(path);
    {
        std::lock_guard lock(mu_);
        if (const Entry* e = find(k)) {
            if (e->state == State::Ready) return png_of(*e);
            return std::nullopt;
        }
        // Marked pending under the same lock as the lookup, so two callers cannot both queue the
        // path.
        put(k, Entry{});
    }
    std::string owned(path);
    try {
        // Posted after the lock is released, since work() takes mu_ itself. The job holds a bare
        // `this`: the cache must outlive it.
        pool_.post([this, owned] { work(owned); });
    } catch (const std::exception&) {
        // No worker could take it: the path stays pending for this run.
    }
    return std::nullopt;
}

std::optional<IconCache::State> IconCache::state(std::string_view path) const {
    const uint64_t k = key(path);
    std::lock_guard lock(mu_);
    // Unlike find(), this leaves an older entry where it is, so asking for the state does not keep
    // a path remembered.
    if (const Entry* e = newer_.find(k)) return e->state;
    if (const Entry* e = older_.find(k)) return e->state;
    return std::nullopt;
}

fs::path IconCache::png_of(const Entry& e) const {
    // The index stays valid because folders_ only grows.
    return folders_[e.folder] / png_name(e.file_key);
}

void IconCache::work(const std::string& path) {
    const uint64_t file_key = cache_file_key(path);
    fs::path folder;
    auto result = [&]() -> Result<fs::path> {
        std::string name = png_name(file_key);
        auto dir = cache_dir_();
        if (!dir) return fail(dir.error());
        if (auto made = util::create_private_dirs(*dir); !made)
            return fail(Error(made.error()).context("创建 " + util::path_text(*dir)));
        std::error_code ec;
        folder = *dir;
        fs::path target = *dir / name;
        if (fs::exists(target, ec)) return target;
        if (!util::is_valid_utf8(path)) return fail("路径不是 UTF-8");
        auto png = renderer_(path);
        if (!png) return fail(png.error());
        // Temporary file and rename: an interrupted write never leaves a torn PNG.
        util::AtomicWriteOptions opts;
        opts.mode = 0600;
        opts.lock = false;
        if (auto w = util::write_atomic(target, *png, opts); !w)
            return fail(Error(w.error().error).context("写入 " + util::path_text(target)));
        return target;
    }();
    Entry e;
    if (result) {
        e.state = State::Ready;
        e.file_key = file_key;
    } else {
        e.state = State::Failed;
        util::warn(fmt::format("生成图标失败 {}：{}", util::lossy_utf8(path), result.error().to_string()));
    }
    std::function<void(const fs::path&)> listener;
    const bool ready = e.state == State::Ready;
    const uint64_t k = key(path);
    {
        std::lock_guard lock(mu_);
        if (ready) {
            auto known = std::find(folders_.begin(), folders_.end(), folder);
            // For a new folder this is folders_.size(), the index push_back fills next.
            e.folder = static_cast<uint32_t>(known - folders_.begin());
            if (known == folders_.end()) folders_.push_back(folder);
        }
        put(k, e);
        // Copied under the lock and called after it, so the listener may call back into the cache
        // without deadlock.
        listener = ready_listener_;
    }
    if (ready && listener) listener(*result);
}

void IconCache::set_ready_listener(std::function<void(const fs::path& png)> listener) {
    std::lock_guard lock(mu_);
    ready_listener_ = std::move(listener);
}

namespace {
// The slot owns the cache. global() gives a bare pointer, null until one is installed and dangling
// once another replaces it.
std::unique_ptr<IconCache>& global_slot() {
    static std::unique_ptr<IconCache> slot;
    return slot;
}
}  // namespace

void IconCache::install_global(std::unique_ptr<IconCache> cache) { global_slot() = std::move(cache); }
IconCache* IconCache::global() { return global_slot().get(); }

}  // namespace tovra::icons
