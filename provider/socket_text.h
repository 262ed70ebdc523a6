#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>

// The texts the hooks write into log lines.
namespace vx::provider {

// "a.b.c.d:port" of an IPv4 socket address or of an IPv4-mapped IPv6 one, "[v6]:port" of a
// native IPv6 one; the zero address for anything else.
std::string AddressText(const sockaddr* name, socklen_t nameLength);
// The IPv4 destination `name` holds: an IPv4 socket address, or an IPv6 one with an
// IPv4-mapped address (::ffff:a.b.c.d, what dual-stack programs such as Java connect to).
std::optional<sockaddr_in> IPv4Destination(const sockaddr* name, socklen_t nameLength);
// An IPv6 socket address that is no mapped IPv4 address.
bool IsNativeIPv6(const sockaddr* name, socklen_t nameLength);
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
