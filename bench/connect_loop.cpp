// connect_loop IP PORT COUNT [echo]: opens COUNT TCP connections one after another and
// prints the connects per second. Each connection waits for the server's one-byte greeting,
// or with "echo" sends one byte first and waits for it to come back. Run under the provider
// or under proxychains4 to compare tunnelled connects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: connect_loop IP PORT COUNT [echo]\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1)
        return 2;
    const int count = std::atoi(argv[3]);
    const bool clientFirst = argc == 5 && std::string(argv[4]) == "echo";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        char byte = 0;
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
            (clientFirst && send(s, "x", 1, 0) != 1) || recv(s, &byte, 1, 0) != 1) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
        close(s);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", count / seconds);
    return 0;
}
