#include <gtest/gtest.h>

#include "platform/settings/registry.h"
#include "tests/support/temp_env.h"

namespace vx::registry {
namespace {

// Strings that a line of the store cannot hold as they are come back unchanged.
TEST(RegistryStringsTest, LineBreaksAndTrailingBlanksSurvive) {
    test::IsolatedSystem system;
    const char* key = "SOFTWARE\\Vexalon\\Strings";
    const std::string values[] = {
        "\n",    "a\r\nb", "trailing ", "tab\t", "back\\slash\n", R"(C:\Games\x)",
        "plain", "",       " lead"};
    int n = 0;
    for (const std::string& value : values) {
        const std::string name = "v" + std::to_string(n++);
        ASSERT_TRUE(SetString(key, name, value)) << name;
        EXPECT_EQ(GetString(key, name), std::optional<std::string>(value)) << name;
        EXPECT_FALSE(GetNumber(key, name).has_value());
    }
    EXPECT_EQ(ValueNames(key).size(), std::size(values));
}

}  // namespace
}  // namespace vx::registry
