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
