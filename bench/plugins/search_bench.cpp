// Searching 200 plugins of 10 commands each through the plugins provider; a
// search made while reloads run back to back takes the current set without
// waiting for the reload.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/store.hpp"
#include "providers/plugins/plugins.hpp"
#include "providers/plugins/provider.hpp"

using namespace tovra;
namespace fs = std::filesystem;
namespace pp = tovra::providers::plugins;

namespace {

constexpr int PLUGINS = 200;
constexpr int COMMANDS = 10;

// A data folder with the plugin folders, made once for the process.
const fs::path& data_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tovra-bench-plugins-" + std::to_string(::getpid()));
        fs::create_directories(d / "plugins");
        ::setenv("TOVRA_DATA_DIR", d.c_str(), 1);
        static const char* words[] = {"notes", "tickets", "deploy", "search", "weather", "翻译", "日历", "docs"};
        for (int p = 0; p < PLUGINS; ++p) {
            const std::string id = "com.bench.p" + std::to_string(p);
            std::string json = R"({"schemaVersion":1,"id":")" + id + R"(","name":"Plugin )" + std::to_string(p) +
                               R"(","version":"1.0.0","author":"Bench","commands":[)";
            for (int c = 0; c < COMMANDS; ++c) {
                const std::string word = words[(p + c) % 8];
                if (c) json += ",";
                json += R"({"id":"c)" + std::to_string(c) + R"(","title":")" + word + " " + std::to_string(p) + "-" +
                        std::to_string(c) + R"(","keywords":[")" + word + std::to_string(c) +
                        R"("],"argument":{"required":true},"action":{"type":"open","url":"https://example.org/)" +
                        word + R"(?q={{query|url}}"}})";
            }
            json += "]}";
            fs::create_directories(d / "plugins" / id);
            std::ofstream(d / "plugins" / id / "plugin.json") << json;
        }
        return d;
    }();
    return dir;
}

// The set loaded and every user plugin turned on.
void enable_all() {
    data_dir();
    auto set = pp::reload();
    auto cfg = config::Config::default_config();
    for (const auto& entry : *set)
        if (entry.user_plugin) pp::set_enabled(cfg, entry, true);
    config::ConfigStore::global().reset_for_tests(cfg);
}

void BM_Search(benchmark::State& state) {
    enable_all();
    pp::PluginsProvider provider;
    for (auto _ : state) {
        auto results = provider.query("deploy");
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_Search)->Unit(benchmark::kMicrosecond);

// The same search while another thread reloads the whole set without pause.
void BM_SearchDuringReloads(benchmark::State& state) {
    enable_all();
    pp::PluginsProvider provider;
    std::atomic<bool> stop{false};
    std::atomic<int> reloads{0};
    std::thread reloader([&] {
        while (!stop) {
            pp::reload_with([] { return pp::load_all(); });
            ++reloads;
        }
    });
    for (auto _ : state) {
        auto results = provider.query("deploy");
        benchmark::DoNotOptimize(results);
    }
    stop = true;
    reloader.join();
    state.counters["reloads"] = reloads.load();
}
BENCHMARK(BM_SearchDuringReloads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
