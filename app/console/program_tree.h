#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The accelerated program and everything it starts, as one tree below this process. A
// launcher that quits after starting the game in the background leaves its job to this
// process (a child subreaper) instead of init, so the session lasts while any process of the
// tree lives and every one of them is waited for.
namespace vx::console {

// Makes this process the adopter of every orphan below it and holds back SIGCHLD and the
// ending signals (SIGINT, SIGTERM, SIGHUP) for WaitForProgramTree. Call before any thread
// starts: threads take over the mask of the thread that starts them. False (errno set)
// when the process cannot adopt orphans; the tree is then waited for as far as it can be.
bool BecomeTreeRoot();

// Starts the program at the absolute path argv[0] with exactly `environment` (NAME=value
// entries), with the signal mask of a fresh process. -1 when no process could be made.
pid_t StartProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment);

// Waits until `program` and every process below it have ended, and answers the program's
// own wait status. An ending signal sent to this process goes on to the program (unless the
// terminal sent it to the program as well); once the program has ended, any ending signal
// asks the processes it left behind to terminate (SIGTERM). `programEnded` is told, once, how
// many processes still run when the program itself ends before them.
int WaitForProgramTree(pid_t program, const std::function<void(size_t running)>& programEnded);

}  // namespace vx::console
