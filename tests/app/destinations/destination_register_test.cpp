// The destination register in the route registration file: grouping, an address under two
// names, removal by name in every kind, damaged keys, address lists.
#include <gtest/gtest.h>

#include "app/destinations/destination_register.h"
#include "client/wire/address_text.h"
#include "netctl/addresses.h"
#include "platform/settings/profile.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

class RegisterTest : public ::testing::Test {
protected:
    // Renders Load's entries in order as name, kind suffix, '=' and dotted address; the
    // expectations show ".0" for game and ".1" for voice entries.
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& entry : reg.Load())
            texts.push_back(entry.name + entry.kindSuffix + "=" + netctl::IPToStr(entry.address));
        return texts;
    }

    test::TempDir dir;
    // The register file sits inside the temporary directory, so each test starts from an empty
    // register.
    DestinationRegister reg{dir.File("Vexalon.dat")};
};

TEST_F(RegisterTest, ListsEachAddressOnceAndGroupsByName) {
    ASSERT_TRUE(reg.Write(kGameDestinations, "Legends", {netctl::StrToIP("1.1.1.1")}));
    ASSERT_TRUE(reg.Write(kGameDestinations, "legends", {netctl::StrToIP("2.2.2.2")}));
    ASSERT_TRUE(reg.Write(kVoiceDestinations, "Voice",
                          {netctl::StrToIP("1.1.1.1"), netctl::StrToIP("3.3.3.3")}));
    // Keys no reader may take: a text that does not decode, and one whose checksum fails.
    const std::string damaged = wire::EncodeAddress(netctl::StrToIP("4.4.4.4")) + "1";
    // These keys are written into the servers.0 section directly rather than through Write. Load
    // must skip them, yet Count still includes them.
    ASSERT_TRUE(profile::WriteString(reg.file(), "servers.0", "not a number", "Legends"));
    ASSERT_TRUE(profile::WriteString(reg.file(), "servers.0", damaged, "Legends"));
    // Another program's section for the route registration stays out of the register.
    ASSERT_TRUE(profile::WriteString(reg.file(), "Route", "GamePath", "/games/x"));

    EXPECT_EQ(Texts(), (std::vector<std::string>{"Legends.0=1.1.1.1", "legends.0=2.2.2.2",
                                                 "Voice.1=3.3.3.3"}));
    // "Legends" and "legends" share one row under the first spelling seen, with their addresses
    // joined by "; ".
    const auto rows = GroupByName(reg.Load());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Legends");
    EXPECT_EQ(rows[0].addresses, "1.1.1.1; 2.2.2.2");
    EXPECT_EQ(rows[1].name, "Voice");
    EXPECT_EQ(rows[1].addresses, "3.3.3.3") << "1.1.1.1 is listed under the first name only";
    EXPECT_EQ(reg.Count(), 6u) << "every line counts, readable or not";
}

TEST_F(RegisterTest, RemovingANameTakesItsLinesOfEveryKind) {
    ASSERT_TRUE(reg.Write(kGameDestinations, "Legends",
                          {netctl::StrToIP("1.1.1.1"), netctl::StrToIP("2.2.2.2")}));
    ASSERT_TRUE(reg.Write(kGameDestinations, "Other", {netctl::StrToIP("5.5.5.5")}));
    ASSERT_TRUE(reg.Write(kVoiceDestinations, "LEGENDS", {netctl::StrToIP("3.3.3.3")}));
    ASSERT_TRUE(reg.Write(kVoiceDestinations, "Voice", {netctl::StrToIP("6.6.6.6")}));
    EXPECT_TRUE(reg.IsRegistered(kVoiceDestinations, "legends"));

    // The match ignores case and spans both kinds, removing Legends' two game lines and LEGENDS'
    // voice line. Once nothing matches, the call returns nullopt.
    EXPECT_EQ(reg.DeleteName("legends"), kVoiceDestinations) << "the kind of the last line";
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Other.0=5.5.5.5", "Voice.1=6.6.6.6"}));
    EXPECT_FALSE(reg.IsRegistered(kGameDestinations, "Legends"));
    EXPECT_FALSE(reg.IsRegistered(kVoiceDestinations, "Legends"));
    EXPECT_EQ(reg.DeleteName("legends"), std::nullopt);

    // Only Other remains after the voice kind is erased, so Count is 1.
    EXPECT_TRUE(reg.EraseKind(kVoiceDestinations));
    EXPECT_EQ(reg.Count(), 1u);
    EXPECT_TRUE(reg.EraseAll());
    EXPECT_FALSE(reg.EraseAll()) << "nothing left to erase";
    EXPECT_EQ(reg.Count(), 0u);
}

TEST(AddressListTest, KeepsEveryAddressThatIsNotZero) {
    struct Case {
        const char* text;
        std::vector<const char*> addresses;
    } cases[] = {
        {"1.2.3.4", {"1.2.3.4"}},
        {"1.2.3.4;5.6.7.8", {"1.2.3.4", "5.6.7.8"}},
        {";; 1.2.3.4 ; ;5.6.7.8;", {"1.2.3.4", "5.6.7.8"}},
        {"0.0.0.0;9.9.9.9", {"9.9.9.9"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> expected;
        for (const char* address : c.addresses) expected.push_back(netctl::StrToIP(address));
        EXPECT_EQ(ParseAddressList(c.text), expected) << c.text;
    }
}

}  // namespace
}  // namespace vx::app
