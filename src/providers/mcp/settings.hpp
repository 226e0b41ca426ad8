#pragma once
// The MCP servers this app is a client of (`mcp.servers`): saving (add, edit,
// rename), removing and switching a server. Values whose names look secret
// never stay in config.json: a save moves them into the keychain.

#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "util/error.hpp"

namespace tovra::providers::mcp {

// Checks the server (name rule, unique name, URL or command and environment
// names, no line breaks or NUL in headers and environment values), deletes
// the cleared secrets, moves the stored secrets to a new name, stores every
// secret-looking header or environment value in the keychain and lists it in
// `secrets`, then saves: the entry named old_name is replaced in place, else
// the server is appended. After the save the MCP client forgets the server
// under both names. Returns the saved name.
//
// A rename copies the stored secrets to the new name before the save and
// deletes the old copies only after it; when the save fails, the copies made
// under the new name are deleted again, so nothing is lost. The name is
// checked once more inside the locked update against config.json as it is
// then; a name another process has saved meanwhile refuses the save with the
// already-exists text, and every keychain write made for it is undone.
Result<std::string> save_mcp_server(const std::optional<std::string>& old_name, config::ServerConfig server,
                                    const std::vector<std::string>& cleared);

// Forgets the server in the MCP client, deletes its stored secrets and
// removes every entry with that name. "没有服务器 {}" / "No server {}".
Status remove_mcp_server(const std::string& name);

// Sets the flags that are given on the first entry with that name (a name
// no entry has still rewrites the file); switching `enabled` off stops the
// running server after the save.
Status update_mcp_server_flags(const std::string& name, std::optional<bool> enabled, std::optional<bool> resident);

}  // namespace tovra::providers::mcp

// The settings operations keep their names in the configuration's namespace.
namespace tovra::config {
using providers::mcp::remove_mcp_server;
using providers::mcp::save_mcp_server;
using providers::mcp::update_mcp_server_flags;
}  // namespace tovra::config
