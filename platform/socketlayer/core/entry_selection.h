#pragma once

#include <vector>

#include "platform/catalogue/provider_interface.h"

// Which socket() calls the layer takes, and which catalogue entry serves them.
namespace vx::socketlayer {

// True for IPv4 and IPv6 stream and datagram sockets (SOCK_NONBLOCK / SOCK_CLOEXEC
// ignored); every other socket stays the C library's.
bool IsCatalogueSocket(int family, int type);

// The entries in catalogue order that a program may open a socket on (neither hidden nor a
// bare layered entry) with this family, type and protocol: the first serves, each later one
// stands in when those before it cannot start. Protocol 0 takes the entries that serve
// protocol 0 of their type. An IPv6 socket takes the IPv4 entries when the catalogue holds
// no IPv6 entry at all (a file from before there were any). Empty when the catalogue has
// none: the socket is then left to the C library.
std::vector<const ProtocolEntry*> SelectEntries(const std::vector<ProtocolEntry>& entries,
                                                int family, int type, int protocol);

}  // namespace vx::socketlayer
