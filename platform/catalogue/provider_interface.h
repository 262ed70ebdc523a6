#pragma once

// What the socket layer and a socket provider exchange: the protocol catalogue entry, the
// procedure table a provider fills, the up-call table the layer hands in, and the provider's
// one entry point. Everything here is plain data and C calling convention, so a provider
// built apart (vxlroute.so, a test provider) and the layer agree on it by this header alone.
//
// Conventions shared by every procedure-table entry:
//  - a socket is the kernel's own descriptor; providers pass it through unchanged, so poll,
//    epoll and fcntl of the program keep working on it;
//  - an entry returns 0 (or the descriptor / count it produces) on success and
//    kProviderSocketError (-1) on failure, with the socket error number (10035, 10061, ...;
//    see platform/core/error_text.h) stored in the `error` slot. The slot is left alone on success.

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace vx {

inline constexpr int kProviderSocketError = -1;
// The interface version the layer asks for and the base provider answers with (2.2).
inline constexpr uint16_t kProviderInterfaceVersion = 0x0202;

inline constexpr int kMaxProtocolChain = 7;
inline constexpr int kProtocolNameLength = 256;
inline constexpr int kProviderPathLength = 260;

// Chain lengths with a meaning of their own; 2..7 is a protocol chain of that many links.
inline constexpr int kLayeredProtocol = 0;
inline constexpr int kBaseProtocol = 1;

// dwProviderFlags bits.
inline constexpr uint32_t kProviderFlagHidden = 0x4;
inline constexpr uint32_t kProviderFlagMatchesProtocolZero = 0x8;

// dwServiceFlags1 bits.
inline constexpr uint32_t kServiceConnectionless = 0x1;
inline constexpr uint32_t kServiceGuaranteedDelivery = 0x2;
inline constexpr uint32_t kServiceGuaranteedOrder = 0x4;
inline constexpr uint32_t kServiceMessageOriented = 0x8;
inline constexpr uint32_t kServiceGracefulClose = 0x20;
inline constexpr uint32_t kServiceExpeditedData = 0x40;
inline constexpr uint32_t kServiceSupportBroadcast = 0x200;
inline constexpr uint32_t kServiceSupportMulticast = 0x400;
inline constexpr uint32_t kServiceIfsHandles = 0x20000;

struct ProviderGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

inline bool operator==(const ProviderGuid& a, const ProviderGuid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}

struct ProtocolChainLinks {
    int32_t ChainLen;
    uint32_t ChainEntries[kMaxProtocolChain];
};

// One entry of the protocol catalogue. The record keeps the catalogue's published 628-byte
// layout so that entries copied, edited and installed by an installer stay compatible with
// every other catalogue user.
struct ProtocolEntry {
    uint32_t dwServiceFlags1;
    uint32_t dwServiceFlags2;
    uint32_t dwServiceFlags3;
    uint32_t dwServiceFlags4;
    uint32_t dwProviderFlags;
    ProviderGuid ProviderId;
    uint32_t dwCatalogEntryId;
    ProtocolChainLinks ProtocolChain;
    int32_t iVersion;
    int32_t iAddressFamily;
    int32_t iMaxSockAddr;
    int32_t iMinSockAddr;
    int32_t iSocketType;
    int32_t iProtocol;
    int32_t iProtocolMaxOffset;
    int32_t iNetworkByteOrder;
    int32_t iSecurityScheme;
    uint32_t dwMessageSize;
    uint32_t dwProviderReserved;
    char16_t szProtocol[kProtocolNameLength];
};
static_assert(sizeof(ProtocolEntry) == 628, "catalogue entries are 628 bytes");
static_assert(offsetof(ProtocolEntry, ProtocolChain) == 40);
static_assert(offsetof(ProtocolEntry, szProtocol) == 116);

// What a provider tells about itself at start-up.
struct ProviderData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char16_t szDescription[kProtocolNameLength];
};

// Ancillary data (control messages) of sendmsg/recvmsg. For receiving, `length` holds the
// room on entry and the bytes filled on return.
struct ControlData {
    void* data;
    size_t length;
};

using SocketHandle = int;
// Data buffers are scatter/gather vectors, as the kernel takes them.
using DataBuffer = struct iovec;

// Procedure table entries. `flags` of the receive entries is in/out: on return it holds
// the message flags the kernel reported (MSG_TRUNC, MSG_CTRUNC, ...).
using WspAcceptFn = SocketHandle (*)(SocketHandle s, sockaddr* addr, socklen_t* addrLength,
                                     int flags, int* error);
using WspBindFn = int (*)(SocketHandle s, const sockaddr* name, socklen_t nameLength, int* error);
using WspCleanupFn = int (*)(int* error);
using WspCloseSocketFn = int (*)(SocketHandle s, int* error);
using WspConnectFn = int (*)(SocketHandle s, const sockaddr* name, socklen_t nameLength,
                             int* error);
using WspGetNameFn = int (*)(SocketHandle s, sockaddr* name, socklen_t* nameLength, int* error);
using WspGetSockOptFn = int (*)(SocketHandle s, int level, int option, void* value,
                                socklen_t* valueLength, int* error);
using WspListenFn = int (*)(SocketHandle s, int backlog, int* error);
using WspRecvFn = int (*)(SocketHandle s, DataBuffer* buffers, uint32_t bufferCount,
                          size_t* bytesReceived, int* flags, ControlData* control, int* error);
using WspDisconnectFn = int (*)(SocketHandle s, int* error);
using WspRecvFromFn = int (*)(SocketHandle s, DataBuffer* buffers, uint32_t bufferCount,
                              size_t* bytesReceived, int* flags, sockaddr* from,
                              socklen_t* fromLength, ControlData* control, int* error);
using WspSelectFn = int (*)(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                            timeval* timeout, int* error);
using WspSendFn = int (*)(SocketHandle s, const DataBuffer* buffers, uint32_t bufferCount,
                          size_t* bytesSent, int flags, const ControlData* control, int* error);
using WspSendToFn = int (*)(SocketHandle s, const DataBuffer* buffers, uint32_t bufferCount,
                            size_t* bytesSent, int flags, const sockaddr* to, socklen_t toLength,
                            const ControlData* control, int* error);
using WspSetSockOptFn = int (*)(SocketHandle s, int level, int option, const void* value,
                                socklen_t valueLength, int* error);
using WspShutdownFn = int (*)(SocketHandle s, int how, int* error);
// `type` carries SOCK_NONBLOCK and SOCK_CLOEXEC as the program passed them.
using WspSocketFn = SocketHandle (*)(int family, int type, int protocol, int* error);

// The procedure table a provider fills at start-up. The base provider fills every entry; a
// layered provider copies its lower provider's table and replaces the entries it watches.
// What the layer calls each entry for:
//   lpWSPSocket       socket()            lpWSPCloseSocket  close()
//   lpWSPConnect      connect()           lpWSPAccept       accept(), accept4()
//   lpWSPSend         send(), write(), writev(), sendmsg() without a destination
//   lpWSPSendTo       sendto(), sendmsg() with a destination
//   lpWSPRecv         recv(), read(), readv(), recvmsg() without room for a source address
//   lpWSPRecvFrom     recvfrom(), recvmsg() with room for a source address
//   lpWSPShutdown     shutdown()          lpWSPGetSockOpt   getsockopt()
//   lpWSPGetPeerName  getpeername()       lpWSPGetSockName  getsockname()
//   lpWSPBind, lpWSPListen, lpWSPSetSockOpt: bind(), listen(), setsockopt()
// lpWSPSelect, lpWSPSendDisconnect, lpWSPRecvDisconnect and lpWSPCleanup are not reached
// from a libc call; providers call them on each other (the base provider's select is the
// real select, its disconnects shut one direction down).
struct ProcTable {
    WspAcceptFn lpWSPAccept;
    WspBindFn lpWSPBind;
    WspCleanupFn lpWSPCleanup;
    WspCloseSocketFn lpWSPCloseSocket;
    WspConnectFn lpWSPConnect;
    WspGetNameFn lpWSPGetPeerName;
    WspGetNameFn lpWSPGetSockName;
    WspGetSockOptFn lpWSPGetSockOpt;
    WspListenFn lpWSPListen;
    WspRecvFn lpWSPRecv;
    WspDisconnectFn lpWSPRecvDisconnect;
    WspRecvFromFn lpWSPRecvFrom;
    WspSelectFn lpWSPSelect;
    WspSendFn lpWSPSend;
    WspDisconnectFn lpWSPSendDisconnect;
    WspSendToFn lpWSPSendTo;
    WspSetSockOptFn lpWSPSetSockOpt;
    WspShutdownFn lpWSPShutdown;
    WspSocketFn lpWSPSocket;
};

// Services of the layer a provider may call back into. Handed to WSPStartup by value.
struct UpcallTable {
    // Nonzero when `s` is in `set`.
    int (*lpWPUFDIsSet)(SocketHandle s, fd_set* set);
    // The registered library path of a provider, unexpanded, as the catalogue holds it.
    // `pathLength` holds the room in characters on entry and the length written on return.
    int (*lpWPUGetProviderPath)(const ProviderGuid* providerId, char16_t* path, int* pathLength,
                                int* error);
    // A registered library path (UTF-8) expanded as the layer expands the paths it loads:
    // %VEXALON_LIB_DIR% is the folder of the layer in use unless the environment names one.
    // Writes the result with a terminating zero into `expanded`; `expandedLength` holds the
    // room in bytes on entry and the length written on return, or the room needed when
    // the call fails with 10014.
    int (*lpWPUExpandProviderPath)(const char* path, char* expanded, int* expandedLength,
                                   int* error);
};

// A provider's one export. `protocolInfo` is the catalogue entry being started (for a
// chain: the chain's own entry); it is only valid during the call. Returns 0 when
// `procTable` has been filled, otherwise an error number.
using WspStartupFn = int (*)(uint16_t requestedVersion, ProviderData* data,
                             const ProtocolEntry* protocolInfo, UpcallTable upcalls,
                             ProcTable* procTable);
inline constexpr const char kProviderStartupSymbol[] = "WSPStartup";

}  // namespace vx
