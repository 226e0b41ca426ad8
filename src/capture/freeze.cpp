/*
 * Turns the current screens into PNG files in a per-process private folder and describes each one
 * as a FrozenScreen with its frame, pixel size and scale. freeze_screens drives this: it recreates
 * the folder, runs screencapture with one output path per active display, then pairs each screen
 * with its image through the display's position in the id list. When a fixture image is
 * configured, a copy of it takes the place of the real capture. Window lists are filtered and
 * shifted to display coordinates by separate helpers, and match_screen_image copies the rectangles
 * already stored in ScreenInfo. The folder name carries the process id, which lets a later run
 * recognise and delete folders whose process has ended.
 */
#include "capture/freeze.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/resources.hpp"
#include "util/outside_file.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace tovra::capture {

namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Reads four bytes as a big-endian number, so 00 00 05 A0 gives 1440. There is no bounds check:
// the caller must ensure that at + 4 does not exceed the size. The cast to uint8_t keeps a byte of
// 0x80 or more from being sign-extended into the higher bits.
uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}


// A folder that only this user can enter: a real folder (no symbolic link),
// owned by us, without group or other rights.
bool private_folder(const fs::path& p) {
    struct stat st{};
    // lstat examines the link itself, so a symbolic link to a suitable folder fails the S_ISDIR
    // test below.
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

Result<std::string> read_whole(const fs::path& path) {
    auto r = util::read_file(path);
    if (!r) return fail(Error(r.error().error).context(trf("读取 {}", "Couldn't read {}", util::path_text(path))));
    return std::move(*r);
}

// Reads the size from the header without decoding the image, and applies the shared pixel limit
// before anyone works with the pixels. `shown` is only the path named in the message, which may
// differ from the file the bytes came from.
Result<std::pair<uint32_t, uint32_t>> checked_png_size(std::string_view bytes, const fs::path& shown) {
    auto size = png_size(bytes);
    if (!size) return fail(trf("{} 不是 PNG 图片", "{} isn't a PNG image", util::path_text(shown)));
    if (auto ok = util::check_image_pixels(size->first, size->second); !ok) return fail(ok.error());
    return *size;
}

// TOVRA_CAPTURE_FIXTURE_SCALE when it is a number above 0; else 1.
double fixture_scale() {
    const char* v = std::getenv("TOVRA_CAPTURE_FIXTURE_SCALE");
    if (!v) return 1;
    std::string_view s(v);
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole text must be a number: "2x" stops before the end and yields 1. from_chars also
    // accepts "inf" and "nan", hence the isfinite test; the result is used as a divisor, so zero
    // is excluded too.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d) || d <= 0) return 1;
    return d;
}

Result<std::vector<FrozenScreen>> freeze_fixture(const fs::path& folder, const std::vector<ScreenInfo>& screens,
                                                 const fs::path& fixture) {
    // The fixture is copied into the capture folder so that png_path refers to a file there, as
    // with a real capture, and removing the folder never touches the fixture itself.
    const fs::path copy = folder / "screen-0.png";
    auto bytes = util::read_outside_file(fixture, util::outside_limit::IMAGE);
    if (!bytes) return fail(Error(bytes.error().error).context(trf("读取 {}", "Couldn't read {}", util::path_text(fixture))));
    if (auto w = write_new_file(copy, *bytes); !w)
        return fail(w.error().context(trf("读取 {}", "Couldn't read {}", util::path_text(fixture))));
    auto back = read_whole(copy);
    if (!back) return fail(back.error());
    auto size = checked_png_size(*back, fixture);
    if (!size) return fail(size.error());
    const double s = fixture_scale();
    FrozenScreen f;
    f.png_path = copy;
    f.pixel_width = size->first;
    f.pixel_height = size->second;
    f.scale = s;
    const double w = size->first / s, h = size->second / s;
    if (!screens.empty()) {
        const ScreenInfo& first = screens.front();
        // Keeps the top-left corner on that of the first screen; with a bottom-left origin, y has
        // to move. An 800×600 image at scale 2 is 400×300 points, so on a screen with y 0 and
        // height 900 it gets y 600 and its top edge stays at 900.
        f.frame = {first.frame.x, first.frame.y + first.frame.height - h, w, h};
        f.display_id = first.display_id;
    } else {
        f.frame = {0, 0, w, h};
    }
    f.visible_frame = f.frame;
    return std::vector<FrozenScreen>{f};
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> png_size(std::string_view bytes) {
    // The size needs 24 bytes: the signature (0–7), the chunk length (8–11), the type IHDR
    // (12–15), the width (16–19) and the height (20–23). A zero width or height is passed on as it
    // stands.
    if (bytes.size() < 24) return std::nullopt;
    for (size_t i = 0; i < 8; ++i)
        if (uint8_t(bytes[i]) != PNG_SIGNATURE[i]) return std::nullopt;
    if (bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return std::pair{be32(bytes, 16), be32(bytes, 20)};
}

// Finds the folder that capture folders are created in. XDG_RUNTIME_DIR is used if it passes the
// privacy check; otherwise a folder per user is made under TMPDIR or /tmp. freeze_screens compares
// its folder's parent with this result, so both must come from the same environment.
Result<fs::path> private_base() {
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
        fs::path p(rt);
        if (p.is_absolute() && private_folder(p)) return p;
    }
    const char* tmp = std::getenv("TMPDIR");
    fs::path parent = (tmp && *tmp && fs::path(tmp).is_absolute()) ? fs::path(tmp) : fs::path("/tmp");
    fs::path own = parent / fmt::format("tovra-{}", static_cast<unsigned long>(::getuid()));
    // EEXIST is accepted because an earlier run may have made the folder. Since the name can be
    // predicted in a shared directory, the check that follows decides whether an existing one is
    // used.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error(errno_error(errno)).context(trf("创建 {}", "Couldn't create {}", util::path_text(own))));
    if (!private_folder(own))
        return fail(trf("{} 不是只属于你的文件夹", "{} isn't a folder private to you", util::path_text(own)));
    return own;
}

fs::path temp_dir() {
    const std::string name = fmt::format("tovra-capture-{}", static_cast<long>(::getpid()));
    if (auto base = private_base()) return *base / name;
    // No private base: a path that creating refuses (its parent is checked again then).
    const char* tmp = std::getenv("TMPDIR");
    fs::path parent = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    return parent / fmt::format("tovra-{}", static_cast<unsigned long>(::getuid())) / name;
}

void remove_temp_dir() {
    std::error_code ec;
    fs::remove_all(temp_dir(), ec);
}

// Deletes the capture folders of processes that no longer run. Names that don't end in a plain
// positive number are left alone, as is this process's own folder.
void remove_stale_temp_dirs() {
    auto base = private_base();
    if (!base) return;
    constexpr std::string_view prefix = "tovra-capture-";
    std::error_code ec;
    for (fs::directory_iterator it(*base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        long pid = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        auto [p, err] = std::from_chars(first, last, pid);
        // Zero and negative numbers must not reach kill, where they address process groups instead
        // of one process.
        if (err != std::errc() || p != last || pid <= 0 || pid == static_cast<long>(::getpid())) continue;
        // A live process (or one of another user, EPERM) keeps its folder.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        // A separate error code keeps a failed deletion from ending the loop, which stops as soon
        // as `ec` is set.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

// Decides whether a window can be picked: not our own, on layer 0, not fully transparent, with
// complete bounds and at least 24 by 24 in size. An unknown owner or alpha doesn't exclude a
// window, but an unknown layer does.
std::optional<Rect> window_rect(const platform::WindowInfo& w, int32_t own_pid) {
    if (w.owner_pid && static_cast<double>(own_pid) == *w.owner_pid) return std::nullopt;
    if (!w.layer || *w.layer != 0) return std::nullopt;
    if (w.alpha && !(*w.alpha > 0)) return std::nullopt;
    if (!w.has_bounds || !w.x || !w.y || !w.width || !w.height) return std::nullopt;
    // Written as a negated comparison so that NaN is rejected as well; `width < 24` would let it
    // through.
    if (!(*w.width >= 24) || !(*w.height >= 24)) return std::nullopt;
    return Rect{*w.x, *w.y, *w.width, *w.height};
}

std::vector<Rect> window_rects(const std::vector<platform::WindowInfo>& windows, int32_t own_pid) {
    std::vector<Rect> out;
    for (const auto& w : windows)
        if (auto r = window_rect(w, own_pid)) out.push_back(*r);
    return out;
}

// Shifts the windows to the display's origin and keeps those that overlap it, in their given
// order. Rectangles aren't clipped: on a display at x 1440, a window at x 1400 with width 100
// becomes x -40 and stays, as 0 to 60 is visible. A window that merely touches an edge is dropped,
// because the comparison is strict.
std::vector<Rect> windows_on_display(const std::vector<Rect>& windows, const Rect& b) {
    std::vector<Rect> out;
    for (const auto& w : windows) {
        Rect r{w.x - b.x, w.y - b.y, w.width, w.height};
        const bool x_in = std::max(r.x, 0.0) < std::min(r.x + r.width, b.width);
        const bool y_in = std::max(r.y, 0.0) < std::min(r.y + r.height, b.height);
        if (x_in && y_in) out.push_back(r);
    }
    return out;
}

std::string plain_number(double v) { return fmt::format("{}", v); }

Result<FrozenScreen> match_screen_image(const ScreenInfo& screen, const std::vector<uint32_t>& active_ids,
                                        const std::vector<fs::path>& paths) {
    // The position of the display id in active_ids is also the index of its file, so both lists
    // must keep the same order.
    size_t i = 0;
    while (i < active_ids.size() && active_ids[i] != screen.display_id) ++i;
    if (i == active_ids.size() || i >= paths.size())
        return fail(trf("显示器 {} 不在系统的活动显示器列表里", "Display {} isn't in the active display list",
                        screen.display_id));
    const fs::path& path = paths[i];
    auto bytes = read_whole(path);
    if (!bytes) return fail(bytes.error());
    auto size = checked_png_size(*bytes, path);
    if (!size) return fail(size.error());
    const auto [W, H] = *size;
    const double w = screen.frame.width, h = screen.frame.height;
    // Horizontal and vertical pixels per point may differ by at most 1 percent, which catches an
    // image paired with the wrong display. 2880×1800 pixels on 1440×900 points gives 2 and 2 and
    // fits; on 1440×1080 points it gives 2 and about 1.67 and is refused. The zero tests come
    // first to protect the divisions.
    const bool fits = W > 0 && H > 0 && w > 0 && h > 0 && std::fabs(W / w - H / h) <= 0.01 * (W / w);
    if (!fits)
        return fail(trf("截图（{}×{} 像素）和显示器（{}×{} 点）对不上",
                        "The capture ({}×{} px) doesn't match the display ({}×{} pt)", W, H, plain_number(w),
                        plain_number(h)));
    FrozenScreen f;
    f.window_rects = screen.window_rects;
    f.frame = screen.frame;
    f.visible_frame = screen.visible_frame;
    f.display_id = screen.display_id;
    f.png_path = path;
    f.pixel_width = W;
    f.pixel_height = H;
    f.scale = W / w;
    return f;
}

std::optional<fs::path> screencapture_program() {
    if (auto p = util::find_program("screencapture")) return p;
    fs::path beside = resources::executable_path().parent_path() / "screencapture";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return std::nullopt;
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes an existing name fail, even a symbolic link, so nothing is overwritten or
    // written through a link. Mode 0600 keeps the image readable by its owner alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_error(errno));
    return util::write_and_close(fd, bytes);
}

Result<std::vector<FrozenScreen>> freeze_screens(const fs::path& folder, const std::vector<ScreenInfo>& screens,
                                                 const std::optional<std::vector<uint32_t>>& active_ids) {
    std::error_code ec;
    // Clears what an earlier capture of this process left, since the mkdir below fails on an
    // existing folder.
    fs::remove_all(folder, ec);
    auto created = [&]() -> Status {
        // The parent is the private base; the folder itself is made here and
        // nowhere else (an existing one, even planted in between, is refused).
        if (auto base = private_base(); !base) return fail(base.error());
        else if (folder.parent_path() != *base) return fail(Error("not in the private folder"));
        if (::mkdir(folder.c_str(), 0700) != 0) return fail(errno_error(errno));
        return {};
    }();
    if (!created)
        return fail(Error(created.error()).context(trf("创建 {}", "Couldn't create {}", util::path_text(folder))));

    // Checked only after the folder exists, because the fixture is copied into it. The active
    // display list isn't needed on this path.
    if (const char* fixture = std::getenv("TOVRA_CAPTURE_FIXTURE"))
        return freeze_fixture(folder, screens, fs::path(fixture));

    if (!active_ids || active_ids->empty()) return fail(tr("没有找到可用的显示器", "No active display found"));
    std::vector<fs::path> paths;
    // One path per active display in list order; match_screen_image relies on this.
    for (size_t i = 0; i < active_ids->size(); ++i) paths.push_back(folder / fmt::format("screen-{}.png", i));

    auto program = screencapture_program();
    if (!program)
        return fail(Error(trf("找不到命令 {}", "Command not found: {}", "screencapture"))
                        .context(tr("启动 screencapture 失败", "Couldn't start screencapture")));
    util::SpawnOptions o;
    o.argv = {program->string(), "-x", "-t", "png"};
    for (const auto& p : paths) o.argv.push_back(p.string());
    o.null_stdin = true;
    o.null_stdout = true;
    o.pipe_stderr = true;
    o.output_limit = 64 * 1024;
    o.time_limit = std::chrono::seconds(30);
    o.new_process_group = true;
    auto child = util::spawn(o);
    if (!child) return fail(child.error().context(tr("启动 screencapture 失败", "Couldn't start screencapture")));
    auto out = util::collect(*child, o);
    if (!out) return fail(out.error().context(tr("启动 screencapture 失败", "Couldn't start screencapture")));
    // A successful exit status isn't enough: each requested file must exist too, or the whole
    // freeze fails.
    bool all_there = true;
    for (const auto& p : paths)
        if (!fs::exists(p, ec)) all_there = false;
    if (!out->status.success() || !all_there) {
        std::string err = util::trim_copy(util::lossy_utf8(out->stderr_text));
        if (out->timed_out && err.empty()) err = tr("超时", "timed out");
        return fail(trf("截取屏幕失败（{}）：{}", "Couldn't capture the screen ({}): {}", out->status.to_string(), err));
    }
    std::vector<FrozenScreen> frozen;
    // One screen that can't be matched fails the whole freeze, so callers never get a partial
    // list.
    for (const auto& s : screens) {
        auto f = match_screen_image(s, *active_ids, paths);
        if (!f) return fail(f.error());
        frozen.push_back(std::move(*f));
    }
    return frozen;
}

}  // namespace tovra::capture
