// A small game client for the provider's integration tests. It runs under the socket layer
// from the registered game folder and prints what its socket calls answered.
//   route_client connect IP PORT [nonblocking] [echo]
//       connects over TCP; with echo, reads the server's 5-byte greeting, sends "ping" and
//       expects it back
//   route_client sendto IP PORT [burst]
//       sends one 64-byte datagram; with burst, five in a row
// Prints "ok" and exits 0, or prints "errno=N" and exits 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Fail(int err) {
    std::printf("errno=%d\n", err);
    return 1;
}

bool ReadExactly(int s, char* buffer, size_t length) {
    size_t have = 0;
    while (have < length) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        const ssize_t n = recv(s, buffer + have, length - have, 0);
        if (n <= 0)
            return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

int Connect(const sockaddr_in& to, bool nonBlocking, bool echo) {
    const int s = socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (s < 0)
        return Fail(errno);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (!nonBlocking || errno != EINPROGRESS)
            return Fail(errno);
        pollfd p{s, POLLOUT, 0};
        if (poll(&p, 1, 10000) <= 0)
            return Fail(ETIMEDOUT);
        int err = 0;
        socklen_t length = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length);
        if (err != 0)
            return Fail(err);
    }
    if (echo) {
        char greeting[5];
        if (!ReadExactly(s, greeting, sizeof greeting))
            return Fail(EPROTO);
        if (send(s, "ping", 4, MSG_NOSIGNAL) != 4)
            return Fail(errno);
        char back[4];
        if (!ReadExactly(s, back, sizeof back) || std::memcmp(back, "ping", 4) != 0)
            return Fail(EPROTO);
    }
    close(s);
    std::printf("ok\n");
    return 0;
}

int SendTo(const sockaddr_in& to, int count) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return Fail(errno);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    char payload[64] = {};
    for (int i = 0; i < count; ++i) {
        if (sendto(s, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) < 0) {
            return Fail(errno);
        }
    }
    close(s);
    std::printf("ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: route_client connect|sendto IP PORT [nonblocking] [echo] [burst]\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    if (inet_pton(AF_INET, argv[2], &to.sin_addr) != 1)
        return 2;
    bool nonBlocking = false, echo = false, burst = false;
    for (int i = 4; i < argc; ++i) {
        nonBlocking |= std::strcmp(argv[i], "nonblocking") == 0;
        echo |= std::strcmp(argv[i], "echo") == 0;
        burst |= std::strcmp(argv[i], "burst") == 0;
    }
    const std::string command = argv[1];
    if (command == "connect")
        return Connect(to, nonBlocking, echo);
    if (command == "sendto")
        return SendTo(to, burst ? 5 : 1);
    return 2;
}
