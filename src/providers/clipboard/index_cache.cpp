/*
 * Saves the clips of an index load to one file and gives them back on a later start, as long as
 * the database and its log still carry the same stamps. load drives this: it takes a key, tries
 * read, and otherwise asks the store for the rows and decides between write and discard. write and
 * parse are two halves of one byte layout (header, clips, then a CRC-32 of everything before it)
 * and must change together. A cache that can't be used is not an error: read answers nullopt and
 * the rows are loaded instead.
 */
#include "providers/clipboard/index_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "util/bytes.hpp"
#include "util/fs.hpp"

namespace tovra::providers::clipboard::index_cache {

using util::put;
using util::put_text;

namespace {

constexpr char MAGIC[8] = {'T', 'V', 'C', 'L', 'I', 'P', 'S', '1'};
// Raise this when the layout changes: a cache in the old layout can still match the stamps, and
// this number is what makes parse turn it down.
constexpr uint32_t FORMAT = 1;
constexpr int64_t SETTLE_NS = 2'000'000'000;

// A file that can't be examined gives the default stamp, so two missing files compare equal. With
// empty_is_none a zero-byte file gives that same stamp, so an empty log appearing or going away
// leaves the key as it was.
FileStamp stamp_of(const std::filesystem::path& path, bool empty_is_none) {
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    if (empty_is_none && st.st_size == 0) return s;
    s.present = true;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<uint64_t>(st.st_size);
    s.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return s;
}

void put_stamp(std::string& out, const FileStamp& s) {
    put(out, static_cast<uint8_t>(s.present));
    put(out, s.device);
    put(out, s.inode);
    put(out, s.size);
    put(out, s.modified_ns);
    put(out, s.changed_ns);
}

// Takes the fields in put_stamp's order and widths; the bytes don't name their fields, so both
// functions must change together.
FileStamp read_stamp(util::ByteReader& r) {
    FileStamp s;
    s.present = r.get<uint8_t>() != 0;
    s.device = r.get<uint64_t>();
    s.inode = r.get<uint64_t>();
    s.size = r.get<uint64_t>();
    s.modified_ns = r.get<int64_t>();
    s.changed_ns = r.get<int64_t>();
    return s;
}

std::string header(const Key& key, size_t max_chars, uint64_t count) {
    std::string out(MAGIC, sizeof MAGIC);
    put(out, FORMAT);
    put_stamp(out, key.database);
    put_stamp(out, key.log);
    put(out, static_cast<uint64_t>(max_chars));
    put(out, count);
    return out;
}

// System clock, not steady: settled compares this with file times, which also count from the
// epoch.
int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Key key_of(const std::filesystem::path& dir) {
    return Key{stamp_of(dir / "clipboard.sqlite", false), stamp_of(dir / "clipboard.sqlite-wal", true)};
}

// With now at 10 s, a file modified at 8 s passes and one modified a nanosecond later does not; a
// time in the future fails too. Without a database file the answer is false, so load doesn't cache
// for it.
bool settled(const Key& key, int64_t now_ns) {
    for (const FileStamp* s : {&key.database, &key.log})
        if (s->present && s->modified_ns > now_ns - SETTLE_NS) return false;
    return key.database.present;
}

namespace {
std::optional<std::vector<Clip>> parse(std::string_view body, const Key& key, size_t max_chars);
}  // namespace

std::optional<std::vector<Clip>> read(const std::filesystem::path& dir, const Key& key, size_t max_chars) {
    // The file is read where the system maps it, and checked on a thread of
    // its own while the clips are taken from it.
    const int fd = ::open((dir / FILE_NAME).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    void* map = MAP_FAILED;
    // More than four bytes, so that taking the checksum off the end can't underflow and the body
    // is not empty. The mapping outlives the close that follows.
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(uint32_t)))
        map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    // Declared ahead of the checker: locals are destroyed in reverse, so even if parse throws, the
    // thread is joined before the bytes it reads are unmapped.
    struct Unmap {
        void* at;
        size_t size;
        ~Unmap() { ::munmap(at, size); }
    } unmap{map, static_cast<size_t>(st.st_size)};
    const std::string_view all(static_cast<const char*>(map), static_cast<size_t>(st.st_size));
    const std::string_view body = all.substr(0, all.size() - sizeof(uint32_t));
    uint32_t crc = 0;
    // Copied out because the checksum follows texts of varying length and may sit at an unaligned
    // address.
    std::memcpy(&crc, all.data() + body.size(), sizeof crc);
    uint32_t computed = 0;
    std::optional<std::jthread> checker;
    try {
        checker.emplace([&] { computed = util::crc32_of(body); });
    } catch (const std::system_error&) {
        computed = util::crc32_of(body);
    }
    // The checksum is not known yet, so parse must withstand damaged bytes by itself. Its clips
    // are given out only after the join, which also makes computed readable here.
    auto clips = parse(body, key, max_chars);
    if (checker) checker->join();
    if (crc != computed) return std::nullopt;
    return clips;
}

namespace {

std::optional<std::vector<Clip>> parse(std::string_view body, const Key& key, size_t max_chars) {
    util::ByteReader r{body};
    if (r.rest.size() < sizeof MAGIC || std::memcmp(r.rest.data(), MAGIC, sizeof MAGIC) != 0) return std::nullopt;
    r.rest.remove_prefix(sizeof MAGIC);
    if (r.get<uint32_t>() != FORMAT) return std::nullopt;
    Key stored;
    stored.database = read_stamp(r);
    stored.log = read_stamp(r);
    // The two stamps are compared as a whole, so a change in any one field of either file, or
    // another max_chars, makes the cache a miss.
    if (!r.ok || stored != key || r.get<uint64_t>() != max_chars) return std::nullopt;
    const auto count = r.get<uint64_t>();
    // Each clip takes at least its fixed fields: a count beyond that is damage.
    if (!r.ok || count > r.rest.size() / 32) return std::nullopt;
    // This allocates for the whole count at once, which is why the count is bounded first: with
    // 320 bytes left, a count of 10 passes and 11 is refused.
    std::vector<Clip> clips(static_cast<size_t>(count));
    for (auto& c : clips) {
        c.id = r.get<int64_t>();
        const auto kind = r.get<uint8_t>();
        // Checked before the cast, so that a damaged byte doesn't become a kind above Files.
        if (kind > static_cast<uint8_t>(ClipKind::Files)) return std::nullopt;
        c.kind = static_cast<ClipKind>(kind);
        c.pinned = r.get<uint8_t>() != 0;
        const auto has_name = r.get<uint8_t>(), has_bundle = r.get<uint8_t>();
        c.width = r.get<uint32_t>();
        c.height = r.get<uint32_t>();
        c.copied_at = r.get<int64_t>();
        c.seq = r.get<int64_t>();
        c.content_len = r.get<uint64_t>();
        // Copied into a string of its own, since the mapping is gone once read returns.
        c.content = std::string(r.text());
        if (has_name) c.source_name.emplace(r.text());
        if (has_bundle) c.source_bundle.emplace(r.text());
        if (!r.ok) return std::nullopt;
    }
    // Bytes left over after the last clip mean that count and content disagree.
    if (!r.rest.empty()) return std::nullopt;
    return clips;
}

}  // namespace

bool write(const std::filesystem::path& dir, const Key& key, size_t max_chars, const std::vector<Clip>& clips) {
    // An estimate for the reserve alone; a wrong one costs a reallocation, not correctness.
    size_t size = 128;
    for (const auto& c : clips)
        size += 64 + c.content.size() + (c.source_name ? c.source_name->size() : 0) +
                (c.source_bundle ? c.source_bundle->size() : 0);
    std::string out = header(key, max_chars, clips.size());
    out.reserve(size);
    for (const auto& c : clips) {
        put(out, c.id);
        put(out, static_cast<uint8_t>(c.kind));
        put(out, static_cast<uint8_t>(c.pinned));
        put(out, static_cast<uint8_t>(c.source_name.has_value()));
        put(out, static_cast<uint8_t>(c.source_bundle.has_value()));
        put(out, c.width);
        put(out, c.height);
        put(out, c.copied_at);
        put(out, c.seq);
        put(out, c.content_len);
        put_text(out, c.content);
        if (c.source_name) put_text(out, *c.source_name);
        if (c.source_bundle) put_text(out, *c.source_bundle);
    }
    // The sum is computed before put appends it, so it covers the header and the clips but not
    // itself, which is the range read checks.
    put(out, util::crc32_of(out));
    // A new file renamed over the cache: a reader sees the old cache or the
    // new one, and a torn one fails its check (so it goes without a flush to
    // disk). It holds what the history holds, so it is the user's alone.
    return util::write_atomic(dir / FILE_NAME, out, {.mode = 0600, .lock = false, .sync = false}).has_value();
}

void discard(const std::filesystem::path& dir) {
    ::unlink((dir / FILE_NAME).c_str());
    ::unlink(util::temp_path_for(dir / FILE_NAME).c_str());  // one a killed writer left
}

// The key is taken before the rows are read and again after, so a write in between shows as a
// difference. The second condition guards against a write too recent for the stamps to tell apart.
// A failed write also ends in discard, while a failed row load returns early and leaves the cache
// file alone.
Result<Loaded> load(store::ClipStore& store, const std::filesystem::path& dir, size_t max_chars) {
    const Key before = key_of(dir);
    if (auto cached = read(dir, before, max_chars)) return Loaded{std::move(*cached), true};
    auto clips = store.load_index_clips(max_chars);
    if (!clips) return fail(clips.error());
    // Cached only when nothing can have written while the rows were read;
    // a cache of an older history is of no more use.
    if (!(key_of(dir) == before && settled(before, wall_ns()) && write(dir, before, max_chars, *clips))) discard(dir);
    return Loaded{std::move(*clips), false};
}

}  // namespace tovra::providers::clipboard::index_cache
