#include "util/executor.hpp"
#include "util/refreshed.hpp"

#include "util/thread.hpp"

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

ThreadPool::ThreadPool(size_t threads, std::string name) {
    if (threads == 0) threads = 1;
    for (size_t i = 0; i < threads; ++i) workers_.push_back(spawn_named(name, [this] { worker(); }));
    // The timer thread starts with the first delayed task.
    timer_name_ = name + "-timer";
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        timers_.clear();
    }
    cv_.notify_all();
    timer_cv_.notify_all();
    for (auto& t : workers_) t.join();
    if (timer_thread_.joinable()) timer_thread_.join();
}

void ThreadPool::post(Task task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void ThreadPool::post_copies(size_t copies, const Task& task) {
    if (copies == 0) return;
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        for (size_t i = 0; i < copies; ++i) queue_.push_back(task);
    }
    if (copies >= workers_.size()) {
        cv_.notify_all();
    } else {
        for (size_t i = 0; i < copies; ++i) cv_.notify_one();
    }
}

void ThreadPool::post_after(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        if (!timer_thread_.joinable()) timer_thread_ = spawn_named(timer_name_, [this] { timer(); });
    }
    timer_cv_.notify_one();
}

void ThreadPool::worker() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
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
            cv_.notify_one();
            continue;
        }
        timer_cv_.wait_until(lock, first->first);
    }
}

void ManualExecutor::post(Task task) {
    std::lock_guard lock(mu_);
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

Executor& refresh_executor() {
    // Lives as long as the process (it ends with _exit).
    static ThreadPool* pool = new ThreadPool(1, "tovra-refresh");
    return *pool;
}

}  // namespace tovra::util
