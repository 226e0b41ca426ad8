/*
 * Encodes one-colour PNG images in memory and keeps them as files named after their colour and
 * size. Writing a swatch works out the name first and returns at once if the entry exists;
 * otherwise it encodes the image, writes it to a temporary file in the same folder and renames
 * that into place. Because the name fixes the content, a finished file needs no update. The PNG
 * callbacks share one sink for output bytes and error text.
 */
#include "providers/color/swatch.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/data_dir.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::color {

namespace {

// Passed to libpng twice, as error pointer and as write pointer, so the callbacks reach the same
// object.
struct PngSink {
    std::string out;
    std::string error;
};

// libpng requires that an error handler doesn't return, so this one keeps the message and jumps to
// the setjmp point in encode_solid_png.
void on_png_error(png_structp png, png_const_charp msg) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink) sink->error = msg ? msg : "libpng error";
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out.append(reinterpret_cast<const char*>(data), length);
}
void on_png_flush(png_structp) {}

// Writes all of `data` to fd through an 8 KiB buffer.
Status write_all(int fd, std::string_view data) {
    constexpr size_t kBuffer = 8192;
    while (!data.empty()) {
        size_t n = std::min(kBuffer, data.size());
        ssize_t w = ::write(fd, data.data(), n);
        if (w < 0) {
            // A signal arriving before a byte was written is no failure; the same piece is tried
            // again.
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        // write may take fewer bytes than asked for, so the text advances by what was really
        // taken.
        data.remove_prefix(static_cast<size_t>(w));
    }
    return {};
}

}  // namespace

// Works on channel bytes, so colours that round to the same bytes share a file. Blue with alpha
// 0.5 has the alpha byte 128 and gives 0000ff80.png at 48 x 48.
std::string swatch_file_name(const Rgba& c, uint32_t width, uint32_t height) {
    auto [r, g, b, a] = channel_bytes(c);
    std::string stem = fmt::format("{:02x}{:02x}{:02x}{:02x}", r, g, b, a);
    if (width == 48 && height == 48) return stem + ".png";
    return fmt::format("{}-{}x{}.png", stem, width, height);
}

Result<std::string> encode_solid_png(std::array<uint8_t, 4> rgba, uint32_t width, uint32_t height) {
    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png) return fail(tr("PNG 编码失败", "Couldn't encode the PNG"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail(tr("PNG 编码失败", "Couldn't encode the PNG"));
    }
    // One row serves the whole image. It is allocated before setjmp, so an error jump doesn't skip
    // its destructor.
    std::vector<png_byte> row(static_cast<size_t>(width) * 4);
    for (size_t x = 0; x < width; ++x)
        for (size_t k = 0; k < 4; ++k) row[x * 4 + k] = rgba[k];
    // Must come before the libpng calls below, whose errors land here. `png` and `info` aren't
    // changed after this point, so they still hold their values for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(Error(sink.error).context(tr("PNG 编码失败", "Couldn't encode the PNG")));
    }
    png_set_write_fn(png, &sink, on_png_write, on_png_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(sink.out);
}

Result<std::filesystem::path> write_swatch(const Rgba& c, uint32_t width, uint32_t height) {
    namespace fs = std::filesystem;
    auto data = config::data_dir();
    if (!data) return std::unexpected(data.error());
    fs::path dir = *data / "colors";
    if (auto made = util::create_private_dirs(dir); !made)
        return fail(Error(made.error()).context(trf("创建 {} 失败", "Couldn't create {}", util::path_text(dir))));
    std::error_code ec;
    fs::path target = dir / swatch_file_name(c, width, height);
    // symlink_status doesn't follow links, so an entry under this name counts as present whatever
    // it points to, and it is returned unread.
    if (fs::exists(fs::symlink_status(target, ec))) return target;

    auto png = encode_solid_png(channel_bytes(c), width, height);
    if (!png) return std::unexpected(png.error());

    // A temporary file of this write's own, so that concurrent writers of one
    // colour never rename a half-written image into place.
    std::string tmpl = util::path_text(target) + ".XXXXXX.tmp";
    // The 4 is the length of the ".tmp" suffix; mkstemps replaces the six X characters just before
    // it.
    int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) {
        return fail(errno_error(errno).context(trf("写入 {} 失败", "Couldn't write {}", util::path_text(target))));
    }
    ::fchmod(fd, 0600);
    auto written = write_all(fd, *png);
    // close runs whatever the write gave, as it can report a late write error. That error is taken
    // only if the write succeeded, so the first failure is the one reported.
    if (::close(fd) != 0 && written) written = fail(errno_error(errno));
    if (!written) {
        ::unlink(tmpl.c_str());
        return fail(std::move(written.error()).context(trf("写入 {} 失败", "Couldn't write {}", tmpl)));
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        Error e = errno_error(errno);
        ::unlink(tmpl.c_str());
        return fail(std::move(e).context(trf("保存 {} 失败", "Couldn't save {}", util::path_text(target))));
    }
    return target;
}

}  // namespace tovra::providers::color
