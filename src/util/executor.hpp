#pragma once
// "Run this later": the one interface for foreground and background work,
// with a thread pool and a manual executor on a virtual clock for tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovra::util {

using Task = std::function<void()>;

// Milliseconds: since the Unix epoch (SystemClock), or of the monotonic clock
// (SteadyClock, which stands still while the machine sleeps).
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
public:
    int64_t now_ms() const override;
    static const SystemClock& instance();
};

class SteadyClock final : public Clock {
public:
    int64_t now_ms() const override;
    static const SteadyClock& instance();
};

// Milliseconds of the monotonic clock (CLOCK_MONOTONIC).
int64_t steady_now_ms();

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t start_ms = 0) : now_(start_ms) {}
    int64_t now_ms() const override { return now_; }
    void set(int64_t ms) { now_ = ms; }
    void advance(int64_t ms) { now_ += ms; }

private:
    int64_t now_;
};

class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(Task task) = 0;
    virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
};

// A bounded pool of worker threads with one timer for delayed tasks. Tasks
// start in the order they were posted. A worker with nothing to do parks on
// a word of its own, and a post hands the wake to one parked worker (the one
// that parked last): one wake-up call per task, and the workers woken by one
// batch never queue behind each other for a shared wake.
class ThreadPool final : public Executor {
public:
    explicit ThreadPool(size_t threads, std::string name = "tovra-pool");
    ~ThreadPool() override;  // finishes queued tasks, drops pending timers
    void post(Task task) override;
    void post_after(std::chrono::milliseconds delay, Task task) override;
    // Queues `copies` copies of the task under one lock and wakes as many
    // parked workers, one call each, after the lock is let go.
    void post_copies(size_t copies, const Task& task);

private:
    struct alignas(64) Parking {
        std::atomic<uint32_t> woken{0};
    };
    void worker(size_t self);
    void timer();
    // Takes up to `n` parked workers off the idle list (mu_ held) into `out`;
    // returns how many. Wake each with unpark() once mu_ is let go.
    size_t take_parked(size_t n, Parking** out);
    static void unpark(Parking& p);
    std::mutex mu_;
    std::condition_variable timer_cv_;
    std::deque<Task> queue_;
    std::multimap<std::chrono::steady_clock::time_point, Task> timers_;
    bool stopping_ = false;
    std::unique_ptr<Parking[]> parking_;
    std::vector<uint32_t> parked_;  // workers parked, the last to park last
    std::vector<std::thread> workers_;
    std::thread timer_thread_;
    std::string timer_name_;
};

// Runs tasks only when told to, on the calling thread, on a virtual clock.
// Not thread-safe for running; post() may be called from any thread.
class ManualExecutor final : public Executor {
public:
    void post(Task task) override;
    void post_after(std::chrono::milliseconds delay, Task task) override;

    int64_t now_ms() const { return now_; }
    // Runs every task that is due, including tasks they post, until none is left.
    size_t run_until_idle();
    // Moves the clock forward step by step, running what falls due.
    size_t advance(int64_t ms);
    size_t pending() const;

private:
    mutable std::mutex mu_;
    int64_t now_ = 0;
    uint64_t seq_ = 0;
    std::map<std::pair<int64_t, uint64_t>, Task> tasks_;
};

}  // namespace tovra::util
