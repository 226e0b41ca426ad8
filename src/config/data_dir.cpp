#include "config/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "util/fs.hpp"
#include "util/unicode.hpp"

namespace tovra::config {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_nofollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Creates the folder and its parents; the folder itself is private (0700).
Status create_private_dir(const fs::path& dir) {
    const std::string text = util::path_text(dir);
    auto context = [&](Error e) { return fail(std::move(e).context(fmt::format("创建数据目录 {}", text))); };
    if (dir.empty()) return context(errno_error(ENOENT));
    if (is_dir(dir)) return {};
    // "x/y/" names the folder y: without its trailing separators the parent
    // is x, so that y itself is made here, private.
    fs::path leaf = dir;
    while (!leaf.has_filename() && leaf.has_relative_path()) leaf = leaf.parent_path();
    const fs::path parent = leaf.parent_path();
    if (!parent.empty() && !is_dir(parent)) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec && !is_dir(parent)) return context(errno_error(ec.value()));
    }
    if (::mkdir(leaf.c_str(), 0700) != 0) {
        const int e = errno;
        if (e == EEXIST && is_dir(leaf)) return {};
        return context(errno_error(e));
    }
    return {};
}

// Moves the folder `from` to `to` (whose parent exists) in one step; across
// file systems, copies it beside `to` first and swaps the copy in, so an
// interrupted move leaves the old folder whole.
Status move_folder(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const int e = errno;
    if (e != EXDEV) return fail(errno_error(e));
    std::string tmpl = (to.parent_path() / (to.filename().string() + ".moving-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return fail(errno_error(errno));
    const fs::path staging = tmpl;
    std::error_code ec;
    fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec && ::rename(staging.c_str(), to.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(errno_error(ec.value()));
    }
    fs::remove_all(from, ec);  // the data is in place; a leftover old folder loses nothing
    return {};
}

}  // namespace

Result<fs::path> data_dir() {
    fs::path dir;
    if (const char* v = std::getenv("TOVRA_DATA_DIR")) {
        dir = v;
    } else {
        const char* home = std::getenv("HOME");
        if (!home) return fail("HOME 未设置");
        // The XDG data folder; a relative XDG_DATA_HOME is ignored, as the
        // base directory rules say.
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const fs::path data_home = xdg && *xdg == '/' ? fs::path(xdg) : fs::path(home) / ".local" / "share";
        dir = data_home / "Tovra";
        // The folders of earlier versions, moved here once: the macOS-style
        // one under the current name, else the one under the former name.
        const fs::path support = fs::path(home) / "Library" / "Application Support";
        if (!exists_nofollow(dir)) {
            for (const fs::path& legacy : {support / "Tovra", support / "Orvat"}) {
                if (!is_dir(legacy)) continue;
                std::error_code ec;
                fs::create_directories(data_home, ec);
                auto moved = move_folder(legacy, dir);
                if (!moved && !is_dir(dir))
                    return fail(std::move(moved.error())
                                    .context(fmt::format("迁移旧数据目录 {} → {}", util::path_text(legacy),
                                                         util::path_text(dir))));
                break;
            }
        }
    }
    if (auto s = create_private_dir(dir); !s) return std::unexpected(s.error());
    return dir;
}

std::string tilde_path(const fs::path& path) {
    const char* h = std::getenv("HOME");
    std::string home = h ? util::lossy_utf8(h) : std::string();
    const std::string text = util::path_text(path);
    while (!home.empty() && home.back() == '/') home.pop_back();
    if (home.empty()) return text;
    if (text == home) return "~";
    if (text.size() > home.size() && text.starts_with(home) && text[home.size()] == '/')
        return "~" + text.substr(home.size());
    return text;
}

}  // namespace tovra::config
