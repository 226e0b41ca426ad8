#include "util/memory.hpp"

#include <malloc.h>

#include <condition_variable>
#include <cstdlib>
#include <vector>
#include <mutex>
#include <optional>

#include "util/thread.hpp"

namespace tovra::util {

void configure_allocator() {
    mallopt(M_ARENA_MAX, MALLOC_ARENAS);
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);  // a fixed size: no longer raised as blocks are freed
}

void release_free_memory() { malloc_trim(0); }

void grow_arena(size_t bytes) {
    // Blocks below the mmap threshold come from the arena; freeing them all
    // leaves the arena's top as large as they were.
    constexpr size_t BLOCK = MMAP_THRESHOLD - 64 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(bytes / BLOCK + 1);
    for (size_t got = 0; got < bytes; got += BLOCK) {
        void* b = std::malloc(BLOCK);
        if (b == nullptr) break;
        blocks.push_back(b);
    }
    for (void* b : blocks) std::free(b);
}

namespace {

// One thread that waits for the requests to go quiet, then releases.
class Releaser {
public:
    Releaser() { spawn_named("tovra-release", [this] { run(); }).detach(); }

    void request(std::chrono::milliseconds quiet) {
        {
            std::lock_guard lock(mu_);
            due_ = std::chrono::steady_clock::now() + quiet;
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (!due_) {
                cv_.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < *due_) {
                cv_.wait_until(lock, *due_);  // a later request moves the deadline on
                continue;
            }
            due_.reset();
            lock.unlock();
            release_free_memory();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::chrono::steady_clock::time_point> due_;
};

}  // namespace

void release_free_memory_soon(std::chrono::milliseconds quiet) {
    // Lives as long as the process (it ends with _exit).
    static Releaser* releaser = new Releaser;
    releaser->request(quiet);
}

}  // namespace tovra::util
