/*
 * Implements the base socket provider. Each entry forwards to the functions from Real() and turns
 * a negative result into kProviderSocketError, with a socket-layer error code stored through the
 * optional `error` pointer. BaseStartup checks the requested interface version, fills the provider
 * data and copies kBaseTable into the caller's ProcTable. Sends and receives go through
 * SendMessage and ReceiveMessage, which take buffer arrays and optional control data.
 */
#include "platform/socketlayer/core/base_provider.h"

#include <cerrno>
#include <cstring>

#include "platform/core/error_text.h"
#include "platform/socketlayer/core/error_bridge.h"
#include "platform/socketlayer/core/real_functions.h"

namespace vx::socketlayer {

namespace {

constexpr uint16_t kVersionNotSupported = 10092;

// errno is read first, before any other call can change it; the errno and its mapped code go to
// RememberErrno, whose result is the code reported.
int Fail(int* error) {
    const int err = errno;
    const int code = RememberErrno(err, static_cast<int>(SocketErrorFromErrno(err)));
    if (error != nullptr)
        *error = code;
    return kProviderSocketError;
}

// Non-negative results pass through unchanged, so socket and accept return the descriptor and
// select returns its ready count.
int Check(int result, int* error) {
    return result < 0 ? Fail(error) : result;
}

SocketHandle BaseSocket(int family, int type, int protocol, int* error) {
    return Check(Real().socket(family, type, protocol), error);
}

int BaseCloseSocket(SocketHandle s, int* error) {
    return Check(Real().close(s), error);
}

int BaseConnect(SocketHandle s, const sockaddr* name, socklen_t nameLength, int* error) {
    if (Real().connect(s, name, nameLength) == 0)
        return 0;
    // The errno handed to RememberErrno stays EINPROGRESS; only the reported code differs from
    // what Fail would give.
    if (errno == EINPROGRESS) {
        // A connect under way reads as would-block in this numbering.
        const int code = RememberErrno(EINPROGRESS, kWsaEwouldblock);
        if (error != nullptr)
            *error = code;
        return kProviderSocketError;
    }
    return Fail(error);
}

SocketHandle BaseAccept(SocketHandle s, sockaddr* addr, socklen_t* addrLength, int flags,
                        int* error) {
    return Check(Real().accept4(s, addr, addrLength, flags), error);
}

int BaseBind(SocketHandle s, const sockaddr* name, socklen_t nameLength, int* error) {
    return Check(Real().bind(s, name, nameLength), error);
}

int BaseListen(SocketHandle s, int backlog, int* error) {
    return Check(Real().listen(s, backlog), error);
}

int BaseShutdown(SocketHandle s, int how, int* error) {
    return Check(Real().shutdown(s, how), error);
}

// Disconnecting maps onto a shutdown of the writing side, and BaseRecvDisconnect below shuts the
// reading side.
int BaseSendDisconnect(SocketHandle s, int* error) {
    return BaseShutdown(s, SHUT_WR, error);
}
int BaseRecvDisconnect(SocketHandle s, int* error) {
    return BaseShutdown(s, SHUT_RD, error);
}

int BaseGetSockOpt(SocketHandle s, int level, int option, void* value, socklen_t* length,
                   int* error) {
    return Check(Real().getsockopt(s, level, option, value, length), error);
}

int BaseSetSockOpt(SocketHandle s, int level, int option, const void* value, socklen_t length,
                   int* error) {
    return Check(Real().setsockopt(s, level, option, value, length), error);
}

int BaseGetPeerName(SocketHandle s, sockaddr* name, socklen_t* length, int* error) {
    return Check(Real().getpeername(s, name, length), error);
}

int BaseGetSockName(SocketHandle s, sockaddr* name, socklen_t* length, int* error) {
    return Check(Real().getsockname(s, name, length), error);
}

int SendMessage(SocketHandle s, const DataBuffer* buffers, uint32_t count, size_t* bytesSent,
                int flags, const sockaddr* to, socklen_t toLength, const ControlData* control,
                int* error) {
    // For example, one buffer and no control data go to sendto, with an address length of zero
    // when `to` is null; two buffers, or any control data, take the sendmsg path.
    if (count == 1 && control == nullptr) {
        // The plain call costs the kernel less than a message with one buffer, and a game's
        // sends are almost all of this kind.
        const ssize_t n = Real().sendto(s, buffers[0].iov_base, buffers[0].iov_len, flags, to,
                                        to != nullptr ? toLength : 0);
        if (n < 0)
            return Fail(error);
        if (bytesSent != nullptr)
            *bytesSent = static_cast<size_t>(n);
        return 0;
    }
    // msghdr points at the caller's buffers and address; const is cast away only because msghdr's
    // fields are not const.
    msghdr m{};
    m.msg_name = const_cast<sockaddr*>(to);
    m.msg_namelen = to != nullptr ? toLength : 0;
    m.msg_iov = const_cast<DataBuffer*>(buffers);
    m.msg_iovlen = count;
    if (control != nullptr) {
        m.msg_control = control->data;
        m.msg_controllen = control->length;
    }
    const ssize_t n = Real().sendmsg(s, &m, flags);
    if (n < 0)
        return Fail(error);
    // Success returns 0 and gives the byte count only through bytesSent, which may be null.
    if (bytesSent != nullptr)
        *bytesSent = static_cast<size_t>(n);
    return 0;
}

int BaseSend(SocketHandle s, const DataBuffer* buffers, uint32_t count, size_t* bytesSent,
             int flags, const ControlData* control, int* error) {
    return SendMessage(s, buffers, count, bytesSent, flags, nullptr, 0, control, error);
}

int BaseSendTo(SocketHandle s, const DataBuffer* buffers, uint32_t count, size_t* bytesSent,
               int flags, const sockaddr* to, socklen_t toLength, const ControlData* control,
               int* error) {
    return SendMessage(s, buffers, count, bytesSent, flags, to, toLength, control, error);
}

int ReceiveMessage(SocketHandle s, DataBuffer* buffers, uint32_t count, size_t* bytesReceived,
                   int* flags, sockaddr* from, socklen_t* fromLength, ControlData* control,
                   int* error) {
    msghdr m{};
    // The sender's address is requested only when both pointers are given; *fromLength is its
    // capacity on entry and the length written on return.
    if (from != nullptr && fromLength != nullptr) {
        m.msg_name = from;
        m.msg_namelen = *fromLength;
    }
    m.msg_iov = buffers;
    m.msg_iovlen = count;
    if (control != nullptr) {
        m.msg_control = control->data;
        m.msg_controllen = control->length;
    }
    // `flags` is both input and output: its value on entry goes to recvmsg, and on return it holds
    // the message flags, such as truncation.
    const ssize_t n = Real().recvmsg(s, &m, flags != nullptr ? *flags : 0);
    if (n < 0)
        return Fail(error);
    if (bytesReceived != nullptr)
        *bytesReceived = static_cast<size_t>(n);
    if (flags != nullptr)
        *flags = m.msg_flags;
    if (from != nullptr && fromLength != nullptr)
        *fromLength = m.msg_namelen;
    // control->length shrinks to the bytes of control data actually received.
    if (control != nullptr)
        control->length = m.msg_controllen;
    return 0;
}

int BaseRecv(SocketHandle s, DataBuffer* buffers, uint32_t count, size_t* bytesReceived, int* flags,
             ControlData* control, int* error) {
    return ReceiveMessage(s, buffers, count, bytesReceived, flags, nullptr, nullptr, control,
                          error);
}

int BaseRecvFrom(SocketHandle s, DataBuffer* buffers, uint32_t count, size_t* bytesReceived,
                 int* flags, sockaddr* from, socklen_t* fromLength, ControlData* control,
                 int* error) {
    return ReceiveMessage(s, buffers, count, bytesReceived, flags, from, fromLength, control,
                          error);
}

int BaseSelect(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, timeval* timeout,
               int* error) {
    return Check(Real().select(count, readSet, writeSet, exceptSet, timeout), error);
}

// BaseStartup acquires nothing, so cleanup has nothing to release and always succeeds.
int BaseCleanup(int*) {
    return 0;
}

// Aggregate initialization is positional, so these entries must stay in the order of ProcTable's
// members; swapping two entries of the same type would still compile.
constexpr ProcTable kBaseTable = {
    BaseAccept,         BaseBind,        BaseCleanup,    BaseCloseSocket, BaseConnect,
    BaseGetPeerName,    BaseGetSockName, BaseGetSockOpt, BaseListen,      BaseRecv,
    BaseRecvDisconnect, BaseRecvFrom,    BaseSelect,     BaseSend,        BaseSendDisconnect,
    BaseSendTo,         BaseSetSockOpt,  BaseShutdown,   BaseSocket,
};

}  // namespace

int BaseStartup(uint16_t requestedVersion, ProviderData* data, const ProtocolEntry*, UpcallTable,
                ProcTable* procTable) {
    // The version is checked before the table pointer, so an old version with a null table reports
    // kVersionNotSupported. The protocol entry and the upcall table are not used.
    if (requestedVersion < kProviderInterfaceVersion)
        return kVersionNotSupported;
    if (procTable == nullptr)
        return kWsaEfault;
    if (data != nullptr) {
        *data = ProviderData{};
        data->wVersion = kProviderInterfaceVersion;
        data->wHighVersion = kProviderInterfaceVersion;
        const char16_t description[] = u"Vexalon base provider";
        std::memcpy(data->szDescription, description, sizeof description);
    }
    *procTable = kBaseTable;
    return 0;
}

// This is the same table that BaseStartup copies out, reachable without a startup call.
const ProcTable& BaseProcTable() {
    return kBaseTable;
}

}  // namespace vx::socketlayer
