#pragma once

#include <vector>

#include "platform/catalogue/provider_interface.h"

// Which socket() calls the layer takes, and which catalogue entry serves them.
namespace vx::socketlayer {

// True for IPv4 and IPv6 stream and datagram sockets (SOCK_NONBLOCK / SOCK_CLOEXEC
// ignored); every other socket stays the C library's.
bool IsCatalogueSocket(int family, int type);

// The first entry in catalogue order that a program may open a socket on (neither hidden
// nor a bare layered entry) with this family, type and protocol. Protocol 0 takes the
// first entry that serves protocol 0 of its type. An IPv6 socket takes the IPv4 entries when
// the catalogue holds no IPv6 entry at all (a file from before there were any). Null when
// the catalogue has none: the socket is then left to the C library.
const ProtocolEntry* SelectEntry(const std::vector<ProtocolEntry>& entries, int family, int type,
                                 int protocol);

}  // namespace vx::socketlayer
