#include "platform/ras/ras_service.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/netd/netd_channel.h"
#include "platform/ras/ras_phonebook.h"

namespace vx::ras::service {

namespace {

using namespace std::chrono_literals;

// A dial request waits this long for the service's first answer.
constexpr auto kDialAnswerTimeout = 10s;
constexpr auto kCallTimeout = 10s;
// Progress may be hours apart (connected, then disconnected): reads wait in long steps.
constexpr auto kProgressWait = 1h;

void Notify(const DialNotifier& notifier, ConnHandle handle, uint32_t state, ErrorCode error) {
    if (!notifier)
        return;
    try {
        notifier(handle, state, error);
    } catch (...) {
        // A failing receiver must not end the reading thread.
    }
}

// Passes on the service's progress messages until the dial ends. A service that goes away
// first leaves the dial unfollowed: a connection is reported ended, a dial failed.
void FollowProgress(int fd, ConnHandle handle, DialNotifier notifier) {
    uint32_t state = kOpenPort;
    for (;;) {
        netd::Message message;
        std::string why;
        if (!netd::ReadMessage(fd, message, kProgressWait, why)) {
            if (why == netd::kNoAnswerInTime)
                continue;
            Notify(notifier, handle, state == kConnected ? kDisconnected : state,
                   state == kConnected ? 0 : kErrorVpnFailed);
            break;
        }
        if (message.kind != netd::Kind::kProgress || message.handle != handle)
            continue;
        state = message.state;
        Notify(notifier, handle, message.state, message.error);
        if (message.error != 0 || message.state == kDisconnected)
            break;
    }
    ::close(fd);
}

// A call whose transport failed answers as a connection the caller cannot reach.
ErrorCode CallError(const Result<netd::Message>& reply) {
    return reply ? reply->error : kErrorPortNotAvailable;
}

netd::Message Request(netd::Kind kind, ConnHandle handle = 0) {
    netd::Message m;
    m.kind = kind;
    m.handle = handle;
    return m;
}

}  // namespace

ErrorCode Dial(const std::string& phonebookFile, const DialParams& params, DialNotifier notifier,
               ConnHandle& handle) {
    handle = 0;
    // The caller's phonebook names the transport and port (the connection control writes
    // the strategy there before each dial); everything else comes from the service's own.
    auto entry = ReadPhonebookEntry(phonebookFile, params.entryName);
    if (!entry)
        return entry.error();
    netd::Message request;
    request.kind = netd::Kind::kDial;
    request.entry = params.entryName;
    request.node = params.phoneNumber;
    request.port = params.port != 0 ? params.port : entry->port;
    request.strategy =
        params.strategy != 0 ? params.strategy : static_cast<uint32_t>(entry->strategy);
    request.user = params.userName;
    request.password = params.password;

    std::string why;
    const int fd = netd::ConnectToService(why);
    if (fd < 0) {
        const int err = errno;
        netd::WipeSecrets(request);
        return err == EACCES || err == EPERM ? static_cast<ErrorCode>(err) : kErrorPortNotAvailable;
    }
    // Read even when the write failed: a refusal is sent before the request is read.
    netd::WriteMessage(fd, request);
    netd::WipeSecrets(request);
    netd::Message reply;
    if (!netd::ReadMessage(fd, reply, kDialAnswerTimeout, why) ||
        reply.kind != netd::Kind::kReply) {
        ::close(fd);
        return kErrorPortNotAvailable;
    }
    if (reply.error != 0 || reply.handle == 0) {
        ::close(fd);
        return reply.error != 0 ? reply.error : kErrorPortNotAvailable;
    }
    handle = reply.handle;
    std::thread(FollowProgress, fd, handle, std::move(notifier)).detach();
    return 0;
}

ErrorCode HangUp(ConnHandle handle) {
    return CallError(netd::Call(Request(netd::Kind::kHangUp, handle), kCallTimeout));
}

ErrorCode GetConnectStatus(ConnHandle handle, ConnStatus& status) {
    const auto reply = netd::Call(Request(netd::Kind::kStatus, handle), kCallTimeout);
    if (!reply || reply->error != 0)
        return CallError(reply);
    status.state = reply->state;
    status.error = reply->stateError;
    status.deviceType = "vpn";
    status.deviceName = reply->device;
    return 0;
}

std::vector<ConnEntry> EnumConnections() {
    std::vector<ConnEntry> entries;
    const auto reply = netd::Call(Request(netd::Kind::kList), kCallTimeout);
    if (!reply || reply->error != 0)
        return entries;
    for (const auto& c : reply->connections)
        entries.push_back({c.handle, c.entry, "vpn", c.device, c.phonebook});
    return entries;
}

ErrorCode GetIpProjection(ConnHandle handle, IpProjection& projection) {
    const auto reply = netd::Call(Request(netd::Kind::kProjection, handle), kCallTimeout);
    if (!reply || reply->error != 0)
        return CallError(reply);
    projection.error = 0;
    projection.ipAddress = reply->localAddress;
    projection.serverIpAddress = reply->serverAddress;
    return 0;
}

}  // namespace vx::ras::service
