#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>

// The six socket operations the SOCKS5 client reaches the network through. Each deliverable
// binds them its own way: the main program to the kernel's sockets, the provider to the
// procedure table of the provider below it, so that a tunnelled connect inside a game never
// passes through the provider's own hooks again.
//
// Every network operation stores the socket error number of its failure (10035, 10061, ...)
// in `error`, and 0 when it succeeded.
namespace vx {

struct SocketOps {
    // Dotted text to an IPv4 address in network order; 0xFFFFFFFF for text that is no address.
    uint32_t (*addressFromText)(const char* text);
    uint16_t (*portToNetwork)(uint16_t port);
    int (*connect)(int s, const sockaddr* name, socklen_t nameLength, int* error);
    // Bytes sent, or -1.
    int (*send)(int s, const void* buffer, int length, int flags, int* error);
    // Bytes received (0 at the end of the stream), or -1.
    int (*recv)(int s, void* buffer, int length, int flags, int* error);
    // Ready sockets, 0 on time-out, -1 on error.
    int (*select)(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, timeval* timeout,
                  int* error);
    // Acknowledges what the socket has received at once instead of after the delayed-ACK
    // timer. A proxy that writes its CONNECT reply and the destination's first bytes as two
    // small segments holds the second until the first is acknowledged (Nagle), so without
    // this every tunnelled connect to a server that speaks first costs a delayed-ACK period.
    int (*acknowledge)(int s, int* error);
};

// The binding of this module. Set before the client is first used (by the provider at each
// start-up, before any hook can run); until then the kernel binding is in place. The table
// must live as long as the process: threads may still be using the previous one.
void BindSocketOps(const SocketOps* ops);
const SocketOps& CurrentSocketOps();

// The kernel's own sockets: what the main program binds.
const SocketOps& PlainSocketOps();

}  // namespace vx
