// The route window protocol between real processes: routed processes started from a
// registered folder, the main window played by this test or by vxwin.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/core/paths.h"
#include "platform/winstation/winstation.h"
#include "route/route_registration.h"
#include "route/route_window.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// Tests that need a routed process register this folder, so the helper program inside it counts as
// routed by its own path.
std::string HelperFolder() {
    return paths::ProgramFolder() + "route-helper/";
}
std::string Helper() {
    return HelperFolder() + "route_window_child";
}
// The vxwin tool plays a window of a given class and title from its own process and prints a
// "ready" line, then one line for each message it receives.
std::string Vxwin() {
    return test::BinDir() + "vxwin";
}

// Waits for the line of `child` that begins with `prefix`; returns it without the prefix.
std::string AwaitLine(test::ChildProcess& child, const std::string& prefix) {
    // Stays empty when WaitUntil gives up, so callers get "" for a line that never came. A line
    // counts only once its newline has arrived; for example, output "speed 12 monit 7\n" with
    // prefix "speed " yields "12 monit 7".
    std::string line;
    test::WaitUntil([&] {
        std::string out = child.Output();
        size_t at = out.find(prefix);
        if (at == std::string::npos)
            return false;
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            return false;
        line = out.substr(at + prefix.size(), end - at - prefix.size());
        return true;
    });
    return line;
}

// The route window of process `pid`, once it exists; 0 when it does not appear.
win::Handle AwaitRouteWindow(pid_t pid, std::chrono::milliseconds timeout = 10s) {
    // The class name is derived from the pid, so only the window of that one process matches; if
    // several match, the last one enumerated is kept.
    win::Handle found = 0;
    test::WaitUntil(
        [&] {
            for (const auto& window : win::EnumWindows())
                if (window.className == RouteWindowClassName(static_cast<uint32_t>(pid)))
                    found = window.handle;
            return found != 0;
        },
        timeout);
    return found;
}

// Each test runs in an isolated system; SetUp registers the main window class only when no
// registration of it is found.
class RouteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!win::FindWindowClass("TVXLMainForm")) {
            ASSERT_TRUE(win::RegisterWindowClass("TVXLMainForm", &win::DefWindowProc));
        }
    }
    // Makes the helper folder the registered game path, so each helper started afterwards is
    // routed by folder.
    void RouteHelperFolder() { ASSERT_TRUE(CreateRouteImpl(HelperFolder().c_str())); }
    test::IsolatedSystem system_;
};

TEST_F(RouteWindowTest, RoutedStartupCreatesItsWindowAndFindsATitledMainWindow) {
    RouteHelperFolder();
    // Enumerated first, but without a title.
    win::Handle untitled = win::CreateWindow("TVXLMainForm", "");
    // The second class differs from the first only in case; the helper still takes its window for
    // the main window, so the class match ignores case, and the untitled window enumerated first
    // is skipped.
    ASSERT_TRUE(win::RegisterWindowClass("tvxlMAINform", &win::DefWindowProc));
    win::Handle titled = win::CreateWindow("tvxlMAINform", "Vexalon");

    test::ChildProcess routed({Helper()}, {}, {}, true);
    std::string found = AwaitLine(routed, "speed ");
    unsigned speed = 0, monit = 0;
    // The prefix is already stripped, so the rest must hold exactly two numbers: the main window
    // handle found and the monitor thread id.
    ASSERT_EQ(std::sscanf(found.c_str(), "%u monit %u", &speed, &monit), 2) << routed.Output();
    EXPECT_EQ(speed, titled);
    EXPECT_NE(monit, 0u);

    win::Handle route = AwaitRouteWindow(routed.pid());
    ASSERT_NE(route, 0u);
    auto info = win::GetWindowInfo(route);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->processId, static_cast<uint32_t>(routed.pid()));
    EXPECT_EQ(info->threadId, monit);  // owned, and pumped, by the monitor thread
    EXPECT_EQ(info->title, "");
    EXPECT_FALSE(info->visible);
    win::DestroyWindow(untitled);
    win::DestroyWindow(titled);
    win::UnregisterWindowClass("tvxlMAINform");
}

TEST_F(RouteWindowTest, AMainWindowWithoutTitleIsNotFound) {
    RouteHelperFolder();
    win::Handle untitled = win::CreateWindow("TVXLMainForm", "");
    test::ChildProcess routed({Helper()}, {}, {}, true);
    std::string found = AwaitLine(routed, "speed ");
    // rfind at position 0 tests for a prefix; a speed window of 0 means no main window was found,
    // since the only candidate has no title.
    EXPECT_EQ(found.rfind("0 monit ", 0), 0u) << found;
    EXPECT_NE(AwaitRouteWindow(routed.pid()), 0u);  // still routed
    win::DestroyWindow(untitled);
}

TEST_F(RouteWindowTest, AProcessThatIsNotRoutedStartsNothing) {
    // The registered folder does not hold the helper, so the helper is unrouted; it reports "0
    // monit 0" and must own no window at all.
    ASSERT_TRUE(CreateRouteImpl((system_.root() + "elsewhere/").c_str()));
    win::Handle titled = win::CreateWindow("TVXLMainForm", "Vexalon");
    test::ChildProcess plain({Helper()}, {}, {}, true);
    EXPECT_EQ(AwaitLine(plain, "speed "), "0 monit 0");
    for (const auto& window : win::EnumWindows())
        EXPECT_NE(window.processId, static_cast<uint32_t>(plain.pid()));
    win::DestroyWindow(titled);
}

TEST_F(RouteWindowTest, TerminateEndsEveryRoutedProcessWithItsExitCode) {
    RouteHelperFolder();
    test::ChildProcess first({Helper()}, {}, {}, true);
    test::ChildProcess second({Helper()}, {}, {}, true);
    // Its class differs from the prefix only in case: it is not a route window.
    test::ChildProcess bystander({Vxwin(), "listen", "$tvxlroutewnd$1", "bystander"}, {}, {}, true);
    ASSERT_FALSE(AwaitLine(bystander, "ready ").empty());
    ASSERT_NE(AwaitRouteWindow(first.pid()), 0u);
    ASSERT_NE(AwaitRouteWindow(second.pid()), 0u);

    // The count covers only the two route windows; the bystander's class differs in case and is
    // not counted.
    EXPECT_EQ(TerminateRouteProcesses(), 2);
    EXPECT_EQ(first.Wait(10s), kRouteExitStatus);
    EXPECT_EQ(second.Wait(10s), kRouteExitStatus);
    // A wait of -1 shows the bystander still running when the short wait ends, and its output
    // shows that no message reached it.
    EXPECT_EQ(bystander.Wait(300ms), -1);
    EXPECT_EQ(bystander.Output().find("message="), std::string::npos) << bystander.Output();
    // The ended processes' windows are gone from the station.
    EXPECT_EQ(TerminateRouteProcesses(), 0);
}

TEST_F(RouteWindowTest, TerminateWithAnyParametersEnds) {
    RouteHelperFolder();
    test::ChildProcess routed({Helper()}, {}, {}, true);
    win::Handle route = AwaitRouteWindow(routed.pid());
    ASSERT_NE(route, 0u);
    // The lparam carries an arbitrary value; the terminate message ends the process whatever its
    // parameters.
    ASSERT_TRUE(win::PostMessage(route, WM_ROUTE_TERMINATE, 0, 12345));
    EXPECT_EQ(routed.Wait(10s), kRouteExitStatus);
}

TEST_F(RouteWindowTest, ShutdownStopsTheMonitorThreadAndRemovesTheWindow) {
    RouteHelperFolder();
    test::ChildProcess routed({Helper(), "--shutdown"}, {}, {}, true);
    // After shutdown the helper reports no route window, no monitor thread, and its earlier window
    // handle no longer valid.
    EXPECT_EQ(AwaitLine(routed, "after "), "route 0 monit 0 window-alive 0");
    EXPECT_EQ(routed.Wait(10s), 0) << routed.Output();
    for (const auto& window : win::EnumWindows())
        EXPECT_NE(window.processId, static_cast<uint32_t>(routed.pid()));
}

// The main window answers message 7025 with 1 only after a delay of 300 ms; the elapsed time check
// shows that the send waited for that answer rather than returning early.
TEST_F(RouteWindowTest, AddDestinationSendWaitsForTheMainWindowsAnswer) {
    test::ChildProcess main(
        {Vxwin(), "listen", "TVXLMainForm", "Vexalon", "--answer", "7025=1@300"}, {}, {}, true);
    ASSERT_FALSE(AwaitLine(main, "ready ").empty());
    // Looks up the titled main window and stores it, so SpeedWindow returns its handle from here
    // on.
    GetSpeedWindow();
    ASSERT_NE(SpeedWindow(), 0u);
    const uint32_t destination = inet_addr("10.0.0.1");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win::SendMessage(SpeedWindow(), WM_ROUTE_ADDDEST, 0, destination), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(AwaitLine(main, "message=7025 "), "wparam=0 lparam=" + std::to_string(destination) +
                                                    " sender=" + std::to_string(getpid()) +
                                                    " kind=sent");
    // Messages without a configured answer are answered 0.
    EXPECT_EQ(win::SendMessage(SpeedWindow(), WM_ROUTE_SENT, 0, 10), 0u);
    // Clears the stored main window so that later tests do not send to a window of a process that
    // has ended.
    SetMainWindowHandle(0);
}

// Here the answer is delayed 10 s, and the main program is killed once the message has arrived;
// the send must return 0 well before the delay ends.
TEST_F(RouteWindowTest, AMainProgramKilledDuringTheSendAnswersZeroAtOnce) {
    test::ChildProcess main(
        {Vxwin(), "listen", "TVXLMainForm", "Vexalon", "--answer", "7025=1@10000"}, {}, {}, true);
    ASSERT_FALSE(AwaitLine(main, "ready ").empty());
    GetSpeedWindow();
    ASSERT_NE(SpeedWindow(), 0u);
    std::thread killer([&] {
        AwaitLine(main, "message=7025 ");
        main.Kill(SIGKILL);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win::SendMessage(SpeedWindow(), WM_ROUTE_ADDDEST, 0, inet_addr("10.0.0.2")), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    killer.join();
    SetMainWindowHandle(0);
}

// Any account can make a titled window of the main window's class. The provider must pass
// such a window over, telling it nothing, and find the main window of its own user even when
// the impostor comes first.
TEST_F(RouteWindowTest, AMainWindowOfAnotherUserIsPassedOverAndToldNothing) {
    // setpriv can switch to another user id only with root rights.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a window as another user";
    // The test's folders are private by default; the other account must reach them.
    ASSERT_EQ(chmod(system_.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(system_.runtimeDir().c_str(), 0755), 0);
    const win::Handle untitled = win::CreateWindow("TVXLMainForm", "");  // makes the folders
    ASSERT_NE(untitled, 0u);
    test::ChildProcess impostor(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Vxwin(), "listen",
         "TVXLMainForm", "Vexalon", "--answer", "7025=1"},
        {}, {}, true);
    const std::string ready = AwaitLine(impostor, "ready ");
    ASSERT_FALSE(ready.empty()) << impostor.Output();
    // The ready line carries the impostor's window handle in hex.
    const win::Handle impostorWindow = static_cast<win::Handle>(std::stoul(ready, nullptr, 16));

    GetSpeedWindow();
    // At this point the impostor holds the only titled window of the class, so nothing may be
    // found.
    EXPECT_EQ(SpeedWindow(), 0u) << "another user's window was taken for the main window";
    const win::Handle own = win::CreateWindow("TVXLMainForm", "Vexalon");
    // The own window is created later and must have the higher handle, so the impostor comes first
    // when the windows are enumerated.
    ASSERT_GT(own, impostorWindow);
    GetSpeedWindow();
    EXPECT_EQ(SpeedWindow(), own);

    // Nor does anything reach it when it is named directly.
    EXPECT_EQ(win::SendMessage(impostorWindow, WM_ROUTE_ADDDEST, 0, inet_addr("10.0.0.3")), 0u);
    // A post to the impostor must fail outright rather than be queued.
    EXPECT_FALSE(win::PostMessage(impostorWindow, WM_ROUTE_SENT, 0, 100));
    // Gives any message that did get through time to appear in the impostor's output before that
    // output is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(impostor.Output().find("message="), std::string::npos) << impostor.Output();
    SetMainWindowHandle(0);
    win::DestroyWindow(own);
    win::DestroyWindow(untitled);
}

}  // namespace
}  // namespace vx
