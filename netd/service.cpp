/*
 * Runs the daemon's request loop: Serve waits on the listening socket and the stop descriptor, and
 * hands each accepted connection to a detached thread running HandleConnection. That thread checks
 * the peer, reads one request with a timeout, and either answers and closes, or for a dial keeps
 * the connection open as a DialChannel that receives progress from the dial's callback. The
 * diallers_ map, guarded by diallersLock_, records which uid dialled each handle; MayTouch and
 * TunnelsOf use it to limit hang-ups and route changes to the caller's own connections, while root
 * may touch any. active_ counts running handler threads to cap concurrency.
 */
#include "netd/service.h"

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "netd/peer_check.h"
#include "netd/request_checks.h"
#include "platform/net/iphelper_routes.h"
#include "platform/netd/netd_channel.h"
#include "platform/ras/ras.h"

namespace vx::netd {

namespace {

using namespace std::chrono_literals;

// A caller that connects and says nothing holds a thread only this long.
constexpr auto kRequestTimeout = 5s;
// Connections served at once; later ones are refused with a message, never left hanging.
constexpr int kMaxServed = 32;

// The connection a dial was requested on: its progress is written there until it ends.
class DialChannel {
public:
    explicit DialChannel(int fd) : fd_(fd) {}
    // The socket is released when the last shared owner, the handler or the dial callback, drops
    // the channel.
    ~DialChannel() { Close(); }
    DialChannel(const DialChannel&) = delete;
    DialChannel& operator=(const DialChannel&) = delete;

    std::mutex& lock() { return lock_; }

    // Called with lock() held.
    bool Write(const Message& message) { return fd_ >= 0 && WriteMessage(fd_, message); }
    // Sets fd_ to -1, so later Write calls fail and a second Close does nothing.
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // A failed write, a non-zero error or the disconnected state closes the channel; later
    // progress for the same dial is then dropped by Write.
    void Progress(ras::ConnHandle handle, uint32_t state, ErrorCode error) {
        std::lock_guard guard(lock_);
        Message m;
        m.kind = Kind::kProgress;
        m.handle = handle;
        m.state = state;
        m.error = error;
        // A caller that went away does not end the dial: the connection is the service's.
        if (!Write(m) || error != 0 || state == ras::kDisconnected)
            Close();
    }

private:
    std::mutex lock_;
    int fd_;
};

// Builds a kReply; other fields keep their Message defaults unless the caller fills them.
Message Reply(ErrorCode error, std::string text = {}) {
    Message m;
    m.kind = Kind::kReply;
    m.error = error;
    m.text = std::move(text);
    return m;
}

void Log(const std::string& line) {
    std::fprintf(stderr, "vexalon-netd: %s\n", line.c_str());
}

iphelper::ForwardRow RowOf(const RouteFields& r) {
    iphelper::ForwardRow row;
    row.destination = r.destination;
    row.mask = r.mask;
    row.nextHop = r.nextHop;
    row.ifIndex = r.ifIndex;
    row.type = r.type;
    row.protocol = r.protocol;
    row.metric1 = r.metric1;
    return row;
}

// lstat does not follow a symlink, so one fails the type check. A root-owned file with mode 0644
// passes; 0664, or any non-root owner, fails.
std::string CheckOwnedByRoot(const std::string& path, bool folder) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return path + " cannot be read";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return path + (folder ? " is not a folder" : " is not a regular file");
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " is not owned by root or can be written by others";
    return {};
}

}  // namespace

std::string CheckPhonebookFile(const std::string& path) {
    return CheckOwnedByRoot(path, false);
}

std::string CheckPrivateFolder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return CheckOwnedByRoot(folder, true);
}

Service::Service(ServiceConfig config) : config_(std::move(config)) {}

Message Service::Answer(const Message& request, uid_t caller) {
    switch (request.kind) {
        case Kind::kHangUp:
            // Hang-up is the only kind checked against the dialler; status, list and projection
            // answer any admitted caller for any handle.
            if (!MayTouch(request.handle, caller))
                return Reply(EPERM, "refused: connection " + std::to_string(request.handle) +
                                        " was dialled by another user");
            return Reply(ras::HangUp(request.handle));
        case Kind::kStatus: {
            ras::ConnStatus status;
            // Status fields are copied into the reply even when the query fails.
            Message reply = Reply(ras::GetConnectStatus(request.handle, status));
            reply.handle = request.handle;
            reply.state = status.state;
            reply.stateError = status.error;
            reply.device = status.deviceName;
            return reply;
        }
        case Kind::kList: {
            Message reply = Reply(0);
            for (const auto& c : ras::EnumConnections())
                reply.connections.push_back({c.handle, c.entryName, c.deviceName, c.phonebook});
            return reply;
        }
        case Kind::kProjection: {
            ras::IpProjection projection;
            Message reply = Reply(ras::GetIpProjection(request.handle, projection));
            reply.handle = request.handle;
            reply.localAddress = projection.ipAddress;
            reply.serverAddress = projection.serverIpAddress;
            return reply;
        }
        case Kind::kAddRoute:
        case Kind::kDeleteRoute: {
            // The route's interface must be the tun device of a connection the caller dialled, or
            // of any connection for root.
            if (auto why = CheckRoute(request.route, TunnelsOf(caller)); !why.empty())
                return Reply(EPERM, "refused: " + why);
            const auto row = RowOf(request.route);
            return Reply(request.kind == Kind::kAddRoute ? iphelper::CreateForwardEntry(row)
                                                         : iphelper::DeleteForwardEntry(row));
        }
        default:
            return Reply(EPROTO, "refused: not a request");
    }
}

void Service::RememberDialler(uint32_t handle, uid_t caller) {
    std::set<uint32_t> live;
    // Connections are listed before the lock is taken; entries whose handle is no longer live are
    // pruned on each new dial.
    for (const auto& c : ras::EnumConnections()) live.insert(c.handle);
    std::lock_guard guard(diallersLock_);
    std::erase_if(diallers_, [&](const auto& item) { return live.count(item.first) == 0; });
    // Replaces any earlier owner recorded for the same handle.
    diallers_[handle] = caller;
}

bool Service::MayTouch(uint32_t handle, uid_t caller) {
    if (caller == 0)
        return true;
    std::lock_guard guard(diallersLock_);
    const auto it = diallers_.find(handle);
    // A handle the service did not dial for anybody is either gone (ras answers for it) or
    // a connection of root's.
    if (it == diallers_.end()) {
        // Listed but unrecorded means another user's connection, so refused; not listed means the
        // handle is gone and ras reports its error.
        for (const auto& c : ras::EnumConnections())
            if (c.handle == handle)
                return false;
        return true;
    }
    return it->second == caller;
}

std::vector<uint32_t> Service::TunnelsOf(uid_t caller) {
    std::vector<uint32_t> indexes;
    for (const auto& c : ras::EnumConnections()) {
        // Connections whose device name has no interface index (if_nametoindex gives 0) are left
        // out.
        bool own = caller == 0;
        if (!own) {
            std::lock_guard guard(diallersLock_);
            const auto it = diallers_.find(c.handle);
            own = it != diallers_.end() && it->second == caller;
        }
        const unsigned index = if_nametoindex(c.deviceName.c_str());
        if (own && index != 0)
            indexes.push_back(index);
    }
    return indexes;
}

void Service::HandleConnection(int fd) {
    // The peer is checked before anything is read, so a refused caller gets EACCES and its request
    // is never read.
    const PeerCheck peer = CheckPeer(fd, config_.group);
    if (!peer.allowed) {
        Log(peer.refusal);
        WriteMessage(fd, Reply(EACCES, peer.refusal));
        ::close(fd);
        return;
    }
    Message request;
    std::string why;
    // ReadMessage waits at most kRequestTimeout for the request.
    if (!ReadMessage(fd, request, kRequestTimeout, why)) {
        WriteMessage(fd, Reply(EPROTO, "refused: " + why));
        ::close(fd);
        return;
    }
    if (request.kind != Kind::kDial) {
        WriteMessage(fd, Answer(request, peer.uid));
        ::close(fd);
        return;
    }

    if (auto refusal = CheckDial(request); !refusal.empty()) {
        // Once the request holds a password, secrets are wiped on every exit path.
        WipeSecrets(request);
        Log("dial refused for user " + std::to_string(peer.uid) + ": " + refusal);
        WriteMessage(fd, Reply(ras::kErrorWrongInfoSpecified, "refused: " + refusal));
        ::close(fd);
        return;
    }
    // The phonebook is checked again for each dial, so a change to its owner or mode after start
    // is refused.
    if (auto refusal = CheckPhonebookFile(config_.phonebook); !refusal.empty()) {
        WipeSecrets(request);
        Log(refusal);
        WriteMessage(fd, Reply(ras::kErrorCannotOpenPhonebook, refusal));
        ::close(fd);
        return;
    }
    ras::DialParams params;
    params.entryName = request.entry;
    params.phoneNumber = request.node;
    params.userName = request.user;
    params.password = request.password;
    params.strategy = request.strategy;
    params.port = request.port;
    // From here the password lives only in params, whose copy is zeroed after Dial returns.
    WipeSecrets(request);

    auto channel = std::make_shared<DialChannel>(fd);
    // Held until the reply is written, so the first progress message follows the reply.
    std::unique_lock hold(channel->lock());
    ras::ConnHandle handle = 0;
    // Callbacks take the channel lock, so progress arriving during Dial waits until the reply is
    // written and the hold is released as the handler returns.
    const ErrorCode error = ras::Dial(
        config_.phonebook, params,
        [channel](ras::ConnHandle h, uint32_t state, ErrorCode e) {
            channel->Progress(h, state, e);
        },
        handle);
    explicit_bzero(params.password.data(), params.password.size());
    // Only successful dials are recorded, so a failed handle has no owner in diallers_.
    if (error == 0)
        RememberDialler(handle, peer.uid);
    Message reply = Reply(error, error != 0 ? ras::ErrorString(error) : std::string());
    reply.handle = handle;
    // The log line carries the address, handle, uid and error, but no account fields.
    Log("dial " + std::to_string(handle) + " to " + params.phoneNumber + " for user " +
        std::to_string(peer.uid) + ": " + std::to_string(error));
    // On a failed dial or an unwritable reply the socket closes now; otherwise it stays open for
    // progress until Progress closes it.
    if (!channel->Write(reply) || error != 0)
        channel->Close();
}

void Service::Serve(int listenFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // Waits without timeout; an interrupted poll is retried.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Log(std::string("poll: ") + std::strerror(errno));
            return;
        }
        // Any event on stopFd ends the loop, even with a connection waiting, and the signal itself
        // is not read.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Only this thread increments active_, so no other accept can pass the check before the
        // increment.
        if (active_.load() >= kMaxServed) {
            WriteMessage(fd, Reply(EAGAIN, "refused: the service is busy, try again"));
            ::close(fd);
            continue;
        }
        ++active_;
        // Detached: Serve does not wait for handlers, and each decrements active_ when it
        // finishes.
        std::thread([this, fd] {
            HandleConnection(fd);
            --active_;
        }).detach();
    }
}

void Service::HangUpAll() {
    // Hangs up every listed connection, ignoring the results, then polls every 100 ms for up to 8
    // seconds until none remain.
    auto connections = ras::EnumConnections();
    for (const auto& c : connections) ras::HangUp(c.handle);
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (!ras::EnumConnections().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
}

}  // namespace vx::netd
