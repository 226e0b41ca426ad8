/*
 * Exercises the clipboard store and the functions built on it against real SQLite files and image
 * folders in temporary directories. Most tests open a store through the fixture, save captures,
 * then compare three views of the result: the rows in the database, the in-memory index and the
 * files on disk. Row ids and the growing seq counter follow the order of the saves, so many
 * expected numbers depend on that order. Time comes from the fixture's settable wall clock, and
 * tests that check messages pin the interface language, where 1 gives English and 0 Chinese.
 */
#include "providers/clipboard/store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "fixture.hpp"
#include "util/lang.hpp"

namespace cb = tovra::providers::clipboard;
namespace ck = tovra::providers::clipboard::capture_kind;
using tovra::test::ClipFixture;

namespace {

// Builds the start of a PNG: signature, IHDR chunk header, then width and height. One salt byte at
// the end lets two images of the same size differ in content and so in hash.
std::string png_bytes(uint32_t w, uint32_t h, char salt = 'x') {
    // The explicit length of 16 is needed because the literal holds zero bytes, at which a plain C
    // string would end after the 8-byte signature.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // PNG stores sizes with the high byte first, so a width of 10 becomes 00 00 00 0a.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
    b += salt;
    return b;
}

// Counts through a connection of its own, so the result is what was committed to the file and not
// what the store or the index holds in memory.
int64_t count_rows(const std::filesystem::path& db) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM clips", -1, &st, nullptr);
    sqlite3_step(st);
    int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

}  // namespace

// Covers three starting points for open: a table that lacks a column, a database already opened
// once, and an empty folder.
TEST(ClipStore, OpenCreatesFilesPrivatelyAndMigratesThePinnedColumn) {
    ClipFixture f;
    // An older database without the pinned column, holding one row.
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open((f.dir / "clipboard.sqlite").c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h,
                               "CREATE TABLE clips (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, content TEXT NOT NULL,"
                               " hash TEXT NOT NULL UNIQUE, width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL"
                               " DEFAULT 0, source_name TEXT, source_bundle TEXT, copied_at INTEGER NOT NULL, seq"
                               " INTEGER NOT NULL);"
                               "INSERT INTO clips (kind, content, hash, copied_at, seq) VALUES ('text','a','h',1,7);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    auto st = cb::store::ClipStore::open(f.dir.path());
    ASSERT_TRUE(st) << st.error().to_string();
    // The counter resumes one past the highest stored seq: the row has 7, so the next is 8.
    // Restarting at 1 would sort new clips below old ones.
    EXPECT_EQ(st->next_seq(), 8);
    auto clip = st->get(1);
    // The outer check rules out a failed read, the inner one an empty result for the id.
    ASSERT_TRUE(clip && *clip);
    EXPECT_FALSE((*clip)->pinned);
    EXPECT_TRUE(std::filesystem::is_directory(f.dir / "clipboard-images"));
    // Opening again changes nothing.
    auto again = cb::store::ClipStore::open(f.dir.path());
    // The first store is still open here, so this also shows that a second connection can open the
    // same file.
    ASSERT_TRUE(again) << again.error().to_string();

    ClipFixture empty;
    auto fresh = cb::store::ClipStore::open(empty.dir.path());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->next_seq(), 1);
    struct stat sb {};
    ASSERT_EQ(::stat((empty.dir / "clipboard.sqlite").c_str(), &sb), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: the owner alone may
    // read and write the database, and enter the image folder below.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((empty.dir / "clipboard-images").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
}

// Repeats the race 30 times, each round in a new folder, because a single run could easily miss a
// bad interleaving of two first opens.
TEST(ClipStore, TwoProcessesOpeningANewDatabaseAtOnceBothStart) {
    for (int round = 0; round < 30; ++round) {
        tovra::test::TempDir dir("tovra-clip-race");
        // The pipe is a starting gate. A read on it returns only at end of file, once every copy
        // of the write end is closed, so each child must first close the copy it inherited and the
        // parent closes its own after both forks.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> kids;
        for (int k = 0; k < 2; ++k) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);  // both start together when the pipe closes
                // Opened after the fork, since an SQLite connection must not be carried from one
                // process into another. The child then leaves with _exit, which skips destructors
                // and the rest of the test run, and reports through its exit code.
                auto st = cb::store::ClipStore::open(dir.path());
                if (!st) std::fprintf(stderr, "open: %s\n", st.error().to_string().c_str());
                ::_exit(st ? 0 : 1);
            }
            kids.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : kids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A child killed by a signal has no exit code, so WIFEXITED is tested before the code
            // is read.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        // Once both children are gone, the database they left behind must still open.
        auto st = cb::store::ClipStore::open(dir.path());
        ASSERT_TRUE(st) << st.error().to_string();
    }
}

TEST(ClipStore, UnknownKindAndOpenFailure) {
    tovra::config::with_ui_language(1, [] {
        ClipFixture f;
        f.open_store();
        // Written with plain SQL to get a kind into the table that saving a capture would not
        // produce. The newline in it shows that the message escapes the value: it comes out as a
        // backslash and an n.
        ASSERT_TRUE(f.store().execute("INSERT INTO clips (kind, content, hash, copied_at, seq) VALUES (?1, ?2, ?3, 1, 1)",
                                      {std::string("blob\n"), std::string("x"), std::string("h")}));
        auto r = f.store().get(1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Unknown item type \"blob\\n\" in the clipboard database");

        // A data folder that is a file.
        std::ofstream(f.dir / "plain") << "x";
        // No folder can be created beneath a regular file, so open must return an error that names
        // the image folder step.
        auto bad = cb::store::ClipStore::open(f.dir / "plain");
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().to_string().starts_with("Couldn’t create the clipboard image folder "));
    });
}

// Ids and seq part ways here: "abc" is id 1 with seq 1, "other" is id 2 with seq 2, and the repeat
// gives id 1 the seq 3 without adding a row.
TEST(SaveCapture, RepeatedCopyMovesToTopAndKeepsOrUpdatesTheSource) {
    ClipFixture f;
    f.open_store();
    f.save_text("abc", cb::FrontApp{"Notes", std::string("com.notes")});
    f.save_text("other");
    *f.wall += 5000;
    f.save_text("abc");  // no source: the first one stays
    ASSERT_EQ(count_rows(f.dir / "clipboard.sqlite"), 2);
    auto abc = f.store().get(1);
    ASSERT_TRUE(abc && *abc);
    EXPECT_EQ((*abc)->seq, 3);
    EXPECT_EQ((*abc)->copied_at, *f.wall);
    EXPECT_EQ((*abc)->source_name, "Notes");
    EXPECT_EQ((*abc)->source_bundle, "com.notes");
    // Newest first by seq, so the repeated clip is ahead of id 2 although its id is lower.
    EXPECT_EQ(f.index_ids(), (std::vector<int64_t>{1, 2}));

    ASSERT_TRUE(cb::toggle_pin(*f.state, 1, true));
    // A repeat that brings a source replaces name and bundle as a pair. The missing bundle clears
    // "com.notes", which would otherwise be shown beside "Editor", and the pin survives.
    f.save_text("abc", cb::FrontApp{"Editor", std::nullopt});
    abc = f.store().get(1);
    EXPECT_TRUE((*abc)->pinned);
    EXPECT_EQ((*abc)->source_name, "Editor");
    EXPECT_EQ((*abc)->source_bundle, std::nullopt);
}

TEST(SaveCapture, KindIsPartOfTheHashAndImagesAreStoredOnce) {
    ClipFixture f;
    f.open_store();
    // Equal content under two kinds must give two hashes; hash is unique in the table, so a text
    // "abc" and a file list "abc" would otherwise collapse into one row.
    EXPECT_NE(cb::clip_hash("text", "abc"), cb::clip_hash("files", "abc"));
    EXPECT_EQ(cb::clip_hash("text", "").size(), 64u);
    f.save_text("abc");
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Files{{"abc"}}, std::nullopt));
    EXPECT_EQ(count_rows(f.dir / "clipboard.sqlite"), 2);

    std::string a = png_bytes(10, 20, 'a'), b = png_bytes(10, 20, 'b');
    // An image file is named after the first 32 of the 64 hash characters, plus an extension for
    // its encoding.
    std::string name_a = cb::clip_hash("image", a).substr(0, 32) + ".png";
    // A file left from an earlier database is not rewritten.
    std::ofstream(f.dir / "clipboard-images" / name_a) << "old";
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{a, 10, 20, tovra::platform::ImageEncoding::Png}, std::nullopt));
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{a, 10, 20, tovra::platform::ImageEncoding::Png}, std::nullopt));
    // These bytes carry a PNG signature but are declared as TIFF: the extension and the format
    // label follow the declared encoding, not the content.
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{b, 1, 2, tovra::platform::ImageEncoding::Tiff}, std::nullopt));
    // Text, files, image a and image b make four rows; the second save of a only moves its row.
    EXPECT_EQ(count_rows(f.dir / "clipboard.sqlite"), 4);
    std::ifstream in(f.dir / "clipboard-images" / name_a);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "old");
    EXPECT_TRUE(std::filesystem::exists(f.dir / "clipboard-images" / (cb::clip_hash("image", b).substr(0, 32) + ".tiff")));
    ASSERT_EQ(f.state->index.size(), 4u);
    // Image b was saved last and is at 0, image a at 1.
    ASSERT_TRUE(f.state->index[0].image && f.state->index[1].image);
    EXPECT_EQ(f.state->index[0].image->format, "TIFF");
    EXPECT_EQ(f.state->index[1].image->path, f.dir / "clipboard-images" / name_a);
}

TEST(SaveCapture, WithoutAStoreAndForSkippedReads) {
    tovra::config::with_ui_language(1, [] {
        ClipFixture f;
        // No store has been opened in this test. A skipped read still succeeds because there is
        // nothing to write, while the text below needs the store and fails.
        EXPECT_TRUE(cb::save_capture(*f.state, ck::Skipped{ck::SkipCause::Marker}, std::nullopt));
        auto r = cb::save_capture(*f.state, ck::Text{"x"}, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Clipboard storage isn’t ready yet");
    });
}

TEST(ClipStore, TouchOfAMissingIdLeavesTheCounter) {
    tovra::config::with_ui_language(1, [] {
        ClipFixture f;
        f.open_store();
        auto r = f.store().touch(99, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Clipboard history has no item #99");
        // A failed touch must not use up a number, so the next seq is still 1.
        EXPECT_EQ(f.store().next_seq(), 1);
    });
}

// Ids run in save order: 1 old, 2 old pinned, 3 image, 4 edge, 5 new. The clock is moved before
// the saves to age them and put back before pruning.
TEST(PruneExpired, RemovesOldUnpinnedRowsTheirImagesAndEntries) {
    ClipFixture f;
    f.open_store();
    const int64_t now = *f.wall;
    // 30 days of 86,400,000 milliseconds each.
    const int64_t thirty_days = 2'592'000'000;
    *f.wall = now - thirty_days - 1;
    f.save_text("old");
    f.save_text("old pinned");
    std::string img = png_bytes(3, 3);
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{img, 3, 3, tovra::platform::ImageEncoding::Png}, std::nullopt));
    *f.wall = now - thirty_days;  // exactly at the cut-off: kept
    f.save_text("edge");
    ASSERT_TRUE(cb::toggle_pin(*f.state, 2, true));
    *f.wall = now;
    f.save_text("new");

    // Without a retention period nothing expires, however old the rows are.
    auto none = cb::prune_expired(*f.state, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    auto removed = cb::prune_expired(*f.state, 30);
    ASSERT_TRUE(removed) << removed.error().to_string();
    // Ids 1 and 3 are one millisecond past the limit and go; 2 is equally old but pinned, and 4 is
    // exactly 30 days old, which does not count as expired.
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(f.index_ids(), (std::vector<int64_t>{5, 4, 2}));
    EXPECT_TRUE(std::filesystem::is_empty(f.dir / "clipboard-images"));
}

TEST(ClearHistory, EmptiesRowsImagesAndIndexAndSeqKeepsGrowing) {
    ClipFixture f;
    f.open_store();
    f.save_text("a");
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{png_bytes(1, 1), 1, 1, tovra::platform::ImageEncoding::Png},
                                 std::nullopt));
    ASSERT_TRUE(cb::clear_history(*f.state));
    EXPECT_TRUE(f.state->index.empty());
    EXPECT_TRUE(std::filesystem::is_empty(f.dir / "clipboard-images"));
    f.save_text("b");
    ASSERT_EQ(f.state->index.size(), 1u);
    // The id is taken from the index because only seq, not the row id, is expected to carry on
    // after a clear.
    auto b = f.store().get(f.state->index[0].id);
    ASSERT_TRUE(b && *b);
    // The two cleared clips used 1 and 2, and clearing does not reset the counter.
    EXPECT_EQ((*b)->seq, 3);

    // Clearing and measuring must both cope with an image folder that has vanished. The size stays
    // above zero because the database file itself counts.
    std::filesystem::remove_all(f.dir / "clipboard-images");
    EXPECT_TRUE(f.store().clear());
    auto stats = f.store().stats(f.dir.path());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, 0u);
    EXPECT_GT(stats->bytes, 0u);
}

TEST(ClipStore, StatsCountsDatabaseWalAndImages) {
    ClipFixture f;
    f.open_store();
    // The bytes are no real image; saving takes them as given, so the image file adds exactly 1000
    // bytes to the total.
    ASSERT_TRUE(cb::save_capture(*f.state, ck::Image{std::string(1000, 'z'), 0, 0, tovra::platform::ImageEncoding::Png},
                                 std::nullopt));
    auto stats = f.store().stats(f.dir.path());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, 1u);
    uint64_t expected = std::filesystem::file_size(f.dir / "clipboard.sqlite") + 1000;
    // The write-ahead log exists only in some states of the database, so it is added when present.
    // Nothing writes between the stats call and these size reads, which keeps the sums comparable.
    if (std::filesystem::exists(f.dir / "clipboard.sqlite-wal"))
        expected += std::filesystem::file_size(f.dir / "clipboard.sqlite-wal");
    EXPECT_EQ(stats->bytes, expected);
}

TEST(RowTexts, NumbersFilesLinksAndDays) {
    EXPECT_EQ(cb::group_thousands(999), "999");
    EXPECT_EQ(cb::group_thousands(1000), "1,000");
    EXPECT_EQ(cb::group_thousands(1234567), "1,234,567");
    EXPECT_EQ(cb::group_thousands(0), "0");
    tovra::config::with_ui_language(1, [] {
        EXPECT_EQ(cb::file_count_label(1), "1 file");
        EXPECT_EQ(cb::file_count_label(1200), "1,200 files");
    });
    tovra::config::with_ui_language(0, [] { EXPECT_EQ(cb::file_count_label(1), "1 个文件"); });

    // An empty link means the text is not treated as one.
    struct Case {
        const char* text;
        std::optional<std::string> link;
    };
    for (const Case& c : std::vector<Case>{{"  https://example.com/a  ", "https://example.com/a"},
                                           {"HTTP://x", "HTTP://x"},
                                           {"example.cn/path", "https://example.cn/path"},
                                           {"example.cn", std::nullopt},
                                           {"example.cn/", std::nullopt},
                                           {"a b.com/x", std::nullopt},
                                           {"http://", std::nullopt},
                                           {".example.com/x", std::nullopt},
                                           {"example.c/x", std::nullopt},
                                           {"example.c0m/x", std::nullopt}})
        EXPECT_EQ(cb::text_link(c.text), c.link) << c.text;

    const int64_t now = 1'700'000'000'000;
    // The start of today is passed in, here two hours before now, so a clip from 25 hours ago lies
    // 23 hours before it and is yesterday, while one from 49 hours ago lies 47 hours before it and
    // is not.
    const int64_t today = now - 2 * 3'600'000;
    tovra::config::with_ui_language(1, [&] {
        EXPECT_EQ(cb::day_label(now, today, now - 60'000), "Today");
        EXPECT_EQ(cb::day_label(now, today, now - 25 * 3'600'000LL), "Yesterday");
        EXPECT_NE(cb::day_label(now, today, now - 49 * 3'600'000LL), "Yesterday");
    });
    tovra::test::EnvGuard env;
    env.set("TZ", "UTC");
    // The C library may keep the old zone until tzset runs, so it follows each change of TZ. The
    // zone matters: 1,678,000,000,000 is 07:06 on March 5 in UTC but still March 4 at UTC-8.
    tzset();
    tovra::config::with_ui_language(1, [&] {
        // 2023-11-14 UTC is "now"; March 5 of the same and of another year.
        EXPECT_EQ(cb::day_label(now, today, 1'678'000'000'000), "Mar 5");
        // The year appears only when it differs from the current one.
        EXPECT_EQ(cb::day_label(now, today, 1'600'000'000'000), "Sep 13, 2020");
    });
    tovra::config::with_ui_language(0, [&] {
        EXPECT_EQ(cb::day_label(now, today, 1'678'000'000'000), "3月5日");
        EXPECT_EQ(cb::day_label(now, today, 1'600'000'000'000), "2020年9月13日");
    });
    env.set("TZ", nullptr);
    tzset();
}

// The index load cuts and counts each text itself; it gives the clips that
// substr() and length() give, over texts where the two could part: the cut
// inside a multi-byte character, zero bytes, stray and truncated UTF-8,
// exactly 4096 characters; and the same errors for a row no clip is made of.
TEST(ClipStore, IndexLoadEqualsTheSqlCutOfEachText) {
    tovra::test::TempDir dir{"tovra-clip-load"};
    auto st = cb::store::ClipStore::open(dir.path());
    ASSERT_TRUE(st);
    const std::string ascii(4095, 'a');
    // Kept as hex and cast to TEXT in SQL, so that zero bytes and broken sequences reach the
    // column unchanged.
    std::string hex_texts[] = {
        "",                                        // empty
        "68656c6c6f",                              // hello
        "e4bda0e5a5bd",                            // 你好
        "616200636465",                            // ab, a zero byte, cde
        "6180c3",                                  // a, a stray continuation byte, a lead byte at the end
        "ff41fe42c0",                              // bytes that are never UTF-8
        "f09f9880e282ac",                          // a four-byte and a three-byte character
        "c3a9808080",                              // é followed by continuation bytes it takes in
    };
    int64_t seq = 1;
    // Each row takes its values from seq: a unique hash, a source name on odd rows and a pin on
    // every third, so swapped columns or rows would show in the comparison.
    auto insert = [&](const std::string& content_sql, std::string_view kind = "text", std::string_view extra = "") {
        const std::string sql = "INSERT INTO clips (kind, content, hash, width, height, source_name, copied_at, seq, pinned) "
                                "VALUES ('" + std::string(kind) + "', " + content_sql + ", 'h" + std::to_string(seq) +
                                "', 3, 4, " + (seq % 2 ? "'Editor'" : "NULL") + ", " + std::to_string(1000 + seq) + ", " +
                                std::to_string(seq) + ", " + (seq % 3 == 0 ? "1" : "0") + ")" + std::string(extra);
        ++seq;
        ASSERT_TRUE(st->execute(sql, {})) << sql;
    };
    for (const auto& h : hex_texts) insert("CAST(x'" + h + "' AS TEXT)");
    // The cut has to keep both bytes of é: 4096 characters are 4097 bytes here.
    insert("'" + ascii + "é tail'");                         // the 4096th character is two bytes
    insert("'" + ascii + "b'");                              // exactly 4096
    insert("'" + ascii + "bc'");                             // 4097
    insert("'" + std::string(3000, 'x') + "' || CAST(x'e4bda0' AS TEXT) || '" + std::string(2000, 'y') + "'");
    // SQLite's length() stops at the first zero byte, so this text counts as 5000 characters
    // despite the tail, and the loader's own count must agree.
    insert("'" + std::string(5000, 'z') + "' || CAST(x'00' AS TEXT) || 'after'");
    insert("'/a/b.txt\n/c/d.txt'", "files");
    insert("'0123456789abcdef.png'", "image");

    // The reference query returns the cut text together with the length of the whole text, so a
    // clip knows its full size even when shortened.
    const std::string sql_cut =
        "SELECT id, kind, substr(content, 1, ?1), length(content), width, height, source_name, source_bundle, "
        "copied_at, seq, pinned\n             FROM clips ORDER BY seq DESC";
    // Both ways must agree on success before the clips are compared; when the query fails, equal
    // messages are the whole expectation.
    auto check_same = [&] {
        auto want = st->select_clips(sql_cut, {int64_t{4096}});
        auto got = st->load_index_clips(4096);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want) {
            EXPECT_EQ(got.error().to_string(), want.error().to_string());
            return;
        }
        tovra::test::expect_same_clips(*got, *want);
    };
    check_same();
    auto all = st->load_index_clips(4096);
    ASSERT_TRUE(all);
    // The counter already points past the last insert, so 15 rows leave it at 16.
    EXPECT_EQ(all->size(), static_cast<size_t>(seq - 1));
    EXPECT_EQ(all->front().kind, cb::ClipKind::Image);  // newest first

    // Rows no clip can be made of fail both ways with one message.
    ASSERT_TRUE(st->execute("UPDATE clips SET kind = 'bogus' WHERE seq = 3", {}));
    check_same();
    ASSERT_TRUE(st->execute("UPDATE clips SET width = -1 WHERE seq = 2", {}));
    check_same();
    // 1.5 cannot become an integer without loss, so SQLite stores it as a real number even in an
    // integer column.
    ASSERT_TRUE(st->execute("UPDATE clips SET height = 1.5 WHERE seq = 9", {}));
    check_same();
    // A blob literal without a cast stays a blob in a text column, unlike the cast values inserted
    // above.
    ASSERT_TRUE(st->execute("UPDATE clips SET content = x'00ff' WHERE seq = 1", {}));
    check_same();
}
