// The data path: every byte a program moves on the layer's sockets passes here. For any
// other descriptor a hook costs one table look-up before the C library's call.
#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/socketlayer/core/data_path.h"
#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

// read on a descriptor bound to a provider becomes a one-buffer receive with no flags, address or
// control data. If that fails with NotASocket, the descriptor's binding does not match what it now
// is. The binding is dropped where the table may change, and the C library repeats the read.
ssize_t ReadOwn(const ProcTable& table, int fd, void* buffer, size_t length) {
    DataBuffer one{buffer, length};
    int flags = 0;
    const ssize_t n = ReceiveThrough(table, fd, &one, 1, &flags, nullptr, nullptr, nullptr);
    if (n < 0 && NotASocket()) {
        if (MayChangeDescriptorTable())
            Descriptors().Take(fd);
        return Real().read(fd, buffer, length);
    }
    return n;
}

// Shared by recvfrom and __recvfrom_chk.
ssize_t RecvFromOwn(const ProcTable& table, int fd, void* buffer, size_t length, int flags,
                    sockaddr* from, socklen_t* fromLength) {
    DataBuffer one{buffer, length};
    // Without room for the address the call is a plain receive.
    if (fromLength == nullptr)
        from = nullptr;
    // flags goes in by address because ReceiveThrough can write flags back, as recvmsg reads them
    // into msg_flags; here the copy is dropped.
    return ReceiveThrough(table, fd, &one, 1, &flags, from, fromLength, nullptr);
}

}  // namespace

// Unlike write, send has no NotASocket fallback, because the C library's send on a non-socket
// fails as well.
VX_HOOK ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().send(fd, buffer, length, flags);
    // DataBuffer holds a mutable pointer, and the cast only fits the program's const buffer into
    // it.
    const DataBuffer one{const_cast<void*>(buffer), length};
    return SendThrough(*table, fd, &one, 1, flags, nullptr, 0, nullptr);
}

VX_HOOK ssize_t write(int fd, const void* buffer, size_t length) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().write(fd, buffer, length);
    const DataBuffer one{const_cast<void*>(buffer), length};
    // write is a send with flags 0 and no address.
    const ssize_t n = SendThrough(*table, fd, &one, 1, 0, nullptr, 0, nullptr);
    if (n < 0 && NotASocket()) {
        if (MayChangeDescriptorTable())
            Descriptors().Take(fd);
        return Real().write(fd, buffer, length);
    }
    return n;
}

VX_HOOK ssize_t writev(int fd, const iovec* buffers, int count) {
    const ProcTable* table = OwnTable(fd);
    // A negative count goes to the C library, which reports its own error. That also keeps the
    // size_t cast below from ever seeing a negative.
    if (table == nullptr || count < 0)
        return Real().writev(fd, buffers, count);
    const ssize_t n =
        SendThrough(*table, fd, buffers, static_cast<size_t>(count), 0, nullptr, 0, nullptr);
    if (n < 0 && NotASocket()) {
        if (MayChangeDescriptorTable())
            Descriptors().Take(fd);
        return Real().writev(fd, buffers, count);
    }
    return n;
}

VX_HOOK ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to,
                       socklen_t toLength) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().sendto(fd, buffer, length, flags, to, toLength);
    const DataBuffer one{const_cast<void*>(buffer), length};
    if (to == nullptr) {
        // sendto without an address is a send; the send-to entry still sees it.
        size_t sent = 0;
        int error = 0;
        int result = 0;
        {
            ProviderCall inProvider;
            // A zero result is success, with the byte count in sent; otherwise the provider's
            // error is mapped.
            result = table->lpWSPSendTo(fd, &one, 1, &sent, flags, nullptr, 0, nullptr, &error);
        }
        return result == 0 ? static_cast<ssize_t>(sent) : FailWithSocketError(error);
    }
    return SendThrough(*table, fd, &one, 1, flags, to, toLength, nullptr);
}

VX_HOOK ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr || message == nullptr)
        return Real().sendmsg(fd, message, flags);
    // Control data is offered to the provider only when the program passed some (msg_controllen >
    // 0).
    ControlData control{message->msg_control, message->msg_controllen};
    const auto* to = static_cast<const sockaddr*>(message->msg_name);
    return SendThrough(*table, fd, message->msg_iov, message->msg_iovlen, flags, to,
                       message->msg_namelen, message->msg_controllen > 0 ? &control : nullptr);
}

VX_HOOK ssize_t recv(int fd, void* buffer, size_t length, int flags) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().recv(fd, buffer, length, flags);
    DataBuffer one{buffer, length};
    return ReceiveThrough(*table, fd, &one, 1, &flags, nullptr, nullptr, nullptr);
}

VX_HOOK ssize_t read(int fd, void* buffer, size_t length) {
    const ProcTable* table = OwnTable(fd);
    // A read of nothing takes nothing; a receive of nothing would drop a datagram.
    if (table == nullptr || length == 0)
        return Real().read(fd, buffer, length);
    return ReadOwn(*table, fd, buffer, length);
}

VX_HOOK ssize_t readv(int fd, const iovec* buffers, int count) {
    const ProcTable* table = OwnTable(fd);
    // The total is summed only for a descriptor with a table, and the loop does not run for count
    // <= 0. For example, two iovecs of length 0 give total 0 and go to the C library's readv.
    size_t total = 0;
    for (int i = 0; table != nullptr && i < count; ++i) total += buffers[i].iov_len;
    // As for read: room for nothing takes nothing.
    if (table == nullptr || count <= 0 || total == 0)
        return Real().readv(fd, buffers, count);
    int flags = 0;
    // The const_cast compiles only if DataBuffer is the iovec type itself, so the program's array
    // is handed on as it stands, with const dropped so the receive can fill it.
    const ssize_t n = ReceiveThrough(*table, fd, const_cast<DataBuffer*>(buffers),
                                     static_cast<size_t>(count), &flags, nullptr, nullptr, nullptr);
    if (n < 0 && NotASocket()) {
        if (MayChangeDescriptorTable())
            Descriptors().Take(fd);
        return Real().readv(fd, buffers, count);
    }
    return n;
}

VX_HOOK ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from,
                         socklen_t* fromLength) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().recvfrom(fd, buffer, length, flags, from, fromLength);
    return RecvFromOwn(*table, fd, buffer, length, flags, from, fromLength);
}

VX_HOOK ssize_t recvmsg(int fd, msghdr* message, int flags) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr || message == nullptr)
        return Real().recvmsg(fd, message, flags);
    // Unlike sendmsg, control is always passed, because its length comes back into msg_controllen.
    ControlData control{message->msg_control, message->msg_controllen};
    auto* from = static_cast<sockaddr*>(message->msg_name);
    // A pointer to msg_namelen goes in only with an address buffer, so the provider can write the
    // sender's address length.
    const ssize_t n =
        ReceiveThrough(*table, fd, message->msg_iov, message->msg_iovlen, &flags, from,
                       from != nullptr ? &message->msg_namelen : nullptr, &control);
    // The header is updated only on success; after a failure the program's msghdr stays as it was
    // passed.
    if (n >= 0) {
        message->msg_flags = flags;
        message->msg_controllen = control.length;
        // With no address buffer, the program is told the address length is 0.
        if (from == nullptr)
            message->msg_namelen = 0;
    }
    return n;
}

// Checked variants that fortified programs call in place of read, recv and recvfrom. The
// C library does the check (and ends the program when it fails).
VX_HOOK ssize_t __read_chk(int fd, void* buffer, size_t length, size_t room) {
    const ProcTable* table = OwnTable(fd);
    // Length 0 goes to the C library as in read. A length over room also goes there, so the C
    // library's own check decides; only a request that passes the check reaches the provider.
    if (table == nullptr || length == 0 || length > room) {
        return Real().read_chk(fd, buffer, length, room);
    }
    return ReadOwn(*table, fd, buffer, length);
}

VX_HOOK ssize_t __recv_chk(int fd, void* buffer, size_t length, size_t room, int flags) {
    const ProcTable* table = OwnTable(fd);
    // Unlike __read_chk, a zero length is not sent to the C library; it goes to the provider, as
    // recv does.
    if (table == nullptr || length > room)
        return Real().recv_chk(fd, buffer, length, room, flags);
    DataBuffer one{buffer, length};
    return ReceiveThrough(*table, fd, &one, 1, &flags, nullptr, nullptr, nullptr);
}

VX_HOOK ssize_t __recvfrom_chk(int fd, void* buffer, size_t length, size_t room, int flags,
                               sockaddr* from, socklen_t* fromLength) {
    // As in recvfrom, a request within room is taken by RecvFromOwn, which drops the address when
    // there is no room for its length.
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr || length > room) {
        return Real().recvfrom_chk(fd, buffer, length, room, flags, from, fromLength);
    }
    return RecvFromOwn(*table, fd, buffer, length, flags, from, fromLength);
}
