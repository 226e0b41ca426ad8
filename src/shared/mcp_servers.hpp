#pragma once
// Rules of the configured MCP servers: names, URLs, the values that may be
// sent, and which servers may run.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/error.hpp"

namespace tovra::shared::mcp::servers {

// A server name: not empty, no white space at either end, at most 64
// characters, each a letter (Alphabetic), a number (Nd, Nl, No), a space,
// "-", "_" or ".".
bool is_valid_name(std::string_view name);

// The URL's host in lower case. The URL must start with "https://" or
// "http://"; the host is what follows up to "/", "?" or "#", after the last
// "@", without a port (a bracketed IPv6 address keeps its brackets).
Result<std::string> check_url(std::string_view url);

// Refuses a header or environment entry that could split a request or an
// environment block: CR, LF or NUL in a header's name or value, or in an
// environment value. The message names the entry, never its value.
Status check_header(std::string_view name, std::string_view value);
Status check_env_value(std::string_view name, std::string_view value);
// Every entry of the transport's headers or env map.
Status check_transport_values(const config::Transport& transport);

// The configured servers that may run: those with `enabled`, and none while
// the `extensions` entry "mcp" is switched off (an absent entry counts as on).
std::vector<config::ServerConfig> enabled_servers(const config::Config& config);

}  // namespace tovra::shared::mcp::servers
