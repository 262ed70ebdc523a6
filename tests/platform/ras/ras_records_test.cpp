/*
 * Tests dial records, which keep each connection handle's state in a file under RecordFolder. A
 * record names the client process by pid, start time and executable path, and also names its
 * owning process. HangUp, GetConnectStatus, GetIpProjection and EnumConnections act on a record
 * only while the process it names is still that same process; otherwise the record is forgotten.
 * The fixture's stranger is a sleep child whose identity fills the records, so each test can check
 * whether it was signalled.
 */
#include "platform/ras/ras_records.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/core/process.h"
#include "platform/ras/ras.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::ras {
namespace {

using namespace std::chrono_literals;

// A process that is not a client of ours, standing where a remembered client was.
class RecordsTest : public ::testing::Test {
protected:
    // The wait covers the time before the child has run exec, when its executable path does not
    // yet name sleep.
    void SetUp() override {
        stranger = test::ChildProcess({"sleep", "30"});
        ASSERT_GT(stranger.pid(), 0);
        const auto pid = static_cast<uint32_t>(stranger.pid());
        ASSERT_TRUE(test::WaitUntil(
            [&] { return process::ExecutablePath(pid).find("sleep") != std::string::npos; }));
        exe = process::ExecutablePath(pid);
        // The start time is captured so a record matches exactly this process and not a later one
        // reusing its pid.
        start = process::StartTime(pid);
    }

    // By default the record matches the stranger in every identity field and names this test
    // process as owner, so it looks genuine. Tests then spoil single fields.
    DialRecord RecordOf(ConnHandle handle, uint32_t state = kAuthenticate) {
        DialRecord r;
        r.handle = handle;
        r.entry = "VPN";
        r.device = "vxltest";
        r.pid = static_cast<uint32_t>(stranger.pid());
        r.startTime = start;
        r.program = exe;
        r.state = state;
        r.ownerPid = process::CurrentProcessId();
        r.ownerStartTime = process::StartTime(r.ownerPid);
        r.socket = RecordFolder() + HandleText(handle) + ".sock";
        return r;
    }
    // Wait returns -1 when the child has not ended within the given time.
    bool StrangerAlive() { return stranger.Wait(200ms) == -1; }

    test::IsolatedSystem system;
    test::ChildProcess stranger;
    std::string exe;
    uint64_t start = 0;
};

TEST_F(RecordsTest, RememberedHandleNamingAnotherProcessIsForgottenNotSignalled) {
    struct Case {
        const char* name;
        uint64_t startTime;
        const char* program;
    };
    const Case cases[] = {
        {"process id reused after the client ended", 0, nullptr},
        {"same process, other program", 1, "/usr/sbin/openvpn"},
    };
    // The handle is incremented before use, so the two cases use 0x20001 and 0x20002.
    ConnHandle handle = 0x20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialRecord r = RecordOf(++handle);
        // A start time of start+1 stands for a reused pid. The second case keeps the start time
        // but names another program.
        r.startTime = c.startTime == 0 ? start + 1 : start;
        if (c.program != nullptr)
            r.program = c.program;
        ASSERT_TRUE(WriteRecord(r));

        // On a mismatch HangUp reports an invalid handle, sends no signal and deletes the record.
        EXPECT_EQ(HangUp(handle), kErrorInvalidHandle);
        EXPECT_TRUE(StrangerAlive());
        EXPECT_FALSE(ReadRecord(handle).has_value());
        ConnStatus status;
        EXPECT_EQ(GetConnectStatus(handle, status), kErrorInvalidHandle);
    }
}

TEST_F(RecordsTest, GenuineRecordedClientIsAskedToEnd) {
    ASSERT_TRUE(WriteRecord(RecordOf(0x30000)));
    ConnStatus status;
    ASSERT_EQ(GetConnectStatus(0x30000, status), 0u);
    EXPECT_EQ(status.state, static_cast<uint32_t>(kAuthenticate));
    EXPECT_EQ(status.deviceName, "vxltest");

    // Here the identity matches, so the sleep child is ended with SIGTERM, which Wait reports as
    // 128 plus the signal number.
    EXPECT_EQ(HangUp(0x30000), 0u);
    EXPECT_EQ(stranger.Wait(5s), 128 + SIGTERM);
    // Ended: the handle is invalid from now on and its record goes.
    EXPECT_EQ(GetConnectStatus(0x30000, status), kErrorInvalidHandle);
    EXPECT_FALSE(ReadRecord(0x30000).has_value());
}

TEST_F(RecordsTest, ListShowsLiveConnectionsAndDropsStaleRecords) {
    ASSERT_TRUE(WriteRecord(RecordOf(0x40000, kConnected)));
    DialRecord stale = RecordOf(0x40001);
    stale.startTime = start + 7;
    ASSERT_TRUE(WriteRecord(stale));
    // A handle being set up (file claimed, nothing written yet) is neither listed nor removed.
    const ConnHandle reserved = ReserveHandle();
    ASSERT_NE(reserved, 0u);

    // Listing drops the stale record, whose start time is off by 7, as a side effect, while
    // keeping the live one.
    const auto list = EnumConnections();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].handle, 0x40000u);
    EXPECT_EQ(list[0].entryName, "VPN");
    EXPECT_FALSE(ReadRecord(0x40001).has_value());
    // F_OK only checks that the reserved file still exists.
    EXPECT_EQ(access(RecordFile(reserved).c_str(), F_OK), 0);
}

// A projection is refused until the state is kConnected, and then only while the recorded local
// address is held by the recorded device, here "lo".
TEST_F(RecordsTest, ProjectionOnlyOnceConnectedWithTheAddressOnItsInterface) {
    DialRecord r = RecordOf(0x50000, kAuthenticated);
    r.device = "lo";
    ASSERT_TRUE(WriteRecord(r));
    IpProjection projection;
    EXPECT_EQ(GetIpProjection(0x50000, projection), kErrorProjectionNotComplete);
    r.state = kConnected;
    r.localAddress = "127.0.0.1";
    r.serverAddress = "10.231.0.2";
    ASSERT_TRUE(WriteRecord(r));
    ASSERT_EQ(GetIpProjection(0x50000, projection), 0u);
    EXPECT_EQ(projection.ipAddress, "127.0.0.1");
    EXPECT_EQ(projection.serverIpAddress, "10.231.0.2");
    // The interface no longer holds the address (the tunnel is being rebuilt).
    r.localAddress = "127.0.0.2";
    ASSERT_TRUE(WriteRecord(r));
    EXPECT_EQ(GetIpProjection(0x50000, projection), kErrorProjectionNotComplete);
    EXPECT_EQ(GetIpProjection(0x50001, projection), kErrorInvalidHandle);
}

TEST_F(RecordsTest, DialAbandonedByItsProcessIsEndedButAConnectionIsKept) {
    // The "true" child has already exited, so its pid names no live owner.
    test::ChildProcess gone({"true"});
    ASSERT_EQ(gone.Wait(), 0);
    DialRecord connected = RecordOf(0x60000, kConnected);
    connected.ownerPid = static_cast<uint32_t>(gone.pid());
    ASSERT_TRUE(WriteRecord(connected));
    // A finished connection survives the loss of its owner: it is listed and its client keeps
    // running.
    ASSERT_EQ(EnumConnections().size(), 1u);
    EXPECT_TRUE(StrangerAlive());

    DialRecord dialling = connected;
    // kDeviceConnected is still a dialling state, so with the owner gone the dial counts as
    // abandoned. Listing ends the client and removes the record.
    dialling.state = kDeviceConnected;
    ASSERT_TRUE(WriteRecord(dialling));
    EXPECT_TRUE(EnumConnections().empty());
    EXPECT_EQ(stranger.Wait(5s), 128 + SIGTERM);
    EXPECT_FALSE(ReadRecord(0x60000).has_value());
}

// Dial rejects bad requests in order: the book cannot be opened, the entry is missing, then the
// client program is missing. A failed Dial sets handle to 0.
TEST(DialTest, RefusesBadRequestsBeforeStartingAnything) {
    test::IsolatedSystem system;
    test::TempDir dir;
    const std::string book = dir.File("VEXALON.CFG");
    test::WriteTextFile(book, "[VPN]\nCaFile=ca.crt\nProgram=/nonexistent/openvpn\n");
    DialParams params{"VPN", "10.0.0.1", "*", "gamer", "s3cret", "*"};
    ConnHandle handle = 99;
    EXPECT_EQ(Dial(dir.File("missing.cfg"), params, nullptr, handle), kErrorCannotOpenPhonebook);
    EXPECT_EQ(handle, 0u);
    params.entryName = "Other";
    EXPECT_EQ(Dial(book, params, nullptr, handle), kErrorCannotFindPhonebookEntry);
    params.entryName = "VPN";
    EXPECT_EQ(Dial(book, params, nullptr, handle), kErrorPortNotAvailable);  // no client program
    params.password = std::string(128, 'p');
    // The missing program would give a different error, so this result shows that the
    // 128-character password is checked before the program is looked for.
    EXPECT_EQ(Dial(book, params, nullptr, handle), kErrorWrongInfoSpecified);
    params.password = "s3cret";
    params.phoneNumber = "--config";
    EXPECT_EQ(Dial(book, params, nullptr, handle), kErrorWrongInfoSpecified);
    // No refused dial leaves a record behind.
    EXPECT_TRUE(EnumConnections().empty());
}

}  // namespace
}  // namespace vx::ras
