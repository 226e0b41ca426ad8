/*
 * Runs tasks on worker threads, on a timer, or by hand on a virtual clock. In the pool, one mutex
 * guards the queue, the timers, the list of idle workers and the stop flag. A post queues its task
 * and takes an idle worker off the list under that mutex, then wakes it after letting go. Delayed
 * tasks wait in a time-ordered map until the timer thread moves them to the same queue. The manual
 * executor keeps immediate and delayed tasks in one ordered map and runs them on the caller's
 * thread.
 */
#include "util/executor.hpp"
#include "util/refreshed.hpp"

#include "util/thread.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tovra::util {

int64_t SystemClock::now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

int64_t steady_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SteadyClock::now_ms() const { return steady_now_ms(); }

const SteadyClock& SteadyClock::instance() {
    static SteadyClock clock;
    return clock;
}

namespace {

// A parked worker sleeps on its own word; these are the futex calls of
// std::atomic's wait and notify without the library's spinning and its
// shared table of waiters.
void park_on(std::atomic<uint32_t>& word) {
    // FUTEX_WAIT can return early, on a signal for one, so the word decides. The acquire load
    // pairs with the release store in unpark().
    while (word.load(std::memory_order_acquire) == 0)
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void wake_one(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// How many wakes one lock of post_copies gathers; a larger batch takes the
// lock again for the rest.
constexpr size_t WAKE_BATCH = 16;

}  // namespace

ThreadPool::ThreadPool(size_t threads, std::string name) {
    // With no worker, queued tasks would never run.
    if (threads == 0) threads = 1;
    parking_ = std::make_unique<Parking[]>(threads);
    // A worker is in the list at most once, so this capacity lasts and parking never allocates
    // under the lock.
    parked_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) workers_.push_back(spawn_named(name, [this, i] { worker(i); }));
    // The timer thread starts with the first delayed task.
    timer_name_ = name + "-timer";
}

ThreadPool::~ThreadPool() {
    std::vector<Parking*> wake(workers_.size());
    size_t n = 0;
    {
        std::lock_guard lock(mu_);
        // Set under mu_, so a worker is either in parked_ already and woken below, or sees the
        // flag before it parks. Workers test the queue first, so what is queued still runs; tasks
        // posted from now on are dropped.
        stopping_ = true;
        timers_.clear();
        n = take_parked(workers_.size(), wake.data());
    }
    for (size_t i = 0; i < n; ++i) unpark(*wake[i]);
    timer_cv_.notify_all();
    for (auto& t : workers_) t.join();
    if (timer_thread_.joinable()) timer_thread_.join();
}

size_t ThreadPool::take_parked(size_t n, Parking** out) {
    size_t taken = 0;
    for (; taken < n && !parked_.empty(); ++taken) {
        out[taken] = &parking_[parked_.back()];
        parked_.pop_back();
    }
    return taken;
}

void ThreadPool::unpark(Parking& p) {
    p.woken.store(1, std::memory_order_release);
    wake_one(p.woken);
}

void ThreadPool::post(Task task) {
    Parking* wake = nullptr;
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
        // With nobody parked, `wake` stays null and no wake is lost: a busy worker looks at the
        // queue again before it parks.
        take_parked(1, &wake);
    }
    if (wake) unpark(*wake);
}

void ThreadPool::post_copies(size_t copies, const Task& task) {
    if (copies == 0) return;
    Parking* wake[WAKE_BATCH];
    size_t n = 0;
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        for (size_t i = 0; i < copies; ++i) queue_.push_back(task);
        n = take_parked(std::min(copies, WAKE_BATCH), wake);
    }
    for (;;) {
        for (size_t i = 0; i < n; ++i) unpark(*wake[i]);
        copies -= n;
        // A short batch means that nobody else was parked, and running workers will find the
        // remaining copies. With 20 copies and 30 parked workers, the first round wakes 16 and the
        // second 4.
        if (n < WAKE_BATCH || copies == 0) return;
        std::lock_guard lock(mu_);
        n = take_parked(std::min(copies, WAKE_BATCH), wake);
    }
}

void ThreadPool::post_after(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        if (!timer_thread_.joinable()) timer_thread_ = spawn_named(timer_name_, [this] { timer(); });
    }
    // The new task may be due before the one the timer is sleeping towards, so the timer has to
    // look again.
    timer_cv_.notify_one();
}

void ThreadPool::worker(size_t self) {
    Parking& me = parking_[self];
    std::unique_lock lock(mu_);
    for (;;) {
        if (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_) return;
        // Parked under the lock, so a post after it sees this worker; a wake
        // that comes before the futex call finds the word set and returns.
        me.woken.store(0, std::memory_order_relaxed);
        parked_.push_back(static_cast<uint32_t>(self));
        lock.unlock();
        park_on(me.woken);
        lock.lock();
    }
}

void ThreadPool::timer() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (timers_.empty()) {
            timer_cv_.wait(lock);
            continue;
        }
        auto first = timers_.begin();
        if (first->first <= std::chrono::steady_clock::now()) {
            queue_.push_back(std::move(first->second));
            timers_.erase(first);
            Parking* wake = nullptr;
            if (take_parked(1, &wake)) {
                // Let go first, so the woken worker doesn't run straight into mu_. The map may
                // change meanwhile, hence the fresh begin() on the next round.
                lock.unlock();
                unpark(*wake);
                lock.lock();
            }
            continue;
        }
        timer_cv_.wait_until(lock, first->first);
    }
}

void ManualExecutor::post(Task task) {
    std::lock_guard lock(mu_);
    // The sequence number keeps keys unique and runs tasks due at the same millisecond in posting
    // order.
    tasks_.emplace(std::make_pair(now_, seq_++), std::move(task));
}

void ManualExecutor::post_after(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mu_);
    tasks_.emplace(std::make_pair(now_ + delay.count(), seq_++), std::move(task));
}

size_t ManualExecutor::run_until_idle() {
    size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mu_);
            auto it = tasks_.begin();
            if (it == tasks_.end() || it->first.first > now_) return ran;
            task = std::move(it->second);
            tasks_.erase(it);
        }
        // Run without the mutex, because the task may post. One that reposts itself without delay
        // keeps this loop going forever.
        task();
        ++ran;
    }
}

size_t ManualExecutor::advance(int64_t ms) {
    const int64_t target = now_ + ms;
    size_t ran = run_until_idle();
    for (;;) {
        int64_t next;
        {
            std::lock_guard lock(mu_);
            auto it = tasks_.begin();
            if (it == tasks_.end() || it->first.first > target) {
                now_ = target;
                break;
            }
            // The clock stops at each due time, so a task sees its own time and delays count from
            // there. In advance(10) from 0, a task due at 5 that posts another 5 ms later has that
            // one run at 10, within the same call.
            next = it->first.first;
            if (next > now_) now_ = next;
        }
        ran += run_until_idle();
    }
    ran += run_until_idle();
    return ran;
}

size_t ManualExecutor::pending() const {
    std::lock_guard lock(mu_);
    return tasks_.size();
}

// One worker, so the tasks posted here run one at a time, in order.
Executor& refresh_executor() {
    // Lives as long as the process (it ends with _exit).
    static ThreadPool* pool = new ThreadPool(1, "tovra-refresh");
    return *pool;
}

}  // namespace tovra::util
