// A small game client for the provider's integration tests. It runs under the socket layer
// from the registered game folder and prints what its socket calls answered.
//   route_client connect IP PORT [nonblocking] [echo] [twice] [pause=FILE]
//       connects over TCP; with echo, reads the server's 5-byte greeting, sends "ping" and
//       expects it back; with twice, does it all twice, and with pause=FILE it prints
//       "between" after the first time and waits (10 s at most) until FILE exists
// For connect and sendto, an IPv6 address (such as ::ffff:a.b.c.d) makes an IPv6 socket,
// as dual-stack programs do.
//   route_client sendto IP PORT [burst]
//       sends one 64-byte datagram; with burst, five in a row
//   route_client sendmmsg IP PORT OTHER-IP
//       sends three 100-byte datagrams in one sendmmsg call, two to IP and one to OTHER-IP
//       (same port), and receives the two echoes of IP with recvmmsg
//   route_client fastopen IP PORT
//       opens a TCP connection to an echo server with TCP Fast Open (sendto with
//       MSG_FASTOPEN on an unconnected stream socket) carrying "ping", and expects it back
//   route_client transfer IP PORT [nonblocking]
//       connects over TCP to an echo server, sends 70000 bytes of a file with sendfile and
//       3000 bytes from a pipe with splice, and takes the echo of all of it with splice
//       into a pipe; without blocking, a file of 1000000 bytes from the file's position
// Prints "ok" and exits 0, or prints "errno=N" and exits 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// An IPv4 or IPv6 socket address.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* name() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

bool ParseAddress(const char* ip, uint16_t port, Address& a) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int Connect(const Address& to, bool nonBlocking, bool echo) {
    const int s = socket(to.family(), SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (s < 0)
        return Fail(errno);
    if (connect(s, to.name(), to.length) != 0) {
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
    return 0;
}

int SendTo(const Address& to, int count) {
    const int s = socket(to.family(), SOCK_DGRAM, 0);
    if (s < 0)
        return Fail(errno);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    char payload[64] = {};
    for (int i = 0; i < count; ++i) {
        if (sendto(s, payload, sizeof payload, 0, to.name(), to.length) < 0) {
            return Fail(errno);
        }
    }
    close(s);
    std::printf("ok\n");
    return 0;
}

int SendBatch(const sockaddr_in& to, const char* otherIp) {
    sockaddr_in other = to;
    if (inet_pton(AF_INET, otherIp, &other.sin_addr) != 1)
        return 2;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return Fail(errno);
    char payload[3][100];
    iovec parts[3];
    mmsghdr messages[3] = {};
    const sockaddr_in* targets[3] = {&to, &other, &to};
    for (int i = 0; i < 3; ++i) {
        std::memset(payload[i], 'a' + i, sizeof payload[i]);
        parts[i] = {payload[i], sizeof payload[i]};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(targets[i]);
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    if (sendmmsg(s, messages, 3, 0) != 3)
        return Fail(errno);
    for (const mmsghdr& m : messages) {
        if (m.msg_len != 100)
            return Fail(EPROTO);
    }
    // The two echoes, in as few calls as they arrive in.
    char back[2][200];
    iovec backParts[2] = {{back[0], sizeof back[0]}, {back[1], sizeof back[1]}};
    sockaddr_in from[2];
    int received = 0;
    while (received < 2) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return Fail(ETIMEDOUT);
        mmsghdr in[2] = {};
        for (int i = 0; i < 2 - received; ++i) {
            in[i].msg_hdr.msg_iov = &backParts[received + i];
            in[i].msg_hdr.msg_iovlen = 1;
            in[i].msg_hdr.msg_name = &from[received + i];
            in[i].msg_hdr.msg_namelen = sizeof from[0];
        }
        const int n = recvmmsg(s, in, static_cast<unsigned>(2 - received), MSG_WAITFORONE, nullptr);
        if (n <= 0)
            return Fail(errno);
        for (int i = 0; i < n; ++i) {
            if (in[i].msg_len != 100 || in[i].msg_hdr.msg_namelen != sizeof(sockaddr_in) ||
                from[received + i].sin_addr.s_addr != to.sin_addr.s_addr) {
                return Fail(EPROTO);
            }
        }
        received += n;
    }
    close(s);
    std::printf("ok\n");
    return 0;
}

int FastOpen(const sockaddr_in& to) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return Fail(errno);
    if (sendto(s, "ping", 4, MSG_FASTOPEN | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != 4) {
        return Fail(errno);
    }
    char back[4];
    if (!ReadExactly(s, back, sizeof back) || std::memcmp(back, "ping", 4) != 0)
        return Fail(EPROTO);
    close(s);
    std::printf("ok\n");
    return 0;
}

// Takes what has arrived on `s` through a pipe with splice; false when the stream ended or
// failed.
bool DrainEcho(int s, int pipeIn, int pipeOut, size_t want, std::string& echoed, bool wait) {
    while (echoed.size() < want) {
        if (wait) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return false;
        }
        const ssize_t n = splice(s, nullptr, pipeIn, nullptr, want - echoed.size(), 0);
        if (n < 0 && errno == EAGAIN && !wait)
            return true;
        if (n <= 0)
            return false;
        std::vector<char> piece(static_cast<size_t>(n));
        if (read(pipeOut, piece.data(), piece.size()) != n)
            return false;
        echoed.append(piece.data(), piece.size());
    }
    return true;
}

// Without blocking, the file is sent from its own position (what the socket did not take
// must go back to it) and the echo is taken while sending, so neither side stalls.
int Transfer(const sockaddr_in& to, bool nonBlocking) {
    const size_t fileBytes = nonBlocking ? 1000000 : 70000;
    constexpr size_t kPipeBytes = 3000;
    std::string sent;
    for (size_t i = 0; i < fileBytes + kPipeBytes; ++i) sent += static_cast<char>('0' + i % 61);
    FILE* file = tmpfile();
    if (file == nullptr || fwrite(sent.data(), 1, fileBytes, file) != fileBytes ||
        fflush(file) != 0 || fseek(file, 0, SEEK_SET) != 0) {
        return Fail(errno);
    }
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return Fail(errno);
    // A small send buffer makes the socket take part of each piece read from the source.
    const int small = 4096;
    if (nonBlocking && (fcntl(s, F_SETFL, O_NONBLOCK) != 0 ||
                        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0)) {
        return Fail(errno);
    }
    int in[2];
    if (pipe(in) != 0)
        return Fail(errno);
    std::string echoed;
    // Waits until the socket can take more, meanwhile taking the echo.
    const auto waitForRoom = [&] {
        pollfd p{s, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        return DrainEcho(s, in[1], in[0], sent.size(), echoed, false);
    };
    off_t offset = 0;
    size_t fileSent = 0;
    while (fileSent < fileBytes) {
        const ssize_t n = nonBlocking ? sendfile(s, fileno(file), nullptr, fileBytes - fileSent)
                                      : sendfile(s, fileno(file), &offset, fileBytes - fileSent);
        if (n > 0) {
            fileSent += static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EAGAIN && nonBlocking && waitForRoom())) {
            return Fail(errno);
        }
    }
    int out[2];
    if (pipe(out) != 0 || write(out[1], sent.data() + fileBytes, kPipeBytes) != kPipeBytes)
        return Fail(errno);
    for (size_t moved = 0; moved < kPipeBytes;) {
        const ssize_t n = splice(out[0], nullptr, s, nullptr, kPipeBytes - moved, 0);
        if (n > 0) {
            moved += static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EAGAIN && nonBlocking && waitForRoom())) {
            return Fail(errno);
        }
    }
    if (!DrainEcho(s, in[1], in[0], sent.size(), echoed, true) || echoed != sent)
        return Fail(EPROTO);
    close(s);
    std::printf("ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: route_client connect|sendto|sendmmsg|fastopen|transfer IP PORT "
                     "[nonblocking] [echo] [twice] [pause=FILE] [burst] [OTHER-IP]\n");
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[3]));
    Address any;
    if (!ParseAddress(argv[2], port, any))
        return 2;
    bool nonBlocking = false, echo = false, burst = false, twice = false;
    std::string pauseFile;
    for (int i = 4; i < argc; ++i) {
        if (std::strncmp(argv[i], "pause=", 6) == 0)
            pauseFile = argv[i] + 6;
        nonBlocking |= std::strcmp(argv[i], "nonblocking") == 0;
        echo |= std::strcmp(argv[i], "echo") == 0;
        burst |= std::strcmp(argv[i], "burst") == 0;
        twice |= std::strcmp(argv[i], "twice") == 0;
    }
    const std::string command = argv[1];
    if (command == "connect") {
        for (int round = twice ? 2 : 1; round > 0; --round) {
            if (const int code = Connect(any, nonBlocking, echo); code != 0)
                return code;
            if (round == 2 && !pauseFile.empty()) {
                std::printf("between\n");
                std::fflush(stdout);
                for (int waited = 0; access(pauseFile.c_str(), F_OK) != 0; ++waited) {
                    if (waited == 1000)
                        return 3;
                    usleep(10000);
                }
            }
        }
        std::printf("ok\n");
        return 0;
    }
    if (command == "sendto")
        return SendTo(any, burst ? 5 : 1);
    if (any.family() != AF_INET)
        return 2;
    sockaddr_in to{};
    std::memcpy(&to, &any.storage, sizeof to);
    if (command == "sendmmsg" && argc == 5)
        return SendBatch(to, argv[4]);
    if (command == "fastopen")
        return FastOpen(to);
    if (command == "transfer")
        return Transfer(to, nonBlocking);
    return 2;
}
