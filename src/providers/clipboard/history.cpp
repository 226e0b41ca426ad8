/*
 * Keeps the clipboard history in a store and mirrors it in an in-memory index that searches read.
 * save_capture writes a capture to the store, reads the row back and passes it to index_upsert,
 * where clip_title prepares its title and search text. Pruning and clearing remove rows first,
 * then the index entries and image files. The store lock is taken before the index lock
 * throughout, and that order must be kept to avoid a deadlock. Searches run over the entries
 * directly or over a block of all titles joined together, and both score a hit in the same way.
 */
#include "providers/clipboard/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "matcher/matcher.hpp"
#include "providers/clipboard/index_cache.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::clipboard {

ClipboardServices ClipboardServices::system() {
    ClipboardServices s;
    s.paste = PasteServices::system();
    s.workspace = &platform::workspace();
    return s;
}

// The returned object carries the lock, so the store stays locked for as long as the caller keeps
// it. The slot may still be empty and must be tested before use.
LockedStore lock_store(ClipboardState& state) {
    return LockedStore{std::unique_lock(state.store_mutex), state.store};
}

Error not_ready_error() { return Error(tr("剪贴板存储未初始化", "Clipboard storage isn’t ready yet")); }

Error no_item_error(int64_t id) { return Error(trf("剪贴板历史里没有第 {} 条", "Clipboard history has no item #{}", id)); }

namespace {

// Writes the bytes to <path>.tmp (mode 0600) and renames it onto <path>.
Status write_image(const std::filesystem::path& final_path, std::string_view bytes) {
    // Writing beside the target and renaming means that the final name never shows a half-written
    // image. The temporary file must be in the same directory, because rename doesn't work across
    // file systems.
    std::filesystem::path tmp = final_path;
    tmp += ".tmp";
    auto write_error = [&](int err) {
        return fail(errno_error(err).context(trf("写剪贴板图片 {}", "Couldn’t write clipboard image {}", tmp.string())));
    };
    // O_TRUNC reuses a file left by an interrupted write, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return write_error(errno);
    if (auto written = util::write_and_close(fd, bytes); !written)
        return fail(std::move(written.error())
                        .context(trf("写剪贴板图片 {}", "Couldn’t write clipboard image {}", tmp.string())));
    if (::rename(tmp.c_str(), final_path.c_str()) != 0)
        return fail(errno_error(errno).context(
            trf("保存剪贴板图片 {}", "Couldn’t save clipboard image {}", final_path.string())));
    return {};
}

std::mutex g_published_mu;
std::shared_ptr<ClipboardState> g_published;

}  // namespace

std::shared_ptr<ClipboardState> published_state() {
    std::lock_guard lock(g_published_mu);
    return g_published;
}

// The first state wins: a second call returns false and leaves the published one in place.
bool publish_state(std::shared_ptr<ClipboardState> state) {
    std::lock_guard lock(g_published_mu);
    if (g_published) return false;
    g_published = std::move(state);
    return true;
}

// The store lock is held to the end, so the row and its index entry change together as seen by
// other writers. An image file is written before its row, so no row is stored for an image that
// couldn't be saved.
Status save_capture(ClipboardState& state, const ClipCapture& capture, const std::optional<FrontApp>& source) {
    if (std::holds_alternative<capture_kind::Unchanged>(capture) || std::holds_alternative<capture_kind::Skipped>(capture))
        return {};
    auto locked = lock_store(state);
    if (!locked.slot) return fail(not_ready_error());
    store::ClipStore& st = *locked.slot;
    const int64_t now = state.services.wall_ms();

    ClipKind kind = ClipKind::Text;
    std::string content, hash;
    uint32_t width = 0, height = 0;
    if (auto* t = std::get_if<capture_kind::Text>(&capture)) {
        content = t->text;
        hash = clip_hash("text", content);
    } else if (auto* f = std::get_if<capture_kind::Files>(&capture)) {
        kind = ClipKind::Files;
        for (size_t i = 0; i < f->paths.size(); ++i) {
            if (i) content += '\n';
            content += util::lossy_utf8(f->paths[i]);
        }
        hash = clip_hash("files", content);
    } else if (auto* img = std::get_if<capture_kind::Image>(&capture)) {
        kind = ClipKind::Image;
        hash = clip_hash("image", img->bytes);
        // The name comes from the hash of the bytes, so the same image copied again finds its file
        // already there and isn't written twice. The ending follows the encoding, and clip_title
        // reads the format back from it.
        content = hash.substr(0, 32) + (img->encoding == platform::ImageEncoding::Png ? ".png" : ".tiff");
        std::filesystem::path final_path = st.images_dir() / content;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(final_path, ec)))
            if (auto w = write_image(final_path, img->bytes); !w) return w;
        width = img->width;
        height = img->height;
    }

    // Content that is already stored moves to the top with a new sequence number and time instead
    // of getting a second row. When the source is unknown, the old source is kept.
    auto found = st.select("SELECT id FROM clips WHERE hash = ?1", {hash});
    if (!found) return fail(found.error());
    int64_t id = 0;
    if (!found->empty()) {
        id = std::get<int64_t>(found->front().at(0));
        Result<int> updated = source
            ? st.execute("UPDATE clips SET seq = ?1, copied_at = ?2, source_name = ?3, source_bundle = ?4 WHERE id = ?5",
                         {st.next_seq(), now, source->name,
                          source->bundle_id ? store::ClipStore::Value(*source->bundle_id)
                                            : store::ClipStore::Value(nullptr),
                          id})
            : st.execute("UPDATE clips SET seq = ?1, copied_at = ?2 WHERE id = ?3", {st.next_seq(), now, id});
        if (!updated) return fail(updated.error());
    } else {
        using V = store::ClipStore::Value;
        auto inserted = st.execute(
            "INSERT INTO clips (kind, content, hash, width, height, source_name, source_bundle, copied_at, seq) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {std::string(kind_word(kind)), content, hash, int64_t{width}, int64_t{height},
             source ? V(source->name) : V(nullptr),
             source && source->bundle_id ? V(*source->bundle_id) : V(nullptr), now, st.next_seq()});
        if (!inserted) return fail(inserted.error());
        id = st.last_insert_rowid();
    }
    // Reached only after the row has been written; the error returns above leave the sequence
    // where it was.
    st.advance_seq();
    // The index entry is built from the stored row, not from the capture, because a row that was
    // only updated has other values, such as its pin, that the capture doesn't know.
    auto clip = st.get(id);
    if (!clip) return fail(clip.error());
    if (!*clip)
        return fail(trf("剪贴板第 {} 条写入后读不回来", "Clipboard item #{} couldn’t be read back after saving", id));
    std::optional<std::filesystem::path> image_path;
    if ((*clip)->kind == ClipKind::Image) image_path = st.images_dir() / (*clip)->content;
    index_upsert(state, **clip, std::move(image_path));
    return {};
}

Result<uint64_t> prune_expired(ClipboardState& state, std::optional<uint32_t> retention_days) {
    const int64_t now = state.services.wall_ms();
    // No retention setting means that clips are kept without limit.
    if (!retention_days) return uint64_t{0};
    auto locked = lock_store(state);
    if (!locked.slot) return fail(not_ready_error());
    store::ClipStore& st = *locked.slot;
    // The days are widened before multiplying: 50 days are 4,320,000,000 ms, which no longer fits
    // in 32 bits.
    const int64_t cutoff = now - static_cast<int64_t>(*retention_days) * 86'400'000;
    // The ids and image names have to be read before the rows are deleted. Both statements use the
    // same cutoff under one lock, so they cover the same rows, and pinned clips are left out of
    // both.
    auto rows = st.select("SELECT id, kind, content FROM clips WHERE copied_at < ?1 AND pinned = 0", {cutoff});
    if (!rows) return fail(rows.error());
    std::set<int64_t> ids;
    std::vector<std::string> images;
    for (const auto& row : *rows) {
        if (row.size() < 3 || !std::holds_alternative<int64_t>(row[0])) continue;
        ids.insert(std::get<int64_t>(row[0]));
        if (std::holds_alternative<std::string>(row[1]) && std::get<std::string>(row[1]) == "image" &&
            std::holds_alternative<std::string>(row[2]))
            images.push_back(std::get<std::string>(row[2]));
    }
    if (auto d = st.execute("DELETE FROM clips WHERE copied_at < ?1 AND pinned = 0", {cutoff}); !d)
        return fail(std::move(d.error()).context(tr("清理过期剪贴板历史", "Couldn’t remove expired clipboard history")));
    // The rows are gone: the index follows them even when a file can't be removed.
    if (!ids.empty()) {
        // The cached index still lists the deleted rows, so it is dropped before the one in memory
        // is changed.
        index_cache::discard(st.images_dir().parent_path());
        std::unique_lock index_lock(state.index_mutex);
        std::erase_if(state.index.change(), [&](const ClipIndexEntry& e) { return ids.contains(e.id); });
    }
    // A file that can't be removed doesn't stop the others. The first error is reported at the
    // end, in place of the count.
    std::optional<Error> first_error;
    for (const auto& name : images)
        if (auto r = remove_image_file(st.images_dir() / name); !r && !first_error) first_error = r.error();
    if (first_error) return fail(*first_error);
    return static_cast<uint64_t>(rows->size());
}

// The rows go first, then the cached index, the index in memory and the image files. If the rows
// can't be cleared, everything else stays as it was.
Status clear_history(ClipboardState& state) {
    auto locked = lock_store(state);
    if (!locked.slot) return fail(not_ready_error());
    if (auto r = locked.slot->clear_rows(); !r) return r;
    index_cache::discard(locked.slot->images_dir().parent_path());
    {
        // The rows are gone: so is the index, even when an image file stays behind.
        std::unique_lock index_lock(state.index_mutex);
        state.index.change().clear();
    }
    return locked.slot->clear_images();
}

// Without a published state there is no index in memory to empty, so the store is opened directly
// from the data directory and cleared.
Status clear_history() {
    if (auto state = published_state()) return clear_history(*state);
    auto dir = config::data_dir();
    if (!dir) return fail(dir.error());
    auto st = store::ClipStore::open(*dir);
    if (!st) return fail(st.error());
    index_cache::discard(*dir);
    return st->clear();
}

// ---- the index ----------------------------------------------------------------

namespace {
// Where the first `n` characters of `text` end (its size when it has no more),
// counted only as far as that.
size_t first_chars_end(std::string_view text, size_t n) {
    if (text.size() <= n) return text.size();  // a character takes a byte at least
    size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        util::next_char(text, i);
        ++count;
    }
    return i;
}
}  // namespace

std::string first_chars(std::string_view text, size_t n) { return std::string(text.substr(0, first_chars_end(text, n))); }

// The entry holds at most the first 4096 characters, so a search doesn't see text beyond them;
// content_len is copied unchanged. The entry is built before the lock is taken, which keeps the
// lock short. Any old entry with the same id is removed and the new one goes to the front, so the
// index runs from the latest copy to the oldest.
void index_upsert(ClipboardState& state, const Clip& clip, std::optional<std::filesystem::path> image_path) {
    Clip cut = clip;
    cut.content = first_chars(clip.content, 4096);
    ClipIndexEntry entry = clip_title(std::move(cut), std::move(image_path));
    std::unique_lock lock(state.index_mutex);
    auto& entries = state.index.change();
    std::erase_if(entries, [&](const ClipIndexEntry& e) { return e.id == clip.id; });
    entries.insert(entries.begin(), std::move(entry));
}

namespace {

// The last normal component of a path; none for the root or a path ending in "..".
std::optional<std::string> last_name(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    std::optional<std::string> last;
    for (const auto& part : p) {
        std::string s = part.string();
        // Separators and empty parts don't count as names, so "/a/b/" gives "b".
        if (s.empty() || s == "/" || s == ".") continue;
        last = s;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

bool contains_white_space(std::string_view t) {
    for (size_t i = 0; i < t.size();)
        if (util::is_white_space(util::next_char(t, i))) return true;
    return false;
}

// Whether every byte is ASCII: such a text lower-cases by its letters alone.
// Contents run to thousands of bytes: they are looked at eight at a time.
bool ascii_only(std::string_view text) {
    // All bytes are joined with OR and the top bit of each is tested once at the end; a single
    // byte of 0x80 or more leaves its bit set. memcpy is used because the text needn't be aligned
    // for 64-bit reads.
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        seen |= word;
    }
    for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
    return (seen & 0x8080808080808080ull) == 0;
}

// What ends a title cut short.
constexpr std::string_view ELLIPSIS = "…";

// Whether the text lower-cases by its ASCII letters alone because it is
// ASCII, or ASCII cut short with "…" (which has no case).
bool lowers_by_ascii_letters(std::string_view text) {
    if (text.ends_with(ELLIPSIS)) text.remove_suffix(ELLIPSIS.size());
    return ascii_only(text);
}

// Whether `lowered` (the text lower-cased) is the text with only its ASCII
// letters lower-cased: then a search can fold case while comparing (text
// without cased letters beyond ASCII, such as Chinese, lowers so).
bool lowers_as_ascii(std::string_view text, std::string_view lowered) {
    if (text.size() != lowered.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(lowered[i])) return false;
    }
    return true;
}

// The tests run from the narrowest to the widest. Text of several lines is always plain, so a
// pasted script isn't taken for a command. The comparison with the command words is exact, so case
// matters.
TextKind text_kind_of(std::string_view content) {
    std::string_view t = util::trim(content);
    if (t.empty() || t.find('\n') != std::string_view::npos) return TextKind::PlainText;
    if (!contains_white_space(t) && text_link(t)) return TextKind::WebLink;
    if (t.size() > 1 && t.starts_with("$ ")) return TextKind::ShellCommand;
    // The first white-space-separated word.
    size_t i = 0, end = 0;
    // end follows the last character that isn't white space, so for "git status" it stops at 3 and
    // the word is "git".
    while (i < t.size()) {
        size_t at = i;
        if (util::is_white_space(util::next_char(t, i))) break;
        end = i;
        (void)at;
    }
    std::string_view word = t.substr(0, end);
    for (auto w : COMMAND_WORDS)
        if (word == w) return TextKind::ShellCommand;
    return TextKind::PlainText;
}

}  // namespace

// The clip is taken by value so that its text can be moved into the entry at the end. Until then,
// content refers to the clip's own string, and everything that reads it has to come before the
// move. A title is kept as a position in the text where possible, and that position stays right
// after the move.
ClipIndexEntry clip_title(Clip clip, std::optional<std::filesystem::path> image_path) {
    ClipIndexEntry e;
    const std::string& content = clip.content;
    const bool ascii = clip.kind != ClipKind::Image && ascii_only(content);
    if (clip.kind == ClipKind::Text) {
        size_t start = 0;
        // Blank lines are passed over: for "\n  hello" the first piece is empty and the second
        // gives "hello". Text with only blank lines leaves the title empty, and display_title then
        // shows a placeholder.
        while (start <= content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string_view piece = util::trim(std::string_view(content).substr(start, end - start));
            if (!piece.empty()) {
                // In ASCII every byte is a character.
                const size_t cut = ascii ? std::min<size_t>(piece.size(), 80) : first_chars_end(piece, 80);
                // With the ellipsis added, the title is no longer a piece of the content, so
                // set_title has to keep its own copy.
                if (cut < piece.size()) e.set_title(std::string(piece.substr(0, cut)).append(ELLIPSIS), content);
                else e.set_title(piece, content);
                break;
            }
            start = end + 1;
        }
        e.count = clip.content_len;
    } else if (clip.kind == ClipKind::Files) {
        std::string_view first = content;
        if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
        if (!content.empty()) {
            // For "/a/b.txt" the name is the end of the path and can be kept as a position. For
            // "/a/b/" the name "b" isn't at the end and is copied.
            if (auto name = last_name(first); name && first.ends_with(*name))
                e.set_title(first.substr(first.size() - name->size()), content);
            else e.set_title(name ? std::string_view(*name) : first, content);
        }
        // Paths are joined with line breaks, so there is one more path than breaks.
        e.count = static_cast<uint64_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    }
    if (clip.kind != ClipKind::Image) {
        // Pure ASCII lower-cases by its letters alone: no lower-cased copy
        // is made just to be compared and dropped.
        if (ascii) {
            e.folds = true;
        } else {
            // Full lower-casing can change letters beyond ASCII. Only when it does is the lowered
            // copy kept; otherwise searches fold the case of the content itself.
            std::string lowered = util::to_lower(content);
            e.folds = lowers_as_ascii(content, lowered);
            if (!e.folds) e.set_lowered(std::move(lowered));
        }
    }
    if (clip.kind == ClipKind::Text) e.text_kind = text_kind_of(content);
    if (clip.kind == ClipKind::Image) {
        ClipImage image{std::move(image_path), std::nullopt, clip.width, clip.height};
        // A dot at the very start is not taken for the beginning of an ending.
        auto dot = content.rfind('.');
        if (dot != std::string::npos && dot != 0) {
            std::string_view ext = std::string_view(content).substr(dot + 1);
            if (ext == "png") image.format = "PNG";
            else if (ext == "tiff") image.format = "TIFF";
        }
        e.image = std::make_shared<const ClipImage>(std::move(image));
    }
    e.id = clip.id;
    e.set_source_name(std::move(clip.source_name));
    e.copied_at = clip.copied_at;
    e.pinned = clip.pinned;
    e.kind = clip.kind;
    // The clip's own text becomes the entry's: taken, not copied.
    if (clip.kind != ClipKind::Image) e.content = std::move(clip.content);
    // A text's shown title is its title; other kinds build theirs.
    const bool shown_is_title = e.kind == ClipKind::Text && !e.title().empty();
    // display_title reads the kind, count and image, and title() may read the content, so all of
    // these have to be set by now.
    const std::string built = shown_is_title ? std::string() : display_title(e, false);
    const std::string_view shown = shown_is_title ? e.title() : std::string_view(built);
    // When the shown title is the entry's own title and folds by ASCII letters, no second copy is
    // needed for searching. Otherwise the lower-cased shown title is stored.
    if (shown == e.title() && lowers_by_ascii_letters(shown)) {
        e.title_folds = true;
    } else {
        std::string shown_lowered = util::to_lower(shown);
        e.title_folds = shown == e.title() && lowers_as_ascii(shown, shown_lowered);
        if (!e.title_folds) e.set_search_title(std::move(shown_lowered));
    }
    // An image has no text, so it is searched by its shown titles in both languages: "图片 640 ×
    // 480" and "image 640 × 480" on two lines.
    if (clip.kind == ClipKind::Image)
        e.set_lowered(fmt::format("{}\n{}", e.search_title(), util::to_lower(display_title(e, true))));
    return e;
}

const std::string& ClipIndexEntry::empty_text() {
    static const std::string empty;
    return empty;
}

// Copies of an entry share one Rare. It is cloned before a change when another entry holds it too,
// so an edit never shows up in a copy. Each setter has to go through here for that to hold.
ClipIndexEntry::Rare& ClipIndexEntry::rare_to_change() {
    if (!rare) rare = std::make_shared<Rare>();
    else if (rare.use_count() > 1) rare = std::make_shared<Rare>(*rare);
    return *rare;
}

// The text must be the string that becomes the entry's content. A title lying inside it is stored
// as offset and length; any other title is stored as a string of its own, with both numbers set to
// 0. For the text "  hi" and a view of its last two bytes, the offset is 2 and the length 2.
void ClipIndexEntry::set_title(std::string_view title, std::string_view text) {
    const auto* at = title.data();
    if (title.empty() || (at >= text.data() && at + title.size() <= text.data() + text.size())) {
        // An earlier title of its own has to go, but no Rare is created only to clear it.
        if (rare) rare_to_change().own_title.clear();
        title_at = title.empty() ? 0 : static_cast<uint32_t>(at - text.data());
        title_len = static_cast<uint32_t>(title.size());
    } else {
        rare_to_change().own_title = std::string(title);
        title_at = title_len = 0;
    }
}

const std::optional<std::string>& ClipIndexEntry::source_name() const {
    static const std::optional<std::string> none;
    return rare ? rare->source_name : none;
}

// An empty value creates no Rare, so plain entries stay small; when one exists, the empty value
// still replaces the old one. The two setters below work the same way.
void ClipIndexEntry::set_search_title(std::string text) {
    if (rare || !text.empty()) rare_to_change().search_title = std::move(text);
}

void ClipIndexEntry::set_lowered(std::string text) {
    if (rare || !text.empty()) rare_to_change().lowered = std::move(text);
}

void ClipIndexEntry::set_source_name(std::optional<std::string> name) {
    if (rare || name) rare_to_change().source_name = std::move(name);
}

std::string ClipIndexEntry::search_text() const {
    // Entries that don't fold already hold their lower-cased text. The others get a copy of the
    // content with A to Z lowered, which here equals a full lower-casing.
    if (!folds) return lowered();
    std::string out = content;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string ClipIndexEntry::preview() const { return first_chars(content, 2000); }

namespace {

// One bit for each of sixteen lanes of comparison results (all bits set or
// none), lane 0 lowest.
template <class Lanes>
uint32_t lane_bits(const Lanes& lanes) {
    static_assert(sizeof(Lanes) == 16);
#if defined(__SSE2__)
    __m128i v;
    std::memcpy(&v, &lanes, 16);
    // movemask takes the top bit of each byte, which is enough because every lane is all ones or
    // all zeros.
    return static_cast<uint32_t>(_mm_movemask_epi8(v));
#else
    uint64_t words[2];
    std::memcpy(words, &lanes, 16);
    if ((words[0] | words[1]) == 0) return 0;
    uint32_t bits = 0;
    for (int k = 0; k < 16; ++k)
        if (lanes[k]) bits |= 1u << k;
    return bits;
#endif
}

// Whether `text` with its ASCII letters lower-cased begins with `prefix`.
bool ascii_folded_starts_with(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t j = 0; j < prefix.size(); ++j) {
        const auto c = static_cast<unsigned char>(text[j]);
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(prefix[j])) return false;
    }
    return true;
}

}  // namespace

// The needle must already be lower case, since only the text is folded. An empty needle is found
// in any text.
bool ascii_folded_holds(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > text.size()) return false;
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    const auto first = static_cast<unsigned char>(needle[0]);
    // A lower-case letter is found as either case (c | 0x20 gives it for
    // exactly those two bytes); any other byte only as itself.
    const bool letter = first >= 'a' && first <= 'z';
    const unsigned char fold = letter ? 0x20 : 0;
    // The size test above keeps this subtraction from wrapping below zero.
    const size_t last = text.size() - needle.size();  // the last possible start
    auto matches_at = [&](size_t i) {
        for (size_t j = 1; j < needle.size(); ++j)
            if (lower(static_cast<unsigned char>(text[i + j])) != static_cast<unsigned char>(needle[j])) return false;
        return true;
    };
    size_t i = 0;
    // Sixteen bytes at a time are tested for the first byte, then each hit in full.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    // The condition requires all sixteen starts to be possible ones, which also keeps the 16-byte
    // read inside the text. The remaining starts are tried one by one below.
    for (; i + 16 <= last + 1; i += 16) {
        Bytes v;
        std::memcpy(&v, text.data() + i, 16);
        const Bytes hit = (v | fold) == first;
        // bits & (bits - 1) clears the lowest set bit, so the hits are tried from left to right.
        for (uint32_t bits = lane_bits(hit); bits != 0; bits &= bits - 1)
            if (matches_at(i + static_cast<size_t>(std::countr_zero(bits)))) return true;
    }
    for (; i <= last; ++i)
        if ((static_cast<unsigned char>(text[i]) | fold) == first && matches_at(i)) return true;
    return false;
}

std::string display_title(const ClipIndexEntry& e, bool english) {
    switch (e.kind) {
        case ClipKind::Text:
            if (e.title().empty()) return english ? "(Blank)" : "（空白）";
            return std::string(e.title());
        case ClipKind::Image: {
            std::string word = english ? "Image" : "图片";
            if (e.image && e.image->width != 0 && e.image->height != 0)
                return fmt::format("{} {} × {}", word, e.image->width, e.image->height);
            return word;
        }
        case ClipKind::Files:
            // With three files the title is "a.txt 等 3 个文件", which gives the total, or "a.txt and
            // 2 more", which leaves out the named one.
            if (e.count <= 1) return std::string(e.title());
            if (english) return fmt::format("{} and {} more", e.title(), e.count - 1);
            return fmt::format("{} 等 {} 个文件", e.title(), e.count);
    }
    return std::string(e.title());
}

namespace {

// Whether the lower-cased text holds the lower-cased needle (an empty one is everywhere).
bool holds(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

}  // namespace

// A hit needs the query in the entry's search text; one in the title only raises the score. A
// title equal to the query scores 1000, one that begins with it 900, one that holds it elsewhere
// 700, and a hit in the content alone gets the fallback.
std::vector<EntryHit> match_entries(const std::vector<ClipIndexEntry>& entries, std::string_view query,
                                    uint32_t fallback, bool titled_only) {
    const std::string q = util::to_lower(query);
    // A long history is searched in parallel chunks, merged in index order.
    return matcher::collect_in_order<EntryHit>(entries.size(), [&](size_t i, std::vector<EntryHit>& out) {
        const auto& e = entries[i];
        // The title is short: when only title hits count, it rules most entries out first.
        const bool in_title = e.title_folds ? ascii_folded_holds(e.title(), q) : holds(e.search_title(), q);
        if (titled_only && !in_title) return;
        // This is tested even after a title hit, because a shown title can hold text the content
        // lacks, such as "…" or the count of files.
        if (!(e.folds ? ascii_folded_holds(e.content, q) : holds(e.lowered(), q))) return;
        uint32_t score = fallback;
        if (in_title) {
            const std::string_view title = e.title_folds ? e.title() : std::string_view(e.search_title());
            const bool starts = e.title_folds ? ascii_folded_starts_with(title, q) : title.starts_with(q);
            score = starts ? (title.size() == q.size() ? 1000 : 900) : 700;
        }
        out.push_back({i, score});
    });
}

size_t find_bytes(std::string_view text, size_t from, std::string_view needle) {
    const size_t n = needle.size();
    if (n == 0) return from <= text.size() ? from : std::string_view::npos;
    // The length is tested first so that the subtraction after it can't wrap.
    if (text.size() < n || from > text.size() - n) return std::string_view::npos;
    const size_t last = text.size() - n;  // the last possible start
    const char* const at = text.data();
    // The first and last bytes have already been compared, so only the n - 2 between them are
    // left.
    auto rest_matches = [&](size_t i) { return n <= 2 || std::memcmp(at + i + 1, needle.data() + 1, n - 2) == 0; };
    size_t i = from;
    // Sixteen starts at a time: those whose first and last bytes are the
    // needle's, then each of them in full.
    using Bytes = char __attribute__((vector_size(16)));
    Bytes first, tail;
    for (int k = 0; k < 16; ++k) {
        first[k] = needle[0];
        tail[k] = needle[n - 1];
    }
    for (; i + 16 <= last + 1; i += 16) {
        Bytes a, b;
        std::memcpy(&a, at + i, 16);
        // Start i + 15 is still a possible one, so its last byte, at i + 15 + n - 1, lies inside
        // the text and this read doesn't go past the end.
        std::memcpy(&b, at + i + n - 1, 16);
        const Bytes both = (a == first) & (b == tail);
        // Only the starts whose two bytes agree are looked at, in order.
        for (uint32_t bits = lane_bits(both); bits != 0; bits &= bits - 1) {
            const size_t k = static_cast<size_t>(std::countr_zero(bits));
            if (rest_matches(i + k)) return i + k;
        }
    }
    for (; i <= last; ++i)
        if (at[i] == needle[0] && at[i + n - 1] == needle[n - 1] && rest_matches(i)) return i;
    return std::string_view::npos;
}

// Joins all search titles, lower-cased, into one string that can be scanned in a single pass.
// Title k takes the bytes from starts[k] up to starts[k + 1]: "Ab" and "cde" give "abcde" with the
// starts 0, 2 and 5. Nothing separates the titles, so searches must check the borders themselves.
TitleBlock make_title_block(const std::vector<ClipIndexEntry>& entries) {
    TitleBlock block;
    size_t bytes = 0;
    for (const auto& e : entries) bytes += e.title_folds ? e.title().size() : e.search_title().size();
    block.bytes.reserve(bytes);
    block.starts.reserve(entries.size() + 1);
    for (const auto& e : entries) {
        block.starts.push_back(static_cast<uint32_t>(block.bytes.size()));
        if (!e.title_folds) {
            block.bytes += e.search_title();
            continue;
        }
        const size_t at = block.bytes.size();
        block.bytes += e.title();
        for (auto it = block.bytes.begin() + static_cast<std::ptrdiff_t>(at); it != block.bytes.end(); ++it)
            if (*it >= 'A' && *it <= 'Z') *it = static_cast<char>(*it + 32);
    }
    // One start beyond the last title lets the end of every title be read as starts[k + 1].
    block.starts.push_back(static_cast<uint32_t>(block.bytes.size()));
    return block;
}

// The block is rebuilt only when the index version has moved. The returned reference is used after
// titles_mutex is released, and the index is read here without its own lock, so the caller has to
// keep the index from changing for as long as it uses the block.
const TitleBlock& ClipboardState::search_titles() {
    std::lock_guard lock(titles_mutex);
    if (titles_version != index.version()) {
        titles = make_title_block(index.entries());
        titles_version = index.version();
    }
    return titles;
}

std::shared_ptr<const ClipboardState::TitleHits> ClipboardState::last_title_hits() const {
    std::lock_guard lock(last_hits_mutex);
    return last_hits;
}

void ClipboardState::keep_title_hits(std::shared_ptr<const TitleHits> hits) {
    // The old hits are moved out under the lock and freed after it is released, so freeing a long
    // list doesn't hold up other threads.
    std::shared_ptr<const TitleHits> old;
    {
        std::lock_guard lock(last_hits_mutex);
        old = std::exchange(last_hits, std::move(hits));
    }
}

namespace {

// The bytes at the title's start that are a piece of the content: the whole
// of a title kept as its place there, all but the "…" of a text's line cut
// short, else none.
size_t title_bytes_in_content(const ClipIndexEntry& e) {
    if (e.title_in_content()) return e.title().size();
    if (e.kind == ClipKind::Text && e.title().ends_with(ELLIPSIS)) return e.title().size() - ELLIPSIS.size();
    return 0;
}

// Entry k's hit, its title holding `q` first at `at`: at its start when the
// title begins with the query. Only an entry whose text holds the query too;
// where the title and the content are both searched with their ASCII letters
// folded, a hit within the title's piece of the content is one in the content,
// which is not looked through again.
void add_title_hit(const std::vector<ClipIndexEntry>& entries, const TitleBlock& titles, std::string_view q, size_t k,
                   size_t at, std::vector<EntryHit>& out) {
    const size_t begin = titles.starts[k], end = titles.starts[k + 1];
    const auto& e = entries[k];
    // This spares a second search of the content. In a title cut to 80 characters, a hit that ends
    // before the "…" surely lies in the content, while one that touches it has to be looked up.
    const bool in_content = e.folds && e.title_folds && at + q.size() <= begin + title_bytes_in_content(e);
    if (in_content || (e.folds ? ascii_folded_holds(e.content, q) : holds(e.lowered(), q)))
        out.push_back({k, at == begin ? (end - begin == q.size() ? 1000u : 900u) : 700u});
}

}  // namespace

// Finds the first hit in each title with one scan of the block. Hits come in rising order, so k
// only moves forward and the result follows the order of the index. The titles must have been made
// from these same entries.
std::vector<EntryHit> match_titles(const std::vector<ClipIndexEntry>& entries, const TitleBlock& titles,
                                   std::string_view query) {
    const std::string q = util::to_lower(query);
    // An empty query matches at every position, which the scan below can't step through, so the
    // plain search handles it.
    if (q.empty()) return match_entries(entries, query, 0, true);
    std::vector<EntryHit> out;
    const std::string_view bytes = titles.bytes;
    size_t k = 0;
    for (size_t at = find_bytes(bytes, 0, q); at != std::string_view::npos; at = find_bytes(bytes, at, q)) {
        while (titles.starts[k + 1] <= at) ++k;
        const size_t end = titles.starts[k + 1];
        // With the titles "ab" and "cde", the query "bc" is found at 1 but crosses the border at
        // 2. The scan goes on one byte later, as a real hit may begin right after.
        if (at + q.size() > end) {  // runs on into the next title
            ++at;
            continue;
        }
        add_title_hit(entries, titles, q, k, at, out);
        // Going straight to the next title gives each entry at most one hit.
        at = end;
    }
    return out;
}

// Searches only the given entries, so a longer query can start from the hits of a shorter one. The
// query must already be lower case, and the result keeps the order of the given positions.
std::vector<EntryHit> match_titles_among(const std::vector<ClipIndexEntry>& entries, const TitleBlock& titles,
                                         std::string_view lowered, std::span<const uint32_t> among) {
    std::vector<EntryHit> out;
    const std::string_view bytes = titles.bytes;
    for (const uint32_t k : among) {
        // The first place inside this title alone.
        const size_t at = find_bytes(bytes.substr(0, titles.starts[k + 1]), titles.starts[k], lowered);
        if (at != std::string_view::npos) add_title_hit(entries, titles, lowered, k, at, out);
    }
    return out;
}

ResultItem clipboard_history_item(std::string section, uint32_t score, const ShortcutHint& shortcut_hint) {
    ResultItem item = scope_entry("clipboard:open", tr("剪贴板历史", "Clipboard History"),
                                  config::is_english() ? "Browse and paste what you’ve copied" : "Clipboard History",
                                  std::move(section), tr("打开", "Open"), Icon::symbol("clipboard-list", Tint::Orange),
                                  score, actions::enter_scope("clipboard"));
    // The hint is called only when one was passed in; without it the item keeps the accessories it
    // came with.
    if (shortcut_hint) item.accessories = shortcut_hint("clipboard");
    return item;
}

}  // namespace tovra::providers::clipboard
