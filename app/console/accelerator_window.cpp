#include "app/console/accelerator_window.h"

#include <atomic>
#include <cstdio>
#include <set>

#include "netctl/addresses.h"
#include "route/messages.h"

namespace vx::console {

namespace {

// Proxy states of the dial-up numbering that a tunnelled connect reports.
constexpr uint32_t kStateConnected = 8192;
constexpr uint32_t kStateDisconnected = 8193;

// Messages still queued after the quit are handled up to this many: a sender that keeps
// posting cannot keep the session from ending.
constexpr int kDrainLimit = 100000;

std::atomic<uint32_t> g_destinations{0};
std::atomic<uint64_t> g_sent{0};
std::atomic<uint64_t> g_received{0};
// Touched only by the window's thread.
std::set<uint32_t> g_reported;

uint32_t AcceleratorProc(win::Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    switch (message) {
        case WM_ROUTE_ADDDEST:
            // Every connect asks about its destination; a line for each would bury the new.
            if (g_reported.insert(lParam).second) {
                g_destinations.fetch_add(1);
                PrintLine(DestinationLine(lParam));
            }
            return 0;
        case WM_ROUTE_SENT:
            g_sent.fetch_add(lParam);
            return 0;
        case WM_ROUTE_RECV:
            g_received.fetch_add(lParam);
            return 0;
        case WM_DIAL_STATE:
            PrintLine(ProxyStateLine(wParam, lParam));
            return 0;
        default:
            return win::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

std::string DestinationLine(uint32_t address) {
    return "destination " + IPToStr(address);
}

std::string ProxyStateLine(uint32_t state, uint32_t code) {
    if (state == kStateConnected)
        return "proxy: connected";
    if (state == kStateDisconnected)
        return "proxy: failed, error " + std::to_string(code);
    return "proxy: state " + std::to_string(state) +
           (code != 0 ? ", error " + std::to_string(code) : std::string());
}

win::Handle CreateAcceleratorWindow(const std::string& title) {
    if (!win::FindWindowClass(kMainWindowClass) &&
        !win::RegisterWindowClass(kMainWindowClass, &AcceleratorProc)) {
        return 0;
    }
    return win::CreateWindow(kMainWindowClass, title);
}

SessionTotals Totals() {
    return SessionTotals{g_destinations.load(), g_sent.load(), g_received.load()};
}

void RunMessageLoop() {
    win::Message message;
    while (win::GetMessage(message)) win::DispatchMessage(message);
    for (int handled = 0; handled < kDrainLimit && win::PeekMessage(message); ++handled)
        win::DispatchMessage(message);
}

void PrintLine(const std::string& text) {
    const std::string line = kLinePrefix + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vx::console
