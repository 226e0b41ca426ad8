/*
 * Stores the app index and the folder listings as checksummed binary files and reads them back.
 * The encoders write fields through Writer in a fixed order and the decoders take them through
 * Reader in the same order, so the two sides have to change together. A decoder checks order,
 * counts and cross-references as it goes and gives none at the first mismatch, never a part of the
 * contents. Decoded paths and names are views into the bytes or the mapping, which the returned
 * object therefore holds as well.
 */
#include "providers/apps/cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "providers/apps/index.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::apps {

namespace {

// The first bytes of the file, then the format version: a file with other
// first bytes is not this cache, one with another version is rebuilt.
constexpr std::string_view MAGIC = "tovra apps index\n";
// Raise it when the order of the fields, the stamp, or the layout of AppList::Record,
// AppList::Text or FlatKeys::Key changes. The checksum of an older file still matches, so the
// version is what keeps its bytes from being read in the new layout.
constexpr uint32_t VERSION = 2;
// The same for the folders file.
constexpr std::string_view FOLDERS_MAGIC = "tovra apps folders\n";
// Separate from VERSION, but both files contain stamps: a change to write_stamp has to raise the
// two of them.
constexpr uint32_t FOLDERS_VERSION = 1;

// Whole nanoseconds in one number: 2 s and 5 ns give 2000000005.
int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Appends values to one growing string in the machine's own byte order, with no padding between
// them. The width comes from the type of the argument, so counts are cast to a fixed type first;
// the Reader must ask for the same type.
class Writer {
public:
    template <class T>
    void number(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        out.append(b, sizeof(T));
    }
    void text(std::string_view s) {
        number(static_cast<uint32_t>(s.size()));
        out.append(s);
    }
    // A count, then the elements' bytes as they lie in memory.
    template <class T>
    void array(std::span<const T> items) {
        number(static_cast<uint64_t>(items.size()));
        out.append(reinterpret_cast<const char*>(items.data()), items.size_bytes());
    }
    std::string out;
};

// Takes values off the front of a view. After a false, part of a field may already be consumed, so
// the caller has to give up instead of trying another read.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <class T>
    bool number(T& v) {
        if (in_.size() < sizeof(T)) return false;
        std::memcpy(&v, in_.data(), sizeof(T));
        in_.remove_prefix(sizeof(T));
        return true;
    }
    bool text(std::string_view& s) {
        uint32_t n = 0;
        // The length is compared with what is left before the view is cut, so a length past the
        // end fails instead of giving a shorter text.
        if (!number(n) || in_.size() < n) return false;
        s = in_.substr(0, n);
        in_.remove_prefix(n);
        return true;
    }
    // A count, then that many elements: their bytes, unaligned, as a view.
    template <class T>
    bool array(std::string_view& bytes, size_t& count) {
        uint64_t n = 0;
        // Dividing avoids an overflow: with 8-byte elements, a count of 2^61 multiplied by 8 would
        // wrap to 0 and pass. With 20 bytes left, at most 2 such elements are accepted.
        if (!number(n) || n > in_.size() / sizeof(T)) return false;
        count = static_cast<size_t>(n);
        bytes = in_.substr(0, count * sizeof(T));
        in_.remove_prefix(bytes.size());
        return true;
    }
    // Lets a decoder refuse bytes left over after the last field.
    bool done() const { return in_.empty(); }

private:
    std::string_view in_;
};

// The bytes with the magic before and the CRC-32 of the rest after.
std::string sealed(std::string_view magic, const std::string& body) {
    std::string out;
    out.reserve(magic.size() + body.size() + sizeof(uint32_t));
    out += magic;
    out += body;
    Writer sum;
    sum.number(util::crc32_of(body));
    out += sum.out;
    return out;
}

// What sealed() sealed, or none when the magic or the sum is wrong.
std::optional<std::string_view> unsealed(std::string_view bytes, std::string_view magic) {
    // The size is checked before the subtraction below, which would otherwise wrap. The index
    // magic has 17 bytes, so a file of 121 bytes holds a body of 121 - 17 - 4 = 100.
    if (!bytes.starts_with(magic) || bytes.size() < magic.size() + sizeof(uint32_t)) return std::nullopt;
    const std::string_view body = bytes.substr(magic.size(), bytes.size() - magic.size() - sizeof(uint32_t));
    uint32_t stored_sum = 0;
    // The result needs no check, as the size test above leaves exactly four bytes here.
    Reader(bytes.substr(bytes.size() - sizeof(uint32_t))).number(stored_sum);
    if (stored_sum != util::crc32_of(body)) return std::nullopt;
    return body;
}

// Must name the fields in the same order as read_stamp; both kinds of file use the pair.
void write_stamp(Writer& w, const EntryStamp& s) {
    w.number(s.device);
    w.number(s.inode);
    w.number(s.size);
    w.number(s.mtime_ns);
    w.number(s.ctime_ns);
}

bool read_stamp(Reader& r, EntryStamp& s) {
    return r.number(s.device) && r.number(s.inode) && r.number(s.size) && r.number(s.mtime_ns) &&
           r.number(s.ctime_ns);
}

}  // namespace

// Numbers and arrays are stored as they lie in memory, and path_before finds the first differing
// byte by counting trailing zero bits. Both rely on this byte order.
static_assert(std::endian::native == std::endian::little);

// Orders paths component by component, so that a folder's contents directly follow it. "a/b" comes
// before "a-b", although "-" is the smaller byte. A path that is the beginning of another comes
// first, and equal paths give false.
bool path_before(std::string_view a, std::string_view b) {
    // Paths share long beginnings (the folder): the first difference is
    // looked for eight bytes at a time.
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            // If the first difference is in byte 3, the lowest set bit of x ^ y is one of 24 to
            // 31, and dividing by 8 gives 3. The loop below then starts at that byte and decides.
            i += static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;  // little-endian: the lowest byte comes first
            break;
        }
    }
    for (; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // A component ends before any byte that could continue it.
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// Comparing two keys with plain string order gives the order of path_before: the zero byte that
// replaces "/" is below any other byte, and a path contains none of its own.
std::string path_order_key(std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '/', '\0');
    return key;
}

// The change time is kept next to the modification time because it moves even when a program sets
// the modification time back.
EntryStamp EntryStamp::of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

// The files must come in path_before order without duplicates, and the shown ones must carry the
// entries 0, 1, 2 and so on; decode_into refuses anything else. The context goes in front so that
// a cache for another home or desktop is refused before the lists are read.
std::string encode_cache(const CacheContext& context, const std::vector<CachedFile>& files, const AppList& list,
                         const matcher::FlatKeys& keys) {
    Writer w;
    w.number(VERSION);
    w.text(context.home);
    w.text(context.desktops);
    w.number(static_cast<uint64_t>(files.size()));
    for (const auto& f : files) {
        w.text(f.path);
        write_stamp(w, f.stamp);
        w.number(f.entry);
    }
    w.array(std::span<const char>(list.bytes().data(), list.bytes().size()));
    w.array(list.records());
    w.array(list.names());
    w.array(keys.keys());
    w.array(keys.reaches());
    w.array(std::span<const char>(keys.text_bytes().data(), keys.text_bytes().size()));
    w.array(keys.unit_bytes());
    return sealed(MAGIC, w.out);
}

namespace {

// Copies of `count` elements read unaligned from `bytes`.
template <class T>
std::vector<T> elements(std::string_view bytes, size_t count) {
    // The bytes may start at any address, so they are copied into a vector with the right
    // alignment instead of being cast to T.
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), bytes.data(), count * sizeof(T));
    return out;
}

}  // namespace

namespace {

// Fills `c` from `bytes`, which `c` keeps alive (its files' paths point into them).
bool decode_into(std::string_view bytes, const CacheContext& context, CacheContents& c) {
    const auto sealed_body = unsealed(bytes, MAGIC);
    if (!sealed_body) return false;
    const std::string_view body = *sealed_body;
    Reader r(body);
    uint32_t version = 0;
    if (!r.number(version) || version != VERSION) return false;
    std::string_view home, desktops;
    uint64_t count = 0;
    if (!r.text(home) || !r.text(desktops) || !r.number(count)) return false;
    // A file takes more than one byte in the body, so a count above the body's size cannot be
    // true. Refusing it here prevents a huge resize.
    if (home != context.home || desktops != context.desktops || count > body.size()) return false;
    c.files.resize(static_cast<size_t>(count));
    uint32_t next_entry = 0;
    for (size_t i = 0; i < c.files.size(); ++i) {
        CachedFile& f = c.files[i];
        if (!r.text(f.path) || !read_stamp(r, f.stamp) || !r.number(f.entry)) return false;
        if (i > 0 && !path_before(c.files[i - 1].path, f.path)) return false;
        // The shown files' entries are the list's, in order.
        if (f.shown() && f.entry != next_entry++) return false;
    }
    std::string_view text, records, names, keys, reaches, key_text, units;
    size_t n_text = 0, n_records = 0, n_names = 0, n_keys = 0, n_reaches = 0, n_key_text = 0, n_units = 0;
    if (!r.array<char>(text, n_text) || !r.array<AppList::Record>(records, n_records) ||
        !r.array<AppList::Text>(names, n_names) || !r.array<matcher::FlatKeys::Key>(keys, n_keys) ||
        !r.array<uint64_t>(reaches, n_reaches) || !r.array<char>(key_text, n_key_text) ||
        !r.array<unsigned char>(units, n_units) || !r.done())
        return false;
    // Together with the check in the loop, this proves that each shown file's entry is a valid
    // index into the records, which the path comparison below relies on.
    if (n_records != next_entry) return false;
    const auto record_list = elements<AppList::Record>(records, n_records);
    const auto name_list = elements<AppList::Text>(names, n_names);
    auto list = AppList::from_parts(text, record_list, name_list);
    if (!list) return false;
    const auto key_list = elements<matcher::FlatKeys::Key>(keys, n_keys);
    const auto reach_list = elements<uint64_t>(reaches, n_reaches);
    auto flat = matcher::FlatKeys::from_parts(
        key_list, reach_list, key_text, std::span(reinterpret_cast<const unsigned char*>(units.data()), units.size()));
    // Keys and names belong together by position, so there must be one key for each name.
    if (!flat || flat->size() != list->names().size()) return false;
    for (const auto& f : c.files) {
        if (!f.shown()) continue;
        const std::string_view listed = (*list)[f.entry].path();
        // The list may hold a path with its bad bytes replaced, while the file keeps the raw
        // bytes. The two may differ in that case alone; a valid UTF-8 path has to be equal.
        if (listed != f.path && (util::is_valid_utf8(f.path) || listed != util::lossy_utf8(f.path))) return false;
    }
    c.list = std::move(*list);
    c.keys = std::move(*flat);
    return true;
}

}  // namespace

std::optional<CacheContents> decode_cache(std::string bytes, const CacheContext& context) {
    CacheContents c;
    // The bytes move into the contents before decoding, since the file paths become views into
    // this string.
    c.bytes = std::move(bytes);
    if (!decode_into(c.bytes, context, c)) return std::nullopt;
    return c;
}

std::optional<CacheContents> load_cache(const std::filesystem::path& file, const CacheContext& context) {
    // Megabytes read through once (checked, then copied out as arrays): the
    // file is read where the system maps it, not copied into a buffer first.
    CacheContents c;
    c.mapped = util::MappedFile::open(file);
    if (!c.mapped || !decode_into(c.mapped->bytes(), context, c)) return std::nullopt;
    return c;
}

// A binary search in plain byte order, not that of path_before; decode_folders checks the same
// order. The pointer leads into folders, so it lasts as long as that vector is unchanged.
const ListedFolder* FolderListing::find(std::string_view path) const {
    auto at = std::lower_bound(folders.begin(), folders.end(), path,
                               [](const ListedFolder& f, std::string_view p) { return f.path < p; });
    return at != folders.end() && at->path == path ? &*at : nullptr;
}

// Folders and the names in each must already be sorted by plain byte order, without duplicates, or
// decode_folders will refuse the result.
std::string encode_folders(const std::vector<ListedFolder>& folders) {
    Writer w;
    w.number(FOLDERS_VERSION);
    w.number(static_cast<uint64_t>(folders.size()));
    for (const auto& f : folders) {
        w.text(f.path);
        write_stamp(w, f.stamp);
        w.number(static_cast<uint64_t>(f.names.size()));
        // Each name with a zero byte after it, so a walk can pass it to the system as it lies.
        for (const auto n : f.names) {
            // The stored length includes the zero byte: "vim" is written as length 4 and four
            // bytes.
            w.number(static_cast<uint32_t>(n.size() + 1));
            w.out.append(n);
            w.out.push_back('\0');
        }
    }
    return sealed(FOLDERS_MAGIC, w.out);
}

std::optional<FolderListing> decode_folders(std::string bytes) {
    FolderListing listing;
    listing.bytes = std::move(bytes);
    const auto body = unsealed(listing.bytes, FOLDERS_MAGIC);
    if (!body) return std::nullopt;
    Reader r(*body);
    uint32_t version = 0;
    uint64_t count = 0;
    if (!r.number(version) || version != FOLDERS_VERSION || !r.number(count) || count > body->size())
        return std::nullopt;
    listing.folders.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < listing.folders.size(); ++i) {
        ListedFolder& f = listing.folders[i];
        uint64_t names = 0;
        if (!r.text(f.path) || !read_stamp(r, f.stamp) || !r.number(names) || names > body->size())
            return std::nullopt;
        // Strictly ascending, so a folder listed twice is refused too; find() depends on this
        // order.
        if (i > 0 && !(listing.folders[i - 1].path < f.path)) return std::nullopt;
        f.names.resize(static_cast<size_t>(names));
        for (size_t k = 0; k < f.names.size(); ++k) {
            std::string_view z;
            // At least one character and the zero byte, so the name is not empty and front() below
            // is valid.
            if (!r.text(z) || z.size() < 2 || z.back() != '\0') return std::nullopt;
            const std::string_view n = z.substr(0, z.size() - 1);
            // Names as a listing gives them: no "/" or zero byte, no "." first, in order, each once.
            if (n.front() == '.' || n.find('/') != std::string_view::npos || n.find('\0') != std::string_view::npos)
                return std::nullopt;
            // The view leaves out the zero byte, but it still follows in the buffer, so the name's
            // data() can be used as a C string.
            f.names[k] = n;
            if (k > 0 && !(f.names[k - 1] < n)) return std::nullopt;
        }
    }
    if (!r.done()) return std::nullopt;
    return listing;
}

std::optional<FolderListing> load_folders(const std::filesystem::path& file) {
    auto bytes = util::read_file(file);
    if (!bytes) return std::nullopt;
    return decode_folders(std::move(*bytes));
}

// The task holds its own copies of the path and context, as the thread is detached. Dropping the
// future does not wait for the thread, and an exception in load_cache comes out of get().
std::future<std::optional<CacheContents>> load_cache_async(std::filesystem::path file, CacheContext context) {
    auto task = std::make_shared<std::packaged_task<std::optional<CacheContents>()>>(
        [file = std::move(file), context = std::move(context)] { return load_cache(file, context); });
    auto result = task->get_future();
    try {
        util::spawn_named("tovra-apps-cache", [task] { (*task)(); }).detach();
    } catch (const std::system_error&) {
        // This future has no state, so a caller has to test valid() before get().
        return {};  // no thread: the build reads the cache itself
    }
    return result;
}

// A failed save ends in a warning and is not reported to the caller.
void save_cache(const std::filesystem::path& file, const std::string& bytes) {
    (void)util::create_private_dirs(file.parent_path());  // a failure shows in the write's error
    if (auto r = util::save_atomic(file, bytes); !r)
        util::warn("apps 保存索引缓存失败：" + r.error().to_string());
}

}  // namespace tovra::providers::apps
