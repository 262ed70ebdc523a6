// Restart and power-off go through the service manager and nothing else. Should anything
// reach the kernel's reboot call, the test must not stop the machine: every call runs as
// the first process of a process-id namespace of its own, where the kernel answers that
// call by ending the namespace (its first process shows as killed by SIGHUP for a restart,
// SIGINT for a power-off) and leaves the machine alone.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/shell/shell_launch.h"
#include "tests/support/temp_env.h"

namespace vx::shell {
namespace {

// Exit codes of the namespace's first process other than Reboot's own answers.
constexpr int kNoNamespace = 77;
constexpr int kNotFirstProcess = 78;
constexpr int kKilledBase = 128;  // plus the signal that ended it

struct RebootOutcome {
    bool isolated = false;   // false: no namespace could be made, nothing was run
    int killedBySignal = 0;  // the kernel's call was reached
    bool succeeded = false;
    ErrorCode error = 0;
};

bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Enters new user (unless root) and process-id namespaces; the next child is their first
// process.
bool EnterOwnNamespaces() {
    if (geteuid() == 0)
        return unshare(CLONE_NEWPID) == 0;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return false;
    (void)WriteFile("/proc/self/setgroups", "deny");
    return WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Runs Reboot(kind) with PATH naming only `path`, isolated as above.
RebootOutcome RebootIsolated(RebootKind kind, const std::string& path) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {};
    const pid_t outer = fork();
    if (outer == 0) {
        close(report[0]);
        if (!EnterOwnNamespaces())
            _exit(kNoNamespace);
        const pid_t first = fork();
        if (first == 0) {
            // Never ask outside a namespace of our own.
            if (getpid() != 1)
                _exit(kNotFirstProcess);
            setenv("PATH", path.c_str(), 1);
            const Status status = Reboot(kind);
            const ErrorCode error = status ? 0 : status.error();
            (void)!write(report[1], &error, sizeof error);
            _exit(status ? 0 : 1);
        }
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first)
            _exit(kNoNamespace);
        if (WIFSIGNALED(status))
            _exit(kKilledBase + WTERMSIG(status));
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kNoNamespace);
    }
    close(report[1]);
    RebootOutcome outcome;
    int status = 0;
    while (waitpid(outer, &status, 0) < 0 && errno == EINTR) {
    }
    ErrorCode error = 0;
    const bool reported = read(report[0], &error, sizeof error) == sizeof error;
    close(report[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) > kKilledBase) {
        outcome.isolated = true;
        outcome.killedBySignal = WEXITSTATUS(status) - kKilledBase;
    } else if (WIFEXITED(status) && reported) {
        outcome.isolated = true;
        outcome.succeeded = WEXITSTATUS(status) == 0;
        outcome.error = error;
    }
    return outcome;
}

TEST(Reboot, GoesThroughTheServiceManagerOnlyAndReportsItsFailure) {
    struct Case {
        const char* name;
        RebootKind kind;
        const char* script;  // body of the stand-in systemctl; nullptr: none in PATH
        bool succeeds;
        ErrorCode error;
        const char* verb;  // what systemctl was asked
    };
    const Case cases[] = {
        {"refused restart", RebootKind::kRestart, "exit 1", false, ECANCELED, "reboot"},
        {"refused power-off", RebootKind::kPowerOff, "exit 4", false, ECANCELED, "poweroff"},
        {"systemctl killed", RebootKind::kRestart, "kill -KILL $$", false, ECANCELED, "reboot"},
        {"no systemctl", RebootKind::kRestart, nullptr, false, ENOENT, nullptr},
        {"accepted", RebootKind::kPowerOff, "exit 0", true, 0, "poweroff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.script != nullptr) {
            test::WriteTextFile(dir.File("systemctl"), std::string("#!/bin/sh\necho \"$*\" > '") +
                                                           dir.File("asked") + "'\n" + c.script +
                                                           "\n");
            ASSERT_EQ(chmod(dir.File("systemctl").c_str(), 0755), 0);
        }
        const RebootOutcome outcome = RebootIsolated(c.kind, dir.path());
        if (!outcome.isolated)
            GTEST_SKIP() << "no process-id namespace can be made here";
        EXPECT_EQ(outcome.killedBySignal, 0) << "the kernel's reboot call was reached";
        EXPECT_EQ(outcome.succeeded, c.succeeds);
        EXPECT_EQ(outcome.error, c.error);
        if (c.verb != nullptr) {
            EXPECT_EQ(test::ReadTextFile(dir.File("asked")), std::string(c.verb) + "\n");
        }
    }
}

}  // namespace
}  // namespace vx::shell
