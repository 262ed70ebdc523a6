// Only the same user or root may deliver a message: a sender switched to another account
// reaches the endpoint (the file system lets it) and is refused by the receiver.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/error_text.h"
#include "platform/winstation/winstation.h"
#include "tests/platform/winstation/winstation_recording.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::win {
namespace {

using namespace recording;

constexpr uid_t kNobody = 65534;

std::mutex gReportsMutex;
std::vector<std::string> gReports;

void CollectReport(std::string_view line) {
    std::lock_guard lock(gReportsMutex);
    gReports.emplace_back(line);
}

// Runs `body` in a forked child switched to the account `uid`; its exit code.
int RunAs(uid_t uid, const std::function<int()>& body) {
    return test::RunInChild([&] {
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            return 90;
        return body();
    });
}

class WinStationUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to switch a child to another user";
        // The test's folders are private by default; other accounts must reach the endpoint.
        ASSERT_EQ(chmod(system_.root().c_str(), 0755), 0);
        ASSERT_EQ(chmod(system_.runtimeDir().c_str(), 0755), 0);
        EnsureRecordingClass();
        SetStationLogSink(&CollectReport);
    }
    void TearDown() override { SetStationLogSink(nullptr); }
    test::IsolatedSystem system_;
};

TEST_F(WinStationUsersTest, AnotherUsersMessagesAreDroppedAndLogged) {
    PumpThread pump("root's window");
    Handle target = pump.window();

    int rc = RunAs(kNobody, [&] {
        if (getuid() != kNobody)
            return 91;
        (void)PostMessage(target, 9001, 1, 2);
        auto answer = SendMessageTimeout(target, 9002, 3, 4, std::chrono::seconds(3));
        if (answer)
            return 92;
        return LastError() == EACCES ? 0 : 93;
    });
    EXPECT_EQ(rc, 0);

    // The same user is heard, and only after the refused messages were read.
    rc = RunAs(0, [&] { return SendMessage(target, 9003, 5, 0) == 9008 ? 0 : 94; });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(pump.recorder.WaitFor(1));
    auto seen = pump.recorder.Snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, 9003u);

    std::lock_guard lock(gReportsMutex);
    ASSERT_FALSE(gReports.empty());
    EXPECT_NE(gReports[0].find("user 65534"), std::string::npos) << gReports[0];
    EXPECT_NE(gReports[0].find("refused"), std::string::npos) << gReports[0];
}

}  // namespace
}  // namespace vx::win
