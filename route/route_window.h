#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winstation/winstation.h"
#include "route/messages.h"

// The two ends of the message protocol that the route core provides: the main window's
// handle, looked up once per process, and the hidden route window of a routed process,
// pumped by a monitor thread of its own, through which the main program ends the process.
namespace vx {

// Handle of the main window; 0 when none was found.
win::Handle SpeedWindow();
// Handle of this process's route window; 0 when none.
win::Handle RouteWindow();
// Id of the monitor thread; 0 when none runs.
uint32_t MonitThreadId();

// Finds the main window: the first top-level window whose class name equals
// "TVXLMainForm" ignoring ASCII case, whose title is not empty and whose owner is this
// process's user or root.
void GetSpeedWindow();
// Main program only: reports to its own main window.
void SetMainWindowHandle(win::Handle window);
// Registers the route window class of this process and creates the window; 0 on failure.
win::Handle AllocateRouteWnd();
// Creates the route window when this module is the main program or the process is routed,
// and none exists yet.
void EnsureRouteWnd();
// Starts the monitor thread, which creates the route window and pumps its messages.
void CreateMonitThread();
// The route window's procedure: WM_ROUTE_TERMINATE ends the process at once.
uint32_t RouteWndProc(win::Handle window, uint32_t message, uint32_t wParam, uint32_t lParam);

// Work the monitor thread does besides its messages: called every kMonitorFlushMs while it
// runs and once more as it stops. Set before the monitor thread starts; nullptr for none.
inline constexpr int kMonitorFlushMs = 100;
void SetMonitorFlush(void (*flush)());

// What a module does once its log is open: in a routed process, start the monitor thread
// and find the main window. Nothing happens in a process that is not routed.
void RouteModuleStartup();
// What a module does before it is unloaded: stop the monitor thread and destroy the route
// window, so no code of the module runs after it is gone.
void RouteModuleShutdown();

// Posts WM_ROUTE_TERMINATE to every route window of the machine; the number of posts that
// were delivered.
int TerminateRouteProcesses();

// "$TVXLRouteWnd$" followed by the decimal process id.
std::string RouteWindowClassName(uint32_t pid);
// The test GetSpeedWindow applies to one window.
bool IsMainWindowCandidate(std::string_view className, std::string_view title);

}  // namespace vx
