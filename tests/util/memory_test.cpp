#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/memory.hpp"

using namespace tovra::util;
using namespace std::chrono_literals;

namespace {

// Under AddressSanitizer every allocation goes to the sanitizer's own
// allocator, which keeps freed memory in quarantine and ignores malloc_trim:
// what the release tests measure is glibc's heap, which such a build lacks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcHeap = false;
#else
constexpr bool kGlibcHeap = true;
#endif

}  // namespace

namespace {

// The anonymous resident memory of this process, in bytes.
long rss_anon() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("RssAnon:")) return std::stol(line.substr(8)) * 1024;
    return -1;
}

// How many arenas malloc has made so far.
int arena_count() {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char* p = buf; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
    std::free(buf);
    return n;
}

// Keeps 64 MB of small blocks in use, then frees them all but the last,
// which lies above them: the heap cannot shrink from its top by itself.
struct FreedInside {
    static constexpr size_t BLOCK = 4000, COUNT = 16384;
    void* pin = nullptr;
    FreedInside() {
        std::vector<void*> blocks(COUNT);
        for (auto& b : blocks) {
            b = std::malloc(BLOCK);
            std::memset(b, 0x5a, BLOCK);
        }
        pin = blocks.back();
        blocks.pop_back();
        for (void* b : blocks) std::free(b);
    }
    ~FreedInside() { std::free(pin); }
};

constexpr long FREED = static_cast<long>(FreedInside::BLOCK * FreedInside::COUNT);

// Waits up to `limit` for the resident memory to fall below `below`.
bool falls_below(long below, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (rss_anon() < below) return true;
        std::this_thread::sleep_for(20ms);
    }
    return rss_anon() < below;
}

}  // namespace

// Threads that allocate at the same time share the capped arenas instead of
// each making its own.
TEST(Allocator, ThreadsShareTheCappedArenas) {
    configure_allocator();
    constexpr int THREADS = 3 * MALLOC_ARENAS;
    std::latch allocated(THREADS), done(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] {
            void* p = std::malloc(256);
            std::memset(p, 1, 256);
            allocated.count_down();
            done.wait();
            std::free(p);
        });
    allocated.wait();
    const int arenas = arena_count();
    done.count_down();
    for (auto& t : threads) t.join();
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, MALLOC_ARENAS);
}

// Free pages inside the heap stay resident until they are released; a burst
// of requests releases once, after it has been quiet.
TEST(Allocator, ReleaseSoonGivesFreePagesBackOnceQuiet) {
    if (!kGlibcHeap) GTEST_SKIP() << "built with AddressSanitizer: glibc's heap is not in use";
    const long before = rss_anon();
    FreedInside freed;
    const long held = rss_anon();
    // The allocator kept what was freed: otherwise there is nothing to test.
    ASSERT_GT(held - before, FREED * 3 / 4);

    const auto burst_end = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < burst_end) {
        release_free_memory_soon(1000ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_GT(rss_anon(), held - FREED / 4) << "released while requests kept coming";
    }
    EXPECT_TRUE(falls_below(held - FREED * 3 / 4, 10s)) << "held " << held << ", now " << rss_anon();
}

// The release now walks every arena, not only the calling thread's.
TEST(Allocator, ReleaseNowReachesAnotherThreadsArena) {
    if (!kGlibcHeap) GTEST_SKIP() << "built with AddressSanitizer: glibc's heap is not in use";
    configure_allocator();
    const long before = rss_anon();
    long held = 0;
    std::unique_ptr<FreedInside> freed;
    std::thread([&] {
        freed = std::make_unique<FreedInside>();
        held = rss_anon();
    }).join();
    ASSERT_GT(held - before, FREED * 3 / 4);
    release_free_memory();
    EXPECT_LT(rss_anon(), held - FREED * 3 / 4);
}

// A large block goes back to the system when it is freed, also after a
// larger one was: the allocator does not start keeping such blocks.
TEST(Allocator, LargeBlocksGoBackWhenFreedAlsoAfterALargerOne) {
    if (!kGlibcHeap) GTEST_SKIP() << "built with AddressSanitizer: glibc's heap is not in use";
    configure_allocator();
    constexpr size_t MB = 1 << 20;
    for (size_t size : {8 * MB, 4 * MB, 2 * MB, 4 * MB}) {
        const long before = rss_anon();
        char* p = static_cast<char*>(std::malloc(size));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5a, size);
        const long held = rss_anon();
        EXPECT_GT(held - before, static_cast<long>(size * 3 / 4)) << size;
        std::free(p);
        EXPECT_LT(rss_anon(), held - static_cast<long>(size * 3 / 4)) << size / MB << " MB stayed resident";
    }
}
