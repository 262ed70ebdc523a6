/*
 * Checks the process module's view of running processes. It covers a sorted snapshot of all
 * processes; lookup of one process with its parent, names, state and start time; the list of
 * modules mapped into a process; and whether a process is still alive. It also checks that the
 * tick clock advances and that a test tick source can replace it and then be removed. Tests that
 * start a child wait until the child runs the expected program before inspecting it.
 */
#include "platform/core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

// The snapshot must be sorted by pid, and this process must appear with the parent the kernel
// reports and the test binary's file name as exeName.
TEST(ProcessTest, SnapshotHoldsThisProcessWithParentAndName) {
    const auto list = process::SnapshotProcesses();
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    auto self = std::find_if(list.begin(), list.end(), [](const auto& e) {
        return e.pid == static_cast<uint32_t>(getpid());
    });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->parentPid, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(self->exeName, "test_process");
}

// The command name in /proc/PID/stat may hold blanks and parentheses of its own; the fields
// after it are still found.
TEST(ProcessTest, OneProcessIsFoundAloneWhateverItsName) {
    test::TempDir dir;
    const std::string odd = dir.File("a) b (c");
    std::filesystem::copy_file("/bin/sleep", odd);
    test::ChildProcess child({odd, "30"});
    const auto pid = static_cast<uint32_t>(child.pid());
    // The test waits until the child's executable path is the copied file, so the names checked
    // belong to that program.
    ASSERT_TRUE(test::WaitUntil([&] { return process::ExecutablePath(pid) == odd; }));
    const std::optional<process::ProcessEntry> found = process::FindProcess(pid);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, pid);
    EXPECT_EQ(found->parentPid, static_cast<uint32_t>(getpid()));
    // Both names come through whole, blanks and parentheses included, so the end of the name was
    // not taken at its first ')'.
    EXPECT_EQ(found->exeName, "a) b (c");
    EXPECT_EQ(found->commandName, "a) b (c");
    // 'Z' is the zombie state letter; the child is still running here.
    EXPECT_NE(found->state, 'Z');
    EXPECT_NE(process::StartTime(pid), 0u);
    EXPECT_EQ(found->startTime, process::StartTime(pid));

    const std::optional<process::ProcessEntry> self =
        process::FindProcess(static_cast<uint32_t>(getpid()));
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->exeName, "test_process");
    EXPECT_EQ(self->parentPid, static_cast<uint32_t>(getppid()));
    // Pid 0, and a pid far above normal limits, give no entry.
    EXPECT_FALSE(process::FindProcess(0).has_value());
    EXPECT_FALSE(process::FindProcess(0x7FFFFFF0u).has_value());
}

TEST(ProcessTest, ModulesStartWithTheExecutableThenSharedObjects) {
    const auto modules = process::SnapshotModules(static_cast<uint32_t>(getpid()));
    ASSERT_GE(modules.size(), 2u);
    // The executable comes first, so index 0 is compared with ProgramFile, and libc must appear
    // somewhere in the list. A pid with no process gives an empty list.
    EXPECT_EQ(modules[0], paths::ProgramFile());
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [](const std::string& m) {
        return m.find("libc.so") != std::string::npos;
    }));
    EXPECT_TRUE(process::SnapshotModules(0x7FFFFFF0u).empty());
}

TEST(ProcessTest, EndedChildIsNotAliveEvenBeforeItIsReaped) {
    test::ChildProcess child({"sleep", "30"});
    const auto pid = static_cast<uint32_t>(child.pid());
    ASSERT_TRUE(test::WaitUntil(
        [&] { return process::ExecutablePath(pid).find("sleep") != std::string::npos; }));
    // StartTime is read twice to show it stays the same for a living process. After SIGKILL the
    // child is not reaped here, yet IsAlive must already report false.
    EXPECT_TRUE(process::IsAlive(pid));
    const uint64_t started = process::StartTime(pid);
    EXPECT_NE(started, 0u);
    EXPECT_EQ(process::StartTime(pid), started);
    kill(child.pid(), SIGKILL);
    EXPECT_TRUE(test::WaitUntil([&] { return !process::IsAlive(pid); }));
}

// Fixed value near the top of the 32-bit range, returned in place of the real clock.
uint32_t FixedTick() {
    return 0xFFFFFFF0u;
}

TEST(ClockTest, TicksMoveForwardAndCanBeReplaced) {
    const uint32_t a = TickCount();
    usleep(20000);
    const uint32_t b = TickCount();
    // The difference is taken in uint32_t, so it stays correct even if the counter wraps between
    // the two reads.
    EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
    SetTickSourceForTesting(&FixedTick);
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    // Passing nullptr brings back the real source, so the fixed value no longer appears.
    SetTickSourceForTesting(nullptr);
    EXPECT_NE(TickCount(), 0xFFFFFFF0u);
}

}  // namespace
}  // namespace vx
