#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/error_text.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/messages.h"
#include "route/module_identity.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "route/route_window.h"
#include "tests/support/loopback_node.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using test::LoopbackAddress;

constexpr const char* kNodeIp = "127.0.0.2";
constexpr const char* kServerIp = "127.0.0.3";

uint32_t IgnoreAll(win::Handle, uint32_t, uint32_t, uint32_t) {
    return 0;
}

// Stands in for the main window on the test's own thread and for the module's log file.
class ProxyClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MarkPortable(dir_.path());
        SetModuleFileForTesting(dir_.File("vxlroute.so"));
        CloseLog();
        InitLog();
        static bool registered = win::RegisterWindowClass("TVXLMainForm", IgnoreAll);
        (void)registered;
        window_ = win::CreateWindow("TVXLMainForm", "Vexalon");
        ASSERT_NE(window_, 0u);
        SetMainWindowHandle(window_);
    }
    void TearDown() override {
        SetMainWindowHandle(0);
        win::DestroyWindow(window_);
        CloseLog();
        SetModuleFileForTesting("");
    }

    // (state, code) of every WM_DIAL_STATE posted so far.
    std::vector<std::pair<uint32_t, uint32_t>> DialStates() {
        std::vector<std::pair<uint32_t, uint32_t>> states;
        win::Message m;
        while (win::PeekMessage(m)) {
            if (m.message == WM_DIAL_STATE)
                states.emplace_back(m.wParam, m.lParam);
        }
        return states;
    }
    std::string Log() { return test::ReadTextFile(LogFolder() + LogFileName()); }

    void Register(const test::SocksNode& node, const std::string& password) {
        ASSERT_EQ(ProxyConnect(node.ip(), node.port(), node.user(), password), 1);
    }

    static int NewSocket(bool nonBlocking) {
        return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    }

    // Reads exactly `n` bytes, waiting as needed (the socket may be non-blocking).
    static std::string ReadExactly(int s, size_t n) {
        std::string data;
        while (data.size() < n) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            char buffer[256];
            const ssize_t got = recv(s, buffer, std::min(sizeof buffer, n - data.size()), 0);
            if (got <= 0)
                break;
            data.append(buffer, static_cast<size_t>(got));
        }
        return data;
    }

    test::TempDir dir_;
    test::IsolatedSystem system_;
    win::Handle window_ = 0;
};

TEST_F(ProxyClientTest, TunnelsBlockingAndNonBlockingSocketsThroughARealNode) {
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    test::GreetingEchoServer server(kServerIp, "HELLO");
    Register(node, node.password());

    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        const int s = NewSocket(nonBlocking);
        const sockaddr_in destination = server.address();
        ASSERT_EQ(ConnectViaProxy(s, destination, false), kProxyOk);
        // The destination speaks first: its greeting must reach the program whole.
        EXPECT_EQ(ReadExactly(s, 5), "HELLO");
        ASSERT_EQ(send(s, "ping", 4, MSG_NOSIGNAL), 4);
        EXPECT_EQ(ReadExactly(s, 4), "ping");
        close(s);
        // Report-all off: only the granted request is reported, with the destination.
        const auto states = DialStates();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].first, kStateConnected);
        EXPECT_EQ(states[0].second, destination.sin_addr.s_addr);
    }
    EXPECT_NE(node.Log().find("connected to 127.0.0.3:" + std::to_string(server.port())),
              std::string::npos)
        << node.Log();
    // A granted tunnel is no error, and its destination reads as an address.
    EXPECT_NE(Log().find(" Send: ProxyStat: 8192:127.0.0.3\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Error: "), std::string::npos) << Log();
}

TEST_F(ProxyClientTest, ReportAllShowsEveryStepOfTheHandshake) {
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    Register(node, node.password());
    const int s = NewSocket(false);
    EXPECT_EQ(Socks5Handshake(ReadProxyRecord(), s, true), kProxyOk);
    close(s);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kStatePortOpened, 0},
                                                                 {kStateConnectDevice, 0},
                                                                 {kStateDeviceConnected, 0},
                                                                 {kStateAuthenticate, 0},
                                                                 {kStateAuthenticated, 0}};
    EXPECT_EQ(DialStates(), expected);
    EXPECT_NE(Log().find(" Send: ProxyStat: 14:0\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Error: "), std::string::npos) << Log();
}

TEST_F(ProxyClientTest, FailuresAreReportedWithTheirDialUpCodes) {
    test::SocksNode node(kNodeIp, "gamer", "letmein");
    ASSERT_TRUE(node.ready());
    test::GreetingEchoServer server(kServerIp, "");
    const sockaddr_in closedPort = LoopbackAddress(kServerIp, test::UnusedPort(kServerIp));
    const uint16_t deadNode = test::UnusedPort(kNodeIp);

    struct Case {
        const char* name;
        uint16_t nodePort;  // 0: the real node
        const char* password;
        bool nonBlocking;
        sockaddr_in destination;
        int handshake, connect;
        uint32_t reported;
        const char* logLine;
    } cases[] = {
        {"wrong password", 0, "wrong", false, server.address(), kProxyAuthFailed, kProxyUnavailable,
         kProxyAuthFailed, " Error: ProxyStat: 8193:691"},
        {"node refuses, blocking", deadNode, "letmein", false, server.address(), kProxyNotReached,
         kProxyUnavailable, kProxyNotReached, "WaitConnect: 10061"},
        {"node refuses, non-blocking", deadNode, "letmein", true, server.address(),
         kProxyNotReached, kProxyUnavailable, kProxyNotReached, "WaitConnect: 10061"},
        {"destination refuses", 0, "letmein", false, closedPort, kProxyOk, kProxyRefused,
         kProxyRefused, " Error: ProxyStat: 8193:711"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ProxyConnect(node.ip(), c.nodePort != 0 ? c.nodePort : node.port(), node.user(),
                               c.password),
                  1);
        const int a = NewSocket(c.nonBlocking);
        EXPECT_EQ(Socks5Handshake(ReadProxyRecord(), a, false), c.handshake);
        close(a);
        DialStates();
        const int b = NewSocket(c.nonBlocking);
        EXPECT_EQ(ConnectViaProxy(b, c.destination, false), c.connect);
        close(b);
        const auto states = DialStates();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), std::make_pair(kStateDisconnected, c.reported));
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    }
}

TEST_F(ProxyClientTest, ANodeThatNeverAnswersCannotHoldABlockingSocket) {
    // A listener that is never served: connects complete in the backlog, nothing answers.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in node = LoopbackAddress(kNodeIp, 0);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&node), sizeof node), 0);
    socklen_t length = sizeof node;
    getsockname(silent, reinterpret_cast<sockaddr*>(&node), &length);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(ProxyConnect(kNodeIp, ntohs(node.sin_port), "gamer", "letmein"), 1);

    const int s = NewSocket(false);
    EXPECT_EQ(Socks5Handshake(ReadProxyRecord(), s, false), kProxyNotReached);
    close(s);
    close(silent);
    EXPECT_NE(Log().find("WaitRead: 0"), std::string::npos) << Log();
    EXPECT_EQ(DialStates().back(),
              std::make_pair(kStateDisconnected, static_cast<uint32_t>(kProxyNotReached)));
}

TEST_F(ProxyClientTest, WithoutARegistrationTheSocketIsNotTouched) {
    for (const char* value : {"", "00112233"}) {
        SCOPED_TRACE(value);
        ProxyHangup();
        if (*value != '\0') {
            ASSERT_TRUE(profile::WriteString(RouteFileName(), kRouteSection, kProxyKey, value));
        }
        const int s = NewSocket(false);
        EXPECT_EQ(ConnectViaProxy(s, LoopbackAddress(kServerIp, 9), true), kProxyUnavailable);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        EXPECT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length), -1);
        EXPECT_EQ(errno, ENOTCONN);
        close(s);
        EXPECT_TRUE(DialStates().empty());
    }
}

// A node of the test's own that answers the greeting with a chosen method and sends the
// CONNECT reply and the destination's first bytes in one segment.
class ScriptedNode {
public:
    static std::string IPv4Reply() {
        return std::string("\x05\x00\x00\x01\x7f\x00\x00\x03\x10\x00", 10);
    }

    explicit ScriptedNode(uint8_t method, std::string reply = IPv4Reply(),
                          std::chrono::milliseconds replyDelay = {})
        : method_(method), reply_(std::move(reply)), replyDelay_(replyDelay) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_ = LoopbackAddress(kNodeIp, 0);
        bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
        listen(listener_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedNode() {
        Finish();
        close(listener_);
    }
    uint16_t port() const { return ntohs(address_.sin_port); }
    // Waits for the node to end its one session; the request that followed the greeting.
    std::string Finish() {
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    void Serve() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        const int c = accept(listener_, nullptr, nullptr);
        uint8_t greeting[3];
        if (recv(c, greeting, 3, MSG_WAITALL) == 3) {
            const uint8_t choice[2] = {5, method_};
            send(c, choice, 2, MSG_NOSIGNAL);
            char request[10];
            const ssize_t n = recv(c, request, 10, MSG_WAITALL);
            if (n > 0)
                request_.assign(request, static_cast<size_t>(n));
            std::this_thread::sleep_for(replyDelay_);
            const std::string reply = reply_ + "DATA";
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        shutdown(c, SHUT_WR);
        char rest[16];
        while (recv(c, rest, sizeof rest, 0) > 0) {
        }
        close(c);
    }

    uint8_t method_;
    std::string reply_;
    std::chrono::milliseconds replyDelay_;
    int listener_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
    std::string request_;
};

TEST_F(ProxyClientTest, EveryKindOfBoundAddressIsTakenOffTheStreamWhole) {
    const std::string head("\x05\x00\x00", 3);
    const std::string longName(255, 'n');
    const std::string port("\x10\x00", 2);
    const std::string replies[] = {
        ScriptedNode::IPv4Reply(),
        head + '\x04' + std::string(16, '\x01') + port,
        head + '\x03' + '\xff' + longName + port,
        head + '\x03' + '\x00' + port,
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply.size());
        ScriptedNode node(0x00, reply);
        ASSERT_EQ(ProxyConnect(kNodeIp, node.port(), "gamer", "letmein"), 1);
        const int s = NewSocket(false);
        EXPECT_EQ(ConnectViaProxy(s, LoopbackAddress(kServerIp, 4321), false), kProxyOk);
        EXPECT_EQ(ReadExactly(s, 4), "DATA");
        close(s);
    }
}

TEST_F(ProxyClientTest, AMethodOtherThanUserNameSkipsAuthentication) {
    for (const uint8_t method : {uint8_t{0x00}, uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(method));
        auto node = std::make_unique<ScriptedNode>(method);
        ASSERT_EQ(ProxyConnect(kNodeIp, node->port(), "gamer", "letmein"), 1);
        const int s = NewSocket(false);
        const sockaddr_in destination = LoopbackAddress(kServerIp, 4321);
        EXPECT_EQ(ConnectViaProxy(s, destination, false), kProxyOk);
        EXPECT_EQ(ReadExactly(s, 4), "DATA") << "bytes after the reply belong to the program";
        close(s);
        // No sub-negotiation: what followed the greeting is the CONNECT request itself.
        EXPECT_EQ(node->Finish(), std::string("\x05\x01\x00\x01\x7f\x00\x00\x03\x10\xe1", 10));
    }
}

// The node's answers to a CONNECT request, as the program's connect sees them: why the node
// could not reach the destination, or that it gave no answer in time. A blocking socket's
// shorter send time-out ends the wait as it ends the kernel's own connect ("in progress"),
// and the stream with it, so that a late answer never reads as the destination's bytes.
TEST_F(ProxyClientTest, TheNodesAnswerBecomesTheProgramsError) {
    const std::string tail("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
    struct Case {
        std::string reply;  // empty: the node never answers the request
        SocketError programError;
        int sendTimeoutSeconds = 0;
        bool nonBlocking = false;  // the kernel's connect ignores the send time-out then
    } cases[] = {
        {std::string("\x05\x01", 2) + tail, kWsaNoRecovery},  // general failure
        {std::string("\x05\x02", 2) + tail, kWsaNoRecovery},  // not allowed
        {std::string("\x05\x03", 2) + tail, kWsaEnetunreach},
        {std::string("\x05\x04", 2) + tail, kWsaEhostunreach},
        {std::string("\x05\x05", 2) + tail, kWsaEconnrefused},
        {std::string("\x05\x06", 2) + tail, kWsaEtimedout},  // TTL expired: the node's time-out
        {std::string("\x05\x07", 2) + tail, kWsaNoRecovery},
        {std::string("\x05\x08", 2) + tail, kWsaNoRecovery},
        {"", kWsaEtimedout},
        {"", kWsaEwouldblock, 1},
        {"", kWsaEtimedout, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.empty() ? -1 : static_cast<int>(c.reply[1]));
        SCOPED_TRACE("send time-out " + std::to_string(c.sendTimeoutSeconds) +
                     (c.nonBlocking ? " s, non-blocking" : " s"));
        // A node that never answers keeps the request waiting past the read wait.
        ScriptedNode node(0x00, c.reply,
                          c.reply.empty() ? std::chrono::seconds(kReadWaitSeconds + 1)
                                          : std::chrono::milliseconds(0));
        ASSERT_EQ(ProxyConnect(kNodeIp, node.port(), "gamer", "letmein"), 1);
        const int s = NewSocket(c.nonBlocking);
        const timeval sendTimeout{c.sendTimeoutSeconds, 0};
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout), 0);
        int programError = 0;
        EXPECT_EQ(ConnectViaProxy(s, LoopbackAddress(kServerIp, 4321), false, ReadProxyValue(),
                                  AF_INET, &programError),
                  c.reply.empty() ? kProxyNotReached : kProxyRefused);
        EXPECT_EQ(programError, static_cast<int>(c.programError));
        if (c.programError == kWsaEwouldblock) {
            char byte = 0;
            EXPECT_EQ(recv(s, &byte, 1, MSG_DONTWAIT), 0);
        }
        close(s);
    }
    // A node that could not be used at all.
    ASSERT_EQ(ProxyConnect(kNodeIp, test::UnusedPort(kNodeIp), "gamer", "letmein"), 1);
    const int s = NewSocket(false);
    int programError = 0;
    EXPECT_EQ(ConnectViaProxy(s, LoopbackAddress(kServerIp, 4321), false, ReadProxyValue(), AF_INET,
                              &programError),
              kProxyUnavailable);
    EXPECT_EQ(programError, static_cast<int>(kWsaNoRecovery));
    close(s);
}

void Tick(int) {}

// Signals the program handles (a profiler's ticks here) arrive while the node works on the
// request: the wait goes on, and the node's late answer still grants the tunnel.
TEST_F(ProxyClientTest, SignalsDuringTheWaitDoNotFailTheTunnel) {
    struct sigaction tick {};
    tick.sa_handler = Tick;  // without SA_RESTART: every tick interrupts the wait
    ASSERT_EQ(sigaction(SIGALRM, &tick, nullptr), 0);
    // The node's thread must not take the ticks: only the waiting thread does.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    ScriptedNode node(0x00, ScriptedNode::IPv4Reply(), std::chrono::milliseconds(600));
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    ASSERT_EQ(ProxyConnect(kNodeIp, node.port(), "gamer", "letmein"), 1);

    const itimerval every{{0, 20000}, {0, 20000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const int s = NewSocket(false);
    EXPECT_EQ(ConnectViaProxy(s, LoopbackAddress(kServerIp, 4321), false), kProxyOk);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_IGN);
    EXPECT_EQ(ReadExactly(s, 4), "DATA");
    close(s);
}

}  // namespace
}  // namespace vx
