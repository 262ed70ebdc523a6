#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vx::test {

// A child process started from an argument list, optionally with extra environment.
// The child leads a process group of its own; the destructor kills the whole group and
// reaps the child.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& extraEnv = {}, const std::string& workDir = {},
                 bool captureOutput = false);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    pid_t pid() const { return pid_; }
    // Waits for the end; returns the exit code, 128 + signal for a signalled end, -1 on
    // time-out (the child keeps running).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void Kill(int signal = 9);
    // The captured standard output and error so far (with captureOutput).
    std::string Output();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string output_;
    int status_ = -1;
    bool reaped_ = false;
};

// Runs a shell command line and returns what it wrote to standard output and error.
std::string ShellOutput(const std::string& command,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs a function in a forked child; returns its exit code (the function's result).
int RunInChild(const std::function<int()>& body);

// Polls `condition` until it holds or the time runs out.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vx::test
