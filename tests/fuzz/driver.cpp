// A small coverage-guided fuzzing driver for g++ builds (g++ has no libFuzzer).
//
// The fuzz build compiles everything with -fsanitize-coverage=trace-pc, so
// every basic block calls __sanitizer_cov_trace_pc; this file counts the
// edges between blocks in a 64 KiB map (AFL's scheme: the hash of the block
// xor the shifted hash of the one before). An input that reaches a new edge,
// or an edge a new number of times (in power-of-two buckets), joins the
// corpus; inputs are mutated from the corpus at random.
//
// The command line follows libFuzzer's, so a harness runs the same way under
// either:  tovra_fuzz_<name> [-runs=N] [-max_total_time=S] [-max_len=N]
//          [-seed=N] [-timeout=S] [-artifact_prefix=P] CORPUS [SEEDS...]
// New inputs are written to CORPUS; a crash, abort, sanitizer report or
// time-out writes the input to P + "crash-<hash>" (or "timeout-<hash>").

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// The harness linked in next to this driver. It is called once per input, and its return value is
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Provided by the sanitizer runtime, which calls the registered function just before it ends the
// process. That way a sanitizer report saves its input even when no signal reaches on_signal.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

constexpr size_t MAP_SIZE = 1 << 16;
// One byte per edge slot, cleared before each run. The alignment is what lets new_coverage read
// the bytes as 64-bit words.
alignas(64) uint8_t g_map[MAP_SIZE];
// The previous block's slot, already shifted right by one. It goes back to 0 before each run, so
// the first edge of a run does not depend on the input before it.
uintptr_t g_prev = 0;

// The input being run, for the crash handlers (plain globals: they read it
// after the harness died).
const uint8_t* g_current = nullptr;
// Points into the vector handed to run, together with g_current, so that vector has to stay alive
// and unchanged while the harness works on it.
size_t g_current_size = 0;
char g_artifact_prefix[4096] = "./";

// Names files by content: equal bytes give equal names, so an input found twice takes one file.
// With n of 0 the loop never reads p, which may then be null.
uint64_t fnv(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Runs while the process is dying, so it uses a stack buffer and plain write calls instead of
// streams. The attribute keeps the function itself from being counted as coverage.
__attribute__((no_sanitize_coverage)) void write_artifact(const char* kind) {
    char path[4200];
    // The longest path fits: 4095 prefix characters, 7 for "timeout", a dash, 16 hex digits and
    // the terminator make 4120 of the 4200 bytes.
    std::snprintf(path, sizeof path, "%s%s-%016llx", g_artifact_prefix, kind,
                  static_cast<unsigned long long>(fnv(g_current, g_current_size)));
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        size_t off = 0;
        while (off < g_current_size) {
            // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
            // An error or a zero count ends it and leaves a shorter file.
            ssize_t n = ::write(fd, g_current + off, g_current_size - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    const char msg[] = "\n==tovra-fuzz== input written to ";
    (void)!::write(2, msg, sizeof msg - 1);
    (void)!::write(2, path, std::strlen(path));
    (void)!::write(2, "\n", 1);
}

// The callback takes no argument, so a death reported by the sanitizer is always filed as "crash".
__attribute__((no_sanitize_coverage)) void on_death() { write_artifact("crash"); }

// Saves the input first, then restores the default action and raises the signal again, so the exit
// status still names the real cause. A time-out ends with SIGKILL instead, which cannot be caught
// or blocked.
__attribute__((no_sanitize_coverage)) void on_signal(int sig) {
    write_artifact(sig == SIGALRM ? "timeout" : "crash");
    ::signal(sig, SIG_DFL);
    ::raise(sig == SIGALRM ? SIGKILL : sig);
}

// AFL's hit-count buckets.
__attribute__((no_sanitize_coverage)) uint8_t bucket(uint8_t n) {
    // Each result is a single bit, so one byte of `virgin` can hold the whole set of buckets seen
    // for an edge. Counts 4 and 7 both give 8 and look the same; a count of 8 gives 16 and is
    // news.
    if (n == 0) return 0;
    if (n == 1) return 1;
    if (n == 2) return 2;
    if (n == 3) return 4;
    if (n < 8) return 8;
    if (n < 16) return 16;
    if (n < 32) return 32;
    if (n < 128) return 64;
    return 128;
}

// Folds this run's map into `virgin`; true when it holds a new edge or a new
// bucket of one. Words of eight counters at a time: most of the map is zero.
__attribute__((no_sanitize_coverage, no_sanitize("address"))) bool new_coverage(uint8_t* virgin) {
    bool fresh = false;
    // The bytes of g_map seen as MAP_SIZE / 8 words, so one comparison rules out eight idle
    // counters.
    const auto* words = reinterpret_cast<const uint64_t*>(g_map);
    for (size_t w = 0; w < MAP_SIZE / 8; ++w) {
        if (!words[w]) continue;
        for (size_t i = w * 8; i < w * 8 + 8; ++i) {
            if (!g_map[i]) continue;
            uint8_t b = bucket(g_map[i]);
            // Only a bucket bit not seen before counts. If an edge was hit once so far, its virgin
            // byte is 1; a run that hits it 5 times gives 8, so the byte becomes 9 and the input
            // is fresh. Another run with 6 hits adds nothing.
            if (b & ~virgin[i]) {
                virgin[i] |= b;
                fresh = true;
            }
        }
    }
    return fresh;
}

// The parsed command line. The first entry of dirs is the corpus folder that receives new inputs;
// the others are only read.
struct Options {
    uint64_t runs = 0;            // 0: no limit
    uint64_t max_total_time = 0;  // seconds, 0: no limit
    size_t max_len = 4096;
    // 0 asks for a random seed, so 0 itself cannot be chosen as a fixed one.
    uint64_t seed = 0;
    // Seconds per input, handed to alarm(); 0 sets no alarm and so switches the time-out off.
    unsigned timeout = 10;
    std::vector<std::string> dirs;
};

// A file that cannot be opened gives an empty vector, which then runs as an empty input.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Called at the start of each instrumented block. It must not be instrumented itself, or it would
// call itself without end.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    // The return address lies in the calling block and so identifies it.
    auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    // Mixes higher address bits into the low ones and keeps 16 bits, so the index stays inside the
    // map.
    uintptr_t cur = (pc ^ (pc >> 15) ^ (pc >> 31)) & (MAP_SIZE - 1);
    ++g_map[cur ^ g_prev];
    // The shift gives an edge a direction. With blocks 4 and 6, going 4 to 6 counts in slot 6 ^ 2
    // = 4, while 6 to 4 counts in slot 4 ^ 3 = 7. Without it both would share one slot and every
    // block looping to itself would land in slot 0.
    g_prev = cur >> 1;
}

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns the text after the prefix, or null when the argument does not start with it:
        // "-runs=500" gives "500". The pointer belongs to `a` and is valid for this turn of the
        // loop only.
        auto value = [&](const char* name) -> const char* {
            size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
        };
        // Text that is not a number reads as 0, which for -runs and -max_total_time means no
        // limit.
        if (auto v = value("-runs=")) o.runs = std::strtoull(v, nullptr, 10);
        else if (auto v = value("-max_total_time=")) o.max_total_time = std::strtoull(v, nullptr, 10);
        else if (auto v = value("-max_len=")) o.max_len = std::strtoull(v, nullptr, 10);
        else if (auto v = value("-seed=")) o.seed = std::strtoull(v, nullptr, 10);
        else if (auto v = value("-timeout=")) o.timeout = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (auto v = value("-artifact_prefix=")) std::snprintf(g_artifact_prefix, sizeof g_artifact_prefix, "%s", v);
        else if (!a.empty() && a[0] == '-') std::fprintf(stderr, "tovra-fuzz: ignoring option %s\n", a.c_str());
        else o.dirs.push_back(a);
    }
    if (o.dirs.empty()) {
        std::fprintf(stderr, "usage: %s [-runs=N] [-max_total_time=S] [-max_len=N] [-seed=N] [-timeout=S] "
                             "[-artifact_prefix=P] CORPUS [SEEDS...]\n", argv[0]);
        return 2;
    }
    // Installed after the options are parsed and before the first input runs, so a crash on a
    // starting file is already saved under the chosen prefix.
    __sanitizer_set_death_callback(on_death);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) ::signal(sig, on_signal);

    // A fixed seed repeats the same mutation choices as long as the starting corpus is the same
    // too.
    std::mt19937_64 rng(o.seed ? o.seed : static_cast<uint64_t>(std::random_device{}()));
    std::filesystem::create_directories(o.dirs[0]);
    std::vector<std::vector<uint8_t>> corpus;
    // Lives for the whole process and only gains bits, so each input is judged against everything
    // run before it.
    static uint8_t virgin[MAP_SIZE];  // buckets already seen per edge

    // The order matters: the map is cleared and the input published before the harness starts, and
    // the alarm is cancelled as soon as it returns, so the time spent folding the map is not
    // charged to the input.
    auto run = [&](const std::vector<uint8_t>& input) -> bool {
        std::memset(g_map, 0, sizeof g_map);
        g_prev = 0;
        g_current = input.data();
        g_current_size = input.size();
        ::alarm(o.timeout);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ::alarm(0);
        return new_coverage(virgin);
    };

    for (const auto& dir : o.dirs) {
        // With the error code, a folder that cannot be opened gives an empty listing instead of an
        // exception.
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        // Directory order is unspecified. Sorting fixes which of two files with the same coverage
        // is kept, since the later one adds nothing.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            auto input = read_file(f);
            if (input.size() > o.max_len) input.resize(o.max_len);
            // A file that reaches nothing new is left out of the corpus in memory but stays on
            // disk.
            if (run(input)) corpus.push_back(std::move(input));
        }
    }
    // The main loop picks an entry without checking, so the corpus must hold at least one, if only
    // the empty input.
    if (corpus.empty()) corpus.push_back({});
    std::printf("tovra-fuzz: %zu inputs in the starting corpus\n", corpus.size());

    static const char interesting[] = "{}[]()\"'\\:,.;-+*/%^!#$&=<>?@`~|_ \t\n\r0123456789eExX";
    // Gives 0 to n - 1, and 0 for n of 0, where the remainder would be undefined.
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    // Takes its input by value, so the corpus entry it starts from is left as it was.
    auto mutate = [&](std::vector<uint8_t> in) {
        int rounds = 1 + static_cast<int>(pick(8));
        for (int r = 0; r < rounds; ++r) {
            switch (pick(10)) {
                case 0: if (!in.empty()) in[pick(in.size())] ^= static_cast<uint8_t>(1u << pick(8)); break;
                case 1: if (!in.empty()) in[pick(in.size())] = static_cast<uint8_t>(rng()); break;
                // The -1 leaves the string's terminating zero out of the choice.
                case 2: if (!in.empty()) in[pick(in.size())] = static_cast<uint8_t>(interesting[pick(sizeof interesting - 1)]); break;
                // size() + 1 makes the end a valid position, so inserting also works on an empty
                // input.
                case 3: in.insert(in.begin() + static_cast<long>(pick(in.size() + 1)),
                                  static_cast<uint8_t>(interesting[pick(sizeof interesting - 1)])); break;
                case 4: in.insert(in.begin() + static_cast<long>(pick(in.size() + 1)), static_cast<uint8_t>(rng())); break;
                case 5: if (!in.empty()) {  // delete a range
                            // The length is capped by what remains: with 10 bytes and at = 7, n is
                            // 1 to 3, so at + n never passes the end.
                            size_t at = pick(in.size()), n = 1 + pick(std::min<size_t>(16, in.size() - at));
                            in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
                        } break;
                case 6: if (!in.empty()) {  // duplicate a range
                            size_t at = pick(in.size()), n = 1 + pick(std::min<size_t>(32, in.size() - at));
                            // Copied out first, because inserting a vector's own range into itself
                            // is not allowed.
                            std::vector<uint8_t> part(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
                            in.insert(in.begin() + static_cast<long>(pick(in.size() + 1)), part.begin(), part.end());
                        } break;
                case 7: {  // splice in a piece of another corpus entry
                            const auto& other = corpus[pick(corpus.size())];
                            if (other.empty()) break;
                            size_t at = pick(other.size()), n = 1 + pick(std::min<size_t>(64, other.size() - at));
                            in.insert(in.begin() + static_cast<long>(pick(in.size() + 1)), other.begin() + static_cast<long>(at),
                                      other.begin() + static_cast<long>(at + n));
                        } break;
                // The new length is always below the old one and may be 0.
                case 8: if (!in.empty()) in.resize(pick(in.size())); break;
                case 9: if (!in.empty()) {  // a UTF-8 sequence
                            static const char* seqs[] = {"\xC3\xA9", "\xE4\xBD\xA0", "\xF0\x9F\x98\x80", "\xE3\x80\x80",
                                                         "\xED\xA0\x80", "\xC0\x80", "\xFF", "\x00"};
                            const char* s = seqs[pick(8)];
                            // The last entry starts with a zero byte, where strlen gives 0; the
                            // length of 1 inserts that byte.
                            size_t n = s[0] ? std::strlen(s) : 1;
                            in.insert(in.begin() + static_cast<long>(pick(in.size() + 1)), s, s + n);
                        } break;
            }
        }
        // The inserting cases can push the input over the limit, so it is cut once, after all the
        // rounds.
        if (in.size() > o.max_len) in.resize(o.max_len);
        return in;
    };

    auto start = std::chrono::steady_clock::now();
    uint64_t execs = 0, next_report = 1;
    for (;;) {
        // Only mutated inputs count towards -runs; the starting files were run before the count
        // began.
        if (o.runs && execs >= o.runs) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (o.max_total_time && elapsed >= static_cast<double>(o.max_total_time)) break;
        auto input = mutate(corpus[pick(corpus.size())]);
        ++execs;
        if (run(input)) {
            char name[32];
            // Reached only when the harness returned; an input that kills the process is saved by
            // write_artifact instead. The file is written before the move below empties `input`.
            std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv(input.data(), input.size())));
            std::ofstream(std::filesystem::path(o.dirs[0]) / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
            corpus.push_back(std::move(input));
        }
        // Reports after 1, 2, 4, 8 and so on executions, so a long session prints few lines.
        if (execs == next_report) {
            std::printf("tovra-fuzz: #%llu corpus %zu, %.0f exec/s\n", static_cast<unsigned long long>(execs),
                        corpus.size(), static_cast<double>(execs) / std::max(elapsed, 1e-3));
            std::fflush(stdout);
            next_report *= 2;
        }
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("tovra-fuzz: done, %llu executions in %.0f s, corpus %zu, no finding\n",
                static_cast<unsigned long long>(execs), elapsed, corpus.size());
    // A finding ends the process before this point, so status 0 means that none occurred.
    return 0;
}
