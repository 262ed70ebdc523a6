/*
 * Builds a SocketOps table from plain functions that reach the lower provider only through
 * NextProcTable(), so each call uses the table of the latest successful start-up. Every wrapper
 * clears *error before the call. Send and Recv wrap the caller's bytes in a single DataBuffer and
 * return the byte count the lower call reports, or -1 when it fails.
 */
#include "provider/lower_socket_ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "provider/next_table.h"

namespace vx::provider {

namespace {

uint32_t AddressFromText(const char* text) {
    return inet_addr(text);
}

uint16_t PortToNetwork(uint16_t port) {
    return htons(port);
}

int Connect(int s, const sockaddr* name, socklen_t nameLength, int* error) {
    *error = 0;
    return NextProcTable().lpWSPConnect(s, name, nameLength, error);
}

int Send(int s, const void* buffer, int length, int flags, int* error) {
    *error = 0;
    DataBuffer one{const_cast<void*>(buffer), static_cast<size_t>(length)};
    size_t sent = 0;
    // Inside a game a vanished peer must never raise SIGPIPE.
    if (NextProcTable().lpWSPSend(s, &one, 1, &sent, flags | MSG_NOSIGNAL, nullptr, error) != 0) {
        return -1;
    }
    return static_cast<int>(sent);
}

int Recv(int s, void* buffer, int length, int flags, int* error) {
    *error = 0;
    DataBuffer one{buffer, static_cast<size_t>(length)};
    size_t received = 0;
    if (NextProcTable().lpWSPRecv(s, &one, 1, &received, &flags, nullptr, error) != 0)
        return -1;
    return static_cast<int>(received);
}

int Select(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, timeval* timeout,
           int* error) {
    *error = 0;
    return NextProcTable().lpWSPSelect(count, readSet, writeSet, exceptSet, timeout, error);
}

int Acknowledge(int s, int* error) {
    *error = 0;
    const int on = 1;
    // TCP_QUICKACK asks the kernel to acknowledge at once for now; the kernel may drop back to
    // delayed acknowledgement later, so callers repeat it.
    return NextProcTable().lpWSPSetSockOpt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on, error);
}

// Aggregate initialisation assigns by position, so this order must match the member order of
// SocketOps.
constexpr SocketOps kLower = {AddressFromText, PortToNetwork, Connect, Send, Recv,
                              Select,          Acknowledge};

}  // namespace

const SocketOps& LowerSocketOps() {
    return kLower;
}

}  // namespace vx::provider
