// The `mcp` provider on every keystroke: 20 configured servers with 50
// cached tools each. Queries read only the configuration and the tools
// cache; the servers' commands do not exist, so a query that tried to start
// one would record a failure, which the benchmark reports as an error.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "providers/mcp/provider.hpp"

namespace {

namespace manager = tovra::providers::mcp::manager;
using tovra::providers::mcp::Json;

// Times provider queries against a configuration and tools cache written once to a temporary data
// directory. Each benchmark runs the shared setup first, creates its own provider, and repeats one
// query. After the timed loop it reports the number of items and checks that no server was
// contacted. The two sizes give 20 * 50 = 1000 tools in total.
constexpr int SERVERS = 20;
constexpr int TOOLS = 50;

// The work sits in a static initializer, so it happens on the first call and later calls do
// nothing. The data directory must be set before the configuration is updated, so that the update
// goes to the temporary directory.
void setup() {
    static bool done = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-bench-mcp-client-XXXXXX").string();
        setenv("TOVRA_DATA_DIR", mkdtemp(tmpl.data()), 1);
        unsetenv("TOVRA_DRY_RUN");
        (void)tovra::config::update([](tovra::config::Config& c) {
            for (int s = 0; s < SERVERS; ++s) {
                tovra::config::ServerConfig server;
                server.name = "server" + std::to_string(s);
                server.transport = tovra::config::StdioTransport{"/nonexistent/mcp-server", {"--flag"}, {}, std::nullopt};
                c.mcp.servers.push_back(server);
            }
        });
        // Reads the servers back from the configuration, so the update above has to come first.
        for (const auto& server : tovra::providers::mcp::servers::enabled_servers()) {
            std::vector<Json> tools;
            // Tool 7 of server3 is named "tool_7_server3"; even numbers are marked read-only and
            // odd ones are not.
            for (int t = 0; t < TOOLS; ++t)
                tools.push_back(Json{{"name", "tool_" + std::to_string(t) + "_" + server.name},
                                     {"title", "Tool " + std::to_string(t) + " 工具"},
                                     {"description", "Does thing number " + std::to_string(t) + " with files and issues"},
                                     {"inputSchema",
                                      {{"type", "object"},
                                       {"properties", {{"path", {{"type", "string"}}}, {"count", {{"type", "integer"}}}}},
                                       {"required", {"path"}}}},
                                     {"annotations", {{"readOnlyHint", t % 2 == 0}}}});
            manager::store_tools(server, std::move(tools));
        }
        return true;
    }();
    (void)done;
}

// Looks up the names that setup made, so both must build them alike. The failure count also
// catches a server that failed and is Stopped again.
bool any_server_contacted() {
    for (int s = 0; s < SERVERS; ++s) {
        const auto st = manager::server_status("server" + std::to_string(s));
        if (st.failures > 0 || st.state.kind != manager::ServerState::Kind::Stopped) return true;
    }
    return false;
}

void BM_QueryAllTools(benchmark::State& state, const char* query) {
    setup();
    tovra::providers::mcp::McpProvider provider;
    size_t items = 0;
    for (auto _ : state) {
        auto r = provider.query(query);
        items = r.size();
        benchmark::DoNotOptimize(r);
    }
    // Holds the size of the last result, not a sum over iterations.
    state.counters["items"] = double(items);
    // Checked after the loop, so the status lookups aren't timed.
    if (any_server_contacted()) state.SkipWithError("a query contacted a server");
}

void BM_ScopeListsEveryTool(benchmark::State& state) {
    setup();
    tovra::providers::mcp::McpProvider provider;
    size_t items = 0;
    for (auto _ : state) {
        auto r = provider.query_scope("", "");
        items = r.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["items"] = double(items);
    // Expects exactly 1000 items; a partly filled cache would otherwise pass as a fast run.
    if (items != size_t(SERVERS * TOOLS)) state.SkipWithError("not every cached tool was listed");
    if (any_server_contacted()) state.SkipWithError("a query contacted a server");
}

}  // namespace

BENCHMARK_CAPTURE(BM_QueryAllTools, one_letter, "t")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryAllTools, word, "tool 7")->Unit(benchmark::kMicrosecond);
// In the cached tools this word occurs only in the descriptions, and the Chinese word below only
// in the titles, so each query leans on a different field.
BENCHMARK_CAPTURE(BM_QueryAllTools, description, "issues")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryAllTools, chinese, "工具")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryAllTools, server_prefix, "server3 tool")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScopeListsEveryTool)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
