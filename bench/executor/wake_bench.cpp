// Post -> start latency of util::ThreadPool tasks: one task, and a batch of
// post_copies as the engine and the matcher post them, after the pool sat
// idle for a while and back to back, and how long the post kept the poster.
// Prints percentiles in microseconds.
//
//   tovra_bench_wake [--rounds N] [--idle-ms MS] [--threads T]

#include "bench/keystroke/load.hpp"
#include "util/executor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double process_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void print(const char* what, const std::vector<double>& v) {
    using tovra::bench::percentile;
    std::printf("%-34s p50 %8.1f  p90 %8.1f  p99 %8.1f us  (n=%zu)\n", what, percentile(v, 0.5), percentile(v, 0.9),
                percentile(v, 0.99), v.size());
}

struct Run {
    std::vector<double> first, last;  // post -> first task begun, -> last task begun
    std::vector<double> poster;       // post -> the poster's call returned
};

// One batch of `copies` tasks; waits until all have run.
void batch(tovra::util::ThreadPool& pool, size_t copies, Run& run) {
    std::atomic<size_t> begun{0};
    std::atomic<int64_t> first_ns{0}, last_ns{0};
    const auto posted = Clock::now();
    auto task = [&] {
        const int64_t t = (Clock::now() - posted).count();
        int64_t zero = 0;
        first_ns.compare_exchange_strong(zero, t);
        if (begun.fetch_add(1) + 1 == copies) {
            last_ns.store(t);
            begun.notify_all();
        }
    };
    if (copies == 1)
        pool.post(task);
    else
        pool.post_copies(copies, task);
    run.poster.push_back(us(Clock::now() - posted));
    for (size_t v = begun.load(); v != copies; v = begun.load()) begun.wait(v);
    run.first.push_back(us(Clock::duration(first_ns.load())));
    run.last.push_back(us(Clock::duration(last_ns.load())));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200, idle_ms = 100;
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8) - 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--idle-ms")) idle_ms = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads")) threads = std::strtoul(argv[i + 1], nullptr, 10);
    }
    tovra::util::ThreadPool pool(threads, "tovra-bench");
    std::printf("%zu threads, %d rounds, idle %d ms\n", threads, rounds, idle_ms);

    // One task; batches up to as many as the pool's threads, and one more
    // (the matcher posts eight to its seven).
    std::vector<size_t> sizes{1};
    for (size_t c : {size_t{2}, size_t{4}, threads, threads + 1})
        if (c > sizes.back()) sizes.push_back(c);
    for (size_t copies : sizes) {
        Run idle, back;
        const double cpu0 = process_cpu_us();
        for (int r = 0; r < rounds; ++r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
            batch(pool, copies, idle);
            batch(pool, copies, back);
        }
        const double cpu = process_cpu_us() - cpu0;
        char label[64];
        std::snprintf(label, sizeof label, "%zu task(s), after idle, first", copies);
        print(label, idle.first);
        std::snprintf(label, sizeof label, "%zu task(s), after idle, last", copies);
        print(label, idle.last);
        std::snprintf(label, sizeof label, "%zu task(s), after idle, poster", copies);
        print(label, idle.poster);
        std::snprintf(label, sizeof label, "%zu task(s), back to back, first", copies);
        print(label, back.first);
        std::snprintf(label, sizeof label, "%zu task(s), back to back, last", copies);
        print(label, back.last);
        std::snprintf(label, sizeof label, "%zu task(s), back to back, poster", copies);
        print(label, back.poster);
        std::printf("  process CPU %.1f us a round\n", cpu / rounds);
    }
}
