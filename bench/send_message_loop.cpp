// send_message_loop COUNT: asks the main window COUNT times about a destination, as each
// connect of a routed program does (WM_ROUTE_ADDDEST, waiting for the answer), and prints the
// microseconds one question takes. Run beside connect_loop, it tells how much of a routed
// connect is the question itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/route_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: send_message_loop COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    vx::GetSpeedWindow();
    const vx::win::Handle window = vx::SpeedWindow();
    if (window == 0 || count <= 0) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    constexpr uint32_t kSomeDestination = 0x0300A80A;  // 10.168.0.3, never contacted
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        vx::win::SendMessage(window, vx::WM_ROUTE_ADDDEST, 0, kSomeDestination);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.2f\n", seconds * 1e6 / count);
    return 0;
}
