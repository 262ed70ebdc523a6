/*
 * Unit tests for the routing window code. They cover which window counts as the main window, the
 * per-process name of the route window class, what the terminate message does, class replacement
 * when a window is allocated, and how the speed window is found or set. The terminate case calls
 * the procedure in a forked child because that message ends the calling process.
 */
#include <gtest/gtest.h>

#include "platform/core/process.h"
#include "route/route_window.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

class RouteWindowUnitTest : public ::testing::Test {
    // A fixture member, so it is built before each test body and destroyed after it.
    test::IsolatedSystem system_;
};

TEST_F(RouteWindowUnitTest, MainWindowIsTheClassInAnyCaseWithATitle) {
    struct Case {
        const char* className;
        const char* title;
        bool found;
    };
    // Matching ignores case but needs the exact length and a non-empty title. A single space
    // counts as a title, while a trailing "2" or a missing last letter rejects the name.
    const Case cases[] = {
        {"TVXLMainForm", "Vexalon", true}, {"tvxlmainform", "x", true},
        {"TVXLMAINFORM", " ", true},       {"TVXLMainForm", "", false},
        {"TVXLMainForm2", "x", false},     {"TVXLMainFor", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMainWindowCandidate(c.className, c.title), c.found) << c.className;
    // The class name is read into 256 bytes: what lies beyond does not count.
    EXPECT_FALSE(IsMainWindowCandidate(std::string(300, 'x'), "t"));
}

TEST_F(RouteWindowUnitTest, RouteWindowClassCarriesTheProcessId) {
    EXPECT_EQ(RouteWindowClassName(1234), "$TVXLRouteWnd$1234");
}

TEST_F(RouteWindowUnitTest, TerminateMessageEndsTheProcessWhateverItsParameters) {
    // Each wParam, 0 and 7 included, must end the forked child with kRouteExitStatus, so the
    // parameters are not checked.
    for (uint32_t wParam : {kRouteExitCode, 0u, 7u}) {
        EXPECT_EQ(test::RunInChild([&] {
                      RouteWndProc(1, WM_ROUTE_TERMINATE, wParam, 99);
                      return 0;
                  }),
                  kRouteExitStatus);
    }
    // Any other message is the default procedure's.
    EXPECT_EQ(RouteWndProc(1, WM_ROUTE_ADDDEST, 0, 1), 0u);
}

TEST_F(RouteWindowUnitTest, AllocateReplacesAClassOfAnotherProcedure) {
    // The name comes from this process's id, so registering it first with the default procedure
    // makes AllocateRouteWnd meet an existing class of another procedure.
    const std::string name = RouteWindowClassName(process::CurrentProcessId());
    ASSERT_TRUE(win::RegisterWindowClass(name, &win::DefWindowProc));
    win::Handle window = AllocateRouteWnd();
    ASSERT_NE(window, 0u);
    // Afterwards the class maps to RouteWndProc, and the new window is hidden and untitled.
    EXPECT_EQ(win::FindWindowClass(name), &RouteWndProc);
    auto info = win::GetWindowInfo(window);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->className, name);
    EXPECT_EQ(info->title, "");
    EXPECT_FALSE(info->visible);
    // A second one reuses the class.
    win::Handle again = AllocateRouteWnd();
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, window);
    win::DestroyWindow(window);
    win::DestroyWindow(again);
}

TEST_F(RouteWindowUnitTest, SpeedWindowIsLookedUpOrSetByTheMainProgram) {
    ASSERT_TRUE(win::RegisterWindowClass("TVXLMainForm", &win::DefWindowProc));
    // An untitled main-class window is not picked up: SpeedWindow stays 0 until a titled one
    // exists.
    win::Handle untitled = win::CreateWindow("TVXLMainForm", "");
    GetSpeedWindow();
    EXPECT_EQ(SpeedWindow(), 0u);
    win::Handle titled = win::CreateWindow("TVXLMainForm", "Vexalon");
    GetSpeedWindow();
    EXPECT_EQ(SpeedWindow(), titled);
    // SetMainWindowHandle overrides the lookup even with an untitled window; the final reset to 0
    // keeps the set handle from leaking into later tests.
    SetMainWindowHandle(untitled);
    EXPECT_EQ(SpeedWindow(), untitled);
    win::DestroyWindow(untitled);
    win::DestroyWindow(titled);
    SetMainWindowHandle(0);
}

}  // namespace
}  // namespace vx
