// Only the same user or root may deliver a message: a sender switched to another account
// reaches the endpoint (the file system lets it) and is refused by the receiver.
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// The sender checks the receiver too: a window that another account made, under whatever
// class and title, gets nothing from this process, and the refusal is logged.
TEST_F(WinStationUsersTest, WindowsOfAnotherUserGetNothing) {
    PumpThread pump("root's window");  // the station's folder exists
    int handleOut[2], countOut[2], done[2];
    ASSERT_EQ(pipe(handleOut), 0);
    ASSERT_EQ(pipe(countOut), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(done[1]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(90);
        static Recorder recorder;
        Handle own = CreateWindow(kRecordingClass, "nobody's window");
        SetWindowUserData(own, &recorder);
        (void)!write(handleOut[1], &own, sizeof own);
        // Pump until the parent is done, then tell how many messages came.
        const int queue = MessageQueueDescriptor();
        for (;;) {
            pollfd watch[2] = {{queue, POLLIN, 0}, {done[0], POLLIN, 0}};
            poll(watch, 2, 100);
            Message message;
            while (PeekMessage(message)) DispatchMessage(message);
            if (watch[1].revents != 0)
                break;
        }
        const uint32_t count = static_cast<uint32_t>(recorder.Snapshot().size());
        (void)!write(countOut[1], &count, sizeof count);
        _exit(0);
    }
    close(done[0]);
    Handle target = 0;
    ASSERT_EQ(read(handleOut[0], &target, sizeof target), static_cast<ssize_t>(sizeof target));
    ASSERT_NE(target, 0u);
    auto info = GetWindowInfo(target);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ownerUid, kNobody);

    EXPECT_FALSE(PostMessage(target, 9101, 0, 0));
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(EACCES));
    EXPECT_FALSE(SendMessageTimeout(target, 9102, 0, 0, std::chrono::seconds(2)));
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(EACCES));

    close(done[1]);
    uint32_t received = UINT32_MAX;
    EXPECT_EQ(read(countOut[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0u) << "another user's window received messages";
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {handleOut[0], handleOut[1], countOut[0], countOut[1]}) close(fd);

    std::lock_guard lock(gReportsMutex);
    bool logged = false;
    for (const auto& line : gReports)
        logged |= line.find("user 65534") != std::string::npos &&
                  line.find("refused as receiver") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace vx::win
