// Loading and validating the plugin set: 200 plugin folders with 10
// commands each, read from a temporary data folder.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "providers/plugins/plugins.hpp"

namespace fs = std::filesystem;

namespace {

// Only the id depends on k, so the plugins get distinct ids, com.example.p0 to com.example.p199,
// while the command ids c0 to c9 repeat in each of them.
std::string plugin_json(int k) {
    std::string commands;
    for (int c = 0; c < 10; ++c) {
        if (c) commands += ",";
        commands += R"({"id":"c)" + std::to_string(c) + R"(","title":{"en":"Command )" + std::to_string(c) +
                    R"(","zh-Hans":"命令"},"keywords":["k)" + std::to_string(c) + R"("],"icon":"search","tint":"blue",)"
                    R"("argument":{"required":true},"action":{"type":"http","method":"POST","url":"https://api.example.com/x",)"
                    R"("json":{"q":"{{query}}","items":["{{query|url}}","{{date:%Y}}"]},"message":{"en":"Done {{response.id}}"}}})";
    }
    return R"({"schemaVersion":1,"id":"com.example.p)" + std::to_string(k) +
           R"(","name":"Plugin","version":"1.0.0","author":"A","commands":[)" + commands + "]}";
}

fs::path make_data_dir() {
    std::string tmpl = (fs::temp_directory_path() / "tovra-bench-plugins-XXXXXX").string();
    // mkdtemp() overwrites the trailing XXXXXX in place, so the template has to be a writable
    // string.
    fs::path dir = mkdtemp(tmpl.data());
    for (int k = 0; k < 200; ++k) {
        fs::create_directories(dir / "plugins" / ("p" + std::to_string(k)));
        // The temporary stream closes at the end of the statement, so each manifest is fully
        // written before anything loads it.
        std::ofstream(dir / "plugins" / ("p" + std::to_string(k)) / "plugin.json") << plugin_json(k);
    }
    return dir;
}

// The data folder, removed when the program ends.
struct DataDir {
    fs::path path = make_data_dir();
    ~DataDir() {
        // With an error code remove_all() reports a failure instead of throwing, and a throw from
        // a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_LoadAll200Plugins(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; being
    // static, the folder is written once and outside the timed loop.
    static const DataDir data;
    const fs::path& dir = data.path;
    setenv("TOVRA_DATA_DIR", dir.c_str(), 1);
    size_t loaded = 0;
    for (auto _ : state) {
        auto list = tovra::providers::plugins::load_all();
        // Reset on each pass, so the check below sees the last load alone, not a running sum.
        loaded = 0;
        for (const auto& p : list) loaded += p.loaded() != nullptr;
        benchmark::DoNotOptimize(list);
    }
    if (loaded != 203) state.SkipWithError("not every plugin loaded");
}
BENCHMARK(BM_LoadAll200Plugins)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
