#pragma once
// The command-line dispatcher: decides whether the process arguments are a
// command and runs it to its end.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/outcome.hpp"
#include "util/error.hpp"

namespace tovra::engine {
class Engine;
}

namespace tovra::cli {

struct Answer {
    enum class Kind { NotACommand, Done, Failed };
    Kind kind = Kind::NotACommand;
    Error error;  // Failed

    static Answer not_a_command() { return {}; }
    static Answer done() { return {Kind::Done, {}}; }
    static Answer failed(Error e) { return {Kind::Failed, std::move(e)}; }
};

// Runs the command that `args` (the process arguments after the program name)
// form, printing its output to `out`. Output printed before a failure stays.
Answer run(engine::Engine& engine, const Args& args, std::FILE* out = stdout);

// The `mcp` commands are served by the MCP module, which sits beside the
// command line; the composition root hands it over at start.
using McpRunner = std::function<Answer(engine::Engine&, const McpCommand&, std::FILE*)>;
void set_mcp_runner(McpRunner runner);

// The commands that are parsed here but whose subsystem is not part of this
// build fail with this error (after their arguments were checked).
Error unavailable(std::string_view command);

}  // namespace tovra::cli
