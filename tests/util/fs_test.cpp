/*
 * Checks file reading, atomic replacement, the lock between writers and memory-mapped reading
 * against real files in temporary folders. A save writes a temp file and renames it over the
 * target, and most tests here rest on that: a reader sees the old or the new content, and an
 * existing mapping keeps the old bytes. The failure tests tell apart the stage that went wrong and
 * the path named in the message. Each test that makes a temporary folder removes it at its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "tovra_test/support.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

using namespace tovra;
namespace fs = std::filesystem;

using test::make_temp_dir;

TEST(AtomicWrite, ReplacesTargetAndLeavesNoTemp) {
    const fs::path dir = make_temp_dir();
    const fs::path target = dir / "store.json";
    ASSERT_TRUE(util::save_atomic(target, "{\"a\":1}"));
    ASSERT_TRUE(util::save_atomic(target, "{\"a\":2}"));
    EXPECT_EQ(*util::read_file(target), "{\"a\":2}");
    EXPECT_FALSE(fs::exists(util::temp_path_for(target)));
    fs::remove_all(dir);
}

TEST(AtomicWrite, RenameFailureKeepsTargetAndTemp) {
    const fs::path dir = make_temp_dir();
    const fs::path target = dir / "store.json";
    fs::create_directory(target);  // a folder cannot be replaced by a file
    // The temp file is written in full before the rename fails, so the new content survives there
    // and can still be recovered. write_atomic reports the stage; describe_write_failure turns
    // that into the text shown to the user.
    auto r = util::write_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, util::AtomicWriteFailure::Rename);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(*util::read_file(util::temp_path_for(target)), "new");
    // The same failure is described in both languages, then the setting goes back to Chinese,
    // which the next test's expected text relies on.
    config::store_ui_is_english(true);
    EXPECT_EQ(util::describe_write_failure(target, r.error()).message(), "Couldn't save " + target.string());
    config::store_ui_is_english(false);
    EXPECT_EQ(util::describe_write_failure(target, r.error()).message(), "保存 " + target.string());
    fs::remove_all(dir);
}

TEST(AtomicWrite, WriteFailureNamesTempFile) {
    const fs::path dir = make_temp_dir();
    const fs::path target = dir / "missing" / "store.json";
    // The parent folder does not exist, so the save fails before any rename and the message names
    // the temp file, not the target.
    auto r = util::save_atomic(target, "x", {.mode = 0644, .lock = false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "写入 " + util::temp_path_for(target).string());
    fs::remove_all(dir);
}

TEST(AtomicWrite, ConcurrentWritersNeverTearTheFile) {
    const fs::path dir = make_temp_dir();
    const fs::path target = dir / "store.json";
    // The two contents share no byte, so a mix of two writes would equal neither. Their size makes
    // it likely that writes overlap.
    const std::string a(200000, 'a'), b(200000, 'b');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(util::save_atomic(target, t % 2 ? a : b));
        });
    for (auto& t : threads) t.join();
    const std::string got = *util::read_file(target);
    EXPECT_TRUE(got == a || got == b);
    fs::remove_all(dir);
}

// A writer that lets the lock go and takes it straight back, over and over,
// does not keep one that waits from getting it.
TEST(FileLock, AWaiterGetsTheLockFromAWriterThatComesStraightBack) {
    const fs::path dir = make_temp_dir();
    const fs::path lock = dir / "store.json.lock";
    std::atomic<bool> done{false};
    std::atomic<int> held{0}, failed{0};
    std::thread writer([&] {
        while (!done) {
            // The writer's limit is far longer than the 3 seconds the waiter gets below, so it
            // should not run out while the test holds the lock.
            auto l = util::FileLock::acquire(lock, std::chrono::seconds(30));
            if (!l) {
                ++failed;
                continue;
            }
            ++held;
            // The lock is held through the sleep and released at the end of the iteration,
            // immediately before the next acquire, which leaves a waiter hardly any gap.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    while (held < 3) std::this_thread::yield();
    // Three seconds is about 150 of the writer's 20 ms holds, so a waiter that is passed over
    // again and again fails here.
    auto mine = util::FileLock::acquire(lock, std::chrono::seconds(3));
    done = true;
    EXPECT_TRUE(mine) << (mine ? "" : mine.error().to_string());
    { auto release = std::move(mine); }
    // The lock must be released before this join: the writer may be waiting for it, and would
    // otherwise sit out its 30 seconds and count a failure.
    writer.join();
    EXPECT_EQ(failed, 0);
    fs::remove_all(dir);
}

// Every byte, whether the file's size tells how much there is (a large
// file, an empty one) or not (a /proc file, a pipe); a folder is an error.
TEST(ReadFile, ReadsWhatTheFileHoldsWhateverItsSizeSays) {
    const fs::path dir = make_temp_dir();
    std::string large(300'000, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(util::save_atomic(dir / "large", large));
    ASSERT_TRUE(util::save_atomic(dir / "empty", ""));
    EXPECT_EQ(*util::read_file(dir / "large"), large);
    EXPECT_EQ(*util::read_file(dir / "empty"), "");

    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    // Makes sure the case is the intended one: sizing the buffer from st_size would read nothing
    // here.
    ASSERT_EQ(st.st_size, 0) << "a file whose size says nothing";
    const auto status = util::read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_NE(status->find("\nPid:"), std::string::npos);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // 4 * 70,000 bytes is more than a Linux pipe holds by default, so writing must run beside the
    // read or it would block. Closing the write end afterwards gives the reader its end of file.
    std::thread writer([&] {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(util::write_all(pipe_fds[1], large.substr(0, 70'000)));
        ::close(pipe_fds[1]);
    });
    const auto piped = util::read_file("/proc/self/fd/" + std::to_string(pipe_fds[0]));
    writer.join();
    ::close(pipe_fds[0]);
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->size(), 280'000u);

    const auto folder = util::read_file(dir);
    ASSERT_FALSE(folder);
    // A folder is there but cannot be read, so callers that treat a missing file as empty must not
    // take this error for that case.
    EXPECT_FALSE(folder.error().not_found);
    fs::remove_all(dir);
}

TEST(ReadFile, ReportsNotFound) {
    auto r = util::read_file("/nonexistent/tovra/x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_found);
}

TEST(MappedFile, MapsRegularFilesAndKeepsTheBytesAFileReplacedByARenameHad) {
    const fs::path dir = make_temp_dir();
    const fs::path file = dir / "some.cache";
    ASSERT_TRUE(util::save_atomic(file, "first bytes"));
    auto mapped = util::MappedFile::open(file);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->bytes(), "first bytes");
    // A copy shares the mapping past the original's end.
    std::optional<util::MappedFile> copy = *mapped;
    mapped.reset();
    ASSERT_TRUE(util::save_atomic(file, "the second, longer bytes"));
    EXPECT_EQ(copy->bytes(), "first bytes");
    EXPECT_EQ(util::MappedFile::open(file)->bytes(), "the second, longer bytes");
    // Nothing to map: missing, empty, not a regular file.
    ASSERT_TRUE(util::save_atomic(dir / "empty", ""));
    fs::create_directory(dir / "folder");
    for (const char* name : {"missing", "empty", "folder"}) EXPECT_FALSE(util::MappedFile::open(dir / name)) << name;
    fs::remove_all(dir);
}
