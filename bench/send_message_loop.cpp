// send_message_loop IP PORT COUNT [echo]: what the question a routed program asks the main
// window before each connect (WM_ROUTE_ADDDEST, waiting for the answer) takes, under the
// same load as connect_loop puts on the machine: each round asks once, timed, then makes one
// direct connection to IP:PORT as connect_loop does, untimed. Prints the microseconds one
// question took on average.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/route_window.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: send_message_loop IP PORT COUNT [echo]\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1)
        return 2;
    const int count = std::atoi(argv[3]);
    const bool clientFirst = argc == 5 && std::string(argv[4]) == "echo";
    vx::GetSpeedWindow();
    const vx::win::Handle window = vx::SpeedWindow();
    if (window == 0 || count <= 0) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    std::chrono::steady_clock::duration asking{};
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        vx::win::SendMessage(window, vx::WM_ROUTE_ADDDEST, 0, to.sin_addr.s_addr);
        asking += std::chrono::steady_clock::now() - start;
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        char byte = 0;
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
            (clientFirst && send(s, "x", 1, 0) != 1) || recv(s, &byte, 1, 0) != 1) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
        close(s);
    }
    std::printf("%.2f\n", std::chrono::duration<double, std::micro>(asking).count() / count);
    return 0;
}
