/*
 * Checks the clipboard provider from a single index entry up to the paste: how a clip gets its
 * title and search texts, how a query grades entries, which rows and actions come out, and what
 * reaches the pasteboard and the keys. Tests of the index alone build entries with entry_of or
 * clip_title and need no store; the others use a fixture, where saving a clip fills database and
 * index together. The search tests hold the fast paths against a plain reference, such as a serial
 * pass or the standard find. Config and the watch switch are process-wide: the fixture resets the
 * first, and the test that turns off the second turns it on again.
 */
#include "providers/clipboard/provider.hpp"

#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "shared/watch_flag.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace cb = tovra::providers::clipboard;
namespace ck = tovra::providers::clipboard::capture_kind;
namespace pbt = tovra::platform::pbtype;
using Item = tovra::platform::sim::SimPasteboard::Item;
using tovra::test::ClipFixture;

namespace {

// Makes an entry without a store. The id is 1 for each of them, which does no harm in the search
// tests because hits are compared by position. With len 0 the length is counted from c.content,
// since content has been moved from by then.
cb::ClipIndexEntry entry_of(cb::ClipKind kind, std::string content, uint64_t len = 0) {
    cb::Clip c;
    c.id = 1;
    c.kind = kind;
    c.content = std::move(content);
    c.content_len = len ? len : tovra::util::char_count(c.content);
    return cb::clip_title(c, std::nullopt);
}

// Keeps the order of the actions, so comparing the labels checks their order too.
std::vector<std::string> action_labels(const tovra::ResultItem& item) {
    std::vector<std::string> out;
    for (const auto& a : item.actions) out.push_back(a.label);
    return out;
}

// The base class builds a state of its own, which the constructor replaces with the provider's.
// From then on save_text, store() and index_ids() act on the same index and database the provider
// reads. The store is there once provider->start() has run.
struct ProviderFixture : ClipFixture {
    std::vector<cb::WatcherState> watchers;
    std::shared_ptr<cb::ClipboardProvider> provider;
    ProviderFixture() {
        // Stands in for starting a watcher: it keeps the state it is handed and reports success,
        // so a test can see whether and with what a watcher would have begun. It captures this, so
        // the fixture must stay where it was built.
        provider = std::make_shared<cb::ClipboardProvider>(services(), [this](cb::WatcherState w) {
            watchers.push_back(std::move(w));
            return tovra::Status{};
        });
        state = provider->state();
    }
};

}  // namespace

TEST(ClipIndex, SearchFormsAreTheLowerCasedTexts) {
    // Whatever shortcut builds an entry, what a search reads is the text and
    // the shown title lower-cased, and a folding entry keeps no copy.
    auto ascii_lower = [](std::string s) {
        // Moves A to Z by 32, as 'A' (65) to 'a' (97), and leaves the bytes of non-ASCII letters
        // alone. Where to_lower gives something else, the text holds a letter that ASCII folding
        // can't handle.
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    struct Case {
        cb::ClipKind kind;
        // Borrowed, not copied: the long strings below are named locals so that their c_str()
        // pointers stay valid through the loop.
        const char* content;
    };
    // Long first lines are shown cut short with "…", ASCII ones without
    // lower-casing them; a non-ASCII byte anywhere in a long text, or a "…"
    // of its own, takes the full path.
    const std::string long_ascii = "Long ASCII Line, " + std::string(90, 'X');
    // 106 characters, so the title is cut at 80, with non-ASCII capitals ahead of the cut.
    const std::string long_greek = "ΣΟΦΙΑ " + std::string(100, 'Q');
    // 22 characters, so nothing is cut, and the one letter that ASCII folding misses comes last.
    const std::string late_accent = std::string(21, 'A') + "É";
    const std::string own_ellipsis = "WAIT…";
    // The text's own "…" is character 80, so the cut falls right behind it and the title ends in
    // two of them.
    const std::string cut_with_ellipsis = std::string(79, 'B') + "…MORE";
    for (const Case& c : std::vector<Case>{{cb::ClipKind::Text, long_ascii.c_str()},
                                           {cb::ClipKind::Text, long_greek.c_str()},
                                           {cb::ClipKind::Text, late_accent.c_str()},
                                           {cb::ClipKind::Text, own_ellipsis.c_str()},
                                           {cb::ClipKind::Text, cut_with_ellipsis.c_str()},
                                           {cb::ClipKind::Text, "Hello World"},
                                           {cb::ClipKind::Text, "git commit -m \"Fix\""},
                                           {cb::ClipKind::Text, "微信 支付"},
                                           {cb::ClipKind::Text, "Report\n报告 below"},
                                           {cb::ClipKind::Text, "ÄRGER über Straße"},
                                           {cb::ClipKind::Text, "İstanbul ΣΟΦΙΑ"},
                                           {cb::ClipKind::Text, "  \n \n"},
                                           {cb::ClipKind::Text, ""},
                                           {cb::ClipKind::Files, "/home/u/Report.PDF\n/home/u/b.txt"},
                                           {cb::ClipKind::Files, "/home/u/Report.PDF"},
                                           {cb::ClipKind::Files, "/home/u/报告.txt"}}) {
        SCOPED_TRACE(c.content);
        const auto e = entry_of(c.kind, c.content);
        EXPECT_EQ(e.content, c.content);
        EXPECT_EQ(e.search_text(), tovra::util::to_lower(c.content));
        // An entry folds when lower-casing A to Z gives the full result. "Hello World" does, and
        // so does "微信 支付", which has no case at all; "ÄRGER über Straße" doesn't, because Ä
        // becomes ä.
        EXPECT_EQ(e.folds, tovra::util::to_lower(c.content) == ascii_lower(c.content));
        if (e.folds) {
            EXPECT_TRUE(e.lowered().empty());
        }
        // Texts with a line break are left out here because their title comes from one line, which
        // may be short even when the whole text is long.
        if (c.kind == cb::ClipKind::Text && tovra::util::char_count(c.content) > 80 &&
            std::string_view(c.content).find('\n') == std::string_view::npos) {
            EXPECT_EQ(e.title(), cb::first_chars(c.content, 80) + "…");
        }
        // The second argument picks the wording, false for Chinese and true for English. The
        // search forms are built on the Chinese one.
        const std::string shown = cb::display_title(e, false);
        const std::string shown_lowered = tovra::util::to_lower(shown);
        // Two things are needed for title_folds: the shown title is the stored one, and ASCII
        // folding lower-cases it fully. Two files are stored as "Report.PDF" but shown as
        // "Report.PDF 等 2 个文件", so the flag is false and search_title() holds the lower-cased
        // shown title. When the flag is true, search_title() is empty.
        EXPECT_EQ(e.title_folds, shown == e.title() && shown_lowered == ascii_lower(shown));
        EXPECT_EQ(e.search_title(), e.title_folds ? std::string() : shown_lowered);
    }
}

TEST(ClipIndex, EntriesKeepTheirTextsWhenCopiedMovedAndChanged) {
    // A title is kept as its place in the entry's own content, or as a text
    // of its own (a cut first line); the rarer texts are shared between
    // copies. Copies, moves (short contents live inside the string object)
    // and growing the index must all keep each entry's texts its own.
    cb::Clip c;
    c.id = 7;
    c.kind = cb::ClipKind::Text;
    c.source_name = "Editor";
    // Content and expected title. They cover a short string, a title that starts two bytes into
    // its content, a cut line with a text of its own, and a content too long for the string
    // object.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hi", "hi"},
        {"  Straße\nzwei", "Straße"},
        {std::string(90, 'x'), std::string(80, 'x') + "…"},
        {"Ünïcode line that is long enough to live on the heap", "Ünïcode line that is long enough to live on the heap"},
    };
    std::vector<cb::ClipIndexEntry> index;
    for (const auto& [content, title] : cases) {
        c.content = content;
        c.content_len = tovra::util::char_count(content);
        index.push_back(cb::clip_title(c, std::nullopt));  // the vector grows and moves what it holds
    }
    std::vector<cb::ClipIndexEntry> copies = index;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(index[i].title(), cases[i].second);
        EXPECT_EQ(copies[i].title(), cases[i].second);
        EXPECT_EQ(copies[i].source_name(), std::optional<std::string>("Editor"));
    }
    // Changes one copy and then looks at both: the original must keep its source name and title,
    // although the copies may share the stored texts until then.
    copies[2].set_source_name(std::nullopt);
    // "other" doesn't occur in the 90 x's of the content, so this title can't be kept as a place
    // in it.
    copies[2].set_title("other", copies[2].content);
    EXPECT_EQ(index[2].source_name(), std::optional<std::string>("Editor"));
    EXPECT_EQ(index[2].title(), cases[2].second);
    EXPECT_EQ(copies[2].title(), "other");
    EXPECT_EQ(copies[2].source_name(), std::nullopt);
    EXPECT_EQ(cb::display_title(index[1], true), "Straße");
    EXPECT_EQ(index[1].search_title(), "");  // Straße lower-cases as ASCII: searched as it is
    // The capital Ü is beyond ASCII folding, so this title needs a lower-cased copy to be
    // searched.
    EXPECT_EQ(index[3].search_title(), tovra::util::to_lower(cases[3].second));
}

TEST(ClipIndex, TitlesKindsAndSearchFields) {
    // The title is the first line that isn't blank, with the spaces at its ends removed: the empty
    // line and the line of two spaces are passed over.
    EXPECT_EQ(entry_of(cb::ClipKind::Text, "\n  \n  hello  \nrest").title(), "hello");
    // Without any such line the stored title stays empty, and display_title puts the words in at
    // the time of showing.
    auto blank = entry_of(cb::ClipKind::Text, "  \n \n");
    EXPECT_EQ(blank.title(), "");
    EXPECT_EQ(cb::display_title(blank, true), "(Blank)");
    EXPECT_EQ(cb::display_title(blank, false), "（空白）");
    // The limit is 80 characters before the "…": 81 are cut, exactly 80 are kept whole with no
    // mark.
    EXPECT_EQ(entry_of(cb::ClipKind::Text, std::string(81, 'a')).title(), std::string(80, 'a') + "…");
    EXPECT_EQ(entry_of(cb::ClipKind::Text, std::string(80, 'a')).title(), std::string(80, 'a'));

    using TK = cb::TextKind;
    struct Case {
        const char* text;
        TK kind;
    };
    // Neighbouring cases differ in one trait. Words after a link make it plain text, a "$" needs a
    // command behind it, command names are matched with their case, and a second line rules a
    // command out. A command that contains a link counts as a command.
    for (const Case& c : std::vector<Case>{{"https://example.com/x", TK::WebLink},
                                           {"https://example.com/x more", TK::PlainText},
                                           {"$ ls -la", TK::ShellCommand},
                                           {"$", TK::PlainText},
                                           {"git status", TK::ShellCommand},
                                           {"Git status", TK::PlainText},
                                           {"git status\nsecond", TK::PlainText},
                                           {"open https://x.io/a", TK::ShellCommand}})
        EXPECT_EQ(entry_of(cb::ClipKind::Text, c.text).text_kind, c.kind) << c.text;

    // A files clip holds one path a line. Its title is the last part of the first path, and its
    // count is the number of paths rather than of characters.
    auto files = entry_of(cb::ClipKind::Files, "/a/b.txt\n/c/d.txt");
    EXPECT_EQ(files.title(), "b.txt");
    EXPECT_EQ(files.count, 2u);
    EXPECT_EQ(cb::display_title(files, true), "b.txt and 1 more");
    EXPECT_EQ(cb::display_title(files, false), "b.txt 等 2 个文件");
    // A slash at the end is dropped before the last part is taken; the root has no such part and
    // is shown as it is.
    EXPECT_EQ(entry_of(cb::ClipKind::Files, "/a/b/\n").title(), "b");
    EXPECT_EQ(entry_of(cb::ClipKind::Files, "/").title(), "/");
    EXPECT_FALSE(entry_of(cb::ClipKind::Text, "x.png").image);  // only image clips carry the image fields

    cb::Clip img;
    img.kind = cb::ClipKind::Image;
    img.content = "abc.png";
    img.width = 1920;
    img.height = 1080;
    auto e = cb::clip_title(img, std::nullopt);
    ASSERT_TRUE(e.image);
    // The format can come just from the file name in content, as no other field set here tells it.
    EXPECT_EQ(e.image->format, "PNG");
    EXPECT_EQ(cb::display_title(e, true), "Image 1920 × 1080");
    std::vector<cb::ClipIndexEntry> index{e};
    // An image is found by the words it is shown with, here its height, and by the English "image"
    // in either case, although the search titles use the Chinese wording.
    EXPECT_EQ(cb::match_entries(index, "1080", 0).size(), 1u);
    EXPECT_EQ(cb::match_entries(index, "IMAGE", 0).size(), 1u);
    // With no width known, the size is left out of the title instead of being shown as zero.
    img.width = 0;
    EXPECT_EQ(cb::display_title(cb::clip_title(img, std::nullopt), false), "图片");

    auto long_text = entry_of(cb::ClipKind::Text, std::string(5000, 'x'));
    // The count is that of the whole text, while the preview stops at 2,000 characters.
    EXPECT_EQ(long_text.count, 5000u);
    EXPECT_EQ(long_text.preview().size(), 2000u);
}

TEST(ClipIndex, UpsertCutsContentAndKeepsOneEntryPerId) {
    ClipFixture f;
    f.open_store();
    f.save_text(std::string(5000, 'y'));
    f.save_text("b");
    f.save_text(std::string(5000, 'y'));
    // The third save has the same text as the first, so clip 1 moves back to the top and no clip 3
    // appears.
    ASSERT_EQ(f.index_ids(), (std::vector<int64_t>{1, 2}));
    // The index keeps the first 4,096 characters for searching, yet the count still tells the full
    // length, so the two numbers must not be derived from each other.
    EXPECT_EQ(f.state->index[0].search_text().size(), 4096u);
    EXPECT_EQ(f.state->index[0].count, 5000u);
}

TEST(ClipIndex, MatchGrades) {
    std::vector<cb::ClipIndexEntry> index{entry_of(cb::ClipKind::Text, "hello"),
                                          entry_of(cb::ClipKind::Text, "Hello world"),
                                          entry_of(cb::ClipKind::Text, "say hello"),
                                          entry_of(cb::ClipKind::Text, "title\nhello below"),
                                          entry_of(cb::ClipKind::Text, "nothing")};
    // One entry for each grade: the whole title gives 1000, its beginning 900, a place inside it
    // 700, and a later line the fallback passed in, here 42. "nothing" gives no hit. The hits keep
    // the order of the index and aren't sorted by score.
    auto hits = cb::match_entries(index, "Hello", 42);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].score, 1000u);
    EXPECT_EQ(hits[1].score, 900u);
    EXPECT_EQ(hits[2].score, 700u);
    EXPECT_EQ(hits[3].score, 42u);
}

// The search as it was written first: one serial pass, the text scanned
// before the title. The parallel and title-first passes must give the same hits.
std::vector<cb::EntryHit> reference_match(const std::vector<cb::ClipIndexEntry>& entries, std::string_view query,
                                          uint32_t fallback) {
    // The query is lower-cased once and compared with lower-cased texts, so case is ignored for
    // non-ASCII letters too.
    const std::string q = tovra::util::to_lower(query);
    std::vector<cb::EntryHit> hits;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // An image's content is a file name such as "a.png", so the text searched for it is
        // lowered() instead.
        const std::string text = e.kind == cb::ClipKind::Image ? e.lowered() : tovra::util::to_lower(e.content);
        // A match in the text is a condition even for title hits. "等" and "…" can stand in a shown
        // title without being in the content, and such an entry must not be found; a search that
        // starts with the titles has to keep to this.
        if (text.find(q) == std::string::npos) continue;
        uint32_t score = fallback;
        const std::string title = tovra::util::to_lower(cb::display_title(e, false));
        // Tested from the strictest grade down, since an equal title also begins with the query
        // and contains it. An empty query is found at the start of each title and so scores 900,
        // not the fallback.
        if (title == q) score = 1000;
        else if (title.starts_with(q)) score = 900;
        else if (title.find(q) != std::string::npos) score = 700;
        hits.push_back({i, score});
    }
    return hits;
}

// The folded search finds exactly what a search of the copy with ASCII
// letters lower-cased finds: needles at every offset (across the
// sixteen-byte steps and at the very end), of either case, with or without
// letters first, among Chinese text.
TEST(ClipIndex, FoldedSearchEqualsSearchingTheLowerCasedCopy) {
    // Holds the neighbours of the letter ranges, "@", "[", "`" and "{". They lie 32 apart in pairs
    // just as letters do, so a range one too wide would take "@" for "`" or "[" for "{".
    const std::string base = "Ab-cD_09 xYz@[`{AaAa~Report.PDF tail ZZ";
    std::vector<std::string> texts{"", "a", "A", "@", "`", "微信 Report 报告 PAY 支付", "ÄRGER über"};
    // Lengths just below, at and above 16 and 32, where a step ends and the remainder begins. The
    // last, 40, is brought down to the 39 bytes base has.
    for (size_t n : {15, 16, 17, 31, 32, 33, 40}) texts.push_back(base.substr(0, std::min(n, base.size())));
    // The word starts at byte 47 and so lies across the step boundary at 48.
    texts.push_back(std::string(47, 'x') + "Needle");
    for (const auto& text : texts) {
        const std::string lowered = tovra::util::ascii_lower(text);
        // Folding stops at ASCII: in "ÄRGER über" the needle "Ä" is found and "ä" is not. The
        // needle made of the text and one more "x" is longer than the text and must be missed
        // without a read past its end.
        std::vector<std::string> needles{"", "a", "z", "@", "`", "[", "{", "needle", "xneedle", "é", "report.pdf",
                                         "aaaa~", "zz", "zzz", text + "x", "报告 pay", "信", "ä", "Ä"};
        // Cut by bytes from the lower-cased copy, so some needles begin or end inside a Chinese
        // character. The search compares bytes and has to find those as well.
        for (size_t i = 0; i < lowered.size(); ++i)
            for (size_t len : {1, 2, 5}) needles.push_back(lowered.substr(i, len));
        for (const auto& needle : needles)
            EXPECT_EQ(cb::ascii_folded_holds(text, needle), lowered.find(needle) != std::string::npos)
                << "\"" << text << "\" / \"" << needle << "\"";
    }
}

// The byte search finds the first place std::string_view::find finds, from
// any start: needles of one, two and more bytes, at every offset across the
// sixteen-byte steps, at the very end and not at all.
TEST(ClipIndex, ByteSearchFindsWhatFindFinds) {
    std::string text;
    // The literal has nine bytes with its terminator, so each round holds two zero bytes, after
    // the second "ab" and after "xy". The search must not stop at them. "needle" then starts at
    // byte 70, and the text is 76 bytes long.
    for (int i = 0; i < 70; ++i) text += static_cast<char>("abcab\0xy"[i % 9]);
    text += "needle";
    // The needles with a zero byte are given their length, because a plain C string would end
    // before it.
    std::vector<std::string> needles{"a", "b", "ab", "ca", "abc", "cab", "xy", "y", "needle", "e", "le",
                                     "zz", std::string(1, '\0'), std::string("\0x", 2), text, text + "!"};
    // Pieces of four bytes from each third place; the last, taken at byte 75, is a single byte.
    for (size_t i = 0; i < text.size(); i += 3) needles.push_back(text.substr(i, 4));
    // Each haystack is a view of the front of text, with more bytes behind it in memory unless it
    // is the whole. In the one of 70 bytes "needle" must not be found, although it follows
    // directly.
    for (size_t len : {size_t{1}, size_t{2}, size_t{17}, size_t{33}, size_t{70}, text.size()}) {
        const std::string_view hay = std::string_view(text).substr(0, len);
        // The start runs from 0 to one past the size: at the size there is nothing left to find,
        // and beyond it the answer must be npos rather than a read outside the view.
        for (const auto& needle : needles)
            for (size_t from = 0; from <= hay.size() + 1; ++from)
                EXPECT_EQ(cb::find_bytes(hay, from, needle), from > hay.size() ? std::string_view::npos : hay.find(needle, from))
                    << len << " bytes, from " << from << ", needle of " << needle.size();
    }
}

TEST(ClipIndex, ParallelAndTitleFirstSearchesGiveTheSerialHits) {
    std::vector<cb::ClipIndexEntry> samples{
        entry_of(cb::ClipKind::Text, "Quarterly Report draft"),
        entry_of(cb::ClipKind::Text, "report"),
        entry_of(cb::ClipKind::Text, "notes\nthe report is below"),
        entry_of(cb::ClipKind::Text, std::string(90, 'r') + " report"),  // title cut with "…"
        entry_of(cb::ClipKind::Text, "微信 支付 Report 报告"),
        entry_of(cb::ClipKind::Text, "ÄRGER über Straße"),
        entry_of(cb::ClipKind::Text, "  \n \n"),
        entry_of(cb::ClipKind::Files, "/home/u/report.pdf\n/home/u/b.txt\n/home/u/c"),
        entry_of(cb::ClipKind::Files, "/home/u/报告.txt"),
        entry_of(cb::ClipKind::Text, "git commit -m report"),
        entry_of(cb::ClipKind::Text, "Report\n报告 below"),  // an ASCII title over a Chinese text
        entry_of(cb::ClipKind::Text, "ÜBER Report\nStraße"),  // lower-casing changes more than ASCII
    };
    // The thirteenth sample, added apart because an image needs a width and a height.
    cb::Clip img;
    img.kind = cb::ClipKind::Image;
    img.content = "a.png";
    img.width = 640;
    img.height = 480;
    samples.push_back(cb::clip_title(img, std::nullopt));

    // Small enough for one pass, and large enough for parallel chunks.
    for (size_t size : {samples.size(), size_t{9000}}) {
        std::vector<cb::ClipIndexEntry> index;
        // Since 7 and 13 have no common factor, each run of 13 entries holds each sample once, in
        // the order 0, 7, 1, 8 and so on. Kinds are thereby mixed within a chunk.
        for (size_t i = 0; i < size; ++i) index.push_back(samples[(i * 7) % samples.size()]);
        for (std::string_view q : {"report", "REPORT", "rep", "r", "…", "r…", "rrr", "报告", "微信 支付", "äRger", "straße", "über", "ÜBER r",
                                   "等", "more", "image", "图片 640", " ", "", "zzz", "\n", "report.pdf"}) {
            SCOPED_TRACE(testing::Message() << size << " entries, query \"" << q << "\"");
            // A fallback of 600 lies below the lowest title grade, 700, so a text hit can't be
            // mistaken for a title hit.
            const auto want = reference_match(index, q, 600);
            const auto got = cb::match_entries(index, q, 600);
            ASSERT_EQ(got.size(), want.size());
            // Compared place by place, so parallel chunks must be joined in index order.
            for (size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(got[k].position, want[k].position);
                EXPECT_EQ(got[k].score, want[k].score);
            }
            // Title-only: the same list without the entries scored by the fallback.
            const auto want0 = reference_match(index, q, 0);
            std::vector<cb::EntryHit> want_titled;
            // With the fallback at 0, a score of 700 or more can come just from the title.
            for (const auto& h : want0)
                if (h.score >= 700) want_titled.push_back(h);
            const auto got_titled = cb::match_entries(index, q, 0, true);
            ASSERT_EQ(got_titled.size(), want_titled.size());
            for (size_t k = 0; k < want_titled.size(); ++k) {
                EXPECT_EQ(got_titled[k].position, want_titled[k].position);
                EXPECT_EQ(got_titled[k].score, want_titled[k].score);
            }
            // And the same again through the block of titles.
            const auto got_block = cb::match_titles(index, cb::make_title_block(index), q);
            // Hits found through the block must carry positions in the index it was made from, not
            // places inside the block.
            ASSERT_EQ(got_block.size(), want_titled.size());
            for (size_t k = 0; k < want_titled.size(); ++k) {
                EXPECT_EQ(got_block[k].position, want_titled[k].position);
                EXPECT_EQ(got_block[k].score, want_titled[k].score);
            }
        }
    }
}

TEST(ClipboardProvider, StartLoadsPrunesCapturesOnceAndHandsOverTheWatcher) {
    ProviderFixture f;
    {
        // Writes the rows before the provider starts, through a store that goes out of scope
        // first. This way they get a copy time of the test's choosing, 1 for the old clip and the
        // present time for the other.
        auto st = cb::store::ClipStore::open(f.dir.path());
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->execute("INSERT INTO clips (kind, content, hash, copied_at, seq) VALUES "
                                "('text', ?1, 'h1', 1, 1), ('text', 'newer', 'h2', ?2, 2)",
                                {std::string(5000, 'q'), *f.wall}));
    }
    f.pasteboard.external_copy({Item{{std::string(pbt::PLAIN_TEXT), "on the clipboard"}}});
    tovra::config::Config cfg;
    // Set after the fixture was built, because its constructor puts the default config back.
    // Thirty days are far less than the age of the clip copied at time 1.
    cfg.clipboard.retention_days = 30;
    tovra::config::ConfigStore::global().reset_for_tests(cfg);
    ASSERT_TRUE(f.provider->start());
    ASSERT_EQ(f.watchers.size(), 1u);
    // The watcher begins at the present change count, so the text that the start has already
    // recorded is no new change to it.
    EXPECT_EQ(f.watchers[0].last_change, f.pasteboard.change_count());
    EXPECT_EQ(f.watchers[0].last_retention, 30u);
    // The old clip was pruned; the start recorded the clipboard's text.
    ASSERT_EQ(f.state->index.size(), 2u);
    EXPECT_EQ(f.state->index[0].title(), "on the clipboard");
    EXPECT_EQ(f.state->index[1].title(), "newer");

    // With the background switch off nothing is recorded and no watcher starts.
    ProviderFixture g;
    // The switch belongs to the process, so it is off for just this one start.
    cb::WATCH_ENABLED.store(false);
    g.pasteboard.external_copy({Item{{std::string(pbt::PLAIN_TEXT), "x"}}});
    auto r = g.provider->start();
    // Turned on again before the check, since a failed ASSERT leaves the test at once and the
    // switch would stay off for the tests after it.
    cb::WATCH_ENABLED.store(true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(g.watchers.empty());
    EXPECT_TRUE(g.state->index.empty());
}

TEST(ClipboardProvider, RootQueryKeywordAndClipRows) {
    ProviderFixture f;
    ASSERT_TRUE(f.provider->start());
    auto r = f.provider->query("cb");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, "clipboard:open");
    EXPECT_EQ(r[0].score, 1000u);
    EXPECT_EQ(f.provider->query("clip").at(0).score, 900u);
    EXPECT_TRUE(f.provider->query("zzzz").empty());

    // Saved from the weakest match to the strongest, then one that must not show, so the order of
    // the results can't be mistaken for plain index order.
    f.save_text("contains foo here");
    f.save_text("foobar");
    f.save_text("foo");
    f.save_text("line one\nfoo later");  // only in a later line: not a root hit
    r = f.provider->query("foo");
    ASSERT_EQ(r.size(), 3u);
    // The whole title comes first, then the title that begins with the query, then the one that
    // contains it. All stay far below the 1000 of the history row, which clips must not push down.
    EXPECT_EQ(r[0].score, 280u);
    EXPECT_EQ(r[1].score, 269u);
    EXPECT_EQ(r[2].score, 248u);
    // The same three titles contain "fo", but two letters are too few to bring clips into the root
    // results.
    EXPECT_TRUE(f.provider->query("fo").empty());
}

// A query typed on from the last one is looked for among that one's title
// hits alone: each keystroke finds what a search of every title finds, also
// when a clip arrives between two keystrokes and when lower-casing the longer
// query changes its beginning (a final sigma becomes a medial one).
TEST(ClipboardProvider, TypedOnQueriesFindWhatASearchOfEveryTitleFinds) {
    // Both get the same clips in the same order. One is typed into and keeps what it remembers
    // between keystrokes, the other is cleared before each query and so searches everything.
    ProviderFixture typed, whole;
    for (ProviderFixture* f : {&typed, &whole}) {
        ASSERT_TRUE(f->provider->start());
        for (const char* t : {"report draft", "Quarterly REPORT", "reply", "prep report", "notes\nreport later",
                              "report drafts 2", "REPORT DRAFT", "ΑΑΣΑ list", "ααςx"})
            f->save_text(t);
    }
    // Reduces the items to id, title and score; comparing the lists then covers the order too.
    auto rows = [](const std::vector<tovra::ResultItem>& r) {
        std::vector<std::tuple<std::string, std::string, uint32_t>> out;
        for (const auto& i : r) out.emplace_back(i.id, i.title, i.score);
        return out;
    };
    // The second query is the sigma case. "ΑΑΣ" lower-cases to "αας" and has the title "ααςx" as
    // its hit; one letter more gives "αασα", which is in "ΑΑΣΑ list" alone. A search narrowed to
    // the earlier hits would find nothing.
    for (const std::string query : {"report draft", "ΑΑΣΑ"}) {
        // Forgets the query typed before, so the first letter starts from all titles.
        typed.provider->query_cleared();
        for (size_t n = 1; n <= query.size(); ++n) {
            // Skips a prefix that would end inside a UTF-8 character: bytes of the form 10xxxxxx
            // continue one. "ΑΑΣΑ" has eight bytes and gives four prefixes, as a user would type
            // it.
            if (n < query.size() && (static_cast<unsigned char>(query[n]) & 0xC0) == 0x80) continue;
            const std::string prefix = query.substr(0, n);
            SCOPED_TRACE(prefix);
            if (prefix == "repor")  // a clip the last keystroke could not have found
                for (ProviderFixture* f : {&typed, &whole}) f->save_text("repor newest");
            const auto got = typed.provider->query(prefix);
            whole.provider->query_cleared();
            EXPECT_EQ(rows(got), rows(whole.provider->query(prefix)));
        }
    }
    // The new clip and the medial sigma were found.
    EXPECT_EQ(typed.provider->query("repor").at(0).title, "repor newest");
    EXPECT_EQ(rows(typed.provider->query("ΑΑΣΑ")).size(), 1u);
}

TEST(ClipboardProvider, HistoryRowShowsTheShortcutHintItIsGiven) {
    // Without a hint source the row has no keycaps; with one, the row asks it
    // for the "clipboard" shortcut, in the root results and the idle items.
    ProviderFixture bare;
    // The provider is asked without having been started: the history row needs neither the store
    // nor the index.
    EXPECT_TRUE(bare.provider->query("cb").at(0).accessories.empty());

    ClipFixture f;
    std::vector<std::string> asked;
    auto services = f.services();
    // Captures asked by reference, so asked is declared ahead of the provider that keeps this
    // function.
    services.shortcut_hint = [&asked](std::string_view id) {
        // Stored as a string of its own, since the view is sure to be valid just during the call.
        asked.emplace_back(id);
        return std::vector<tovra::Accessory>{tovra::Accessory::keycaps({"⌥", "V"})};
    };
    cb::ClipboardProvider provider(std::move(services), [](cb::WatcherState) { return tovra::Status{}; });
    const auto want = std::vector<tovra::Accessory>{tovra::Accessory::keycaps({"⌥", "V"})};
    EXPECT_EQ(provider.query("cb").at(0).accessories, want);
    EXPECT_EQ(provider.idle_items().at(0).accessories, want);
    // One question for each row built, and none when the provider is made, so a changed shortcut
    // shows in the next row.
    EXPECT_EQ(asked, (std::vector<std::string>{"clipboard", "clipboard"}));
}

TEST(ClipboardProvider, ScopeListsPinnedFirstThenDaysAndFiltersByTab) {
    tovra::config::with_ui_language(1, [] {
        ProviderFixture f;
        ASSERT_TRUE(f.provider->start());
        *f.wall -= 8LL * 86'400'000;
        // Saved with the clock eight days back, so that it has id 1 and would fall under an older
        // day if it weren't pinned.
        f.save_text("old pinned");
        *f.wall += 8LL * 86'400'000;
        f.save_text("recent");
        ASSERT_TRUE(cb::save_capture(*f.state, ck::Files{{"/tmp/x"}}, std::nullopt));
        ASSERT_TRUE(cb::toggle_pin(*f.state, 1, true));

        // The newest clip is the files one, yet the pinned clip leads although it is the oldest.
        auto rows = f.provider->query_scope("", "All");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].title, "old pinned");
        EXPECT_EQ(rows[0].section, "Pinned");
        EXPECT_EQ(rows[1].section, "Today");
        EXPECT_EQ(rows[0].score, 100000u);
        EXPECT_EQ(f.provider->query_scope("", "Files").size(), 1u);
        EXPECT_EQ(f.provider->query_scope("", "Text").size(), 2u);
        // The number is that of the whole history, whatever tab was asked for before.
        EXPECT_EQ(f.provider->scope()->placeholder, "Search 3 items");

        // Found through the path "/tmp/x", since the title is just "x". With a query the rows
        // stand under one section in place of the days.
        auto hits = f.provider->query_scope("tmp", "");
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].section, "Clipboard");
    });
}

TEST(ClipRows, ActionsSubtitleAndDetail) {
    tovra::config::with_ui_language(1, [] {
        ClipFixture f;
        f.open_store();
        *f.wall -= 90LL * 60'000;
        // Copied 90 minutes before the time the rows are built, which shows as "1 hr ago": parts
        // of an hour are dropped.
        f.save_text("https://example.com/a", cb::FrontApp{"Browser", std::nullopt});
        *f.wall += 90LL * 60'000;
        ASSERT_TRUE(cb::save_capture(*f.state, ck::Files{{"/a/b.txt", "/c"}}, std::nullopt));
        ASSERT_TRUE(cb::save_capture(
            *f.state, ck::Image{std::string("x"), 4, 5, tovra::platform::ImageEncoding::Png}, std::nullopt));
        f.save_text(std::string(2500, 'z'));
        // Accessibility isn't trusted in this test, so the main action can't paste. Its label, and
        // the first action of each row below, say copy instead.
        auto ctx = cb::clip_actions(*f.state);
        EXPECT_EQ(ctx.paste_label, "Copy to Clipboard");

        // The entries are handed over by reference straight from the index, so the lock is held
        // until the last use.
        std::shared_lock lock(f.state->index_mutex);
        // The index has the newest first: text at 0, image at 1, files at 2 and link at 3.
        auto text = cb::clip_detail(f.state, f.state->index[0], 1, "s", ctx);
        auto image = cb::clip_detail(f.state, f.state->index[1], 1, "s", ctx);
        auto files = cb::clip_detail(f.state, f.state->index[2], 1, "s", ctx);
        auto link = cb::clip_detail(f.state, f.state->index[3], 1, "s", ctx);
        // An image has no text, so the plain-text paste and the paste in copy order are missing
        // here.
        EXPECT_EQ(action_labels(image), (std::vector<std::string>{"Copy", "Pin", "Delete"}));
        EXPECT_EQ(action_labels(files),
                  (std::vector<std::string>{"Copy", "Paste as Plain Text", "Show in File Manager", "Pin",
                                            "Paste Through Latest in Copy Order", "Delete"}));
        EXPECT_EQ(action_labels(link), (std::vector<std::string>{"Copy", "Paste as Plain Text", "Open in Browser", "Pin",
                                                                 "Paste Through Latest in Copy Order", "Delete"}));
        EXPECT_EQ(link.subtitle, "Browser · 1 hr ago");
        EXPECT_EQ(files.subtitle, "Unknown source · Just now · 2 files");
        EXPECT_EQ(link.icon, tovra::Icon::symbol("link", tovra::Tint::Gray));
        EXPECT_EQ(image.icon.kind, tovra::Icon::Kind::Image);
        ASSERT_TRUE(text.detail);
        // 2,500 characters are more than the preview holds, so a second block says how much is
        // shown. The count in it comes from the clip, not from the cut text.
        ASSERT_EQ(text.detail->blocks.size(), 2u);
        EXPECT_EQ(text.detail->blocks[0].text.size(), 2000u);
        EXPECT_EQ(text.detail->blocks[1].text, "…2,500 characters in total; showing the first 2000");
        EXPECT_EQ(text.detail->rows[2].second, "Plain text · 2,500 characters");
        EXPECT_EQ(image.detail->rows[2].second, "PNG image · 4 × 5");
        // Action 3 is Pin, which leaves the panel open for further work; the main action doesn't.
        EXPECT_TRUE(files.actions[3].handler.keep_open);
        EXPECT_FALSE(files.handler.keep_open);

        // Takes the present time and the copy time in milliseconds and rounds down: 36 hours are 1
        // day, 50 hours are 2.
        EXPECT_EQ(cb::age_text(100'000'000, 100'000'000 - 36LL * 3'600'000), "1 day ago");
        EXPECT_EQ(cb::age_text(100'000'000, 100'000'000 - 50LL * 3'600'000), "2 days ago");
        // The copy time lies 30 seconds ahead of the present, as after a clock was set back, and
        // still gives a usable text instead of a negative age.
        EXPECT_EQ(cb::age_text(0, 30'000), "Just now");
    });
}

TEST(ClipActions, CopyPlainTextPasteAndTouch) {
    ClipFixture f;
    f.open_store();
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Files{{"/a b/c.txt", "/d"}}, std::nullopt));
    f.save_text("newer");

    ASSERT_TRUE(cb::paste_clip(*f.state, 1, cb::PasteMode::Copy));
    auto c = f.pasteboard.content();
    // Two paths become two pasteboard items, each a file URL with the space written as %20.
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0][0].second, "file:///a%20b/c.txt");
    EXPECT_EQ(c.mark, tovra::platform::CopyMark::Transient);
    EXPECT_EQ(f.index_ids(), (std::vector<int64_t>{1, 2}));  // moved to the top

    auto plain = tovra::config::with_ui_language(1, [&] { return cb::paste_clip(*f.state, 1, cb::PasteMode::PlainText); });
    ASSERT_TRUE(plain);
    // As plain text the files clip gives its paths, one a line and without the URL form.
    EXPECT_EQ(f.pasteboard.content().text, "/a b/c.txt\n/d");
    EXPECT_TRUE(f.keys->posted().empty());  // not trusted: no key, and the user is told to paste
    EXPECT_EQ(plain->text, "Copied to the clipboard; paste it yourself with Ctrl+V (this desktop doesn't let Tovra "
                           "type into other apps)");

    f.ax->set_trusted(true);
    ASSERT_TRUE(cb::paste_clip(*f.state, 2, cb::PasteMode::Paste));
    // One press is two events, down and up.
    EXPECT_EQ(f.keys->posted().size(), 2u);
    EXPECT_EQ(f.keys->posted()[0].key_code, cb::KEY_V);

    // Auto-paste off: Return only copies.
    tovra::config::Config cfg;
    cfg.clipboard.auto_paste = false;
    tovra::config::ConfigStore::global().reset_for_tests(cfg);
    auto off = cb::paste_clip(*f.state, 1, cb::PasteMode::Paste);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->kind, tovra::Outcome::Kind::Done);  // the row said "Copy to Clipboard"
    // Still the two events from the paste before: nothing was pressed, though Accessibility is
    // trusted by now.
    EXPECT_EQ(f.keys->posted().size(), 2u);

    tovra::config::with_ui_language(1, [&] {
        auto missing = cb::paste_clip(*f.state, 77, cb::PasteMode::Copy);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Clipboard history has no item #77");
        // Makes the simulated pasteboard refuse, to show that a clip moves up after a successful
        // write and not before it.
        f.pasteboard.fail_writes(true);
        auto failed = cb::paste_clip(*f.state, 2, cb::PasteMode::Copy);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().to_string().starts_with("Couldn’t write item #2 to the clipboard"));
        EXPECT_EQ(f.index_ids(), (std::vector<int64_t>{1, 2}));  // not moved
        f.pasteboard.fail_writes(false);

        f.env.set("TOVRA_DRY_RUN", "1");
        // No clip 42 exists, yet the call succeeds: a dry run answers before it looks the clip up.
        auto dry = cb::paste_clip(*f.state, 42, cb::PasteMode::Copy);
        ASSERT_TRUE(dry);
        EXPECT_EQ(dry->text, "[dry-run] paste 42 Copy");
    });
}

TEST(ClipActions, PasteSequencePinDeleteAndReveal) {
    ClipFixture f;
    f.open_store();
    f.save_text("third");
    f.save_text("second");
    // The ids follow the order of saving: "third" is 1, "second" 2, the image 3 and "first" 4.
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{std::string("img"), 1, 1, tovra::platform::ImageEncoding::Png},
                                 std::nullopt));
    f.save_text("first");
    ASSERT_TRUE(cb::toggle_pin(*f.state, 2, true));
    ASSERT_TRUE(cb::paste_sequence(*f.state, 1));
    // Runs from clip 1 to the newest, oldest first. Clip 2 is left out because it is pinned and
    // clip 3 because an image has no text, which leaves 1 and 4.
    EXPECT_EQ(f.pasteboard.content().text, "third\nfirst");
    // Started on the pinned clip itself, the sequence is that clip alone.
    ASSERT_TRUE(cb::paste_sequence(*f.state, 2));
    EXPECT_EQ(f.pasteboard.content().text, "second");
    EXPECT_EQ(f.index_ids(), (std::vector<int64_t>{4, 3, 2, 1}));  // places kept

    // The image's bytes lie in a file named after the first 32 characters of their hash, so the
    // test can work out the name.
    auto image_file = f.dir / "clipboard-images" / (cb::clip_hash("image", "img").substr(0, 32) + ".png");
    ASSERT_TRUE(std::filesystem::exists(image_file));
    // Deleting has to reach three places: the image file, the index and the row in the database.
    ASSERT_TRUE(cb::delete_clip(*f.state, 3));
    EXPECT_FALSE(std::filesystem::exists(image_file));
    EXPECT_EQ(f.index_ids(), (std::vector<int64_t>{4, 2, 1}));
    // The lookup itself succeeds and comes back with no clip, which is different from a failed
    // read.
    EXPECT_FALSE(f.store().get(3).value());
    // Deleting an id that is already gone is an error, not a silent success.
    EXPECT_FALSE(cb::delete_clip(*f.state, 3));

    ASSERT_TRUE(cb::reveal_clip(*f.state, "/gone"));
    EXPECT_EQ(f.workspace.calls().at(0).op, "reveal");
}

TEST(PasteText, GateCursorRestoreAndDryRun) {
    ClipFixture f;
    f.ax->set_trusted(true);
    // The paste part of the services is enough here, so no store is opened.
    auto services = f.services().paste;
    f.pasteboard.copy_text("previous");

    // The 4 is the number of places the cursor moves left after the paste. That makes one V press
    // and four Left presses, or 2 + 4 × 2 = 10 events, with the first Left at index 2.
    ASSERT_TRUE(cb::paste_text(services, "hello", 4));
    auto keys = f.keys->posted();
    ASSERT_EQ(keys.size(), 10u);  // Command-V and four Left presses, down and up
    EXPECT_EQ(keys[0].key_code, cb::KEY_V);
    EXPECT_EQ(keys[2].key_code, cb::KEY_LEFT);
    // The text that was there before is put back after the paste, and marked Transient like the
    // clips Tovra copies itself.
    EXPECT_EQ(f.pasteboard.content().text, "previous");
    EXPECT_EQ(f.pasteboard.content().mark, tovra::platform::CopyMark::Transient);
    EXPECT_EQ(*f.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(80),
                                                                  std::chrono::milliseconds(300)}));
    // The pause is measured on the steady clock, so moving the fixture's wall clock doesn't end
    // it.
    EXPECT_TRUE(cb::capture_paused(std::chrono::steady_clock::now()));

    // An image on the clipboard is not put back.
    f.pasteboard.external_copy({Item{{std::string(pbt::PNG), "png"}}});
    ASSERT_TRUE(cb::paste_text(services, "kept"));
    EXPECT_EQ(f.pasteboard.content().text, "kept");

    tovra::config::with_ui_language(1, [&] {
        f.env.set("TOVRA_CLIPBOARD_AUTOPASTE", "0");
        f.pasteboard.copy_text("before");
        // Earlier pastes have posted keys already, so the count is kept to show that this one adds
        // none.
        size_t posted = f.keys->posted().size();
        // Trust is still granted; the variable alone stops the paste. The text stays on the
        // clipboard, because the user now has to paste it and putting "before" back would take it
        // away.
        auto r = cb::paste_text(services, "only copied");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, "Copied to the clipboard (not pasted: Accessibility permission is missing or auto-paste is off)");
        EXPECT_EQ(f.pasteboard.content().text, "only copied");
        EXPECT_EQ(f.keys->posted().size(), posted);

        tovra::config::Config cfg;
        cfg.clipboard.auto_paste = false;
        tovra::config::ConfigStore::global().reset_for_tests(cfg);
        f.env.set("TOVRA_CLIPBOARD_AUTOPASTE", "1");
        // The value "1" allows the paste although the setting passed in is off.
        EXPECT_TRUE(cb::auto_paste_allowed(*f.ax, false));
        // Values such as "yes" and "11" are no override: the result follows the second argument,
        // even where the global config says otherwise.
        for (const char* v : {"yes", "", "11"}) {
            f.env.set("TOVRA_CLIPBOARD_AUTOPASTE", v);
            EXPECT_FALSE(cb::auto_paste_allowed(*f.ax, false)) << v;
            EXPECT_TRUE(cb::auto_paste_allowed(*f.ax, true)) << v;
        }

        // The pastes above started a pause; it is cleared so that the check below shows that the
        // dry run starts none.
        cb::reset_capture_pause();
        f.env.set("TOVRA_DRY_RUN", "1");
        auto dry = cb::paste_text(services, "snippet", 4);
        ASSERT_TRUE(dry);
        EXPECT_EQ(dry->text, "[dry-run] paste snippet [cursor ←4]");
        EXPECT_FALSE(cb::capture_paused(std::chrono::steady_clock::now()));
        EXPECT_EQ(f.pasteboard.content().text, "only copied");
    });
}

TEST(ClipRows, PasteLabelNamesTheAppThatGetsThePasteWhileThePanelIsInFront) {
    tovra::config::with_ui_language(1, [] {
        ClipFixture f;
        f.open_store();
        f.ax->set_trusted(true);
        // The panel (this process) is in front; the editor gets the focus back.
        f.front->set_identity(tovra::platform::AppIdentity{"tovra", std::nullopt});
        f.front->set_paste_target(tovra::platform::AppIdentity{"Text Editor", std::string("org.gnome.TextEditor")});
        // The target is named rather than the app in front, which would be Tovra itself.
        EXPECT_EQ(cb::clip_actions(*f.state).paste_label, "Paste to Text Editor");
        // With neither a target nor a known app in front, the label falls back to general words.
        f.front->set_paste_target(std::nullopt);
        f.front->set_identity(std::nullopt);
        EXPECT_EQ(cb::clip_actions(*f.state).paste_label, "Paste to Frontmost App");
    });
}

// Every paste presses the key the window in front pastes the clipboard with;
// xterm and URxvt get the text on PRIMARY and Shift+Insert.
TEST(PasteText, TerminalsGetTheirOwnPasteKey) {
    using tovra::platform::WindowClass;
    // What a window must receive: the key, its modifier flags, and whether the text also goes to
    // the PRIMARY selection. No window means that the class couldn't be told.
    struct Case {
        std::optional<WindowClass> window;
        uint16_t key;
        uint64_t flags;
        bool primary;
    };
    const uint64_t ctrl = cb::FLAG_COMMAND, shift = cb::FLAG_SHIFT;
    const std::vector<Case> cases = {
        {std::nullopt, cb::KEY_V, ctrl, false},
        {WindowClass{"gedit", "Gedit"}, cb::KEY_V, ctrl, false},
        {WindowClass{"gnome-terminal-server", "Gnome-terminal"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"konsole", "konsole"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"xfce4-terminal", "Xfce4-terminal"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"tilix", "Tilix"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"terminator", "Terminator"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"kitty", "kitty"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"Alacritty", "Alacritty"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"foot", "foot"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"st-256color", "st-256color"}, cb::KEY_V, ctrl | shift, false},
        {WindowClass{"xterm", "XTerm"}, cb::KEY_INSERT, shift, true},
        {WindowClass{"urxvt", "URxvt"}, cb::KEY_INSERT, shift, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window ? c.window->klass : std::string("no window"));
        // A new fixture for each case, so the key list starts empty and the count of two belongs
        // to this paste.
        ClipFixture f;
        f.ax->set_trusted(true);
        f.front->set_window_class(c.window);
        // Set beforehand so that a paste which touches PRIMARY without need would show: outside
        // xterm and URxvt the user's selection has to survive.
        f.pasteboard.set_selection(std::string("what the user selected"));
        ASSERT_TRUE(cb::paste_text(f.services().paste, "ls -la"));
        auto keys = f.keys->posted();
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].key_code, c.key);
        EXPECT_EQ(keys[0].flags, c.flags);
        EXPECT_EQ(f.pasteboard.read_selection(), c.primary ? "ls -la" : "what the user selected");
    }

    // A clip pasted into xterm: its text goes to PRIMARY; an image clip has
    // no text a terminal takes, so nothing is pressed.
    ClipFixture f;
    f.open_store();
    f.ax->set_trusted(true);
    f.front->set_window_class(WindowClass{"xterm", "XTerm"});
    f.save_text("echo clip");
    ASSERT_TRUE(cb::paste_clip(*f.state, 1, cb::PasteMode::Paste));
    EXPECT_EQ(f.pasteboard.read_selection(), "echo clip");
    ASSERT_EQ(f.keys->posted().size(), 2u);
    EXPECT_EQ(f.keys->posted()[0].key_code, cb::KEY_INSERT);
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{std::string("img"), 1, 1, tovra::platform::ImageEncoding::Png},
                                 std::nullopt));
    // The call succeeds although it types nothing, and the count stays at the two events of the
    // text clip.
    ASSERT_TRUE(cb::paste_clip(*f.state, 2, cb::PasteMode::Paste));
    EXPECT_EQ(f.keys->posted().size(), 2u);
}
