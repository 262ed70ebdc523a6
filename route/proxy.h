#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "route/proxy_record.h"

// The SOCKS5 client (version 5, user name and password authentication). The main program
// tests a proxy with a socket of its own and registers it; the provider, inside a routed
// program, performs the handshake and the CONNECT request on the program's own socket
// before the program sees its connection. Every network call goes through the bound
// SocketOps. Progress and failures are posted to the main window as dial-up states, so the
// main window shows proxy progress like a VPN dial.
namespace vx {

// Dial-up states the client reports (wParam of WM_DIAL_STATE).
inline constexpr uint32_t kStatePortOpened = 1;
inline constexpr uint32_t kStateConnectDevice = 2;
inline constexpr uint32_t kStateDeviceConnected = 3;
inline constexpr uint32_t kStateAuthenticate = 5;
inline constexpr uint32_t kStateAuthenticated = 14;
inline constexpr uint32_t kStateConnected = 8192;
inline constexpr uint32_t kStateDisconnected = 8193;

// Results and failure codes (dial-up error numbers).
inline constexpr int kProxyOk = 0;
inline constexpr int kProxyNotReached = 721;  // no connection, or a request got no answer
inline constexpr int kProxyAuthFailed = 691;
inline constexpr int kProxyRefused = 711;      // the proxy refused the CONNECT request
inline constexpr int kProxyUnavailable = 800;  // no registration, or the handshake failed

inline constexpr size_t kProxyReplyBuffer = 256;
// How many zero-byte probes WaitConnect makes and how long it waits for writability
// between two of them: about five seconds in all.
inline constexpr int kConnectProbes = 101;
inline constexpr int kConnectProbeWaitMs = 50;
inline constexpr int kReadWaitSeconds = 5;

// Whether a connect that did not succeed at once completes: the socket is probed with
// zero-byte sends, waiting at most kConnectProbeWaitMs for writability between probes.
bool WaitConnect(int s, int connectError);
// Whether a socket whose receive would block becomes readable within kReadWaitSeconds, or
// within the send time-out of a blocking socket when that is shorter (it bounds the
// program's own connect).
bool WaitRead(int s, int recvError);
// Receives one reply of exactly `length` bytes (at most kProxyReplyBuffer) into `reply`,
// waiting at most kReadWaitSeconds for each missing piece, whether the socket blocks or not.
// Nothing beyond the reply is taken from the stream: what the destination sends first stays
// for the program. `unanswered`, when given, tells a wait that ran out from a closed or
// failed stream.
bool RecvResult(int s, uint8_t* reply, size_t length, bool* unanswered = nullptr);
// Sends the request whole and receives a reply of `replyLength` bytes.
bool SendCommand(int s, const uint8_t* request, size_t requestLength, uint8_t* reply,
                 size_t replyLength, bool* unanswered = nullptr);

// Reports a step: posted to the main window and logged when `reportAll` is set or `code`
// is not 0. Answers `code`, which becomes the reporting routine's result.
int ProxyStat(uint32_t state, uint32_t code, bool reportAll);

// Connects `s` to the proxy and authenticates. 0, 721 or 691. `socketFamily` is the family
// `s` was made with: an IPv6 socket reaches the (IPv4) proxy at its IPv4-mapped address.
int Socks5Handshake(const ProxyRecord& record, int s, bool reportAll, int socketFamily = AF_INET);
// Handshake and CONNECT request to `destination` through the registered proxy. 0, 800, 721
// or 711. The socket is never closed here.
int ConnectViaProxy(int s, const sockaddr_in& destination, bool reportAll);
// The same with the stored value already read (the text of key "Proxy"), on a socket of
// `socketFamily` (AF_INET, or AF_INET6 for a dual-stack socket bound for a mapped address).
// `programError`, when given, receives the socket error the program's connect fails with
// when the tunnel does (ProgramErrorForTunnel), or would-block ("in progress") when the
// send time-out of a blocking socket ran out first; the stream is then shut down.
int ConnectViaProxy(int s, const sockaddr_in& destination, bool reportAll, std::string_view value,
                    int socketFamily = AF_INET, int* programError = nullptr);

// What a program whose connect was tunnelled sees when the tunnel fails, in the numbering of
// the socket layer: the node's answer to the CONNECT request as the program's own connect
// would have failed (refused, network or host unreachable, timed out), a time-out when the
// node gave no answer in time, and kWsaNoRecovery (read as "connection refused") when the
// node could not be used at all or answered with anything else.
inline constexpr uint8_t kNoSocksReply = 0xFF;
int ProgramErrorForTunnel(uint8_t socksReply, bool unanswered);

// Whether a proxy is registered (key "Proxy" not empty).
bool HasProxy();
// The stored value of key "Proxy" as it stands; empty when no proxy is registered.
std::string ReadProxyValue();
// The registration as it stands (a zero address when none).
ProxyRecord ReadProxyRecord();

// Main program: registers a proxy (port 0 means kDefaultProxyPort). 1 when registered, 0
// when the file could not be written. Clears the proxy traffic totals either way.
int ProxyConnect(const std::string& host, uint16_t port, const std::string& userName,
                 const std::string& password);
// Main program: withdraws the registration.
void ProxyHangup();

// Byte totals of proxy mode, fed by the main window from the routed programs' reports.
struct ProxyTraffic {
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
};
void AddProxyTraffic(uint64_t sent, uint64_t received);
ProxyTraffic GetProxyTraffic();

}  // namespace vx
