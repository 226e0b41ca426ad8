#pragma once
// The MCP client's folder in the data folder and the servers' log files.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::providers::mcp::manager {

// The handle through which one launch writes its server's log. Copies share the lock.
struct ServerLog {
    std::filesystem::path path;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    // The server's secret values (filled-in environment values and headers):
    // each is written as "••••". Set before the server starts.
    std::shared_ptr<std::vector<std::string>> secrets = std::make_shared<std::vector<std::string>>();
};

// The folder `mcp` of the data folder (0700), made when missing.
Result<std::filesystem::path> mcp_dir();
// "<mcp>/logs/<name with other characters as _>.log"; makes `mcp`, not `logs`.
Result<std::filesystem::path> log_path(std::string_view server_name);
// The file name alone: letters, digits, "-", "_" and "." stay, others become "_".
std::string log_file_name(std::string_view server_name);
// Appends "[%Y-%m-%d %H:%M:%S] text" with the log's secrets masked; halves a file past 1 MiB first. Never fails.
void append_log(const ServerLog& log, std::string_view text);
// A handle on the server's log, or none when the path can't be made.
std::optional<ServerLog> server_log(std::string_view server_name);

}  // namespace tovra::providers::mcp::manager
