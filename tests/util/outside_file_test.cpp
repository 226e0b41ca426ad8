/*
 * Checks reading of files that other programs control: what is refused and why, how large a file
 * or image may be, and how a failed file is remembered. The reading functions share one set of
 * rules on file type, while the size limit is passed in by the caller. Messages follow the
 * interface language, which is process-wide state, so the tests that compare text set it first and
 * put it back to Chinese at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tovra_test/outside_files.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"
#include "util/outside_file.hpp"

using namespace tovra;
namespace fs = std::filesystem;
namespace ol = util::outside_limit;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, and a stat
// or read that follows sees the whole text. An existing file is replaced.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(OutsideFile, RefusesEveryHazardAtOnceWithItsReason) {
    test::TempDir dir;
    config::store_ui_is_english(true);
    const std::vector<std::pair<test::Hazard, std::string>> cases = {
        {test::Hazard::Fifo, "it is a named pipe, not a regular file"},
        {test::Hazard::DevZero, "it is a device, not a regular file"},
        {test::Hazard::Oversized, "the file is too large (2147483648 bytes, at most 1048576)"},
        {test::Hazard::LinkLoop, "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& [hazard, reason] : cases) {
        const fs::path p = dir / "file.json";
        // The path is the same in each round, so the helper has to replace what the round before
        // put there.
        test::place_hazard(hazard, p);
        // Each read ends at once; none waits for a writer or reads a device.
        auto r = util::read_outside_file(p, ol::MANIFEST);
        ASSERT_FALSE(r) << test::hazard_name(hazard);
        // A file that exists but is refused must not look like an absent one.
        EXPECT_FALSE(r.error().not_found);
        EXPECT_EQ(r.error().error.to_string(), reason) << test::hazard_name(hazard);
        auto h = util::read_outside_head(p, 4096);
        if (hazard == test::Hazard::Oversized) {
            ASSERT_TRUE(h);  // a header is read from a file of any size
            EXPECT_EQ(h->size(), 4096u);
        } else {
            EXPECT_FALSE(h) << test::hazard_name(hazard);
        }
        EXPECT_FALSE(util::check_outside_file(p, ol::MANIFEST)) << test::hazard_name(hazard);
    }
    config::store_ui_is_english(false);
    test::place_hazard(test::Hazard::Fifo, dir / "pipe");
    EXPECT_EQ(util::read_outside_file(dir / "pipe", ol::MANIFEST).error().error.to_string(), "这是命名管道，不是普通文件");
}

TEST(OutsideFile, ReadsRegularFilesUpToTheLimitAndLinksOnlyWhenAllowed) {
    test::TempDir dir;
    config::store_ui_is_english(true);
    // One file at the limit and one a byte above it: the limit itself is still allowed.
    write(dir / "exact", std::string(100, 'x'));
    write(dir / "over", std::string(101, 'x'));
    EXPECT_EQ(util::read_outside_file(dir / "exact", 100).value(), std::string(100, 'x'));
    EXPECT_EQ(util::read_outside_file(dir / "over", 100).error().error.to_string(),
              "the file is too large (101 bytes, at most 100)");
    // A limit of 0 is a real limit and does not mean unlimited; just an empty file passes it, as
    // below.
    EXPECT_EQ(util::read_outside_file(dir / "exact", 0).error().error.to_string(),
              "the file is too large (100 bytes, at most 0)");
    write(dir / "empty", "");
    EXPECT_EQ(util::read_outside_file(dir / "empty", 0).value(), "");

    // The target is relative, so it resolves from the link's own folder. Following links is the
    // default, and the option below turns it off.
    fs::create_symlink("exact", dir / "link");
    EXPECT_TRUE(util::read_outside_file(dir / "link", 100));
    auto nolink = util::read_outside_file(dir / "link", 100, {.follow_links = false});
    ASSERT_FALSE(nolink);
    EXPECT_EQ(nolink.error().error.to_string(), "it is a symbolic link, not a regular file");

    auto missing = util::read_outside_file(dir / "missing", 100);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);
    fs::create_directory(dir / "folder");
    EXPECT_EQ(util::read_outside_file(dir / "folder", 100).error().error.to_string(),
              "it is a folder, not a regular file");

    // The same file was refused at a limit of 100, but here the number is how much to read from
    // the start, not a limit on the size.
    EXPECT_EQ(util::read_outside_head(dir / "over", 10).value(), std::string(10, 'x'));
    EXPECT_TRUE(util::check_outside_file(dir / "exact", 100));
    EXPECT_FALSE(util::check_outside_file(dir / "over", 100));
    config::store_ui_is_english(false);
}

TEST(OutsideFile, ImagesOverTheirPixelLimitAreRefusedWithTheirSize) {
    config::store_ui_is_english(true);
    // The limit is on the product of the sides: 23040 × 4320 is 99,532,800, under the 120,000,000
    // of the next line.
    EXPECT_TRUE(util::check_image_pixels(3 * 7680, 4320));  // three 8K screens
    EXPECT_TRUE(util::check_image_pixels(12000, 10000));    // exactly the limit
    auto big = util::check_image_pixels(20000, 20000);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().to_string(), "The image is too large to recognize (20000×20000)");
    EXPECT_TRUE(big.error().tag(util::IMAGE_TOO_LARGE_TAG));
    // One column more adds 10,000 pixels and goes over.
    EXPECT_FALSE(util::check_image_pixels(12001, 10000));
    // The product is 2^64, which wraps to 0 in 64 bits, so a plain multiplication would let this
    // image through.
    EXPECT_FALSE(util::check_image_pixels(1ull << 32, 1ull << 32));  // no overflow
    EXPECT_FALSE(util::check_image_pixels(200'000'000, 1));
    config::store_ui_is_english(false);
    EXPECT_EQ(util::check_image_pixels(20000, 20000).error().to_string(), "图片太大（20000×20000），无法识别");
}

TEST(FailedFiles, AFailureHoldsUntilTheFileChangesInSizeOrTime) {
    test::TempDir dir;
    const fs::path p = dir / "rollout.jsonl";
    write(p, "broken");
    util::FailedFiles failed;
    EXPECT_FALSE(failed.still_failing(p));
    failed.remember(p, util::file_stamp(p), "bad");
    EXPECT_EQ(failed.still_failing(p), "bad");
    // Asking does not use the record up; it holds for as long as the stamp matches.
    EXPECT_EQ(failed.still_failing(p), "bad");

    // A new modification time (same size) clears it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    EXPECT_FALSE(failed.still_failing(p));
    // The question itself dropped the outdated record.
    EXPECT_EQ(failed.size(), 0u);

    // A new size clears it.
    failed.remember(p, util::file_stamp(p), "bad");
    // Writing also moves the modification time. It is set back to the same value right after, so
    // the size, 6 bytes before and 14 now, is the one difference left.
    write(p, "broken, longer");
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    EXPECT_FALSE(failed.still_failing(p));

    // No stamp (the file vanished before it was read): nothing is kept.
    failed.remember(dir / "gone", util::file_stamp(dir / "gone"), "bad");
    EXPECT_EQ(failed.size(), 0u);

    failed.remember(p, util::file_stamp(p), "bad");
    // The predicate says which paths to keep, so false for each path empties the set.
    failed.retain([](const std::string&) { return false; });
    EXPECT_EQ(failed.size(), 0u);
}
