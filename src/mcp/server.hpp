#pragma once
// `tovra mcp`: the MCP server on standard input and output (JSON-RPC 2.0,
// one JSON value per line), its tool catalogue, tool calls and prompt.

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "mcp/json.hpp"
#include "util/error.hpp"

namespace tovra::mcp::server {

// The program's own version, the one serverInfo carries.
inline constexpr const char* VERSION = "0.4.1";

struct RpcError {
    int64_t code = 0;
    std::string message;
};
using RpcResult = std::expected<Json, RpcError>;

struct McpServerState {
    explicit McpServerState(engine::Engine e) : engine(std::move(e)) {}
    engine::Engine engine;
    std::mutex name_mutex;
    std::string stored_client_name;
    std::once_flag providers_started;
    void start_providers();
};

// Standard output (or another stream) behind one lock.
struct Writer {
    std::FILE* out = stdout;
    std::mutex mu;
};

Status serve(engine::Engine engine);
// The read loop over any pair of streams (serve uses stdin and stdout).
Status serve_streams(std::shared_ptr<McpServerState> state, std::FILE* in, std::shared_ptr<Writer> writer);

std::optional<Json> handle_message(McpServerState& state, const Json& message);
Json initialize_result(McpServerState& state, const Json& params);
std::string client_name(McpServerState& state);
void write_message(Writer& writer, const Json& value);

// {"type":"object","additionalProperties":{"type":"string"}}
Json STRING_MAP_SCHEMA();
Json tool_list();
Json object_schema(Json properties, std::vector<std::string> required);
Json tool_annotations(std::string title, bool read_only, bool destructive, bool idempotent, bool open_world);
RpcResult call_tool(McpServerState& state, const Json& params);
Json prompts();
Json resource_list();
RpcResult read_resource(const Json& params);
RpcResult prompt_get(const Json& params);

}  // namespace tovra::mcp::server
