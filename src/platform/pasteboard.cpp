#include "platform/pasteboard.hpp"

#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "util/lang.hpp"

namespace tovra::platform {

namespace {
std::atomic<bool> g_serves_own_copies{false};
}  // namespace

void set_serves_own_copies(bool on) { g_serves_own_copies.store(on); }
bool serves_own_copies() { return g_serves_own_copies.load(); }

Status Pasteboard::copy_image(std::string_view, ImageEncoding, CopyMark) {
    return fail(tr("这个剪贴板不支持写入图片", "This clipboard can't hold images"));
}

Status Pasteboard::copy_files(const std::vector<std::string>&, CopyMark) {
    return fail(tr("这个剪贴板不支持写入文件", "This clipboard can't hold files"));
}

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string file_url_from_path(std::string_view path) {
    std::string out = "file://";
    for (unsigned char c : path) {
        if (unreserved(c)) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<std::string> path_from_file_url(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // An authority of "" or "localhost" names this machine; any other host is not a local file.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string_view encoded = rest.substr(slash);
    if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
    std::string path;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (encoded[i] == '%') {
            return std::nullopt;
        } else {
            path += encoded[i];
        }
    }
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace tovra::platform
