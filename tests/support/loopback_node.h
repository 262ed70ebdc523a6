#pragma once

// Loopback stand-ins for the far side of a tunnelled connection: a real SOCKS5 node
// (Debian's microsocks with a user name and password) and a small TCP server that greets
// each client first and then echoes. Header-only so that every test folder can use them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace vx::test {

inline sockaddr_in LoopbackAddress(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A port nobody listens on right now (bound once and released).
inline uint16_t UnusedPort(const char* ip) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(ip, 0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

inline bool CanConnect(const sockaddr_in& to) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(s);
    return ok;
}

// microsocks on `ip`, an unused port, with a user name and password.
class SocksNode {
public:
    SocksNode(const char* ip, std::string user, std::string password)
        : ip_(ip), user_(std::move(user)), password_(std::move(password)), port_(UnusedPort(ip)) {
        process_ = ChildProcess(
            {"microsocks", "-i", ip_, "-p", std::to_string(port_), "-u", user_, "-P", password_},
            {}, {}, true);
        ready_ = WaitUntil([this] { return CanConnect(address()); }, std::chrono::seconds(5));
    }
    bool ready() const { return ready_; }
    const std::string& ip() const { return ip_; }
    uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    sockaddr_in address() const { return LoopbackAddress(ip_.c_str(), port_); }
    // What the node has logged: one "connected to HOST:PORT" line per relayed connection.
    std::string Log() { return process_.Output(); }

private:
    std::string ip_, user_, password_;
    uint16_t port_;
    ChildProcess process_;
    bool ready_ = false;
};

// Accepts clients on `ip`, writes `greeting` to each at once, then echoes what it reads
// until the client closes. Counts the clients it served.
class GreetingEchoServer {
public:
    GreetingEchoServer(const char* ip, std::string greeting) : greeting_(std::move(greeting)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        address_ = LoopbackAddress(ip, 0);
        bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
        listen(listener_, 64);
        thread_ = std::thread([this] { Run(); });
    }
    ~GreetingEchoServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    sockaddr_in address() const { return address_; }
    uint16_t port() const { return ntohs(address_.sin_port); }
    int clients() const { return clients_; }

private:
    void Run() {
        std::vector<std::thread> workers;
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++clients_;
            workers.emplace_back([this, c] { Serve(c); });
        }
        for (auto& w : workers) w.join();
    }
    void Serve(int c) {
        if (!greeting_.empty())
            send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        char buffer[4096];
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        close(c);
    }

    std::string greeting_;
    int listener_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> clients_{0};
};

}  // namespace vx::test
