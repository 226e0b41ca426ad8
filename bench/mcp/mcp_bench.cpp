// The MCP server as agents meet it: `tovra_search` round trips through a
// running `tovra mcp` over its standard input and output, and the time from
// an agent's run request on the agent socket to its approval item reaching the
// panel's request channel (the UI task drains that channel every 100 ms on top).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "mcp/ipc.hpp"

// Times two separate paths. For searches, a child process is started with its standard input and
// output on pipes, and requests go through it one at a time, one line out and one line back. For
// run requests everything stays in this process: a client thread writes to the agent socket while
// the benchmark thread polls the channel for the resulting item. Both use the same temporary
// directory, for the child's data and for the socket.
extern char** environ;

namespace {

// mkdtemp replaces the X characters in place, so it needs a writable string. The static makes the
// directory once, and every caller gets the same path.
std::string data_dir() {
    static std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-bench-mcp-XXXXXX").string();
        return std::string(mkdtemp(tmpl.data()));
    }();
    return dir;
}

// Owns the child and this side of both pipes. The names are the child's view: requests are written
// to in, and answers are read from out.
struct Server {
    pid_t pid = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;

    Server() {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) return;
        std::vector<std::string> env;
        // Inherited TOVRA_ settings are dropped so that the caller's shell can't change the run;
        // only the data directory is set again.
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("TOVRA_")) env.emplace_back(*e);
        env.push_back("TOVRA_DATA_DIR=" + data_dir());
        std::vector<char*> envp;
        // Pointers are taken only once env is complete, because growing the vector could move the
        // strings they point into.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = TOVRA_BINARY;
        std::string mcp = "mcp";
        char* argv[] = {binary.data(), mcp.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // The child must not keep its own copy of the writing end, or it would never see end of
        // input and the destructor would wait forever.
        posix_spawn_file_actions_addclose(&fa, to[1]);
        posix_spawn_file_actions_addclose(&fa, from[0]);
        if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the child's ends closed here, a child that exits gives getline an end of file
        // instead of a read that blocks.
        close(to[0]);
        close(from[1]);
        in = fdopen(to[1], "w");
        out = fdopen(from[0], "r");
    }
    // The input has to be closed before waitpid, since the server runs until its input ends.
    ~Server() {
        if (in) fclose(in);  // end of input ends the server
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (out) fclose(out);
    }
    // The line must end in a newline, and the flush is needed because the stream is buffered. On
    // success answer keeps its trailing newline; on failure it is left unchanged.
    bool call(const std::string& line, std::string& answer) {
        if (fputs(line.c_str(), in) < 0 || fflush(in) != 0) return false;
        char* buf = nullptr;
        size_t cap = 0;
        ssize_t n = getline(&buf, &cap, out);
        if (n > 0) answer.assign(buf, static_cast<size_t>(n));
        free(buf);
        return n > 0;
    }
};

void BM_SearchRoundTrip(benchmark::State& state) {
    Server s;
    std::string answer;
    // The first search starts the providers; it is not measured.
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tovra_search","arguments":{"query":"2+2"}}})"
        "\n";
    if (!s.call(line, answer)) {
        state.SkipWithError("tovra mcp did not answer");
        return;
    }
    for (auto _ : state) {
        if (!s.call(line, answer)) {
            state.SkipWithError("tovra mcp did not answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time, because the work is done in the child and this process's CPU time would miss it.
BENCHMARK(BM_SearchRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Returns its one item for exactly "safari" and nothing otherwise; the query and id in the
// benchmark's request must agree with it.
class OneResult : public tovra::Provider {
public:
    std::string_view id() const override { return "apps"; }
    tovra::Status start() override { return {}; }
    std::vector<tovra::ResultItem> query(std::string_view q, std::stop_token = {}) override {
        std::vector<tovra::ResultItem> v;
        if (q == "safari") {
            tovra::ResultItem r("apps:safari", "Safari");
            r.action_label = "Open";
            v.push_back(std::move(r));
        }
        return v;
    }
};

void BM_RunRequestToPanelChannel(benchmark::State& state) {
    using namespace tovra;
    // One listening socket for every run of the benchmark, as in the app.
    static engine::Engine engine = [] {
        engine::Engine e(std::vector<ProviderPtr>{std::make_shared<OneResult>()});
        e.mark_started("apps");
        return e;
    }();
    static const auto sock = std::filesystem::path(data_dir()) / "agent.sock";
    static auto channel = mcp::ipc::start_at(sock, engine);
    // The channel is static, so a failed start is remembered and later runs are skipped with the
    // same error.
    if (!channel) {
        state.SkipWithError(channel.error().to_string().c_str());
        return;
    }
    mcp::Json req = mcp::Json::parse(R"({"v":1,"type":"run","agent":"bench","query":"safari","id":"apps:safari"})");
    for (auto _ : state) {
        // Sent from its own thread because the answer comes only after the item is released below,
        // and this thread has to receive that item. Starting the thread is part of the measured
        // time.
        std::thread client([&] { (void)mcp::ipc::request_at(sock, req, 220); });
        std::shared_ptr<ResultItem> item;
        // Yields rather than sleeps, so the result isn't rounded up to a sleep interval.
        while (!item) {
            if (auto r = (*channel)->try_receive()) item = r->item;
            else std::this_thread::yield();
        }
        // The denial and the join are left out of the time. The item must be released before the
        // join, or the client would still be waiting for its answer.
        state.PauseTiming();
        item.reset();  // the page is dropped: the request is answered denied
        client.join();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RunRequestToPanelChannel)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
