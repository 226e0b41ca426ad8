/*
 * Refuses image, file and selection copies with a translated error, keeps one process-wide flag,
 * and converts between paths and file URLs. The conversions work on the text alone, so a path that
 * comes back need not exist.
 */
#include "platform/pasteboard.hpp"

#include <atomic>
#include <cctype>

#include "util/encoding.hpp"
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

Status Pasteboard::copy_selection_text(std::string_view) {
    return fail(tr("这里没有可写入的选中文字", "There's no selection to write the text to here"));
}

std::string file_url_from_path(std::string_view path) { return "file://" + util::percent_encode(path, "/"); }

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
    // The cut has to come before decoding: "/a%23b#c" becomes "/a%23b" and then "/a#b". Decoded
    // first, the escaped # would end the path at "/a".
    if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
    auto path = util::percent_decode(encoded);
    if (!path) return std::nullopt;
    if (path->empty()) return std::nullopt;
    return path;
}

}  // namespace tovra::platform
