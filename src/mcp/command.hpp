#pragma once
// The `tovra mcp` commands: serve, install <agent>, status.

#include <cstdio>

#include "cli/cli.hpp"

namespace tovra::mcp {

cli::Answer run_command(engine::Engine& engine, const cli::McpCommand& command, std::FILE* out);

}  // namespace tovra::mcp
