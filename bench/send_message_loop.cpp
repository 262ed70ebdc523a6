// send_message_loop IP PORT COUNT [echo]: what the question a routed program asks the main
// window before each connect (WM_ROUTE_ADDDEST, waiting for the answer) takes, under the
// same load as connect_loop puts on the machine: each round asks once, timed, then makes one
// direct connection to IP:PORT as connect_loop does, untimed. Prints the microseconds one
// question took on average.
#include <chrono>
#include <cstdio>

#include "bench/connect_round.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/route_window.h"

int main(int argc, char** argv) {
    const auto args = vx::bench::ParseConnectLoopArgs(argc, argv, "send_message_loop");
    if (!args)
        return 2;
    const int count = args->count;
    vx::GetSpeedWindow();
    const vx::win::Handle window = vx::SpeedWindow();
    if (window == 0 || count <= 0) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    std::chrono::steady_clock::duration asking{};
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        vx::win::SendMessage(window, vx::WM_ROUTE_ADDDEST, 0, args->to.sin_addr.s_addr);
        asking += std::chrono::steady_clock::now() - start;
        if (!vx::bench::ConnectOnce(*args)) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
    }
    std::printf("%.2f\n", std::chrono::duration<double, std::micro>(asking).count() / count);
    return 0;
}
