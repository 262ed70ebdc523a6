// dest_report_loop COUNT FIRST: the routed program's side of a new destination's report.
// Finds the main window as the provider does and asks it about COUNT fresh addresses from
// FIRST (dotted) on, one after the other, each with WM_ROUTE_ADDDEST and waiting for the
// answer, as a routed program's connect waits. Prints the microseconds of the median, the
// 90th percentile and the slowest question, and how many were not answered 1 (routed).
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/route_window.h"

int main(int argc, char** argv) {
    in_addr first{};
    const int count = argc == 3 ? std::atoi(argv[1]) : 0;
    if (count <= 0 || inet_pton(AF_INET, argv[2], &first) != 1) {
        std::fprintf(stderr, "usage: dest_report_loop COUNT FIRST\n");
        return 2;
    }
    vx::GetSpeedWindow();
    const vx::win::Handle window = vx::SpeedWindow();
    if (window == 0) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    std::vector<double> micros;
    int unrouted = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t address = htonl(ntohl(first.s_addr) + static_cast<uint32_t>(i));
        const auto start = std::chrono::steady_clock::now();
        const uint32_t answer = vx::win::SendMessage(window, vx::WM_ROUTE_ADDDEST, 0, address);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        unrouted += answer == 1 ? 0 : 1;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("median %.0f us, p90 %.0f us, max %.0f us over %d reports, %d not routed\n",
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros.back(), count,
                unrouted);
    return unrouted == 0 ? 0 : 1;
}
