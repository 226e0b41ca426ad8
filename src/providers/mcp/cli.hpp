#pragma once
// `tovra mcp-client`: list, add, remove and tools, with tab-separated output.

#include <cstdio>
#include <span>
#include <string>

#include "util/error.hpp"

namespace tovra::providers::mcp::cli {

// The words after `mcp-client`; normal output goes to `out`.
Status run(std::span<const std::string> words, std::FILE* out = stdout);

// "tovra mcp-client list | add | remove <name> | tools <name> | import".
inline constexpr const char* USAGE = "tovra mcp-client list | add | remove <name> | tools <name> | import";

}  // namespace tovra::providers::mcp::cli
