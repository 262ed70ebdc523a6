#include "app/console/program_tree.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/process.h"

namespace vx::console {

namespace {

sigset_t HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

// The processes this one is the parent of: the program while it runs, and the orphans of
// the tree it adopted.
std::vector<pid_t> OwnChildren() {
    std::vector<pid_t> children;
    const uint32_t self = process::CurrentProcessId();
    for (const auto& entry : process::SnapshotProcesses()) {
        if (entry.parentPid == self)
            children.push_back(static_cast<pid_t>(entry.pid));
    }
    return children;
}

// Whether any child is left, ended or not, without reaping it. Asked before the process
// list is gone through, which takes milliseconds on a busy machine, and most programs leave
// nothing behind.
bool HasChildren() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

bool BecomeTreeRoot() {
    const sigset_t held = HeldSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

pid_t StartProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment) {
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    static const char kFailed[] = "vexalon: the program could not be started\n";

    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), env.data());
        (void)!write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
        _exit(127);
    }
    return pid;
}

int WaitForProgramTree(pid_t program, const std::function<void(size_t running)>& programEnded) {
    const sigset_t held = HeldSignals();
    int programStatus = 0;
    bool programRunning = true;
    for (;;) {
        // Reap whatever has ended; no children left means the whole tree has ended.
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(-1, &status, WNOHANG);
            if (ended > 0) {
                if (ended == program) {
                    programStatus = status;
                    programRunning = false;
                    if (programEnded && HasChildren()) {
                        if (const size_t running = OwnChildren().size(); running > 0)
                            programEnded(running);
                    }
                }
                continue;
            }
            if (ended < 0 && errno == EINTR)
                continue;
            if (ended < 0)  // ECHILD
                return programStatus;
            break;
        }
        siginfo_t info{};
        const int signal = sigwaitinfo(&held, &info);
        if (signal <= 0 || signal == SIGCHLD)
            continue;
        if (programRunning) {
            // The terminal sends Ctrl-C and its hang-up to its whole foreground group, which
            // is this process's own: a program in that group had it already.
            if (info.si_code != SI_KERNEL || getpgid(program) != getpgrp())
                kill(program, signal);
            continue;
        }
        // Only what the program left behind runs, and the user wants the session to end.
        // Jobs a script started in the background ignore Ctrl-C, and some left the group:
        // each is asked to terminate.
        for (pid_t child : OwnChildren()) kill(child, SIGTERM);
    }
}

}  // namespace vx::console
