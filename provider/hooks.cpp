#include "provider/hooks.h"

#include <netinet/in.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/core/error_text.h"
#include "provider/byte_counts.h"
#include "provider/next_table.h"
#include "provider/report_dest.h"
#include "provider/socket_text.h"
#include "provider/tunnel_peers.h"
#include "route/log.h"
#include "route/messages.h"
#include "route/proxy.h"

namespace vx::provider {

namespace {

constexpr int kSocketErrorBase = 10000;

// Byte counts of the data path; a call without a count argument (overlapped) has none.
void PostCount(uint32_t message, const size_t* count) {
    if (count != nullptr)
        CountBytes(message, *count);
}

// Only real failures are logged: would-block and codes outside the socket range (a pending
// operation) are the ordinary course of a data path.
bool IsRealFailure(int result, const int* error) {
    return result != 0 && *error > kSocketErrorBase && *error != static_cast<int>(kWsaEwouldblock);
}

// A stream to `destination` that the main program left to the program: carried through
// the registered proxy when there is one. False only when the tunnel failed (the error is
// then set); `tunnelled` tells whether the stream now runs through the proxy.
bool TunnelLeftStream(SocketHandle s, const sockaddr_in& destination, int socketFamily,
                      bool& tunnelled, int* error) {
    tunnelled = false;
    // The registration is read once and used as read.
    const std::string proxy = ReadProxyValue();
    if (proxy.empty())
        return true;
    int programError = kTunnelFailedError;
    if (ConnectViaProxy(s, destination, false, proxy, socketFamily, &programError) != kProxyOk) {
        *error = programError;
        return false;
    }
    tunnelled = true;
    NoteTunnel(s, destination, socketFamily);
    return true;
}

// Native IPv6 destinations can be neither given a host route nor tunnelled (the main
// program and the proxy speak IPv4): they go directly. Said once per process in the log.
void NoteDirectIPv6(const sockaddr* name, socklen_t nameLength) {
    static std::atomic<bool> said{false};
    if (IsNativeIPv6(name, nameLength) && !said.exchange(true)) {
        WriteLog(LogLevel::Send,
                 "IPv6 destinations go direct, first: " + AddressText(name, nameLength));
    }
}

int ConnectHook(SocketHandle s, const sockaddr* name, socklen_t nameLength, int* error) {
    // A connect on a stream that is connected already (the check many programs make once a
    // non-blocking connect has completed) gets the kernel's own answer: a second handshake
    // with the node would go into the destination's stream.
    if (HasPeer(s) && SocketType(s) == SOCK_STREAM)
        return NextProcTable().lpWSPConnect(s, name, nameLength, error);
    ForgetTunnel(s);
    const std::optional<sockaddr_in> destination = IPv4Destination(name, nameLength);
    if (!destination)
        NoteDirectIPv6(name, nameLength);
    if (destination && !IsUnreportedDest(destination->sin_addr.s_addr, destination->sin_port) &&
        !ReportDest(destination->sin_addr.s_addr) && SocketType(s) == SOCK_STREAM) {
        // Only a stream can be carried through the proxy; datagram sockets connect directly.
        bool tunnelled = false;
        if (!TunnelLeftStream(s, *destination, name->sa_family, tunnelled, error))
            return kProviderSocketError;
        if (tunnelled)
            return 0;
    }
    const int result = NextProcTable().lpWSPConnect(s, name, nameLength, error);
    WriteLog(LogLevel::Send,
             "Connect: " + std::to_string(*error) + " " + AddressText(name, nameLength));
    return result;
}

int CloseSocketHook(SocketHandle s, int* error) {
    FlushCountsIfDue();
    CloseTunnel(s);
    if (SocketType(s) == SOCK_STREAM) {
        WriteLog(LogLevel::Send,
                 "Disconnect: " + std::to_string(ConnectionProbe(s)) + " " + PeerText(s));
    }
    return NextProcTable().lpWSPCloseSocket(s, error);
}

int ShutdownHook(SocketHandle s, int how, int* error) {
    FlushCountsIfDue();
    // Probed before the lower shutdown, while the connection can still be seen.
    WriteLog(LogLevel::Send, "Shutdown: " + std::to_string(ConnectionProbe(s)) + " " + PeerText(s));
    return NextProcTable().lpWSPShutdown(s, how, error);
}

int SendHook(SocketHandle s, const DataBuffer* buffers, uint32_t bufferCount, size_t* bytesSent,
             int flags, const ControlData* control, int* error) {
    const int result =
        NextProcTable().lpWSPSend(s, buffers, bufferCount, bytesSent, flags, control, error);
    if (IsRealFailure(result, error)) {
        WriteLog(LogLevel::Error, "Send: " + std::to_string(*error) + " " + PeerText(s));
    } else {
        PostCount(WM_ROUTE_SENT, bytesSent);
    }
    return result;
}

// A peek leaves the bytes in the stream: they are counted once, when they are taken.
bool IsPeek(const int* flags) {
    return flags != nullptr && (*flags & MSG_PEEK) != 0;
}

int RecvHook(SocketHandle s, DataBuffer* buffers, uint32_t bufferCount, size_t* bytesReceived,
             int* flags, ControlData* control, int* error) {
    const bool peek = IsPeek(flags);
    const int result =
        NextProcTable().lpWSPRecv(s, buffers, bufferCount, bytesReceived, flags, control, error);
    if (IsRealFailure(result, error)) {
        WriteLog(LogLevel::Error, "Recv: " + std::to_string(*error) + " " + PeerText(s));
    } else if (!peek) {
        PostCount(WM_ROUTE_RECV, bytesReceived);
    }
    return result;
}

// TCP Fast Open: a send with a destination on a stream socket that is not yet connected is
// its connect, carrying the first data. It is reported and tunnelled as a connect; through
// a tunnel the data follows as a plain send.
int FastOpenHook(SocketHandle s, const DataBuffer* buffers, uint32_t bufferCount, size_t* bytesSent,
                 int flags, const sockaddr* to, socklen_t toLength, const sockaddr_in& destination,
                 const ControlData* control, int* error) {
    ForgetTunnel(s);
    if (!IsUnreportedDest(destination.sin_addr.s_addr, destination.sin_port) &&
        !ReportDest(destination.sin_addr.s_addr)) {
        bool tunnelled = false;
        if (!TunnelLeftStream(s, destination, to->sa_family, tunnelled, error))
            return kProviderSocketError;
        if (tunnelled) {
            return SendHook(s, buffers, bufferCount, bytesSent, flags & ~MSG_FASTOPEN, control,
                            error);
        }
    }
    const int result = NextProcTable().lpWSPSendTo(s, buffers, bufferCount, bytesSent, flags, to,
                                                   toLength, control, error);
    WriteLog(LogLevel::Send, "Connect: " + std::to_string(result == 0 ? 0 : *error) + " " +
                                 AddressText(to, toLength));
    if (!IsRealFailure(result, error))
        PostCount(WM_ROUTE_SENT, bytesSent);
    return result;
}

int SendToHook(SocketHandle s, const DataBuffer* buffers, uint32_t bufferCount, size_t* bytesSent,
               int flags, const sockaddr* to, socklen_t toLength, const ControlData* control,
               int* error) {
    const std::optional<sockaddr_in> destination = IPv4Destination(to, toLength);
    if (!destination)
        NoteDirectIPv6(to, toLength);
    if (destination && (flags & MSG_FASTOPEN) != 0 && SocketType(s) == SOCK_STREAM && !HasPeer(s)) {
        return FastOpenHook(s, buffers, bufferCount, bytesSent, flags, to, toLength, *destination,
                            control, error);
    }
    if (destination && !IsUnreportedDest(destination->sin_addr.s_addr, destination->sin_port)) {
        // Datagrams always go directly; the report only lets the main program route them.
        ReportDatagramDest(destination->sin_addr.s_addr);
    }
    const int result = NextProcTable().lpWSPSendTo(s, buffers, bufferCount, bytesSent, flags, to,
                                                   toLength, control, error);
    if (IsRealFailure(result, error)) {
        WriteLog(LogLevel::Error,
                 "SendTo: " + std::to_string(*error) + " " + AddressText(to, toLength));
    } else {
        PostCount(WM_ROUTE_SENT, bytesSent);
    }
    return result;
}

int RecvFromHook(SocketHandle s, DataBuffer* buffers, uint32_t bufferCount, size_t* bytesReceived,
                 int* flags, sockaddr* from, socklen_t* fromLength, ControlData* control,
                 int* error) {
    const bool peek = IsPeek(flags);
    const int result = NextProcTable().lpWSPRecvFrom(s, buffers, bufferCount, bytesReceived, flags,
                                                     from, fromLength, control, error);
    if (IsRealFailure(result, error)) {
        WriteLog(LogLevel::Error, "RecvFrom: " + std::to_string(*error) + " " +
                                      AddressText(from, fromLength != nullptr ? *fromLength : 0));
    } else if (!peek) {
        PostCount(WM_ROUTE_RECV, bytesReceived);
    }
    return result;
}

// A tunnelled stream's peer is the destination the program connected to, not the node.
int GetPeerNameHook(SocketHandle s, sockaddr* name, socklen_t* nameLength, int* error) {
    const int result = NextProcTable().lpWSPGetPeerName(s, name, nameLength, error);
    if (result == 0)
        TunnelPeer(s, name, nameLength);
    return result;
}

int SendDisconnectHook(SocketHandle s, int* error) {
    const int result = NextProcTable().lpWSPSendDisconnect(s, error);
    WriteLog(LogLevel::Send, "SendDisconnect: " + std::to_string(*error) + " " + PeerText(s));
    return result;
}

int RecvDisconnectHook(SocketHandle s, int* error) {
    const int result = NextProcTable().lpWSPRecvDisconnect(s, error);
    WriteLog(LogLevel::Receive, "RecvDisconnect: " + std::to_string(*error) + " " + PeerText(s));
    return result;
}

}  // namespace

void InstallHooks(ProcTable& table) {
    table.lpWSPCloseSocket = CloseSocketHook;
    table.lpWSPShutdown = ShutdownHook;
    table.lpWSPConnect = ConnectHook;
    table.lpWSPSend = SendHook;
    table.lpWSPRecv = RecvHook;
    table.lpWSPSendTo = SendToHook;
    table.lpWSPRecvFrom = RecvFromHook;
    table.lpWSPGetPeerName = GetPeerNameHook;
    table.lpWSPSendDisconnect = SendDisconnectHook;
    table.lpWSPRecvDisconnect = RecvDisconnectHook;
}

}  // namespace vx::provider
