#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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

TEST(ThreadPool, ManyPostersAtOnceRunEveryTaskOnceInEachPostersOrder) {
    // Posters post single tasks and batches of copies at once; some tasks
    // post a task of their own. Once those have all run the pool is ended,
    // most likely with tasks still queued: its end runs them all. On one
    // worker each poster's tasks begin in the order it posted them.
    constexpr int POSTERS = 8, TASKS = 1500, COPIES = 5;
    for (size_t workers : {1u, 3u, 8u}) {
        std::mutex mu;
        std::vector<std::vector<int>> begun(POSTERS);
        std::atomic<int> copies{0}, children{0};
        {
            ThreadPool pool(workers);
            std::vector<std::thread> posters;
            for (int p = 0; p < POSTERS; ++p)
                posters.emplace_back([&, p] {
                    for (int i = 0; i < TASKS; ++i) {
                        pool.post([&, p, i] {
                            {
                                std::lock_guard lock(mu);
                                begun[p].push_back(i);
                            }
                            if (i % 7 == 0) pool.post([&] { ++children; });
                        });
                        if (i % 50 == 0) pool.post_copies(COPIES, [&] { ++copies; });
                    }
                });
            for (auto& t : posters) t.join();
            // A task posted once the pool's end began would be dropped.
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (children.load() < POSTERS * ((TASKS + 6) / 7) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(copies.load(), POSTERS * (TASKS / 50) * COPIES) << workers << " workers";
        EXPECT_EQ(children.load(), POSTERS * ((TASKS + 6) / 7)) << workers << " workers";
        for (int p = 0; p < POSTERS; ++p) {
            std::vector<int> sorted = begun[p];
            if (workers > 1) std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted.size(), size_t{TASKS}) << workers << " workers, poster " << p;
            for (int i = 0; i < TASKS; ++i) ASSERT_EQ(sorted[i], i) << workers << " workers, poster " << p;
        }
    }
}

TEST(ThreadPool, APostJustAsTheWorkersParkIsNeverLost) {
    // Each task, or pair of copies, is posted as the worker that ran the one
    // before goes back to sleep; a wake lost there would leave it queued
    // with every worker asleep.
    for (size_t workers : {1u, 4u}) {
        ThreadPool pool(workers);
        std::mutex mu;
        std::condition_variable cv;
        int ran = 0, want = 0, lost_at = -1;
        const auto task = [&] {
            std::lock_guard lock(mu);
            ++ran;
            cv.notify_one();
        };
        for (int i = 0; i < 5000 && lost_at < 0; ++i) {
            if (i % 2) {
                pool.post(task);
                want += 1;
            } else {
                pool.post_copies(2, task);
                want += 2;
            }
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, 30s, [&] { return ran == want; })) lost_at = i;
        }
        EXPECT_EQ(lost_at, -1) << workers << " workers";
    }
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
