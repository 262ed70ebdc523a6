#pragma once

// The arguments and the one connection a round of connect_loop and send_message_loop makes,
// so both put the same load on the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vx::bench {

struct ConnectLoopArgs {
    sockaddr_in to{};
    int count = 0;
    bool clientFirst = false;  // "echo": the client sends its byte first
};

// IP PORT COUNT [echo]; prints the usage named by `program` when the count of arguments is
// wrong, and nothing for an address that does not parse.
inline std::optional<ConnectLoopArgs> ParseConnectLoopArgs(int argc, char** argv,
                                                           const char* program) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s IP PORT COUNT [echo]\n", program);
        return std::nullopt;
    }
    ConnectLoopArgs args;
    args.to.sin_family = AF_INET;
    args.to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &args.to.sin_addr) != 1)
        return std::nullopt;
    args.count = std::atoi(argv[3]);
    args.clientFirst = argc == 5 && std::string(argv[4]) == "echo";
    return args;
}

// One TCP connection that waits for the server's one-byte greeting, or sends one byte first
// and waits for it to come back; whether it did.
inline bool ConnectOnce(const ConnectLoopArgs& args) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    char byte = 0;
    const bool done =
        connect(s, reinterpret_cast<const sockaddr*>(&args.to), sizeof args.to) == 0 &&
        (!args.clientFirst || send(s, "x", 1, 0) == 1) && recv(s, &byte, 1, 0) == 1;
    if (s >= 0)
        close(s);
    return done;
}

}  // namespace vx::bench
