// A game client whose sockets meet the edges of a process's life, for the provider's
// integration tests. It runs under the socket layer from the registered game folder.
//   lifecycle_client forks COUNT PORT
//       three threads connect to 127.0.0.1:PORT and close without pause while the main
//       thread forks COUNT children one after the other; each child opens, connects and
//       closes a socket and exits. A child that has not ended after five seconds is hung.
//   lifecycle_client late IP PORT
//       fetches a page over a socket owned by a thread_local object of a thread that then
//       ends, and over a socket owned by a global object; both objects send "bye" and close
//       their sockets in their destructors, after the thread's and the process's clean-up.
//   lifecycle_client linger IP PORT exit|hold
//       fetches a page, prints "fetched", then either exits at once with the socket open or
//       holds it open for three seconds before exiting.
// Prints "ok" and exits 0 when all went as described; otherwise a reason and a code > 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in Address(const char* ip, const char* port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    inet_pton(AF_INET, ip, &to.sin_addr);
    return to;
}

// Connects, sends a request and reads the answer to its end; the socket stays open.
int FetchPage(const sockaddr_in& to) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::printf("connect errno=%d\n", errno);
        std::exit(1);
    }
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (send(s, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1) {
        std::printf("send errno=%d\n", errno);
        std::exit(1);
    }
    char buffer[4096];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            std::printf("no answer\n");
            std::exit(1);
        }
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n < 0) {
            std::printf("recv errno=%d\n", errno);
            std::exit(1);
        }
        if (n == 0)
            return s;
    }
}

// A connection that says goodbye and closes when its owner goes.
struct ClosingConnection {
    int fd = -1;
    ~ClosingConnection() {
        if (fd < 0)
            return;
        (void)send(fd, "bye", 3, MSG_NOSIGNAL);
        close(fd);
    }
};

thread_local ClosingConnection threadConnection;
ClosingConnection globalConnection;

int Late(const sockaddr_in& to) {
    std::thread([&] { threadConnection.fd = FetchPage(to); }).join();
    globalConnection.fd = FetchPage(to);
    std::printf("ok\n");
    std::fflush(stdout);
    std::exit(0);
}

int Linger(const sockaddr_in& to, const std::string& how) {
    const int s = FetchPage(to);
    std::printf("fetched\n");
    std::fflush(stdout);
    if (how == "hold") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        close(s);
    }
    std::printf("ok\n");
    std::fflush(stdout);
    std::exit(0);
}

void ConnectAndClose(const sockaddr_in& to) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return;
    (void)connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
}

// Whether the child ended within five seconds; a hung child is killed.
bool Reaped(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
}

int Forks(int count, const sockaddr_in& to) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&] {
            while (!stop.load()) ConnectAndClose(to);
        });
    }
    int hung = 0;
    for (int i = 0; i < count && hung == 0; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            ConnectAndClose(to);
            _exit(0);
        }
        if (child < 0 || !Reaped(child))
            hung = i + 1;
    }
    stop = true;
    for (auto& t : writers) t.join();
    if (hung != 0) {
        std::printf("child %d hung\n", hung);
        return 3;
    }
    std::printf("ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "forks" && argc == 4)
        return Forks(std::atoi(argv[2]), Address("127.0.0.1", argv[3]));
    if (command == "late" && argc == 4)
        return Late(Address(argv[2], argv[3]));
    if (command == "linger" && argc == 5)
        return Linger(Address(argv[2], argv[3]), argv[4]);
    std::fprintf(stderr,
                 "usage: lifecycle_client forks COUNT PORT | late IP PORT | "
                 "linger IP PORT exit|hold\n");
    return 2;
}
