/*
 * Tests the PNG swatches that are written below the data folder, one file per colour and size.
 * Each image is read back twice: its header from the raw bytes, and its pixels through libpng. The
 * other tests cover the file names, the reuse of an existing file, eight threads writing the same
 * swatch, and a folder that cannot be created.
 */
#include "providers/color/swatch.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

namespace c = tovra::providers::color;
namespace fs = std::filesystem;

namespace {

// The type and interlace fields start at -1 because 0 is a valid PNG value for both, so an
// unreadable file cannot pass for a real header.
struct Decoded {
    uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0, interlace = -1;
    std::vector<uint8_t> pixels;
};

Decoded decode(const fs::path& path) {
    Decoded d;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 for the checksum. That puts the type at offset 12 and the data at 16,
    // and the reads below stay in bounds.
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return d;
    // PNG integers are big-endian. The uint8_t cast comes first because char may be signed: 448 is
    // stored as 00 00 01 C0, and a sign-extended C0 would spoil the upper bytes.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    // The stored header, as written.
    d.width = be32(16);
    d.height = be32(20);
    d.bit_depth = uint8_t(bytes[24]);
    d.color_type = uint8_t(bytes[25]);
    d.interlace = uint8_t(bytes[28]);
    // libpng's simplified reader converts to the format asked for and so hides the stored type and
    // depth, which is why the header was read by hand. If it fails, pixels stays empty and the
    // size checks catch it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
    image.format = PNG_FORMAT_RGBA;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) d.pixels.clear();
    return d;
}

class SwatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tovra-swatch-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("TOVRA_DATA_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TOVRA_DATA_DIR");
        fs::remove_all(dir);
    }
    fs::path dir;
};

}  // namespace

TEST_F(SwatchTest, NamesCarryTheFourBytesAndTheSize) {
    EXPECT_EQ(c::swatch_file_name({1, 0, 0, 1}, 48, 48), "ff0000ff.png");
    // The size appears in the name except for 48x48, so the two sizes of one colour do not
    // collide.
    EXPECT_EQ(c::swatch_file_name({1, 0, 0, 1}, 448, 64), "ff0000ff-448x64.png");
    EXPECT_EQ(c::swatch_file_name({0, 0, 0, 0.5}, 48, 48), "00000080.png");
}

TEST_F(SwatchTest, WritesAnRgbaImageOfTheColourOnce) {
    c::Rgba translucent{0.2, 0.4, 0.6, 0.5};
    auto path = c::write_swatch(translucent, 448, 64);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(*path, dir / "colors" / "33669980-448x64.png");
    // The modes are compared exactly: 0700 for the folder and 0600 for the file, so nothing is
    // granted to group or others.
    EXPECT_EQ(fs::status(dir / "colors").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    auto d = decode(*path);
    EXPECT_EQ(d.width, 448u);
    EXPECT_EQ(d.height, 64u);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_RGBA);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
    ASSERT_EQ(d.pixels.size(), 448u * 64u * 4u);
    for (size_t i = 0; i < d.pixels.size(); i += 4) {
        ASSERT_EQ(d.pixels[i], 0x33);
        ASSERT_EQ(d.pixels[i + 1], 0x66);
        ASSERT_EQ(d.pixels[i + 2], 0x99);
        ASSERT_EQ(d.pixels[i + 3], 0x80);
    }
    // An existing file is reused unchanged.
    auto before = fs::last_write_time(*path);
    { std::ofstream(*path, std::ios::app) << ""; }
    // Cutting the file to 10 bytes makes a rewrite visible. The second call returns it at that
    // size, so reuse depends on the file being there and not on its content.
    fs::resize_file(*path, 10);
    auto again = c::write_swatch(translucent, 448, 64);
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::file_size(*again), 10u);
    (void)before;
    // Nothing but the swatch is left in the folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "colors")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(SwatchTest, ConcurrentWritersNeverLeaveABrokenFile) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { EXPECT_TRUE(c::write_swatch({0, 1, 0, 1}, 448, 64)); });
    // All writers must be done before the file is decoded and the folder counted.
    for (auto& t : threads) t.join();
    auto d = decode(dir / "colors" / "00ff00ff-448x64.png");
    EXPECT_EQ(d.width, 448u);
    EXPECT_EQ(d.pixels.size(), 448u * 64u * 4u);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "colors")) ++files;
    // A count of one also shows that no temporary file of the eight writers stays behind.
    EXPECT_EQ(files, 1u);
}

TEST_F(SwatchTest, FailsWhenTheFolderCannotBeMade) {
    std::ofstream(dir / "colors") << "a file where the folder belongs";
    auto path = c::write_swatch({1, 0, 0, 1}, 48, 48);
    EXPECT_FALSE(path);
}
