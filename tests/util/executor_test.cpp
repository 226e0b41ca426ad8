#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "util/executor.hpp"
#include "util/refreshed.hpp"
#include "util/thread.hpp"

using namespace tovra::util;
using namespace std::chrono_literals;

TEST(ManualExecutor, RunsDelayedTasksInTimeOrder) {
    ManualExecutor ex;
    std::vector<int> order;
    ex.post_after(400ms, [&] { order.push_back(400); });
    ex.post_after(100ms, [&] {
        order.push_back(100);
        ex.post_after(100ms, [&] { order.push_back(200); });
    });
    ex.post([&] { order.push_back(0); });
    ex.run_until_idle();
    EXPECT_EQ(order, (std::vector<int>{0}));
    ex.advance(399);
    EXPECT_EQ(order, (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(ex.now_ms(), 399);
    ex.advance(1);
    EXPECT_EQ(order, (std::vector<int>{0, 100, 200, 400}));
    EXPECT_EQ(ex.pending(), 0u);
}

TEST(ThreadPool, RunsPostedAndDelayedTasks) {
    std::promise<void> done;
    std::atomic<int> n{0};
    {
        ThreadPool pool(3);
        for (int i = 0; i < 10; ++i) pool.post([&] { ++n; });
        pool.post_after(5ms, [&] { done.set_value(); });
        done.get_future().wait();
    }
    EXPECT_EQ(n.load(), 10);
}

TEST(ThreadPool, CopiesPostedAtOnceEachRunOnAWorkerOfTheirOwn) {
    // Each copy waits until all of its batch have begun: they can only all
    // begin when every copy woke a worker of its own. Batches smaller than
    // the pool, as large as it, and none.
    ThreadPool pool(3);
    std::atomic<int> ran{0};
    for (size_t copies : {3u, 2u, 0u, 1u, 3u}) {
        std::atomic<size_t> begun{0};
        std::atomic<size_t> finished{0};
        std::atomic<bool> all_met{true};
        pool.post_copies(copies, [&] {
            ++begun;
            const auto end = std::chrono::steady_clock::now() + 30s;
            while (begun.load() < copies && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            if (begun.load() < copies) all_met = false;
            ++ran;
            ++finished;
        });
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (finished.load() < copies && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(finished.load(), copies);
        EXPECT_TRUE(all_met.load()) << copies << " copies";
    }
    EXPECT_EQ(ran.load(), 9);
}

TEST(ThreadName, KernelNameIsCappedAtCharacterBoundary) {
    EXPECT_EQ(kernel_thread_name("tovra-settings-panes"), "tovra-settings-");
    EXPECT_EQ(kernel_thread_name("tovra-中文中文中文"), "tovra-中文中");  // 6 + 9 bytes
    std::string seen;
    spawn_named("tovra-clipboard-watch", [&] { seen = thread_name(); }).join();
    EXPECT_EQ(seen, "tovra-clipboard-watch");
}

TEST(Refreshed, AnswersTheLastReadingAndReadsAgainInTheBackground) {
    std::atomic<int> source{1}, reads{0};
    tovra::util::Refreshed<int> value(
        [&] {
            ++reads;
            return source.load();
        },
        std::chrono::milliseconds(30));
    EXPECT_EQ(value.get(), 1);  // the first answer is read in place
    EXPECT_EQ(reads.load(), 1);
    source = 2;
    EXPECT_EQ(value.get(), 1);  // fresh enough: no reading
    EXPECT_EQ(reads.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(value.get(), 1);  // stale: answered at once, read again behind
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (value.get() != 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(value.get(), 2);
    value.set(7);  // a change known without reading shows at once
    EXPECT_EQ(value.get(), 7);
    // A copy shares the value.
    const tovra::util::Refreshed<int> copy = value;
    EXPECT_EQ(copy.get(), 7);
}
