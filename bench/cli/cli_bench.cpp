// `tovra query` as a whole process, from spawn to exit, as scripts and agents
// call it in loops.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Made once per bench process, so all the spawned processes share one data folder and later ones
// find what earlier ones left there.
std::string data_dir() {
    static std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-bench-XXXXXX").string();
        return std::string(mkdtemp(tmpl.data()));
    }();
    return dir;
}

// Returns the child's exit code, or -1 when it could not be spawned or was ended by a signal.
int spawn_and_wait(const std::vector<std::string>& args) {
    // The caller's own TOVRA_ variables are dropped, so the two added below are the only ones the
    // child sees.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TOVRA_")) env.emplace_back(*e);
    env.push_back("TOVRA_DATA_DIR=" + data_dir());
    env.push_back("TOVRA_DRY_RUN=1");
    // Pointers are taken only once env is complete: a later push_back could move the strings and
    // leave them dangling. The null entry marks the end of the array for posix_spawn.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = TOVRA_BINARY;
    std::vector<char*> argv{binary.data()};
    // argv needs writable char pointers and args is const, so the strings are copied; the copies
    // live until the child has been waited for.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Reports failure through its return value, and takes binary as a path without searching PATH.
    int rc = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // Waiting puts the child's whole run inside the timed iteration and reaps it, so no zombies
    // pile up over the loop.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_case(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        // One failed process stops the case, so quick failures are not averaged in as fast runs.
        if (spawn_and_wait(args) != 0) {
            state.SkipWithError("tovra failed");
            break;
        }
    }
}

void BM_QueryProcess(benchmark::State& state) { run_case(state, {"query", "tovra", "settings"}); }
void BM_QueryEmptyProcess(benchmark::State& state) { run_case(state, {"query"}); }
void BM_RunProcess(benchmark::State& state) { run_case(state, {"run", "builtin:settings", "tovra", "settings"}); }
// The floor: configuration, language and provider construction, no start.
void BM_ProvidersProcess(benchmark::State& state) { run_case(state, {"providers"}); }

BENCHMARK(BM_QueryProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryEmptyProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProvidersProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
