#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "icons/icon_cache.hpp"
#include "util/executor.hpp"

using namespace tovra;
namespace fs = std::filesystem;

namespace {
// Owns a fresh folder and deletes it with its contents at scope end. Tests declare it first, so it
// is destroyed last, after the cache and executor that use it.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tovra-icons-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(SipHash, ReferenceVectorAndStableNames) {
    // SipHash-2-4 reference: key 00..0f, empty message and the 15-byte message 00..0e.
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // The two key halves are the bytes 00..07 and 08..0f read as little-endian integers.
    EXPECT_EQ(icons::siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
    std::string msg;
    // Built byte by byte because the first byte is zero, which would end a string made from a
    // plain C literal.
    for (int i = 0; i < 15; ++i) msg.push_back(char(i));
    EXPECT_EQ(icons::siphash(2, 4, k0, k1, msg), 0xa129ca6149be45e5ULL);
    // A doubled or trailing slash does not change the file name.
    EXPECT_EQ(icons::cache_file_name("/no/such/a/b"), icons::cache_file_name("/no/such//a/b/"));
    EXPECT_NE(icons::cache_file_name("/no/such/a/b"), icons::cache_file_name("/no/such/a/c"));
    EXPECT_EQ(icons::cache_file_name("/x").size(), 20u);
}

TEST(SipHash, ModificationTimeChangesTheName) {
    TempDir t;
    fs::path f = t.path / "doc.txt";
    std::ofstream(f) << "x";
    std::string before = icons::cache_file_name(f);
    // The second entry is the modification time. Second 1000 of the epoch is far from the time
    // just given to the new file, so the test needs no sleep to see a difference.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_NE(icons::cache_file_name(f), before);
}

TEST(IconCache, PendingThenReadyAndRenderedOnce) {
    TempDir t;
    util::ManualExecutor pool;
    int renders = 0;
    // The lambdas capture locals by reference, so those locals are declared before the cache and
    // outlive it.
    icons::IconCache cache(
        [&](const std::string&) -> Result<std::string> {
            ++renders;
            return std::string("\x89PNG fake");
        },
        [&]() -> Result<fs::path> { return t.path / "icon-cache"; }, pool);
    EXPECT_FALSE(cache.cached_icon("/usr/bin/env"));
    EXPECT_FALSE(cache.cached_icon("/usr/bin/env"));  // still pending: no second job
    EXPECT_EQ(pool.pending(), 1u);
    pool.run_until_idle();
    auto png = cache.cached_icon("/usr/bin/env");
    ASSERT_TRUE(png);
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(fs::exists(*png));
    // No temporary sibling may stay behind once the image is ready.
    EXPECT_FALSE(fs::exists(fs::path(png->string() + ".tmp")));
    // The cache folder and its images are the user's alone.
    EXPECT_EQ(fs::status(t.path / "icon-cache").permissions(), fs::perms::owner_all);
    // The comparison is exact: any group or other bit, or an execute bit, fails it.
    EXPECT_EQ(fs::status(*png).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A new run reuses the file without rendering.
    util::ManualExecutor pool2;
    // This renderer would both raise the shared counter and produce other bytes, so a count still
    // at 1 proves that the existing file was used.
    icons::IconCache again([&](const std::string&) -> Result<std::string> { ++renders; return std::string("y"); },
                           [&]() -> Result<fs::path> { return t.path / "icon-cache"; }, pool2);
    again.cached_icon("/usr/bin/env");
    pool2.run_until_idle();
    EXPECT_EQ(again.cached_icon("/usr/bin/env"), png);
    EXPECT_EQ(renders, 1);
}

TEST(IconCache, EachReadyIconKeepsTheFolderItWasWrittenTo) {
    // The folder is asked for by each worker; a change of it (another data
    // folder) leaves the icons already written where they are.
    TempDir t;
    util::ManualExecutor pool;
    // Captured by reference below, so assigning to it changes the answer the next job gets.
    fs::path folder = t.path / "first";
    icons::IconCache cache([&](const std::string&) -> Result<std::string> { return std::string("\x89PNG fake"); },
                           [&]() -> Result<fs::path> { return folder; }, pool);
    const std::vector<std::string> paths = {"/usr/bin/env", "/usr/bin/true", "/usr/bin/false"};
    cache.cached_icon(paths[0]);
    // Each job must run before the folder changes, because the folder is read when the job runs
    // and not when the icon is asked for.
    pool.run_until_idle();
    folder = t.path / "second";
    cache.cached_icon(paths[1]);
    pool.run_until_idle();
    folder = t.path / "first";
    cache.cached_icon(paths[2]);
    pool.run_until_idle();
    const std::vector<fs::path> want = {t.path / "first" / icons::cache_file_name(paths[0]),
                                        t.path / "second" / icons::cache_file_name(paths[1]),
                                        t.path / "first" / icons::cache_file_name(paths[2])};
    for (size_t i = 0; i < paths.size(); ++i) {
        // By now the folder is "first" again, yet the second icon must still resolve to "second":
        // a ready entry holds its full path and does not recompute it.
        auto png = cache.cached_icon(paths[i]);
        ASSERT_TRUE(png) << paths[i];
        EXPECT_EQ(*png, want[i]);
        EXPECT_TRUE(fs::exists(*png));
    }
}

TEST(IconCache, FailuresAreReportedOnceAndNotRetried) {
    TempDir t;
    util::ManualExecutor pool;
    int renders = 0;
    icons::IconCache cache(
        [&](const std::string&) -> Result<std::string> {
            ++renders;
            return fail("图标主题「hicolor」里没有文件类型 application/x-executable 的图标");
        },
        [&]() -> Result<fs::path> { return t.path / "icon-cache"; }, pool);
    cache.cached_icon("/usr/bin/env");
    // The byte 0xff never occurs in valid UTF-8. This path is refused before the renderer, which
    // is why the render count below is 1 for two paths.
    cache.cached_icon(std::string("/tmp/bad\xff"));
    ::testing::internal::CaptureStderr();
    // The jobs write the failure messages, so they have to run while stderr is captured.
    pool.run_until_idle();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tovra: 生成图标失败 /usr/bin/env：图标主题「hicolor」里没有文件类型 application/x-executable 的图标\n"), std::string::npos);
    EXPECT_NE(err.find("：路径不是 UTF-8\n"), std::string::npos);
    EXPECT_EQ(cache.state("/usr/bin/env"), icons::IconCache::State::Failed);
    // A failed path looks like a pending one to this call; state() tells them apart. Asking again
    // queues nothing.
    EXPECT_FALSE(cache.cached_icon("/usr/bin/env"));
    EXPECT_EQ(pool.pending(), 0u);
    EXPECT_EQ(renders, 1);
}

TEST(IconCache, RemembersTheLastPathsAskedForAndADroppedOneComesBackWithItsFile) {
    TempDir t;
    util::ManualExecutor pool;
    std::map<std::string, int> renders;
    // The last argument limits how many paths a generation remembers. At 2, the eight documents
    // below are enough to push the early ones out, while the images stay on disk.
    icons::IconCache cache(
        [&](const std::string& path) -> Result<std::string> {
            ++renders[path];
            return std::string("\x89PNG fake");
        },
        [&]() -> Result<fs::path> { return t.path / "icon-cache"; }, pool, 2);
    std::vector<fs::path> told;
    cache.set_ready_listener([&](const fs::path& png) { told.push_back(png); });
    // Real files, so each PNG is named after the file's own modification time.
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back((t.path / ("doc" + std::to_string(i) + ".txt")).string());
        // Written once and not touched again: a later write could change the modification time,
        // and with it the PNG's name, and force a new render.
        std::ofstream(paths.back()) << i;
    }
    const std::string kept = (t.path / "kept.txt").string();
    std::ofstream(kept) << "k";
    cache.cached_icon(kept);
    pool.run_until_idle();
    const auto kept_png = cache.cached_icon(kept);
    ASSERT_TRUE(kept_png);
    for (const auto& p : paths) {
        EXPECT_FALSE(cache.cached_icon(p));
        pool.run_until_idle();
        ASSERT_TRUE(cache.cached_icon(p)) << p;
        // Asked for on every pass, as a row on screen is: never dropped, no new job.
        EXPECT_EQ(cache.cached_icon(kept), kept_png);
        EXPECT_EQ(pool.pending(), 0u);
    }
    // Each has_value() adds 0 or 1. The kept path is not in this list, so it takes one of the four
    // places without being counted.
    size_t remembered = 0;
    for (const auto& p : paths) remembered += cache.state(p).has_value();
    EXPECT_LE(remembered, 3u);  // two generations of two, one of them the kept path
    // The steps below make sense only if the first path was really dropped, so the test stops here
    // otherwise.
    ASSERT_FALSE(cache.state(paths[0]));

    // The dropped path's row draws its placeholder once; the job finds the
    // PNG already written and tells the listener, and the row gets its icon.
    told.clear();
    EXPECT_FALSE(cache.cached_icon(paths[0]));
    EXPECT_EQ(pool.pending(), 1u);
    pool.run_until_idle();
    const fs::path want = t.path / "icon-cache" / icons::cache_file_name(paths[0]);
    // Equality with a one-element list also proves that the listener was called exactly once for
    // the returning path.
    EXPECT_EQ(told, std::vector<fs::path>{want});
    EXPECT_EQ(cache.cached_icon(paths[0]), want);
    EXPECT_EQ(renders[paths[0]], 1);
    EXPECT_EQ(renders[kept], 1);
}

TEST(IconCache, ManyPathsEachKeepTheirOwnEntry) {
    // Enough paths for the entries' table to grow several times, each found
    // again with its own file and state.
    TempDir t;
    util::ManualExecutor pool;
    icons::IconCache cache(
        [&](const std::string& path) -> Result<std::string> {
            // Of the 1500 numbers, 150 end in 7, so failed entries are spread among ready ones and
            // a mix-up between neighbours would show.
            if (path.ends_with("7")) return fail("没有图标");
            return std::string("\x89PNG fake");
        },
        [&]() -> Result<fs::path> { return t.path / "icon-cache"; }, pool);
    std::vector<std::string> paths;
    for (int i = 0; i < 1500; ++i) paths.push_back("/no/such/dir/file" + std::to_string(i));
    for (const auto& p : paths) cache.cached_icon(p);
    // Nothing has run yet, so there is exactly one queued job per distinct path.
    EXPECT_EQ(pool.pending(), paths.size());
    ::testing::internal::CaptureStderr();
    // Stderr is captured only to keep the expected failure messages out of the test output.
    pool.run_until_idle();
    (void)::testing::internal::GetCapturedStderr();
    for (const auto& p : paths) {
        if (p.ends_with("7")) {
            EXPECT_EQ(cache.state(p), icons::IconCache::State::Failed) << p;
            EXPECT_FALSE(cache.cached_icon(p));
        } else {
            EXPECT_EQ(cache.cached_icon(p), t.path / "icon-cache" / icons::cache_file_name(p)) << p;
        }
    }
    // Paths alike in their normal form share an entry; others have their own.
    for (const char* alike : {"/no/such//dir/./file3", "/no/such/dir/x/../file3", "/no/./such/dir/file3"})
        EXPECT_EQ(cache.cached_icon(alike), cache.cached_icon("/no/such/dir/file3")) << alike;
    // A trailing slash makes a separate entry here, although the file name hash ignores it. The
    // last path normalises to /no/such/file3, a different file.
    for (const char* other : {"/no/such/dir/file3/", "no/such/dir/file3", "/no/such/dir/file3.", "/no/such/dir/../file3"})
        EXPECT_FALSE(cache.state(other)) << other;
    // Neither the alike spellings nor the state() lookups queued a job.
    EXPECT_EQ(pool.pending(), 0u);
}
