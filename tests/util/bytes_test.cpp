#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "util/bytes.hpp"

using tovra::util::crc32_of;

namespace {

uint32_t zlib_crc(std::string_view bytes) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

// The caches written by earlier builds carry zlib's CRC-32: every length
// (below, at and past the folded steps of 16 and 64 bytes) and every start
// within a vector's alignment gives zlib's value.
TEST(Crc32, EqualsZlibForEveryLengthAndStart) {
    std::mt19937 rng(7);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string_view all(bytes);
    for (size_t start = 0; start < 17; ++start)
        for (size_t size = 0; size <= 300; ++size) {
            const auto piece = all.substr(start, size);
            ASSERT_EQ(crc32_of(piece), zlib_crc(piece)) << "start " << start << " size " << size;
        }
    EXPECT_EQ(crc32_of(all), zlib_crc(all));
    EXPECT_EQ(crc32_of(all.substr(3, all.size() - 10)), zlib_crc(all.substr(3, all.size() - 10)));
    // Known values: none for nothing, and the standard check value.
    EXPECT_EQ(crc32_of(""), 0u);
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    const std::string zeros(4096, '\0'), ones(4096, '\xff');
    EXPECT_EQ(crc32_of(zeros), zlib_crc(zeros));
    EXPECT_EQ(crc32_of(ones), zlib_crc(ones));
}
