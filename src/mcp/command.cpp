#include "mcp/command.hpp"

#include "mcp/connect.hpp"
#include "mcp/server.hpp"

namespace tovra::mcp {

namespace {

connect::AgentKind kind_of(cli::Agent a) {
    switch (a) {
        case cli::Agent::ClaudeCode: return connect::AgentKind::ClaudeCode;
        case cli::Agent::Codex: return connect::AgentKind::Codex;
        case cli::Agent::Cursor: return connect::AgentKind::Cursor;
    }
    return connect::AgentKind::ClaudeCode;
}

void print(std::FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace

cli::Answer run_command(engine::Engine& engine, const cli::McpCommand& command, std::FILE* out) {
    using K = cli::McpCommand::Kind;
    switch (command.kind) {
        case K::Serve: {
            auto s = server::serve(engine);
            if (!s) return cli::Answer::failed(s.error());
            return cli::Answer::done();
        }
        case K::Install: {
            auto kind = kind_of(command.agent);
            auto o = connect::install(kind);
            if (!o) return cli::Answer::failed(o.error());
            print(out, connect::outcome_text(kind, *o) + "\n");
            return cli::Answer::done();
        }
        case K::Status: {
            for (auto [word, kind] : {std::pair{"claude", connect::AgentKind::ClaudeCode},
                                      std::pair{"codex", connect::AgentKind::Codex},
                                      std::pair{"cursor", connect::AgentKind::Cursor}}) {
                auto st = connect::status(kind);
                if (!st) return cli::Answer::failed(st.error());
                auto path = connect::agent_config_path(kind);
                if (!path) return cli::Answer::failed(path.error());
                print(out, std::string(word) + "\t" + connect::status_text(*st) + "\t" + path->string() + "\n");
            }
            return cli::Answer::done();
        }
    }
    return cli::Answer::not_a_command();
}

}  // namespace tovra::mcp
