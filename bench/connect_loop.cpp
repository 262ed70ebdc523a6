// connect_loop IP PORT COUNT [echo]: opens COUNT TCP connections one after another and
// prints the connects per second. Each connection waits for the server's one-byte greeting,
// or with "echo" sends one byte first and waits for it to come back. Run under the provider
// or under proxychains4 to compare tunnelled connects.
#include <chrono>
#include <cstdio>

#include "bench/connect_round.h"

int main(int argc, char** argv) {
    const auto args = vx::bench::ParseConnectLoopArgs(argc, argv, "connect_loop");
    if (!args)
        return 2;
    const int count = args->count;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!vx::bench::ConnectOnce(*args)) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", count / seconds);
    return 0;
}
