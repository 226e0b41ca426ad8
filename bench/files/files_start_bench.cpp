// The files provider's start over the load's tree of 100,000 files: the
// recent walk alone, and the whole start (walk, exclusions, candidates,
// sort), each run ROUNDS times, median and slowest printed.
//
//     [TOVRA_FILES_ROOTS=...] build/bench/files/tovra_bench_files_start [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/keystroke/load.hpp"
#include "providers/files/backend.hpp"
#include "providers/files/service.hpp"

using namespace tovra;
namespace files = tovra::providers::files;

namespace {

template <class F>
void time_it(const char* label, int rounds, F&& f) {
    std::vector<double> ms;
    size_t n = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        n = f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s %8.2f ms median %8.2f ms slowest  (%zu files)\n", label, ms[ms.size() / 2], ms.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // With TOVRA_FILES_ROOTS set (a load made by tovra_bench_make_load), its
    // tree; otherwise a tree of its own, removed at the end.
    std::optional<bench::Load> load;
    if (std::getenv("TOVRA_FILES_ROOTS") == nullptr) {
        bench::LoadSize size;
        size.apps = 0;
        size.clips = 0;
        load = bench::make_load(size);
    }
    const auto settings = files::search_settings();
    files::WalkBackend walk;
    time_it("recent walk", rounds, [&] {
        size_t n = 0;
        for (const auto& root : settings.roots) n += walk.recent(root, 30, 5'000).size();
        return n;
    });
    std::vector<files::RecentHit> hits;
    for (const auto& root : settings.roots) hits = walk.recent(root, 30, 5'000);
    time_it("exclusions of the hits", rounds, [&] {
        size_t n = 0;
        for (const auto& h : hits) n += !files::is_excluded(h.path, settings.roots.front(), settings.exclusions);
        return n;
    });
    time_it("candidates of the hits", rounds, [&] {
        std::vector<files::FileCandidate> c;
        for (const auto& h : hits) c.push_back(files::file_candidate(h));
        return c.size();
    });
    time_it("files start (compute_recent)", rounds, [&] {
        auto state = std::make_shared<files::FileSearchState>(std::make_shared<files::WalkBackend>());
        files::compute_recent(*state, settings);
        return files::recent_files(state, settings)->size();
    });
    if (load) bench::remove_load(*load);
}
