#include "provider/socket_text.h"

#include <arpa/inet.h>

#include "provider/next_table.h"

namespace vx::provider {

const sockaddr_in* IPv4Name(const sockaddr* name, socklen_t nameLength) {
    if (name == nullptr || nameLength < static_cast<socklen_t>(sizeof(sockaddr_in)))
        return nullptr;
    if (name->sa_family != AF_INET)
        return nullptr;
    return reinterpret_cast<const sockaddr_in*>(name);
}

std::string AddressText(const sockaddr* name, socklen_t nameLength) {
    const sockaddr_in* v4 = IPv4Name(name, nameLength);
    const in_addr address{v4 != nullptr ? v4->sin_addr.s_addr : 0};
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(v4 != nullptr ? ntohs(v4->sin_port) : 0);
}

std::string PeerText(int s) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int error = 0;
    if (NextProcTable().lpWSPGetPeerName(s, reinterpret_cast<sockaddr*>(&peer), &length, &error) !=
        0) {
        peer = sockaddr_in{};
        peer.sin_family = AF_INET;
    }
    return AddressText(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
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
    // No SIGPIPE for a probe of a socket whose peer has gone.
    if (NextProcTable().lpWSPSend(s, &none, 1, &sent, MSG_NOSIGNAL, nullptr, &error) == 0)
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
