#include "route/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/core/error_text.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/messages.h"
#include "route/route_record.h"
#include "route/route_registration.h"
#include "route/route_window.h"
#include "route/socket_ops.h"

namespace vx {

namespace {

constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressDomain = 3;
constexpr uint8_t kAddressIPv6 = 4;
// Answers to a CONNECT request that say why the node could not reach the destination.
constexpr uint8_t kReplyNetworkUnreachable = 3;
constexpr uint8_t kReplyHostUnreachable = 4;
constexpr uint8_t kReplyConnectionRefused = 5;
constexpr uint8_t kReplyTtlExpired = 6;

std::atomic<uint64_t> proxySent{0};
std::atomic<uint64_t> proxyReceived{0};

// Waits once until `s` is readable (or writable), at most `timeoutMs`. Select sets have a
// fixed size; a descriptor beyond it is waited for with poll on the kernel descriptor
// instead, which every provider passes through unchanged.
int WaitOnceForSocket(int s, bool forWrite, int timeoutMs, int* error) {
    *error = 0;
    if (s < 0) {
        *error = static_cast<int>(kWsaEnotsock);
        return -1;
    }
    if (s >= FD_SETSIZE) {
        pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = poll(&p, 1, timeoutMs);
        if (n < 0)
            *error = static_cast<int>(SocketErrorFromErrno(errno));
        return n;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return CurrentSocketOps().select(s + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr,
                                     nullptr, &timeout, error);
}

// Waits until `s` is readable (or writable), at most `timeoutMs` in all. A signal the program
// handles (a profiler's tick, a child's end, an alarm whose handler returns) cuts a wait
// short; the rest of the time is waited for again, so that no tunnel fails, and no node's
// answer is missed, because a signal arrived.
int WaitForSocket(int s, bool forWrite, int timeoutMs, int* error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int n = WaitOnceForSocket(s, forWrite, timeoutMs, error);
        if (n >= 0 || *error != static_cast<int>(kWsaEintr))
            return n;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            *error = 0;
            return 0;
        }
        timeoutMs = static_cast<int>(left.count());
    }
}

// The time-out of a blocking socket's own connect: the kernel bounds it with the send
// time-out (SO_SNDTIMEO) and then answers "in progress". In milliseconds; 0 when there is
// none (not set, or the socket does not block, whose connect never waits).
int OwnConnectTimeoutMs(int s) {
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0)
        return 0;
    timeval timeout{};
    socklen_t length = sizeof timeout;
    if (getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length) != 0)
        return 0;
    const long long ms =
        static_cast<long long>(timeout.tv_sec) * 1000 + (timeout.tv_usec + 999) / 1000;
    return static_cast<int>(std::min<long long>(ms, kReadWaitSeconds * 1000));
}

// Whether the program's connect on `s` ends sooner than the handshake's own bound.
bool EndsSoonerThanTheNode(int s) {
    const int ms = OwnConnectTimeoutMs(s);
    return ms > 0 && ms < kReadWaitSeconds * 1000;
}

bool StillConnecting(int error) {
    // The zero-byte probe of a connect under way fails with "not connected" on some stacks
    // and with "would block" on Linux.
    return error == static_cast<int>(kWsaEnotconn) || error == static_cast<int>(kWsaEwouldblock);
}

// Reads the bound address and port that end a granted CONNECT reply whose address type is
// `addressType`. They are not used, only taken off the stream; a name may be up to 255 bytes.
bool RecvBoundAddress(int s, uint8_t addressType) {
    uint8_t scratch[kProxyReplyBuffer];
    size_t rest = 4 + 2;
    if (addressType == kAddressIPv6)
        rest = 16 + 2;
    if (addressType == kAddressDomain) {
        if (!RecvResult(s, scratch, 1))
            return false;
        rest = static_cast<size_t>(scratch[0]) + 2;
    }
    while (rest > 0) {
        const size_t part = rest < sizeof scratch ? rest : sizeof scratch;
        if (!RecvResult(s, scratch, part))
            return false;
        rest -= part;
    }
    return true;
}

}  // namespace

bool WaitConnect(int s, int connectError) {
    if (connectError != static_cast<int>(kWsaEwouldblock)) {
        WriteLog(LogLevel::Error, "WaitConnect: " + std::to_string(connectError));
        return false;
    }
    const SocketOps& ops = CurrentSocketOps();
    for (int probe = 0; probe < kConnectProbes; ++probe) {
        int error = 0;
        if (ops.send(s, "", 0, 0, &error) != -1)
            return true;
        if (!StillConnecting(error)) {
            WriteLog(LogLevel::Error, "WaitConnect: " + std::to_string(error));
            return false;
        }
        if (probe + 1 == kConnectProbes)
            break;
        int waitError = 0;
        if (WaitForSocket(s, true, kConnectProbeWaitMs, &waitError) < 0) {
            // A failed wait must not turn the probes into a busy loop.
            timeval pause{0, kConnectProbeWaitMs * 1000};
            select(0, nullptr, nullptr, nullptr, &pause);
        }
    }
    return false;
}

bool WaitRead(int s, int recvError) {
    if (recvError != static_cast<int>(kWsaEwouldblock))
        return false;
    int error = 0;
    const int ownTimeoutMs = OwnConnectTimeoutMs(s);
    const int waitMs = ownTimeoutMs > 0 ? ownTimeoutMs : kReadWaitSeconds * 1000;
    if (WaitForSocket(s, false, waitMs, &error) > 0)
        return true;
    WriteLog(LogLevel::Error, "WaitRead: " + std::to_string(error));
    return false;
}

bool RecvResult(int s, uint8_t* reply, size_t length, bool* unanswered) {
    if (unanswered != nullptr)
        *unanswered = false;
    if (length > kProxyReplyBuffer)
        return false;
    const SocketOps& ops = CurrentSocketOps();
    size_t have = 0;
    while (have < length) {
        int error = 0;
        // Never a blocking receive: on a blocking socket a node that does not answer would
        // hold the program's thread for good. Each missing piece gets the read wait instead.
        const int n =
            ops.recv(s, reply + have, static_cast<int>(length - have), MSG_DONTWAIT, &error);
        if (n > 0) {
            have += static_cast<size_t>(n);
            continue;
        }
        if (!WaitRead(s, error)) {
            if (error != 0 && error != static_cast<int>(kWsaEwouldblock)) {
                WriteLog(LogLevel::Error, "RecvResult: " + std::to_string(error));
            }
            if (unanswered != nullptr)
                *unanswered = error == static_cast<int>(kWsaEwouldblock);
            return false;
        }
    }
    return true;
}

bool SendCommand(int s, const uint8_t* request, size_t requestLength, uint8_t* reply,
                 size_t replyLength, bool* unanswered) {
    const SocketOps& ops = CurrentSocketOps();
    size_t sent = 0;
    while (sent < requestLength) {
        int error = 0;
        const int n =
            ops.send(s, request + sent, static_cast<int>(requestLength - sent), 0, &error);
        if (n <= 0) {
            WriteLog(LogLevel::Error, "SendCommand: " + std::to_string(error));
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return RecvResult(s, reply, replyLength, unanswered);
}

int ProxyStat(uint32_t state, uint32_t code, bool reportAll) {
    if (reportAll || code != 0) {
        if (const win::Handle window = SpeedWindow(); window != 0) {
            win::PostMessage(window, WM_DIAL_STATE, state, code);
        }
        // Only the end of a failed tunnel is an error. A granted one carries the destination
        // in place of an error code, and reads as an address.
        const bool granted = state == kStateConnected;
        std::string detail = std::to_string(static_cast<int32_t>(code));
        if (granted) {
            char text[INET_ADDRSTRLEN] = "";
            const in_addr address{code};
            inet_ntop(AF_INET, &address, text, sizeof text);
            detail = text;
        }
        WriteLog(state == kStateDisconnected ? LogLevel::Error : LogLevel::Send,
                 "ProxyStat: " + std::to_string(static_cast<int32_t>(state)) + ":" + detail);
    }
    return static_cast<int>(code);
}

int Socks5Handshake(const ProxyRecord& record, int s, bool reportAll, int socketFamily) {
    const SocketOps& ops = CurrentSocketOps();
    sockaddr_in proxy{};
    std::memcpy(&proxy, &record, sizeof proxy);
    sockaddr_in6 mapped{};
    const sockaddr* name = reinterpret_cast<const sockaddr*>(&proxy);
    socklen_t nameLength = sizeof proxy;
    if (socketFamily == AF_INET6) {
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = proxy.sin_port;
        mapped.sin6_addr.s6_addr[10] = 0xff;
        mapped.sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(mapped.sin6_addr.s6_addr + 12, &proxy.sin_addr, 4);
        name = reinterpret_cast<const sockaddr*>(&mapped);
        nameLength = sizeof mapped;
    }
    int error = 0;
    if (ops.connect(s, name, nameLength, &error) != 0 && !WaitConnect(s, error)) {
        return ProxyStat(kStateDisconnected, kProxyNotReached, reportAll);
    }
    ProxyStat(kStatePortOpened, 0, reportAll);
    ProxyStat(kStateConnectDevice, 0, reportAll);

    uint8_t reply[kProxyReplyBuffer] = {};
    const uint8_t greeting[] = {kSocksVersion, 1, kMethodUserPassword};
    if (!SendCommand(s, greeting, sizeof greeting, reply, 2)) {
        return ProxyStat(kStateDisconnected, kProxyNotReached, reportAll);
    }
    ProxyStat(kStateDeviceConnected, 0, reportAll);

    // Any other method the server picks is taken as "no authentication needed".
    if (reply[1] == kMethodUserPassword) {
        ProxyStat(kStateAuthenticate, 0, reportAll);
        const std::string user = FieldText(record.userName);
        const std::string password = FieldText(record.password);
        uint8_t request[3 + 2 * kProxyTextField];
        size_t length = 0;
        request[length++] = kAuthVersion;
        request[length++] = static_cast<uint8_t>(user.size());
        std::memcpy(request + length, user.data(), user.size());
        length += user.size();
        request[length++] = static_cast<uint8_t>(password.size());
        std::memcpy(request + length, password.data(), password.size());
        length += password.size();
        if (!SendCommand(s, request, length, reply, 2) || reply[1] != 0) {
            return ProxyStat(kStateDisconnected, kProxyAuthFailed, reportAll);
        }
    }
    return ProxyStat(kStateAuthenticated, 0, reportAll);
}

int ConnectViaProxy(int s, const sockaddr_in& destination, bool reportAll) {
    return ConnectViaProxy(s, destination, reportAll, ReadProxyValue());
}

int ProgramErrorForTunnel(uint8_t socksReply, bool unanswered) {
    if (unanswered)
        return static_cast<int>(kWsaEtimedout);
    switch (socksReply) {
        case kReplyNetworkUnreachable:
            return static_cast<int>(kWsaEnetunreach);
        case kReplyHostUnreachable:
            return static_cast<int>(kWsaEhostunreach);
        case kReplyConnectionRefused:
            return static_cast<int>(kWsaEconnrefused);
        case kReplyTtlExpired:
            return static_cast<int>(kWsaEtimedout);
        default:
            return static_cast<int>(kWsaNoRecovery);
    }
}

int ConnectViaProxy(int s, const sockaddr_in& destination, bool reportAll, std::string_view value,
                    int socketFamily, int* programError) {
    if (programError != nullptr)
        *programError = ProgramErrorForTunnel(kNoSocksReply, false);
    const ProxyRecord record = DecodeProxyRecord(value);
    if (record.address == 0)
        return kProxyUnavailable;
    if (Socks5Handshake(record, s, reportAll, socketFamily) != 0)
        return kProxyUnavailable;

    uint8_t request[10] = {kSocksVersion, kCommandConnect, 0, kAddressIPv4};
    std::memcpy(request + 4, &destination.sin_addr.s_addr, 4);
    std::memcpy(request + 8, &destination.sin_port, 2);
    // The reply is read in two steps, head and bound address, so that not one byte of the
    // destination's own stream is taken from the program.
    uint8_t reply[kProxyReplyBuffer] = {};
    bool unanswered = false;
    if (!SendCommand(s, request, sizeof request, reply, 4, &unanswered)) {
        // A node that takes its time has most likely not reached the destination yet.
        if (programError != nullptr)
            *programError = ProgramErrorForTunnel(kNoSocksReply, unanswered);
        if (unanswered && EndsSoonerThanTheNode(s)) {
            // The program's own time-out ran out first: its connect is "in progress", as
            // without the node. The node's late reply must never reach the program as the
            // destination's bytes, so the stream is ended.
            if (programError != nullptr)
                *programError = static_cast<int>(kWsaEwouldblock);
            syscall(SYS_shutdown, s, SHUT_RDWR);
        }
        return ProxyStat(kStateDisconnected, kProxyNotReached, reportAll);
    }
    if (reply[1] != 0) {
        if (programError != nullptr)
            *programError = ProgramErrorForTunnel(reply[1], false);
        return ProxyStat(kStateDisconnected, kProxyRefused, reportAll);
    }
    if (!RecvBoundAddress(s, reply[3])) {
        return ProxyStat(kStateDisconnected, kProxyNotReached, reportAll);
    }
    // The destination's first bytes may wait at the proxy for this acknowledgement.
    if (const SocketOps& ops = CurrentSocketOps(); ops.acknowledge != nullptr) {
        int ignored = 0;
        ops.acknowledge(s, &ignored);
    }
    ProxyStat(kStateConnected, destination.sin_addr.s_addr, reportAll);
    return kProxyOk;
}

bool HasProxy() {
    return !ReadProxyValue().empty();
}

std::string ReadProxyValue() {
    return CurrentRouteRecord().proxy;
}

ProxyRecord ReadProxyRecord() {
    return DecodeProxyRecord(ReadProxyValue());
}

int ProxyConnect(const std::string& host, uint16_t port, const std::string& userName,
                 const std::string& password) {
    const SocketOps& ops = CurrentSocketOps();
    if (port == 0)
        port = kDefaultProxyPort;
    const ProxyRecord record = MakeProxyRecord(ops.addressFromText(host.c_str()),
                                               ops.portToNetwork(port), userName, password);
    int result = 1;
    if (!profile::WriteString(RouteFileName(), kRouteSection, kProxyKey,
                              EncodeProxyRecord(record))) {
        WriteLog(LogLevel::Error, "ProxyConnect: " + LastErrorText());
        result = 0;
    }
    proxySent = 0;
    proxyReceived = 0;
    return result;
}

void ProxyHangup() {
    if (!profile::WriteString(RouteFileName(), kRouteSection, kProxyKey, std::nullopt)) {
        WriteLog(LogLevel::Error, "ProxyHangup: " + LastErrorText());
    }
}

void AddProxyTraffic(uint64_t sent, uint64_t received) {
    proxySent += sent;
    proxyReceived += received;
}

ProxyTraffic GetProxyTraffic() {
    return {proxySent.load(), proxyReceived.load()};
}

}  // namespace vx
