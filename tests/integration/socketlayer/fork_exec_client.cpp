// A threaded client that forks and execs while its threads talk to an echo server of its
// own. Prints only what does not depend on ports, descriptors or timing; exits non-zero
// on any fault, so runs with and without the socket layer can be compared.
//   fork_exec_client            the whole run
//   fork_exec_client PORT FD    the program image a forked child execs into
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadExactly(int fd, size_t length) {
    std::string out(length, '\0');
    size_t done = 0;
    while (done < length) {
        const ssize_t n = recv(fd, out.data() + done, length - done, 0);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

int Connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return -1;
    return fd;
}

// Echoes every connection until its end, each on a thread of its own.
void Serve(int listener) {
    while (true) {
        const int conn = accept(listener, nullptr, nullptr);
        if (conn < 0)
            return;
        std::thread([conn] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(conn, buffer, sizeof buffer)) > 0) {
                if (send(conn, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            close(conn);
        }).detach();
    }
}

bool Exchange(int fd, const std::string& text) {
    return WriteAll(fd, text) && ReadExactly(fd, text.size()) == text;
}

int ExecChild(uint16_t port, int inherited) {
    // The inherited descriptor survived exec (no close-on-exec) and still carries its stream.
    const bool oldStream = Exchange(inherited, "inherited across exec");
    const int fresh = Connect(port);
    const bool newStream = fresh >= 0 && Exchange(fresh, "fresh after exec");
    std::printf("exec child: inherited %s, new connection %s\n", oldStream ? "ok" : "FAILED",
                newStream ? "ok" : "FAILED");
    return oldStream && newStream ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3)
        return ExecChild(static_cast<uint16_t>(std::atoi(argv[1])), std::atoi(argv[2]));

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in here = Loopback(0);
    socklen_t length = sizeof here;
    if (bind(listener, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&here), &length) != 0) {
        std::perror("listen");
        return 2;
    }
    const uint16_t port = ntohs(here.sin_port);
    std::thread(Serve, listener).detach();

    constexpr int kThreads = 6, kRounds = 200;
    std::atomic<int> good{0};
    std::atomic<bool> forked{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            const int fd = Connect(port);
            int ok = 0;
            for (int r = 0; r < kRounds && fd >= 0; ++r) {
                ok += Exchange(fd, "thread " + std::to_string(t) + " round " + std::to_string(r))
                          ? 1
                          : 0;
                if (r == kRounds / 2)
                    forked.wait(false);  // half before the fork, half after
            }
            if (fd >= 0)
                close(fd);
            good += ok;
        });
    }

    // A connection made before the fork, used by the forked child and by the program it
    // execs into.
    const int shared = Connect(port);
    const int keep = fcntl(shared, F_DUPFD, 100);  // without close-on-exec
    const pid_t child = fork();
    if (child == 0) {
        const bool forkedOk = Exchange(keep, "forked child");
        std::printf("forked child: %s\n", forkedOk ? "ok" : "FAILED");
        std::fflush(stdout);
        const std::string portText = std::to_string(port), fdText = std::to_string(keep);
        execl("/proc/self/exe", argv[0], portText.c_str(), fdText.c_str(),
              static_cast<char*>(nullptr));
        _exit(3);
    }
    forked = true;
    forked.notify_all();
    int status = 0;
    waitpid(child, &status, 0);
    for (auto& c : clients) c.join();

    // dup2 over a descriptor of the layer: the target now is the copied connection.
    const int other = Connect(port);
    const bool dup2Ok = dup2(shared, other) == other && Exchange(other, "through dup2");
    close(other);
    const bool afterClose = Exchange(shared, "parent after child");
    close(shared);
    close(keep);

    std::printf("threads: %d of %d exchanges\n", good.load(), kThreads * kRounds);
    std::printf("child exit: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("dup2: %s, parent stream: %s\n", dup2Ok ? "ok" : "FAILED",
                afterClose ? "ok" : "FAILED");
    const bool allOk = good == kThreads * kRounds && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0 && dup2Ok && afterClose;
    return allOk ? 0 : 1;
}
