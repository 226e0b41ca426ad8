// Verifying a release bundle's signature hashes every file of it: the time
// per byte, and the memory it takes, which must not grow with the size of
// the files (they are read in pieces). The bundle holds one sparse file of
// the given size, so it costs no disk.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "updates/sign.hpp"

namespace fs = std::filesystem;
namespace sign = tovra::updates::sign;

namespace {

// The process's peak resident size so far, in bytes (VmHWM).
long peak_rss() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    return 0;
}

void BM_VerifyBundle(benchmark::State& state) {
    const auto size = static_cast<uintmax_t>(state.range(0));
    const long before = peak_rss();
    std::string tmpl = (fs::temp_directory_path() / "tovra-bench-verify-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    const fs::path app = dir / "Tovra.app";
    fs::create_directories(app / "Contents/Resources");
    std::ofstream(app / "Contents/Info.plist") << "<plist/>";
    std::ofstream(app / "Contents/Resources/data");
    fs::resize_file(app / "Contents/Resources/data", size);
    auto key = sign::generate_key();
    if (!key || !sign::sign_bundle(app, key->private_pem)) {
        state.SkipWithError("could not sign the bundle");
        return;
    }
    for (auto _ : state) {
        auto verdict = sign::verify_bundle(app);
        if (verdict.kind != sign::Verdict::Kind::Valid) state.SkipWithError(verdict.reason.c_str());
        benchmark::DoNotOptimize(verdict);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    // Signing and verifying: stays near the read buffer's 64 KiB for every size.
    state.counters["peak_rss_growth_bytes"] = static_cast<double>(peak_rss() - before);
    fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_VerifyBundle)->Arg(16 << 20)->Arg(256 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
