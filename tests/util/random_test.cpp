/*
 * Checks random bytes and UUIDs by count and pattern, since their values can't be predicted, and
 * the bit-setting and text steps with fixed input. The warning test takes another route: it points
 * descriptor 2 at a temporary file, calls warn, restores the descriptor and reads the file back.
 */
#include "util/random.hpp"

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace u = tovra::util;

TEST(Random, FillsTheWholeBufferAndUuidsAreVersionFour) {
    std::vector<uint8_t> big(70000, 0);  // larger than one getrandom call returns at once
    ASSERT_TRUE(u::random_bytes(big));
    EXPECT_GT(std::count(big.begin(), big.end(), uint8_t{0}), 0);
    EXPECT_LT(std::count(big.begin(), big.end(), uint8_t{0}), 1000);  // about 273 expected
    EXPECT_TRUE(u::random_bytes({}));

    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = u::uuid_v4();
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, v4)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, UuidTextAndVersionBits) {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(0xF0 + i);
    // Byte 6 goes from 0xf6 to 0x46 and byte 8 from 0xf8 to 0xb8; the remaining bits must survive.
    u::set_uuid_v4_bits(b);
    EXPECT_EQ(u::uuid_text(b), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
    uint8_t zero[16] = {};
    u::set_uuid_v4_bits(zero);
    EXPECT_EQ(u::uuid_text(zero), "00000000-0000-4000-8000-000000000000");
}

TEST(Warn, WritesOnePrefixedLineToStandardError) {
    char path[] = "/tmp/tovra-warn-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Text still buffered has to leave before the descriptor changes, or it would land in the
    // file.
    std::fflush(stderr);
    int saved = ::dup(2);
    ::dup2(fd, 2);
    u::warn("保存设置失败：disk full");
    u::warn("");
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    EXPECT_EQ(text.str(), "tovra: 保存设置失败：disk full\ntovra: \n");
}
