#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

// The destinations of the streams a routed process has tunnelled through the node. The
// kernel knows such a socket's peer as the node; the program connected to its destination
// and asks for that (curl shows it, games check it). Kept per descriptor in a fixed table
// without locks, so that it is safe in any thread, after fork and in signal handlers; each
// entry also holds the socket's identity, so that a descriptor closed (by the provider or past
// it) and used again for another socket never answers with an old destination, while a copy
// of the descriptor answers with the socket's own.
namespace vx::provider {

// Remembers that `s`, a socket of `socketFamily`, now runs through the node to
// `destination`.
void NoteTunnel(int s, const sockaddr_in& destination, int socketFamily);
// Forgets whatever was remembered for the socket `s` under any of its descriptors (a new
// connect).
void ForgetTunnel(int s);
// Gives up the entry of `s`, which is being closed; another descriptor of the same socket
// keeps the destination.
void CloseTunnel(int s);
// Writes the destination of the tunnel `s` runs through into `name` as getpeername does
// (cut to `*nameLength`, which then holds the full length). False when `s` runs through no
// tunnel.
bool TunnelPeer(int s, sockaddr* name, socklen_t* nameLength);

}  // namespace vx::provider
