/*
 * Tests the VPN connection lookup, the remembered active connection and the IPSec registry switch,
 * each inside an isolated system with its own program folder. The fixture writes dial records for
 * live child processes. The lookup reads these records, picks one by entry name, and stores its
 * handle in the settings file. A process-wide hanging-up flag hides connections, so TearDown
 * clears it together with the program folder.
 */
#include "netctl/vpn_dialer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/error_text.h"
#include "platform/core/process.h"
#include "platform/ras/ras_records.h"
#include "platform/settings/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

class VpnDialerTest : public ::testing::Test {
protected:
    void SetUp() override { netctl::SetProgramFolderForTesting(folder.path()); }
    void TearDown() override {
        netctl::SetHangingUp(false);
        netctl::SetProgramFolderForTesting("");
    }

    // A live process standing for the client of a connection with this entry name.
    void AddConnection(ras::ConnHandle handle, const std::string& entry, uint32_t state) {
        // A sleeping child gives a real pid whose start time and executable path the record can
        // carry.
        clients.emplace_back(std::vector<std::string>{"sleep", "30"});
        const auto pid = static_cast<uint32_t>(clients.back().pid());
        // Waits until the child's executable path shows sleep before that path is copied into the
        // record.
        ASSERT_TRUE(test::WaitUntil(
            [&] { return process::ExecutablePath(pid).find("sleep") != std::string::npos; }));
        ras::DialRecord r;
        r.handle = handle;
        r.entry = entry;
        r.pid = pid;
        r.startTime = process::StartTime(pid);
        r.program = process::ExecutablePath(pid);
        r.state = state;
        r.ownerPid = process::CurrentProcessId();
        r.ownerStartTime = process::StartTime(r.ownerPid);
        // The loopback interface stands for the tunnel: it holds the address.
        r.device = "lo";
        // Only a connected record gets a local address, which matches the test where an
        // authenticating connection is not projected.
        if (state == ras::kConnected)
            r.localAddress = "127.0.0.1";
        ASSERT_TRUE(ras::WriteRecord(r));
    }
    bool SettingsExist() {
        struct stat st;
        return stat(netctl::SettingsFilePath().c_str(), &st) == 0;
    }

    test::IsolatedSystem system;
    test::TempDir folder;
    std::vector<test::ChildProcess> clients;
};

TEST_F(VpnDialerTest, RemembersTheHandleInTheSettingsFile) {
    EXPECT_EQ(netctl::GetActiveConnection(), 0u);
    netctl::SetActiveConnection(0x7ABCDEF0);
    EXPECT_EQ(netctl::GetActiveConnection(), 0x7ABCDEF0u);
    // The handle is written in decimal: 0x7ABCDEF0 is 2059198192.
    EXPECT_NE(test::ReadTextFile(folder.File("Vexalon.ini")).find("ActiveConn=2059198192"),
              std::string::npos);
    netctl::SetActiveConnection(0);
    EXPECT_EQ(netctl::GetActiveConnection(), 0u);
}

TEST_F(VpnDialerTest, NoConnectionFindsNothingAndLeavesTheSettingsAlone) {
    EXPECT_EQ(netctl::FindVpnConnection(), 0u);
    EXPECT_FALSE(netctl::IsVpnProjected());
    // Finding nothing must not create the settings file.
    EXPECT_FALSE(SettingsExist());
}

TEST_F(VpnDialerTest, OnlyAnEntryNamedVpnIgnoringCaseIsFound) {
    // VPN2 is not an exact match, so it is skipped. A matching entry also becomes the active
    // connection.
    AddConnection(0x10001, "VPN2", ras::kConnected);
    EXPECT_EQ(netctl::FindVpnConnection(), 0u);
    EXPECT_FALSE(SettingsExist());
    AddConnection(0x10002, "vpn", ras::kConnected);
    EXPECT_EQ(netctl::FindVpnConnection(), 0x10002u);
    EXPECT_EQ(netctl::GetActiveConnection(), 0x10002u);
    EXPECT_TRUE(netctl::IsVpnProjected());
}

TEST_F(VpnDialerTest, ProjectedOnlyOnceConnected) {
    // An entry still authenticating is found but is not projected.
    AddConnection(0x10003, "VPN", ras::kAuthenticate);
    EXPECT_EQ(netctl::FindVpnConnection(), 0x10003u);
    EXPECT_FALSE(netctl::IsVpnProjected());
}

TEST_F(VpnDialerTest, HangingUpHidesTheConnection) {
    AddConnection(0x10004, "VPN", ras::kConnected);
    // While hanging up, no connection is reported and nothing is written. Clearing the flag brings
    // the connection back.
    netctl::SetHangingUp(true);
    EXPECT_EQ(netctl::FindVpnConnection(), 0u);
    EXPECT_FALSE(netctl::IsVpnProjected());
    EXPECT_FALSE(SettingsExist());
    netctl::SetHangingUp(false);
    EXPECT_EQ(netctl::FindVpnConnection(), 0x10004u);
}

TEST(EnsureProhibitIPSecTest, WritesNumberOneOnlyWhenNeeded) {
    struct Case {
        const char* name;
        bool createKey;
        std::optional<uint32_t> number;
        std::optional<std::string> text;
        bool changed;
        bool keyAfter;
    };
    // Only a missing key leaves everything alone. A value of 0, a missing value or a text value is
    // replaced by the number 1.
    const Case cases[] = {
        {"no key: nothing done", false, std::nullopt, std::nullopt, false, false},
        {"already 1", true, 1u, std::nullopt, false, true},
        {"0", true, 0u, std::nullopt, true, true},
        {"missing value", true, std::nullopt, std::nullopt, true, true},
        {"text value", true, std::nullopt, std::string("1"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::IsolatedSystem system;
        if (c.createKey) {
            ASSERT_TRUE(registry::CreateKey(netctl::kRasManParametersKey));
        }
        if (c.number) {
            ASSERT_TRUE(registry::SetNumber(netctl::kRasManParametersKey,
                                            netctl::kProhibitIPSecValue, *c.number));
        }
        if (c.text) {
            ASSERT_TRUE(registry::SetString(netctl::kRasManParametersKey,
                                            netctl::kProhibitIPSecValue, *c.text));
        }
        const std::string before = test::ReadTextFile(registry::StoreFile());
        // The flag is process-wide: each case runs in a fresh process.
        const int result = test::RunInChild([&] {
            netctl::EnsureProhibitIPSec();
            // Bit 1 of the child's exit value reports IPSecChanged, and bit 2 reports that the
            // value now reads as the number 1.
            return (netctl::IPSecChanged() ? 1 : 0) |
                   (registry::GetNumber(netctl::kRasManParametersKey,
                                        netctl::kProhibitIPSecValue) == std::optional<uint32_t>(1)
                        ? 2
                        : 0);
        });
        EXPECT_EQ((result & 1) != 0, c.changed);
        EXPECT_EQ((result & 2) != 0, c.keyAfter);
        // A case with nothing to change must leave the store file identical, byte for byte.
        if (!c.changed) {
            EXPECT_EQ(test::ReadTextFile(registry::StoreFile()), before);
        }
        // No text value remains, so a text value is replaced rather than kept beside the number.
        EXPECT_FALSE(registry::GetString(netctl::kRasManParametersKey, netctl::kProhibitIPSecValue)
                         .has_value());
    }
}

}  // namespace
}  // namespace vx
