// Makes the benchmarks' load in a new temporary folder and leaves it there,
// for scripts that time other processes over it. Prints the environment that
// points at it, one NAME=VALUE line each, then ROOT=<folder> (the caller
// removes it).
//
//     build/bench/keystroke/tovra_bench_make_load [--apps N] [--clips N] [--files N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/keystroke/load.hpp"

namespace {

size_t arg_or(int argc, char** argv, const char* name, size_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return static_cast<size_t>(std::stoull(argv[i + 1]));
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    tovra::bench::LoadSize size;
    size.apps = arg_or(argc, argv, "--apps", size.apps);
    size.clips = arg_or(argc, argv, "--clips", size.clips);
    size.files = arg_or(argc, argv, "--files", size.files);
    const tovra::bench::Load load = tovra::bench::make_load(size);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "TOVRA_DATA_DIR",
                             "TOVRA_FILES_ROOTS", "TOVRA_FILES_BACKEND"}) {
        const char* v = std::getenv(name);
        std::printf("%s=%s\n", name, v ? v : "");
    }
    std::printf("ROOT=%s\n", load.root.c_str());
    return 0;
}
