#pragma once

// What an integration test of the provider needs around a real program: the provider
// installed in the test's own catalogue over the base TCP and UDP entries, a stand-in for
// the main window on a thread of the test, and a small HTTP server on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/catalogue/provider_interface.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "tests/support/loopback_node.h"

namespace vx::test {

inline constexpr ProviderGuid kRouteProviderId = {
    0x3E5D1C77, 0x9A20, 0x4B1E, {0xB4, 0x6F, 0x21, 0x7C, 0x55, 0x0D, 0xE9, 0x83}};
inline constexpr ProviderGuid kRouteChainsId = {
    0x3E5D1C78, 0x9A20, 0x4B1E, {0xB4, 0x6F, 0x21, 0x7C, 0x55, 0x0D, 0xE9, 0x83}};

inline std::vector<ProtocolEntry> CatalogueEntries() {
    uint32_t size = 0;
    int error = 0;
    catalogue::EnumProtocols(nullptr, &size, &error);
    std::vector<ProtocolEntry> entries(size / sizeof(ProtocolEntry));
    const int count = catalogue::EnumProtocols(entries.data(), &size, &error);
    entries.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return entries;
}

// A layered entry of the provider at `path` and a chain over each base entry (TCP and
// UDP, over IPv4 and IPv6), put first in the order, as the installer does. Answers false
// on any failure.
inline bool InstallRouteProvider(const std::string& path) {
    const std::vector<ProtocolEntry> base = CatalogueEntries();
    if (base.empty())
        return false;
    const std::u16string wide = catalogue::Utf8ToUtf16(path);
    int error = 0;
    ProtocolEntry layered = base[0];
    layered.ProtocolChain.ChainLen = kLayeredProtocol;
    layered.dwProviderFlags |= kProviderFlagHidden;
    if (catalogue::InstallProvider(kRouteProviderId, wide, &layered, 1, &error) != 0)
        return false;
    const uint32_t layeredId = CatalogueEntries().back().dwCatalogEntryId;
    std::vector<ProtocolEntry> chains = base;
    for (auto& c : chains) c.ProtocolChain = {2, {layeredId, c.dwCatalogEntryId}};
    if (catalogue::InstallProvider(kRouteChainsId, wide, chains.data(),
                                   static_cast<uint32_t>(chains.size()), &error) != 0) {
        return false;
    }
    const std::vector<ProtocolEntry> all = CatalogueEntries();
    const size_t n = chains.size();
    std::vector<uint32_t> order;
    for (size_t i = all.size() - n; i < all.size(); ++i) order.push_back(all[i].dwCatalogEntryId);
    for (size_t i = 0; i + n < all.size(); ++i) order.push_back(all[i].dwCatalogEntryId);
    return catalogue::WriteProviderOrder(order.data(), static_cast<uint32_t>(order.size())) == 0;
}

// The main window as the provider sees it: a station window of class TVXLMainForm with a
// title, pumped by a thread of its own. It answers WM_ROUTE_ADDDEST with `answer` and
// records every message it gets.
class MainWindowStandIn {
public:
    struct Event {
        uint32_t message, wParam, lParam;
        bool connectSeenBefore;  // for WM_ROUTE_ADDDEST: a client had already reached `watch`
    };

    explicit MainWindowStandIn(uint32_t answer) : answer_(answer) {
        thread_ = std::thread([this] { Pump(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~MainWindowStandIn() {
        win::PostThreadMessage(threadId_, win::kWmQuit, 0, 0);
        thread_.join();
    }
    win::Handle handle() const { return window_; }
    // A check run when a destination is reported: whether its connect already got through.
    void WatchConnects(std::function<bool()> reached) {
        std::lock_guard lock(mutex_);
        reached_ = std::move(reached);
    }
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> Events(uint32_t message) {
        std::vector<Event> matching;
        for (const Event& e : Events()) {
            if (e.message == message)
                matching.push_back(e);
        }
        return matching;
    }
    uint64_t Total(uint32_t message) {
        uint64_t total = 0;
        for (const Event& e : Events(message)) total += e.lParam;
        return total;
    }

private:
    static uint32_t Proc(win::Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
        auto* self = static_cast<MainWindowStandIn*>(win::WindowUserData(window));
        if (self == nullptr)
            return 0;
        return self->Handle(message, wParam, lParam);
    }
    uint32_t Handle(uint32_t message, uint32_t wParam, uint32_t lParam) {
        if (message != WM_ROUTE_ADDDEST && message != WM_ROUTE_SENT && message != WM_ROUTE_RECV &&
            message != WM_DIAL_STATE) {
            return 0;
        }
        std::function<bool()> reached;
        {
            std::lock_guard lock(mutex_);
            reached = reached_;
        }
        bool early = false;
        if (message == WM_ROUTE_ADDDEST && reached) {
            // Long enough for a connect that was not held back to reach the server.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            early = reached();
        }
        std::lock_guard lock(mutex_);
        events_.push_back({message, wParam, lParam, early});
        return message == WM_ROUTE_ADDDEST ? answer_ : 0;
    }
    void Pump() {
        static const bool registered = win::RegisterWindowClass(kMainWindowClass, &Proc);
        (void)registered;
        window_ = win::CreateWindow(kMainWindowClass, "Vexalon");
        win::SetWindowUserData(window_, this);
        {
            std::lock_guard lock(mutex_);
            threadId_ = win::GetWindowThreadProcessId(window_, nullptr);
            started_ = true;
        }
        changed_.notify_all();
        win::Message m;
        while (win::GetMessage(m)) win::DispatchMessage(m);
        win::DestroyWindow(window_);
    }

    uint32_t answer_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    win::Handle window_ = 0;
    uint32_t threadId_ = 0;
    std::vector<Event> events_;
    std::function<bool()> reached_;
};

// Answers every request on `ip` with a fixed page and counts the bytes that crossed its
// sockets in each direction.
class PageServer {
public:
    explicit PageServer(const char* ip, std::string body = std::string(3000, 'p'))
        : body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_ = LoopbackAddress(ip, 0);
        bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
        listen(listener_, 16);
        thread_ = std::thread([this] { Run(); });
    }
    ~PageServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return ntohs(address_.sin_port); }
    uint32_t address() const { return address_.sin_addr.s_addr; }
    std::string url() const {
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address_.sin_addr, ip, sizeof ip);
        return "http://" + std::string(ip) + ":" + std::to_string(port()) + "/";
    }
    const std::string& body() const { return body_; }
    int clients() const { return clients_; }
    uint64_t bytesIn() const { return bytesIn_; }
    uint64_t bytesOut() const { return bytesOut_; }

private:
    void Run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++clients_;
            Serve(c);
        }
    }
    void Serve(int c) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        bytesIn_ += request.size();
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
            "\r\nConnection: close\r\n\r\n" + body_;
        size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        bytesOut_ += sent;
        shutdown(c, SHUT_WR);
        // What the client still sends before it closes counts as well.
        for (;;) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            bytesIn_ += static_cast<uint64_t>(n);
        }
        close(c);
    }

    std::string body_;
    int listener_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> clients_{0};
    std::atomic<uint64_t> bytesIn_{0}, bytesOut_{0};
};

}  // namespace vx::test
