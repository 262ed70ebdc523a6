// What the real system backend reads of other processes: the programs that run route
// windows, for the traffic report.
#include "app/system_connection_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/paths.h"
#include "platform/winstation/winstation.h"
#include "route/route_window.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

// A process of this program holding a route window until it is killed.
pid_t StartRouteWindowProcess() {
    // The pipe makes the parent wait until the child has its window, so a list read afterwards
    // already includes it.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // The class name is built from the child's own pid, which ties the window to that process.
        const std::string className = RouteWindowClassName(static_cast<uint32_t>(getpid()));
        const bool made = win::RegisterWindowClass(className, &win::DefWindowProc) &&
                          win::CreateWindow(className, "") != 0;
        const char answer = made ? 1 : 0;
        (void)!write(ready[1], &answer, 1);
        // The child keeps its window until the SIGKILL further down.
        for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool made = read(ready[0], &answer, 1) == 1 && answer == 1;
    close(ready[0]);
    // A child that failed is killed and reaped, and -1 makes the ASSERT_GT below fail.
    if (!made && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

TEST(SystemConnectionBackend, RoutedProgramsAreListedAsFolderAndFile) {
    test::IsolatedSystem system;
    SystemConnectionBackend backend;
    EXPECT_EQ(backend.RoutedProgramList(), "") << "no route window, no program";

    std::string program = paths::ProgramFile();
    const size_t slash = program.rfind('/');
    // The entry is the parent folder and the file name joined by a backslash:
    // "/opt/vexalon/bin/game" gives "bin\game".
    const size_t folderStart = program.rfind('/', slash - 1) + 1;
    const std::string entry =
        program.substr(folderStart, slash - folderStart) + "\\" + program.substr(slash + 1);

    const pid_t first = StartRouteWindowProcess();
    const pid_t second = StartRouteWindowProcess();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Two processes of the same program give the same entry twice, joined with ';'.
    EXPECT_EQ(backend.RoutedProgramList(), entry + ";" + entry);

    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    EXPECT_EQ(backend.RoutedProgramList(), entry) << "a window of a dead process counts no more";
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
}

}  // namespace
}  // namespace vx::app
