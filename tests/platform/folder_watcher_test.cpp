// The inotify watcher against a real folder tree.

#include "platform/folder_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tovra_test/support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovra::test::TempDir;
using Kind = tovra::platform::WatchNotice::Kind;

namespace {

// Waits until `done` holds, taking notifications meanwhile; false after 10 s.
template <class Done>
bool wait_for(tovra::platform::FolderWatcher& w, Done done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        (void)w.next(100ms);
    }
    return true;
}

// The inotify descriptors this process holds.
size_t inotify_fds() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify";
    }
    return n;
}

}  // namespace

TEST(InotifyWatcher, WatchesEveryRealFolderBelowAndFoldersMadeLater) {
    tovra::test::TempDir dir("tovra-watch");
    const fs::path root = dir / "root", outside = dir / "outside";
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "leaf");
    fs::create_directories(root / "files");
    for (const char* f : {"one.desktop", "two.desktop", "three"}) std::ofstream(root / "files" / f) << "x";
    fs::create_directories(outside / "inner");
    fs::create_directory_symlink(outside, root / "link");  // not followed

    auto made = tovra::platform::make_folder_watcher();
    ASSERT_TRUE(made);
    auto& w = **made;
    ASSERT_TRUE(w.watch_recursive(root));
    // root, a, b, c, leaf and files.
    EXPECT_EQ(w.watched_folders(), 6u);

    std::ofstream(root / "a/b/c/new.desktop") << "x";
    EXPECT_EQ(w.next(10s).kind, tovra::platform::WatchNotice::Kind::Event) << "a change three folders down";

    // A folder made later in a folder that held none is watched too, and so
    // is what it holds.
    fs::create_directories(root / "files/sub/deeper");
    EXPECT_TRUE(wait_for(w, [&] { return w.watched_folders() >= 8; })) << w.watched_folders();
    EXPECT_EQ(w.watched_folders(), 8u);
}

// With watching off (a command that answers once), a watcher holds no system
// watch and never reports a change; turned back on, watchers see changes.
TEST(FolderWatcher, WatchingOffGivesAWatcherThatHoldsNothing) {
    TempDir tmp;
    const size_t before = inotify_fds();
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        tovra::platform::set_folder_watching(on);
        auto w = tovra::platform::make_folder_watcher();
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE((*w)->watch_recursive(tmp.path()).has_value());
        EXPECT_EQ(inotify_fds(), before + (on ? 1 : 0));
        std::ofstream(tmp.path() / ("changed-" + std::to_string(on))) << "x";
        // A change is seen at once when watching; a still watcher waits its limit out.
        const auto notice = (*w)->next(on ? std::optional(10'000ms) : std::optional(50ms));
        EXPECT_EQ(notice.kind, on ? Kind::Event : Kind::Timeout);
    }
    EXPECT_EQ(inotify_fds(), before);
}
