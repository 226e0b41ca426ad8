/*
 * Builds the path of a server's log and appends masked, time-stamped lines to it, cutting the file
 * down when it grows too large. log_path() joins the folder from mcp_dir() with a cleaned file
 * name, server_log() wraps that path in a handle, and append_log() does the writing under the
 * handle's lock. Logging is best effort: append_log() returns quietly at the first step that
 * fails.
 */
#include "providers/mcp/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "config/data_dir.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::mcp::manager {

namespace fs = std::filesystem;

namespace {
constexpr uintmax_t MAX_LOG_BYTES = 1048576;

// write() may take only part of the data or be interrupted by a signal, so this goes on with the
// rest until nothing is left.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
}  // namespace

Result<fs::path> mcp_dir() {
    auto data = config::data_dir();
    if (!data) return fail(data.error());
    fs::path dir = *data / "mcp";
    if (auto st = util::create_private_dirs(dir); !st) return fail(st.error());
    return dir;
}

// Works by whole characters, so a multi-byte letter keeps all its bytes and a replaced one gives a
// single "_". "my server/1" becomes "my_server_1.log"; with no "/" left, the result stays one path
// component.
std::string log_file_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        const char32_t c = util::next_char(name, i);
        if (util::is_alphabetic(c) || util::is_numeric(c) || c == U'-' || c == U'_' || c == U'.')
            out.append(name.substr(start, i - start));
        else
            out += '_';
    }
    return out + ".log";
}

Result<fs::path> log_path(std::string_view server_name) {
    auto dir = mcp_dir();
    if (!dir) return fail(dir.error());
    return *dir / "logs" / log_file_name(server_name);
}

std::optional<ServerLog> server_log(std::string_view server_name) {
    auto p = log_path(server_name);
    if (!p) return std::nullopt;
    return ServerLog{*p};
}

void append_log(const ServerLog& log, std::string_view text) {
    std::lock_guard lock(*log.lock);
    std::error_code ec;
    if (!util::create_private_dirs(log.path.parent_path())) return;
    // For a log that does not exist yet this sets `ec`, which skips the trimming; the open with
    // O_CREAT below then makes the file.
    const auto size = fs::file_size(log.path, ec);
    if (!ec && size > MAX_LOG_BYTES) {
        auto content = util::read_file(log.path);
        if (!content) return;
        // Keeps the newer half: of 1048577 bytes the last 524288 stay. The cut is by bytes, so the
        // first line left may be a partial one.
        const std::string keep = content->substr(content->size() - content->size() / 2);
        int fd = ::open(log.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;
        const bool ok = write_all(fd, keep);
        ::close(fd);
        if (!ok) return;
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = "[";
    line += stamp;
    line += "] ";
    std::string masked(text);
    for (const auto& secret : *log.secrets) {
        // find() matches an empty string at every position, so an empty secret would never let the
        // loop end.
        if (secret.empty()) continue;
        // The search resumes after the inserted mask, so replaced text is not scanned again.
        for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + std::string_view("••••").size()))
            masked.replace(at, secret.size(), "••••");
    }
    line += masked;
    line += '\n';
    int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

}  // namespace tovra::providers::mcp::manager
