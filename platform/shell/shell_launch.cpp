/*
 * Starts programs detached from the caller and asks the service manager to reboot. StartDetached
 * prepares argv and the environment before forking and forks a middle process, which opens a new
 * session and forks the real child. The caller then reaps only the middle process and learns the
 * child's id, or its start error, from a close-on-exec pipe. OpenDocument runs xdg-open through
 * it; Reboot spawns systemctl and waits for its exit status.
 */
#include "platform/shell/shell_launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spawn.h>

extern char** environ;

namespace vx::shell {
namespace {

// Loops over short reads and EINTR and returns false on end of file or error before `size` bytes
// arrive, which is how a closed pipe is told apart from a report.
bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// The name is matched including its '=', so an extra "LANG=C" replaces "LANG=en_US" but not
// "LANGUAGE=en"; an extra entry without '=' replaces nothing yet is still appended.
bool SameVariable(const char* entry, const std::string& assignment) {
    auto eq = assignment.find('=');
    if (eq == std::string::npos)
        return false;
    return std::strncmp(entry, assignment.c_str(), eq + 1) == 0;
}

}  // namespace

Result<uint32_t> StartDetached(const std::vector<std::string>& argv, const std::string& workDir,
                               const std::vector<std::string>& extraEnv) {
    if (argv.empty() || argv[0].empty())
        return Result<uint32_t>::Fail(EINVAL);
    // Everything the children need is prepared before fork: after it, only
    // async-signal-safe calls are allowed in a threaded program.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || SameVariable(*e, extra);
        if (!replaced)
            env.push_back(*e);
    }
    for (const auto& extra : extraEnv) env.push_back(const_cast<char*>(extra.c_str()));
    env.push_back(nullptr);
    // Opened before fork so the grandchild only has to dup2 it; when it cannot be opened, the
    // child keeps the caller's standard streams.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

    // The report pipe carries the grandchild's id, then an errno if its start failed;
    // a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        if (devNull >= 0)
            close(devNull);
        return Result<uint32_t>::Fail(static_cast<ErrorCode>(err));
    }
    pid_t middle = fork();
    if (middle < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        if (devNull >= 0)
            close(devNull);
        return Result<uint32_t>::Fail(static_cast<ErrorCode>(err));
    }
    if (middle == 0) {
        setsid();
        // The grandchild shares the middle process's new session without being its leader, and its
        // parent exits at once, so the caller never has to reap it.
        pid_t child = fork();
        if (child != 0) {
            if (child > 0)
                WriteAll(report[1], &child, sizeof child);
            // When the second fork fails no id is written, and the parent then reports ECHILD.
            _exit(child > 0 ? 0 : 1);
        }
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        int err = 0;
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            err = errno;
        if (err == 0) {
            execvpe(args[0], args.data(), env.data());
            err = errno;
        }
        WriteAll(report[1], &err, sizeof err);
        _exit(127);
    }
    close(report[1]);
    if (devNull >= 0)
        close(devNull);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t child = 0;
    bool haveChild = ReadAll(report[0], &child, sizeof child);
    int err = 0;
    // This read blocks until the grandchild execs or fails: a successful exec closes the last
    // write end, so the read hits end of file and `failed` stays false.
    bool failed = ReadAll(report[0], &err, sizeof err);
    close(report[0]);
    if (!haveChild)
        return Result<uint32_t>::Fail(ECHILD);
    if (failed)
        return Result<uint32_t>::Fail(static_cast<ErrorCode>(err));
    return static_cast<uint32_t>(child);
}

Status OpenDocument(const std::string& target) {
    auto started = StartDetached({"xdg-open", target});
    return started ? Status() : Status::Fail(started.error());
}

Status Reboot(RebootKind kind) {
    char program[] = "systemctl";
    char verb[16];
    std::strcpy(verb, kind == RebootKind::kRestart ? "reboot" : "poweroff");
    char* args[] = {program, verb, nullptr};
    pid_t pid = 0;
    // No way around the service manager: the kernel's own call would stop the machine
    // without ending the services and programs in order, losing whatever they had not
    // written yet.
    const int spawnError = posix_spawnp(&pid, program, nullptr, nullptr, args, environ);
    // posix_spawnp returns its error number instead of setting errno, so spawnError is the start
    // failure itself.
    if (spawnError != 0)
        return Status::Fail(static_cast<ErrorCode>(spawnError));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Status::Fail(static_cast<ErrorCode>(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Status();
    return Status::Fail(ECANCELED);
}

}  // namespace vx::shell
