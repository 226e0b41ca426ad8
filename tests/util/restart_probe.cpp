// A program for the restart tests: starts itself again with small thread
// caches, as the app does, then reports on standard output how it runs, one
// "key value" line each: its pid, its arguments (in hex), GLIBC_TUNABLES as
// its own children would get it, whether the restart's mark is left, and
// how many freed blocks of one size its thread keeps to itself (what the
// loader made of the tunables: it cuts the string it was started with).

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/memory.hpp"

namespace {

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Freed blocks of 40 bytes go to the thread's cache until it is full, the
// rest to the arena's fast bins, which mallinfo2 counts.
long thread_cache_blocks() {
    constexpr int N = 16;
    void* blocks[N];
    for (auto& b : blocks) b = std::malloc(40);
    const size_t before = mallinfo2().smblks;
    for (auto& b : blocks) std::free(b);
    return N - static_cast<long>(mallinfo2().smblks - before);
}

}  // namespace

int main(int, char** argv) {
    tovra::util::restart_with_small_thread_caches(argv);
    const long kept = thread_cache_blocks();
    std::string report = "pid " + std::to_string(getpid()) + "\n";
    for (char** a = argv + 1; *a; ++a) report += "arg " + hex(*a) + "\n";
    const char* now = std::getenv("GLIBC_TUNABLES");
    report += "tunables_now " + (now ? "[" + std::string(now) + "]" : std::string("unset")) + "\n";
    report += std::string("mark ") + (std::getenv("TOVRA_RESTARTED_WITH_TUNABLES") ? "left" : "gone") + "\n";
    report += "thread_cache " + std::to_string(kept) + "\n";
    std::fputs(report.c_str(), stdout);
    return 0;
}
