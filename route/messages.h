#pragma once

#include <cstdint>

// Window messages between the main program and the processes it accelerates. The numbers
// are fixed, never registered at run time: both sides are built apart and must agree.
namespace vx {

// Provider -> main window, sent and awaited: a routed process is about to contact the IPv4
// address in lParam (network order). Answer 1: the main program routes it.
inline constexpr uint32_t WM_ROUTE_ADDDEST = 7025;
// Provider -> main window, posted: bytes sent (lParam) by a routed process.
inline constexpr uint32_t WM_ROUTE_SENT = 7027;
// Provider -> main window, posted: bytes received (lParam) by a routed process.
inline constexpr uint32_t WM_ROUTE_RECV = 7028;
// Proxy handshake or dial progress -> main window, posted: wParam the connection state,
// lParam 0, an error code, or for state 8192 the destination address.
inline constexpr uint32_t WM_DIAL_STATE = 2905;
// Any main program -> every main window, posted: the destination register changed.
inline constexpr uint32_t WM_DESTS_CHANGED = 2946;
// Main program -> every route window, posted: the routed process ends with kRouteExitCode.
inline constexpr uint32_t WM_ROUTE_TERMINATE = 7032;
// Second instance -> first instance, sent: bring the running instance to the front.
inline constexpr uint32_t WM_ACTIVATE_INSTANCE = 29701;

// wParam of WM_ROUTE_TERMINATE, and the exit code of a process it ends.
inline constexpr uint32_t kRouteExitCode = 1971;
// What a parent reads back from wait(): the kernel keeps the low 8 bits of an exit code.
inline constexpr int kRouteExitStatus = kRouteExitCode & 0xFF;  // 179

// The main window's class; found ignoring ASCII case.
inline constexpr const char* kMainWindowClass = "TVXLMainForm";
// Every route window's class begins with this, followed by the decimal process id.
inline constexpr const char* kRouteWindowClassPrefix = "$TVXLRouteWnd$";

}  // namespace vx
