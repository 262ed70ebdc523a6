/*
 * Supplies the kernel-socket binding of SocketOps and keeps the table the module currently uses.
 * Each Plain wrapper calls the POSIX function. A negative result becomes -1, with errno translated
 * into the socket numbering by SocketErrorFromErrno; success stores 0. The bound table starts as
 * kPlain and BindSocketOps swaps in another. CurrentSocketOps reads the pointer with acquire
 * ordering, so it sees the table's contents as they were when it was bound.
 */
#include "route/socket_ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cerrno>

#include "platform/core/error_text.h"

namespace vx {

namespace {

// Maps a raw POSIX result to the table's convention: any negative value becomes -1 with the
// translated errno in error, and anything else passes through narrowed to int with error 0.
int Outcome(long result, int* error) {
    if (result < 0) {
        *error = static_cast<int>(SocketErrorFromErrno(errno));
        return -1;
    }
    *error = 0;
    return static_cast<int>(result);
}

uint32_t PlainAddressFromText(const char* text) {
    return inet_addr(text);
}

uint16_t PlainPortToNetwork(uint16_t port) {
    return htons(port);
}

int PlainConnect(int s, const sockaddr* name, socklen_t nameLength, int* error) {
    if (::connect(s, name, nameLength) == 0) {
        *error = 0;
        return 0;
    }
    // A connect under way reads as would-block in the socket numbering.
    *error = errno == EINPROGRESS ? static_cast<int>(kWsaEwouldblock)
                                  : static_cast<int>(SocketErrorFromErrno(errno));
    return -1;
}

int PlainSend(int s, const void* buffer, int length, int flags, int* error) {
    // A peer that went away must not end the program with SIGPIPE.
    return Outcome(::send(s, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL), error);
}

int PlainRecv(int s, void* buffer, int length, int flags, int* error) {
    return Outcome(::recv(s, buffer, static_cast<size_t>(length), flags), error);
}

int PlainSelect(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, timeval* timeout,
                int* error) {
    return Outcome(::select(count, readSet, writeSet, exceptSet, timeout), error);
}

int PlainAcknowledge(int s, int* error) {
    const int on = 1;
    // TCP_QUICKACK is not a permanent socket mode in the kernel, so this acknowledges what is
    // pending around the time of the call rather than changing the socket for good.
    return Outcome(::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on), error);
}

constexpr SocketOps kPlain = {
    PlainAddressFromText, PlainPortToNetwork, PlainConnect, PlainSend, PlainRecv,
    PlainSelect,          PlainAcknowledge};

// Starts at the kernel binding, so calls made before any BindSocketOps still reach real sockets.
std::atomic<const SocketOps*> bound{&kPlain};

}  // namespace

void BindSocketOps(const SocketOps* ops) {
    // A nullptr falls back to the kernel binding instead of leaving a null table for
    // CurrentSocketOps to dereference.
    bound.store(ops != nullptr ? ops : &kPlain);
}

const SocketOps& CurrentSocketOps() {
    return *bound.load(std::memory_order_acquire);
}

const SocketOps& PlainSocketOps() {
    return kPlain;
}

}  // namespace vx
