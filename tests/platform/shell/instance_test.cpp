/*
 * Tests the single-instance guard and the lookup of running programs. CheckSingleInstance claims a
 * per-user lock in the runtime folder, named from the class name. A later caller is refused and,
 * when it asks to activate, leaves a request that the first instance sees on ActivationDescriptor
 * and consumes with TakeActivationRequests. IsProgramRunning and ProcessModulePath find processes
 * by executable path. Each guard test ends with ReleaseSingleInstance.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/shell/instance_guard.h"
#include "platform/shell/instance_processes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::instance {
namespace {

// poll returns 1 when the descriptor has data to read within the timeout.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

TEST(SingleInstance, NameDropsTheClassPrefix) {
    // The leading "T" is replaced by "$".
    EXPECT_EQ(SingleInstanceName("TVXLMainForm"), "$VXLMainForm");
}

TEST(SingleInstance, SecondStartAsksTheFirstToComeForward) {
    test::IsolatedSystem system;
    ASSERT_TRUE(CheckSingleInstance("TVXLMainForm", true));
    ASSERT_GE(ActivationDescriptor(), 0);
    // No request is pending right after the lock is claimed.
    EXPECT_FALSE(TakeActivationRequests());

    // A second start without activate is refused and sends nothing.
    EXPECT_EQ(test::RunInChild([] { return CheckSingleInstance("TVXLMainForm", false) ? 1 : 0; }),
              0);
    EXPECT_FALSE(Readable(ActivationDescriptor(), 100)) << "no request without activate";

    EXPECT_EQ(test::RunInChild([] { return CheckSingleInstance("TVXLMainForm", true) ? 1 : 0; }),
              0);
    EXPECT_TRUE(Readable(ActivationDescriptor(), 2000));
    // Taking the requests empties the queue, so a second call finds nothing.
    EXPECT_TRUE(TakeActivationRequests());
    EXPECT_FALSE(TakeActivationRequests());

    // Another class name is another program.
    EXPECT_EQ(test::RunInChild([] { return CheckSingleInstance("TOtherForm", true) ? 1 : 0; }), 1);
    ReleaseSingleInstance();
}

// The lock dies with its process: a crashed first instance never blocks the next start.
TEST(SingleInstance, EndOfTheFirstInstanceFreesTheName) {
    test::IsolatedSystem system;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The holder claims the lock, reports the result through the pipe, then waits in pause
        // until it is killed.
        char ok = CheckSingleInstance("TVXLMainForm", false) ? '1' : '0';
        (void)!write(pipeFds[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(pipeFds[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    // The lock is refused while the holder lives and free again once it has been killed and
    // reaped.
    EXPECT_FALSE(CheckSingleInstance("TVXLMainForm", false));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(CheckSingleInstance("TVXLMainForm", false));
    ReleaseSingleInstance();
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// The runtime folder is shared: a link planted under the lock's name must neither be followed
// (it would create or lock the file it points to) nor count as the lock.
TEST(SingleInstance, APlantedLinkInPlaceOfTheLockIsRefused) {
    test::IsolatedSystem system;
    const std::string target = paths::RuntimeFolder() + "victim";
    // The lock file's name is the instance name, the user id and ".lock", inside the runtime
    // folder.
    const std::string lock = paths::RuntimeFolder() + SingleInstanceName("TVXLMainForm") + "." +
                             std::to_string(getuid()) + ".lock";
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_FALSE(CheckSingleInstance("TVXLMainForm", false));
    // The link's target must not exist afterwards, which shows the link was not followed.
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
    ASSERT_EQ(unlink(lock.c_str()), 0);
    EXPECT_TRUE(CheckSingleInstance("TVXLMainForm", false));
    ReleaseSingleInstance();
}

TEST(RunningPrograms, FindsOtherProcessesByExactPath) {
    test::TempDir dir;
    // A copy of sleep under a name and folder of our own, so no other process matches it.
    std::string copy = dir.File("Sleeper");
    ASSERT_EQ(test::ChildProcess({"cp", "/bin/sleep", copy}).Wait(), 0);
    EXPECT_FALSE(IsProgramRunning(copy));
    test::ChildProcess sleeper({copy, "30"});
    ASSERT_TRUE(test::WaitUntil([&] { return process::ExecutablePath(sleeper.pid()) == copy; }));

    EXPECT_TRUE(IsProgramRunning(copy));
    std::string otherCase = dir.path() + "SLEEPER";
    EXPECT_TRUE(IsProgramRunning(otherCase)) << "names compare ignoring case";
    // "Sleep" is not a prefix match for "Sleeper"; the whole path must match.
    EXPECT_FALSE(IsProgramRunning(dir.File("Sleep")));
    EXPECT_FALSE(IsProgramRunning(process::ExecutablePath(process::CurrentProcessId())))
        << "the caller itself does not count";
    EXPECT_EQ(ProcessModulePath(sleeper.pid()), copy);
    // For the calling process the path found is the program's own file.
    EXPECT_EQ(ProcessModulePath(process::CurrentProcessId()), paths::ProgramFile());

    sleeper.Kill();
    sleeper.Wait();
    EXPECT_FALSE(IsProgramRunning(copy));
    // Once the child has been killed and reaped, its pid yields an empty path.
    EXPECT_EQ(ProcessModulePath(sleeper.pid()), "");
}

}  // namespace
}  // namespace vx::instance
