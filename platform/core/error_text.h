#pragma once

#include <string>

#include "platform/core/result.h"

namespace vx {

// Socket error numbers the system compares with.
enum SocketError : ErrorCode {
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEdestaddrreq = 10039,
    kWsaEmsgsize = 10040,
    kWsaEprototype = 10041,
    kWsaEnoprotoopt = 10042,
    kWsaEprotonosupport = 10043,
    kWsaEsocktnosupport = 10044,
    kWsaEopnotsupp = 10045,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaSysnotready = 10091,
    kWsaNotinitialised = 10093,
    kWsaHostNotFound = 11001,
    kWsaNoRecovery = 11003,
};

// Maps an errno value to the socket error number callers compare with; values without a
// socket meaning are returned unchanged (they are errno values in the same numbering).
ErrorCode SocketErrorFromErrno(int err);

// Inverse of SocketErrorFromErrno for the socket range; other codes are returned unchanged.
int ErrnoFromSocketError(ErrorCode code);

// The system's text for an error code of any range; empty when the code has no text.
std::string SystemErrorText(ErrorCode code);

// Ranges other than errno and sockets (dial-up errors) register their table once.
using ErrorTextLookup = const char* (*)(ErrorCode code);
void RegisterErrorTexts(ErrorCode first, ErrorCode last, ErrorTextLookup lookup);

// The calling thread's last platform error, set by failing platform calls.
ErrorCode LastError();
void SetLastError(ErrorCode code);
// Sets the last error from errno and returns it.
ErrorCode SetLastErrorFromErrno();

}  // namespace vx
