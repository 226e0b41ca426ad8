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

namespace {
// glibc's M_TOP_PAD when nobody set it.
constexpr int DEFAULT_TOP_PAD = 128 * 1024;
}  // namespace

ArenaPad::ArenaPad(size_t bytes) { mallopt(M_TOP_PAD, static_cast<int>(bytes)); }

ArenaPad::~ArenaPad() { mallopt(M_TOP_PAD, DEFAULT_TOP_PAD); }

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
