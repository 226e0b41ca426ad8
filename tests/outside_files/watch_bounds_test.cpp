// The plugin folder watcher keeps within the bounds of the folder snapshot:
// three folder levels below the plugins folder and at most as many folders as
// the snapshot holds files, however many folders a plugin brings.

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "providers/plugins/plugins.hpp"
#include "tovra_test/support.hpp"

namespace fs = std::filesystem;

namespace {

// The inotify watches this process holds, over all its inotify descriptors.
size_t inotify_watches() {
    size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify") continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("inotify wd:")) ++n;
    }
    return n;
}

// Waits until the count has settled (the same over half a second) and returns it.
size_t settled_watches() {
    size_t last = inotify_watches();
    for (int i = 0; i < 120; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const size_t now = inotify_watches();
        if (now == last && now > 0) return now;
        last = now;
    }
    return last;
}

}  // namespace

TEST(PluginWatchBounds, AFolderTreeOfThousandsCostsNoMoreWatchesThanTheSnapshotHolds) {
    tovra::test::TempDir root;
    const fs::path plugins = root / "plugins";
    // One plugin with 5,000 folders (each one watched, before, took a watch),
    // and a tree deeper than three levels.
    for (int i = 0; i < 5000; ++i) fs::create_directories(plugins / "big" / "assets" / std::to_string(i));
    fs::create_directories(plugins / "deep" / "a" / "b" / "c" / "d" / "e");
    const size_t before = inotify_watches();

    std::atomic<bool> stop{false};
    std::thread loop([&] { tovra::providers::plugins::watch_loop(plugins, {}, std::chrono::seconds(1), stop); });
    const size_t watched = settled_watches() - before;
    stop = true;
    loop.join();

    EXPECT_GT(watched, 0u);
    EXPECT_LE(watched, tovra::providers::plugins::SNAPSHOT_LIMIT);
}

TEST(PluginWatchBounds, FoldersCreatedLaterAreWatchedOnlyWithinThreeLevels) {
    tovra::test::TempDir root;
    const fs::path plugins = root / "plugins";
    fs::create_directories(plugins / "p" / "a");
    const size_t before = inotify_watches();
    std::atomic<bool> stop{false};
    std::thread loop([&] { tovra::providers::plugins::watch_loop(plugins, {}, std::chrono::milliseconds(100), stop); });
    // plugins, p, a
    EXPECT_EQ(settled_watches() - before, 3u);
    // p/a/b is three levels below the plugins folder: watched. Below it, nothing.
    fs::create_directories(plugins / "p" / "a" / "b" / "c" / "d");
    for (int i = 0; i < 300 && inotify_watches() - before < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(settled_watches() - before, 4u);
    stop = true;
    loop.join();
}
