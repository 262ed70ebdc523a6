/*
 * Translates between errno values and the socket error numbers, and finds display text for any
 * error code. Two constant tables, searched linearly, map errno to socket codes and socket codes
 * to text. Other ranges are served by lookup functions registered at run time in a mutex-guarded
 * list, and small codes fall back to the C library's strerror_r. A thread-local value holds each
 * thread's last error, set directly or copied from errno.
 */
#include "platform/core/error_text.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace vx {

namespace {

// One row of the errno-to-socket table; several errno values may share a code, as EPERM and EACCES
// both give kWsaEacces.
struct ErrnoMapping {
    int err;
    ErrorCode code;
};

// Row order matters only for the reverse search, which takes the first row with a code: kWsaEacces
// gives EACCES, kWsaEconnreset gives ECONNRESET and kWsaEnobufs gives ENOBUFS.
constexpr ErrnoMapping kErrnoToSocket[] = {
    {EINTR, kWsaEintr},
    {EBADF, kWsaEbadf},
    {EACCES, kWsaEacces},
    {EPERM, kWsaEacces},
    {EFAULT, kWsaEfault},
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EAGAIN, kWsaEwouldblock},
    {EINPROGRESS, kWsaEinprogress},
    {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},
    {EDESTADDRREQ, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype},
    {ENOPROTOOPT, kWsaEnoprotoopt},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {ESOCKTNOSUPPORT, kWsaEsocktnosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    {EPIPE, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},
    {ESHUTDOWN, kWsaEshutdown},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {EHOSTDOWN, kWsaEhostdown},
    {EHOSTUNREACH, kWsaEhostunreach},
};

struct SocketText {
    ErrorCode code;
    const char* text;
};

// Texts of the socket range, worded as the system shows them to users and in logs.
constexpr SocketText kSocketTexts[] = {
    {kWsaEintr, "A blocking operation was interrupted."},
    {kWsaEbadf, "The file handle supplied is not valid."},
    {kWsaEacces,
     "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {kWsaEfault,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a "
     "call."},
    {kWsaEinval, "An invalid argument was supplied."},
    {kWsaEmfile, "Too many open sockets."},
    {kWsaEwouldblock, "A non-blocking socket operation could not be completed immediately."},
    {kWsaEinprogress, "A blocking operation is currently executing."},
    {kWsaEalready,
     "An operation was attempted on a non-blocking socket that already had an operation in "
     "progress."},
    {kWsaEnotsock, "An operation was attempted on something that is not a socket."},
    {kWsaEdestaddrreq, "A required address was omitted from an operation on a socket."},
    {kWsaEmsgsize,
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit."},
    {kWsaEprototype,
     "A protocol was specified in the socket function call that does not support the semantics of "
     "the socket type requested."},
    {kWsaEnoprotoopt, "An unknown, invalid, or unsupported option or level was specified."},
    {kWsaEprotonosupport, "The requested protocol has not been configured into the system."},
    {kWsaEsocktnosupport,
     "The support for the specified socket type does not exist in this address family."},
    {kWsaEopnotsupp, "The attempted operation is not supported for the type of object referenced."},
    {kWsaEafnosupport, "An address incompatible with the requested protocol was used."},
    {kWsaEaddrinuse,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {kWsaEaddrnotavail, "The requested address is not valid in its context."},
    {kWsaEnetdown, "A socket operation encountered a dead network."},
    {kWsaEnetunreach, "A socket operation was attempted to an unreachable network."},
    {kWsaEnetreset,
     "The connection has been broken due to keep-alive activity detecting a failure while the "
     "operation was in progress."},
    {kWsaEconnaborted,
     "An established connection was aborted by the software in your host machine."},
    {kWsaEconnreset, "An existing connection was forcibly closed by the remote host."},
    {kWsaEnobufs,
     "An operation on a socket could not be performed because the system lacked sufficient buffer "
     "space or because a queue was full."},
    {kWsaEisconn, "A connect request was made on an already connected socket."},
    {kWsaEnotconn,
     "A request to send or receive data was disallowed because the socket is not connected."},
    {kWsaEshutdown,
     "A request to send or receive data was disallowed because the socket had already been shut "
     "down."},
    {kWsaEtimedout,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time."},
    {kWsaEconnrefused,
     "No connection could be made because the target machine actively refused it."},
    {kWsaEhostdown, "A socket operation failed because the destination host was down."},
    {kWsaEhostunreach, "A socket operation was attempted to an unreachable host."},
    {kWsaSysnotready, "The network subsystem is unavailable."},
    {kWsaNotinitialised, "Socket start-up has not been performed."},
    {kWsaHostNotFound, "No such host is known."},
    {kWsaNoRecovery, "A non-recoverable error occurred during a database lookup."},
};

// Bounds are inclusive; lookup returns the text for a code in the range, or nullptr.
struct RegisteredRange {
    ErrorCode first;
    ErrorCode last;
    ErrorTextLookup lookup;
};

// Guards the list returned by Ranges, for both registration and lookup.
std::mutex g_rangesLock;
// A function-local static is built on its first call, so registration from another file's static
// initialisers finds it ready.
std::vector<RegisteredRange>& Ranges() {
    static std::vector<RegisteredRange> ranges;
    return ranges;
}

// Each thread starts at 0 and sees only its own value.
thread_local ErrorCode t_lastError = 0;

}  // namespace

// Errno values without a row pass through unchanged, so a file error such as ENOENT comes back as
// its own errno number.
ErrorCode SocketErrorFromErrno(int err) {
    for (const auto& m : kErrnoToSocket) {
        if (m.err == err)
            return m.code;
    }
    return static_cast<ErrorCode>(err);
}

// Codes below 10000 are taken as errno values already; a socket-range code without a row, such as
// kWsaSysnotready or kWsaHostNotFound, becomes EIO.
int ErrnoFromSocketError(ErrorCode code) {
    if (code < 10000)
        return static_cast<int>(code);
    for (const auto& m : kErrnoToSocket) {
        if (m.code == code)
            return m.err;
    }
    return EIO;
}

std::string SystemErrorText(ErrorCode code) {
    if (code == 0)
        return "The operation completed successfully.";
    // The socket range is answered from kSocketTexts alone: a code of 10000 or more with no row
    // gives an empty string, and registered ranges are not consulted for it.
    if (code >= 10000) {
        for (const auto& t : kSocketTexts) {
            if (t.code == code)
                return t.text;
        }
        return {};
    }
    {
        // The lock is held while a registered lookup runs, so a lookup must not register ranges or
        // ask for texts itself.
        std::lock_guard<std::mutex> guard(g_rangesLock);
        for (const auto& range : Ranges()) {
            // Ranges are tried in registration order, so where ranges overlap the first match
            // wins.
            if (code >= range.first && code <= range.last) {
                const char* text = range.lookup(code);
                // A nullptr from the lookup ends the search with an empty string; strerror_r is
                // not tried for that code.
                return text != nullptr ? text : "";
            }
        }
    }
    // Only codes below 600 go to strerror_r, and its "Unknown error" text for unassigned numbers
    // counts as no text.
    if (code < 600) {
        char buffer[256];
        // GNU strerror_r returns the text, possibly not in the buffer.
        const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
        if (text != nullptr && std::strncmp(text, "Unknown error", 13) != 0)
            return text;
    }
    return {};
}

// A registration is skipped only when both bounds and the lookup match an existing entry; the same
// bounds with another function append an entry that lookups never reach, since the earlier one
// matches first.
void RegisterErrorTexts(ErrorCode first, ErrorCode last, ErrorTextLookup lookup) {
    std::lock_guard<std::mutex> guard(g_rangesLock);
    for (const auto& range : Ranges()) {
        if (range.first == first && range.last == last && range.lookup == lookup)
            return;
    }
    Ranges().push_back({first, last, lookup});
}

ErrorCode LastError() {
    return t_lastError;
}
void SetLastError(ErrorCode code) {
    t_lastError = code;
}
// Reads errno at the moment of the call, so it must come before anything else that can change
// errno.
ErrorCode SetLastErrorFromErrno() {
    t_lastError = static_cast<ErrorCode>(errno);
    return t_lastError;
}

}  // namespace vx
