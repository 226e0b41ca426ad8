#pragma once
// Secrets in the user's keychain, identified by a service and an account.
// Values never touch config.json.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tovra::keychain {

inline constexpr std::string_view SERVICE_MODELS = "dev.tovra.launcher";
inline constexpr std::string_view SERVICE_PLUGINS = "dev.tovra.plugins";
inline constexpr std::string_view SERVICE_MCP = "dev.tovra.mcp";

// The stored text, nullopt when there is no such item.
Result<std::optional<std::string>> get(const std::string& service, const std::string& account);
// Stores the value unchanged, replacing an existing item in one step (a failed
// store never loses the old value).
Status set(const std::string& service, const std::string& account, const std::string& value);
// Succeeds also when there is no such item.
Status remove(const std::string& service, const std::string& account);

}  // namespace tovra::keychain

namespace tovra::secrets {

// Whether an environment-variable or header name holds a secret: one of its
// ASCII words (upper-cased) is KEY, TOKEN, PASSWORD, ...
bool is_secret_name(std::string_view name);

// "NAME<sep>value" lines into a map ordered by name; blank lines and lines
// beginning with "#" are skipped. The error is a plain text.
std::expected<std::map<std::string, std::string>, std::string> parse_name_value_lines(std::string_view text,
                                                                                     char32_t separator);

}  // namespace tovra::secrets
