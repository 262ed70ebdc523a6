#pragma once

#include <chrono>
#include <string>

#include "platform/core/result.h"
#include "platform/netd/netd_wire.h"

// The client's end of the network service: whether to use it, where it listens, and one
// request at a time over a fresh connection. The service must run as root: a socket in the
// runtime folder held by anybody else is not talked to.
namespace vx::netd {

// Whether this process may change the network itself (CAP_NET_ADMIN in its effective set);
// otherwise the VPN and route calls go through the service, unless VEXALON_NETD is "off"
// (then they act directly and fail where privilege is needed; connection records of the
// process's own user are still read).
bool HasNetAdmin();
bool UseService();

// VEXALON_NETD_SOCKET, else netd.sock in the runtime folder.
std::string SocketPath();

// What `why` says when a read ran out of time (the peer is still there).
inline constexpr const char* kNoAnswerInTime = "no answer in time";

// Frame I/O on a connected stream socket. Read waits at most `timeout` for the whole
// frame; false with `why` set on a closed, silent, oversized or malformed frame.
bool WriteMessage(int fd, const Message& message);
bool ReadMessage(int fd, Message& message, std::chrono::milliseconds timeout, std::string& why);

// A connection to the service whose peer was checked to be root; -1 with `why` otherwise.
int ConnectToService(std::string& why);

// Sends `request` on a fresh connection and returns the reply; the connection is closed.
// Fails with ECONNREFUSED (or the connect errno) when the service cannot be reached, with
// EPROTO when it answers with something that is not a reply.
Result<Message> Call(const Message& request, std::chrono::milliseconds timeout);

// The text of the last failed call on this thread (the service's refusal or what went
// wrong reaching it), for messages to people.
const std::string& LastCallText();

}  // namespace vx::netd
