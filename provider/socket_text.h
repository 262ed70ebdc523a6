#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

// The texts the hooks write into log lines.
namespace vx::provider {

// "a.b.c.d:port" of an IPv4 socket address; the zero address for anything else.
std::string AddressText(const sockaddr* name, socklen_t nameLength);
// The IPv4 socket address `name` holds, or null when it holds none.
const sockaddr_in* IPv4Name(const sockaddr* name, socklen_t nameLength);
// The address text of the socket's peer as the lower provider reports it.
std::string PeerText(int s);
// Whether the socket is connected (or its connect is under way), as the lower provider
// tells.
bool HasPeer(int s);
// 0 when a zero-byte send through the lower provider succeeds, else its error: whether the
// socket is still connected.
int ConnectionProbe(int s);
// SOCK_STREAM, SOCK_DGRAM, ...; 0 when the lower provider cannot tell.
int SocketType(int s);

}  // namespace vx::provider
