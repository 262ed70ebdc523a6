/*
 * Tests the compressed download format: a four-byte little-endian length followed by a compressed
 * stream. Content packed with CompressContent is written to a file and unpacked with
 * DecompressFile, or unpacked in memory through a sink callback with DecompressContent. The cases
 * check round trips at several sizes, that output stops at the announced length, that damaged
 * input fails without touching the destination, and that a new file gets the mode asked for.
 */
#include "client/wire/compressed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_env.h"

namespace vx::wire {
namespace {

// Builds bytes without a short repeating pattern, so compression and cut points meet varied data.
std::string Content(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return text;
}

// Overwrites the first four bytes with `length`, lowest byte first; the input must hold at least
// four bytes.
std::string WithLength(std::string compressed, uint32_t length) {
    for (int i = 0; i < 4; ++i) compressed[i] = static_cast<char>(length >> (8 * i));
    return compressed;
}

TEST(CompressedFile, RoundTripsThroughAFile) {
    test::TempDir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{300000}}) {
        std::string content = Content(size);
        std::string packed = CompressContent(content);
        ASSERT_GE(packed.size(), 4u);
        // Only the three lowest length bytes are compared, which is enough since the largest size
        // here, 300000, is below 2^24.
        EXPECT_EQ(static_cast<uint8_t>(packed[0]) | (static_cast<uint8_t>(packed[1]) << 8) |
                      (static_cast<uint8_t>(packed[2]) << 16),
                  static_cast<int>(size));
        test::WriteTextFile(dir.File("in.$$$"), packed);
        ASSERT_TRUE(DecompressFile(dir.File("in.$$$"), dir.File("out"))) << size;
        EXPECT_EQ(test::ReadTextFile(dir.File("out")), content) << size;
    }
}

TEST(CompressedFile, DeliversExactlyTheAnnouncedLength) {
    std::string content = Content(5000);
    // Announcing 1000 of the 5000 packed bytes must still succeed and deliver only the first 1000.
    std::string shorter = WithLength(CompressContent(content), 1000);
    std::string out;
    auto sink = [&](const uint8_t* data, size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    ASSERT_TRUE(DecompressContent(shorter, sink));
    EXPECT_EQ(out, content.substr(0, 1000));
}

// A damaged or short download must fail and leave the file it was meant to replace as it was.
TEST(CompressedFile, DamagedInputFailsAndKeepsTheDestination) {
    test::TempDir dir;
    std::string packed = CompressContent(Content(100000));
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"announces more than the stream holds", WithLength(packed, 100001)},
        {"cut in the middle", packed.substr(0, packed.size() / 2)},
        {"header only", packed.substr(0, 4)},
        {"shorter than the header", packed.substr(0, 3)},
        {"not a zlib stream", WithLength(std::string(64, 'x'), 10)},
    };
    for (const auto& c : cases) {
        test::WriteTextFile(dir.File("bad.$$$"), c.data);
        test::WriteTextFile(dir.File("routes.dat"), "old content");
        // Each case rewrites the destination first, so a case that wrote to it would show up as
        // changed content.
        Status status = DecompressFile(dir.File("bad.$$$"), dir.File("routes.dat"));
        EXPECT_FALSE(status) << c.what;
        EXPECT_EQ(test::ReadTextFile(dir.File("routes.dat")), "old content") << c.what;
    }
    // A missing input reports the system error code ENOENT.
    EXPECT_EQ(DecompressFile(dir.File("missing.$$$"), dir.File("x")).error(),
              static_cast<ErrorCode>(ENOENT));
}

TEST(CompressedFile, NewFileGetsTheRequestedMode) {
    test::TempDir dir;
    test::WriteTextFile(dir.File("prog.$$$"), CompressContent("#!/bin/sh\n"));
    ASSERT_TRUE(DecompressFile(dir.File("prog.$$$"), dir.File("prog"), 0755));
    struct stat info;
    ASSERT_EQ(stat(dir.File("prog").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace vx::wire
