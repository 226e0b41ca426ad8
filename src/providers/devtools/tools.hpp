#pragma once
// The developer tools: identifiers and passwords, digests and encodings,
// JSON, case styles and number bases, JWT decoding, placeholder text and the
// machine's addresses; and the dispatcher that picks a tool by its trigger.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "providers/devtools/output.hpp"

namespace tovra::providers::devtools::tools {

// Fills the buffer with random bytes or fails; never a partial fill.
using RandomSource = std::function<Status(std::span<uint8_t>)>;
// The kernel's random source (getrandom).
Status system_random(std::span<uint8_t> out);

struct LocalAddress {
    std::string interface;
    bool ipv6 = false;
    std::string address;  // standard text form
};
// The machine's interface addresses (getifaddrs) without loopback and
// link-local ones, in the system's order; empty when the call fails.
std::vector<LocalAddress> system_addresses();
bool compare_addresses(const LocalAddress& a, const LocalAddress& b);

// What the tools need from outside; every field has the real default.
struct Env {
    RandomSource random = system_random;
    std::function<int64_t()> unix_millis;  // default: the system clock
    std::function<std::vector<LocalAddress>()> interfaces = system_addresses;
    int64_t now_ms() const;
};

bool has_option(std::string_view args, std::initializer_list<std::string_view> words);

std::vector<ToolOutput> uuid_outputs(std::string_view args, const Env& env);
std::vector<ToolOutput> password_outputs(std::string_view args, const Env& env);

std::string md5_hex(std::string_view text);
std::string sha1_hex(std::string_view text);
std::string sha256_hex(std::string_view text);
std::string sha512_hex(std::string_view text);
std::vector<ToolOutput> hash_outputs(std::string_view word, std::string_view text);
std::optional<std::string> decode_base64_text(std::string_view text);
std::vector<ToolOutput> base64_outputs(std::string_view text);
std::vector<ToolOutput> url_outputs(std::string_view text);

std::optional<std::string> json_error(std::string_view text);
void push_newline_indent(std::string& out, size_t depth);
// The re-laid text, or the message of json_error.
Result<std::string> reformat_json(std::string_view text, bool pretty);
std::vector<ToolOutput> json_outputs(std::string_view text);
std::string capitalize(std::string_view word);
std::vector<ToolOutput> case_outputs(std::string_view word, std::string_view text);
std::optional<unsigned __int128> parse_integer(std::string_view text, bool allow_hex);
std::vector<ToolOutput> base_outputs(unsigned __int128 value);
ToolOutput base_error(std::string message);

std::vector<std::pair<std::string, int64_t>> time_claims(std::string_view pretty_payload);
Result<std::string> decode_jwt_part(std::string_view part, std::string_view name);
std::vector<ToolOutput> jwt_outputs(std::string_view token, const Env& env);
std::vector<ToolOutput> lorem_outputs(std::string_view word, std::string_view args);

std::vector<ToolOutput> ip_outputs(const Env& env);
// TOVRA_PUBLIC_IP_URL, else devtools.public_ip_url, else the built-in service.
std::string public_ip_service();
ResultItem public_ip_entry(const std::string& service, uint32_t score);
Result<Outcome> public_ip_lookup(const std::string& service);

std::optional<std::vector<ResultItem>> dispatch(std::string_view text, const Env& env);

}  // namespace tovra::providers::devtools::tools
