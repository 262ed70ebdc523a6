/*
 * Tests the settings registry. Keys are backslash-separated paths matched regardless of case, each
 * value is either a string or a number and is read only as its own type, and deleting a key also
 * deletes its subkeys. Each test gets its own store through IsolatedSystem.
 */
#include "platform/settings/registry.h"

#include <gtest/gtest.h>

#include "tests/support/temp_env.h"

namespace vx {
namespace {

constexpr const char* kRoutes =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\PersistentRoutes";

class RegistryTest : public ::testing::Test {
protected:
    test::IsolatedSystem system_;
};

TEST_F(RegistryTest, TypedValuesRoundTripAndKeysIgnoreCase) {
    // The key does not exist at first, and SetString creates it.
    EXPECT_FALSE(registry::KeyExists(kRoutes));
    ASSERT_TRUE(registry::SetString(kRoutes, "10.0.0.1,255.255.255.255,10.8.0.1,1", ""));
    ASSERT_TRUE(registry::SetNumber("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters",
                                    "ProhibitIpSec", 1));
    EXPECT_TRUE(registry::KeyExists(
        "system\\currentcontrolset\\services\\tcpip\\parameters\\persistentroutes"));
    // An empty string is a stored value, not an absent one.
    EXPECT_EQ(registry::GetString(kRoutes, "10.0.0.1,255.255.255.255,10.8.0.1,1"), std::string());
    EXPECT_EQ(registry::GetNumber("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters",
                                  "PROHIBITIPSEC"),
              1u);
    // A value of one type is not read as the other.
    EXPECT_FALSE(registry::GetNumber(kRoutes, "10.0.0.1,255.255.255.255,10.8.0.1,1").has_value());
    EXPECT_EQ(registry::ValueNames(kRoutes),
              (std::vector<std::string>{"10.0.0.1,255.255.255.255,10.8.0.1,1"}));
}

TEST_F(RegistryTest, DeleteValueAndKeyWithSubkeys) {
    ASSERT_TRUE(registry::CreateKey("A\\B"));
    // Setting a value under C creates C below the existing B.
    ASSERT_TRUE(registry::SetNumber("A\\B\\C", "n", 7));
    ASSERT_TRUE(registry::SetNumber("A\\Bx", "n", 8));
    ASSERT_TRUE(registry::DeleteValue("A\\B\\C", "n"));
    EXPECT_FALSE(registry::GetNumber("A\\B\\C", "n").has_value());
    // Deleting through a lower-case path removes B together with its subkey C.
    ASSERT_TRUE(registry::DeleteKey("a\\b"));
    EXPECT_FALSE(registry::KeyExists("A\\B"));
    EXPECT_FALSE(registry::KeyExists("A\\B\\C"));
    // A sibling whose name merely starts the same stays.
    EXPECT_EQ(registry::GetNumber("A\\Bx", "n"), 8u);
}

TEST_F(RegistryTest, CreateKeyKeepsExistingValues) {
    ASSERT_TRUE(registry::SetString("K", "v", "1"));
    // Creating a key that already exists leaves its values alone.
    ASSERT_TRUE(registry::CreateKey("K"));
    EXPECT_EQ(registry::GetString("K", "v"), "1");
}

TEST_F(RegistryTest, LineBreaksDoNotBreakTheStore) {
    // The embedded newline does not split the value, so exactly two value names remain.
    ASSERT_TRUE(registry::SetString("K", "v", "line\nbreak"));
    ASSERT_TRUE(registry::SetString("K", "w", "after"));
    EXPECT_EQ(registry::GetString("K", "v"), "line\nbreak");
    EXPECT_EQ(registry::GetString("K", "w"), "after");
    EXPECT_EQ(registry::ValueNames("K").size(), 2u);
}

}  // namespace
}  // namespace vx
