/*
 * Tests the byte substitution used when encoding packets: the compiled table must equal the one in
 * data/substitution-table.txt, and applying it twice must restore every byte while applying it
 * once changes each byte.
 */
#include "client/wire/substitution.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_env.h"

namespace vx::wire {
namespace {

// Reads the service's table straight from the data file, apart from the build's generator.
std::vector<int> TableFromDataFile() {
    // Skips blank lines and lines starting with '#', and reads each remaining whitespace-separated
    // item as a hexadecimal number.
    std::istringstream in(test::ReadTextFile(test::SourceDir() + "data/substitution-table.txt"));
    std::vector<int> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string item;
        while (fields >> item) values.push_back(std::stoi(item, nullptr, 16));
    }
    return values;
}

TEST(Substitution, CompiledTableIsTheServicesTable) {
    auto expected = TableFromDataFile();
    // A file with too few or too many entries fails here before any entry is compared.
    ASSERT_EQ(expected.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(wire::SubstituteByte(static_cast<uint8_t>(i)), expected[i]) << "entry " << i;
    }
}

TEST(Substitution, IsItsOwnInverseWithoutFixedPoints) {
    for (int i = 0; i < 256; ++i) {
        uint8_t once = wire::SubstituteByte(static_cast<uint8_t>(i));
        // No byte maps to itself, so one pass over a buffer changes every byte.
        EXPECT_NE(once, i) << "entry " << i;
        EXPECT_EQ(wire::SubstituteByte(once), i) << "entry " << i;
    }
    std::vector<uint8_t> buffer(1000);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 31);
    auto original = buffer;
    wire::Substitute(buffer.data(), buffer.size());
    EXPECT_NE(buffer, original);
    wire::Substitute(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, original);
}

}  // namespace
}  // namespace vx::wire
