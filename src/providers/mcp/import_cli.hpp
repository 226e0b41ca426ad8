#pragma once
// `tovra mcp-client import`: adds the new servers found in other MCP clients'
// files (or lists what was found), and the saving of a list of candidates
// that `mcp-client add --json` shares.

#include <cstdio>
#include <string>
#include <vector>

#include "providers/mcp/import.hpp"
#include "util/error.hpp"

namespace tovra::providers::mcp::cli {

// The words after `import`: server names, `--from <source>` (repeatable),
// `--project <folder>`, `--list`.
Status import_command(const std::vector<std::string>& words, std::FILE* out = stdout, std::FILE* err = stderr);

// Saves every candidate as a new server: "Added {}" lines (and a candidate's
// note after two spaces) on `out`, "{name}: {error}" lines on `err`; fails
// with "{} not added" when any was not added.
Status add_candidates(const std::vector<servers::ImportCandidate>& candidates, std::FILE* out = stdout,
                      std::FILE* err = stderr);

}  // namespace tovra::providers::mcp::cli
