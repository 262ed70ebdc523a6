/*
 * Turns socket addresses, and what the lower provider reports about a socket, into log text and
 * simple facts. IPv4Destination is the core: it accepts an IPv4 address or an IPv4-mapped IPv6
 * one, and its length checks keep each copy within the caller's buffer. AddressText and
 * IsNativeIPv6 build on it. PeerText, HasPeer, ConnectionProbe and SocketType each make one call
 * through NextProcTable() and fold a failure into a zero address, false, the error code or 0.
 */
#include "provider/socket_text.h"

#include <arpa/inet.h>

#include <cstring>

#include "provider/next_table.h"

namespace vx::provider {

std::optional<sockaddr_in> IPv4Destination(const sockaddr* name, socklen_t nameLength) {
    if (name == nullptr)
        return std::nullopt;
    if (name->sa_family == AF_INET && nameLength >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4{};
        std::memcpy(&v4, name, sizeof v4);
        return v4;
    }
    if (name->sa_family == AF_INET6 && nameLength >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, name, sizeof v6);
        if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            return std::nullopt;
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = v6.sin6_port;
        std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
        return v4;
    }
    return std::nullopt;
}

bool IsNativeIPv6(const sockaddr* name, socklen_t nameLength) {
    return name != nullptr && name->sa_family == AF_INET6 &&
           nameLength >= static_cast<socklen_t>(sizeof(sockaddr_in6)) &&
           !IPv4Destination(name, nameLength).has_value();
}

std::string AddressText(const sockaddr* name, socklen_t nameLength) {
    if (IsNativeIPv6(name, nameLength)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, name, sizeof v6);
        char text[INET6_ADDRSTRLEN] = "::";
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        // For example "[2001:db8::1]:443"; the port is turned back to host order for printing.
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const std::optional<sockaddr_in> v4 = IPv4Destination(name, nameLength);
    const in_addr address{v4 ? v4->sin_addr.s_addr : 0};
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(v4 ? ntohs(v4->sin_port) : 0);
}

std::string PeerText(int s) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int error = 0;
    if (NextProcTable().lpWSPGetPeerName(s, reinterpret_cast<sockaddr*>(&peer), &length, &error) !=
        0) {
        length = 0;
    }
    return AddressText(reinterpret_cast<const sockaddr*>(&peer), length);
}

bool HasPeer(int s) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int error = 0;
    return NextProcTable().lpWSPGetPeerName(s, reinterpret_cast<sockaddr*>(&peer), &length,
                                            &error) == 0;
}

int ConnectionProbe(int s) {
    DataBuffer none{nullptr, 0};
    size_t sent = 0;
    int error = 0;
    // No SIGPIPE for a probe of a socket whose peer has gone, and no wait on a blocking one
    // whose connect is still under way (one cut short by a signal, say): that would hold
    // the program's close until the connect gave up.
    if (NextProcTable().lpWSPSend(s, &none, 1, &sent, MSG_NOSIGNAL | MSG_DONTWAIT, nullptr,
                                  &error) == 0)
        return 0;
    return error;
}

int SocketType(int s) {
    int type = 0;
    socklen_t length = sizeof type;
    int error = 0;
    if (NextProcTable().lpWSPGetSockOpt(s, SOL_SOCKET, SO_TYPE, &type, &length, &error) != 0)
        return 0;
    return type;
}

}  // namespace vx::provider
