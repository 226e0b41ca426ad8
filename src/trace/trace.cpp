#include "trace/trace.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace tovra::trace {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while suspended

struct Start {
    bool on = false;
    Clock::time_point at{};
};

const Start& start() {
    // A function-local static is initialised exactly once, also when the
    // first calls race.
    static const Start value = [] {
        Start s;
        if (std::getenv("TOVRA_TRACE") != nullptr) {
            s.on = true;
            s.at = Clock::now();
        }
        return s;
    }();
    return value;
}

void write_all(const std::string& line) {
    // One write call per line keeps lines of different threads apart
    // (writes to a pipe or terminal of this size are not split).
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or full standard error drops the line
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string format_line(uint64_t elapsed_ms, std::string_view label) {
    return fmt::format("trace +{:>6}ms {}\n", elapsed_ms, label);
}

bool enabled() { return start().on; }

void log(std::string label) {
    const Start& s = start();
    if (!s.on) return;
    auto now = Clock::now();
    uint64_t ms = 0;
    if (now > s.at) ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - s.at).count());
    write_all(format_line(ms, label));
}

}  // namespace tovra::trace
