/*
 * Tests the 16-bit checksum: its seed on empty input, that it matches CRC-16/ARC when started from
 * 0, that an update over a second part continues a checksum over the first, and that the stream
 * and file variants give the checksum of the content they read.
 */
#include "client/wire/checksum.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/temp_env.h"

namespace vx::wire {
namespace {

TEST(Checksum, EmptyInputIsTheSeed) {
    // With no bytes the result is the start value 39000, and an update over zero bytes returns the
    // value passed in.
    EXPECT_EQ(wire::Checksum("", 0), 39000);
    EXPECT_EQ(wire::ChecksumUpdate(0x1234, "abc", 0), 0x1234);
}

// Started from 0, the table must give the published CRC-16/ARC check value.
TEST(Checksum, IsCrc16ArcFromAnotherSeed) {
    EXPECT_EQ(wire::ChecksumUpdate(0, "123456789", 9), 0xBB3D);
    // Checksum starts from a different seed, so the same nine bytes give a different result.
    EXPECT_NE(wire::Checksum("123456789", 9), 0xBB3D);
}

TEST(Checksum, UpdateContinuesWhereThePreviousPartEnded) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    uint16_t whole = wire::Checksum(text.data(), text.size());
    // Cuts at 0 and at the full size check that an empty first or second part changes nothing.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{20}, text.size()}) {
        uint16_t first = wire::Checksum(text.data(), cut);
        EXPECT_EQ(wire::ChecksumUpdate(first, text.data() + cut, text.size() - cut), whole) << cut;
    }
}

// Larger than several read blocks, with a tail that is not a whole block.
TEST(Checksum, StreamAndFileGiveTheChecksumOfTheWholeContent) {
    std::string content(200001, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    uint16_t whole = wire::Checksum(content.data(), content.size());

    std::istringstream stream(content);
    stream.seekg(1234);
    // The read position is at 1234, yet a count of 0 covers the whole content from its start.
    EXPECT_EQ(wire::StreamChecksum(stream, 0), whole) << "a count of 0 rewinds";

    std::istringstream partial(content);
    partial.seekg(10);
    // With a nonzero count, reading starts at the current position 10 and covers exactly 100000
    // bytes.
    EXPECT_EQ(wire::StreamChecksum(partial, 100000), wire::Checksum(content.data() + 10, 100000));

    test::TempDir dir;
    test::WriteTextFile(dir.File("f.bin"), content);
    EXPECT_EQ(wire::FileChecksum(dir.File("f.bin")), whole);
    // A missing file gives no value rather than a checksum.
    EXPECT_EQ(wire::FileChecksum(dir.File("missing")), std::nullopt);
}

}  // namespace
}  // namespace vx::wire
