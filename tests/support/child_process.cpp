/*
 * Process helpers for tests. ChildProcess forks and execs a program in a process group of its own,
 * optionally routing its standard output and error into a pipe that is drained without blocking,
 * and on destruction kills the whole group and reaps the child. Wait polls waitpid and drains
 * output between polls, so a chatty child cannot stall on a full pipe. RunInChild forks to run a
 * function, WaitUntil polls a condition, and ShellOutput runs sh -c through ChildProcess.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace vx::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv, const std::string& workDir,
                           bool captureOutput) {
    int pipeFds[2] = {-1, -1};
    // If the pipe cannot be made, pid_ stays -1, and Wait, Kill, Output and the destructor then
    // treat the object as empty.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own, so that ending the child also ends whatever it started.
        setpgid(0, 0);
        if (captureOutput) {
            // Standard output and error both go to the write end; the O_CLOEXEC originals close at
            // exec while these dup2 copies stay open.
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer it is given, so each entry is duplicated into storage of its
        // own.
        for (const auto& entry : extraEnv) putenv(strdup(entry.c_str()));
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // The child exits 127 when exec fails and 126 when the working folder cannot be entered.
        _exit(127);
    }
    if (captureOutput) {
        // The parent closes its copy of the write end, so reads see end of file once the child and
        // its descendants close theirs.
        close(pipeFds[1]);
        outFd_ = pipeFds[0];
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // The negative pid signals the whole group made by setpgid, so processes the child started
        // end too; the child is then reaped unless Wait already did it.
        kill(-pid_, SIGKILL);
        if (!reaped_)
            waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Swapping leaves the moved-from object with this one's old state, which its destructor then
    // cleans up; in the move constructor that state is the defaults, so nothing is killed.
    std::swap(pid_, other.pid_);
    std::swap(outFd_, other.outFd_);
    std::swap(output_, other.output_);
    std::swap(status_, other.status_);
    std::swap(reaped_, other.reaped_);
    return *this;
}

std::string ChildProcess::Output() {
    if (outFd_ < 0)
        return output_;
    char buffer[4096];
    while (true) {
        pollfd p{outFd_, POLLIN, 0};
        // A zero poll time-out takes only data already waiting; the loop stops at the first empty
        // poll or at end of file.
        if (poll(&p, 1, 0) <= 0)
            break;
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output_.append(buffer, static_cast<size_t>(n));
    }
    return output_;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        Output();
        // WNOHANG keeps waitpid from blocking, so the deadline is checked about every 5 ms; on
        // time-out reaped_ stays false and the child keeps running.
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Output();
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return -1;
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0 && !reaped_)
        kill(pid_, signal);
}

std::string ShellOutput(const std::string& command, std::chrono::milliseconds timeout) {
    ChildProcess shell({"sh", "-c", command}, {}, {}, true);
    // The result of Wait is ignored, so after a time-out this returns what was captured so far,
    // and the destructor kills the shell's group.
    shell.Wait(timeout);
    return shell.Output();
}

int RunInChild(const std::function<int()>& body) {
    pid_t pid = fork();
    // _exit skips atexit handlers and the flushing of inherited buffered streams; the exit status
    // keeps only the low 8 bits of the function's result.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vx::test
