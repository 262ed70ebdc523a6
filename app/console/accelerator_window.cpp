#include "app/console/accelerator_window.h"

#include <atomic>
#include <cstdio>

#include "netctl/addresses.h"
#include "route/messages.h"

namespace vx::console {

namespace {

// Proxy states of the dial-up numbering that a tunnelled connect reports.
constexpr uint32_t kStateConnected = 8192;
constexpr uint32_t kStateDisconnected = 8193;

std::atomic<uint32_t> g_destinations{0};
std::atomic<uint64_t> g_sent{0};
std::atomic<uint64_t> g_received{0};

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

uint32_t AcceleratorProc(win::Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    switch (message) {
        case WM_ROUTE_ADDDEST:
            g_destinations.fetch_add(1);
            Print(DestinationLine(lParam));
            return 0;
        case WM_ROUTE_SENT:
            g_sent.fetch_add(lParam);
            return 0;
        case WM_ROUTE_RECV:
            g_received.fetch_add(lParam);
            return 0;
        case WM_DIAL_STATE:
            Print(ProxyStateLine(wParam, lParam));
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

}  // namespace vx::console
