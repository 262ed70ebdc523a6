/*
 * Runs one thread's message queue. Posts and sends from threads of this process enter under a
 * mutex and wake the owner through an eventfd. Packets from other processes arrive on accepted
 * endpoint connections, which the same epoll descriptor watches. Next is the owner thread's loop:
 * it answers local sends, returns a posted message if one is queued, and otherwise polls. Polling
 * accepts connections, reads packets, checks the sender's account, queues posts and collects
 * remote sends; Next then calls the window procedure for each and replies on its connection. Close
 * and RemoveWindow free waiting senders at once instead of leaving them to their time limit.
 */
#include "platform/winstation/winstation_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/process.h"

namespace vx::win::detail {

namespace {

// Deliveries that are dropped are reported at most once a second, so a flood from another
// account (or a broken sender) cannot fill the log; the lines in between are counted.
void ReportDropped(const std::string& what) {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point last{};
    static unsigned suppressed = 0;
    std::lock_guard lock(mutex);
    auto now = std::chrono::steady_clock::now();
    // The zero time point marks "never reported", so the first drop is always logged. Example:
    // after a report at 0 s, drops at 0.2 s and 0.5 s are counted, and a drop at 1.3 s logs with
    // "(2 more dropped before)".
    if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::seconds(1)) {
        ++suppressed;
        return;
    }
    last = now;
    std::string line = "window station: " + what;
    if (suppressed)
        line += " (" + std::to_string(suppressed) + " more dropped before)";
    suppressed = 0;
    ReportToLog(line);
}

// A packet passes when MayDeliver approves its uid against either the effective or the real user
// id of this process.
bool SenderAllowed(uint32_t uid) {
    return MayDeliver(uid, static_cast<uint32_t>(geteuid())) ||
           MayDeliver(uid, static_cast<uint32_t>(getuid()));
}

void Reply(const Connection& connection, WireKind kind, const WireMessage& request,
           uint32_t result) {
    // The answer repeats the request's fields, carries the result in wParam and clears lParam.
    WireMessage answer = request;
    answer.kind = kind;
    answer.wParam = result;
    answer.lParam = 0;
    uint8_t packet[kWireSize];
    EncodeWire(answer, packet);
    // A sender that stopped reading has given up on the answer; it is not waited for.
    (void)send(connection.fd, packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

Connection::~Connection() {
    if (fd >= 0)
        CloseTracked(fd);
}

ThreadQueue::ThreadQueue(uint32_t threadId) : threadId_(threadId) {
    epollFd_ = TrackDescriptor(epoll_create1(EPOLL_CLOEXEC));
    wakeFd_ = TrackDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (epollFd_ >= 0 && wakeFd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd_;
        // If the wake-up counter cannot be watched it is closed and set to -1, so valid() reports
        // the queue unusable.
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
            CloseTracked(wakeFd_);
            wakeFd_ = -1;
        }
    }
}

ThreadQueue::~ThreadQueue() {
    Close();
    // Listening endpoints are closed here. Accepted sockets close when the last Connection
    // reference goes, which the clear below drops for the map.
    for (auto& [fd, window] : endpoints_) CloseTracked(fd);
    connections_.clear();
    if (wakeFd_ >= 0)
        CloseTracked(wakeFd_);
    if (epollFd_ >= 0)
        CloseTracked(epollFd_);
}

void ThreadQueue::Wake() {
    // The eventfd counter adds up, so several wakes before a Poll make one readable event, which
    // Poll reads back to zero.
    uint64_t one = 1;
    (void)write(wakeFd_, &one, sizeof one);
}

namespace {

void AnswerZero(LocalSend& send) {
    std::lock_guard lock(send.mutex);
    send.done = true;
    send.answered.notify_all();
}

}  // namespace

void ThreadQueue::Close() {
    std::deque<std::shared_ptr<LocalSend>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Waiting sends are taken out under the queue lock and answered after it is released, so
        // the queue mutex and a send's mutex are never held together.
        waiting.swap(sends_);
        posted_.clear();
    }
    // Threads of this process waiting for an answer get 0 now, not at their time limit.
    for (auto& send : waiting) AnswerZero(*send);
}

bool ThreadQueue::Post(const Message& message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        // kWmQuit is accepted even over the limit, so a full queue can still be told to end.
        if (posted_.size() >= kQueueLimit && message.message != kWmQuit)
            return false;
        posted_.push_back(message);
    }
    Wake();
    return true;
}

void ThreadQueue::Submit(const std::shared_ptr<LocalSend>& send) {
    bool accepted;
    {
        std::lock_guard lock(mutex_);
        accepted = !closed_;
        if (accepted)
            sends_.push_back(send);
    }
    // A send to a closed queue is answered 0 (the default result) at once rather than waiting for
    // its sender's time limit.
    if (!accepted) {
        AnswerZero(*send);
        return;
    }
    Wake();
}

void ThreadQueue::AddEndpoint(int listenFd, Handle window) {
    std::lock_guard lock(mutex_);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listenFd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd, &event);
    endpoints_[listenFd] = window;
}

void ThreadQueue::RemoveWindow(Handle window, int listenFd) {
    std::lock_guard lock(mutex_);
    if (endpoints_.erase(listenFd)) {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd, nullptr);
        CloseTracked(listenFd);
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->second->window != window) {
            ++it;
            continue;
        }
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
        // Senders waiting on this connection learn at once that no answer will come.
        shutdown(it->first, SHUT_RDWR);
        it = connections_.erase(it);
    }
}

// Runs with mutex_ held (from Poll) and accepts until accept4 fails, which ends the batch once no
// connection is pending.
void ThreadQueue::Accept(int listenFd, Handle window, std::vector<RemoteSend>& remote) {
    for (;;) {
        int fd = TrackDescriptor(accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd < 0)
            return;
        auto connection = std::make_shared<Connection>(fd, window);
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
            connection->peerPid = static_cast<uint32_t>(peer.pid);
            connection->peerUid = peer.uid;
        } else {
            connection->peerUid = UINT32_MAX;  // unknown: never allowed
        }
        int on = 1;
        // With SO_PASSCRED each packet carries the sender's credentials, which Receive prefers
        // over the connect-time ones.
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        // On failure the socket is never stored, so it closes when `connection` goes out of scope.
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
            continue;  // closed with `connection`
        connections_[fd] = connection;
        // Packets sent before the accept are waiting already.
        Receive(connection, remote);
    }
}

// Runs with mutex_ held, which is what lets it append to posted_ directly. A packet larger than
// the 64-byte buffer comes back with MSG_TRUNC and counts as damaged.
void ThreadQueue::Receive(const std::shared_ptr<Connection>& connection,
                          std::vector<RemoteSend>& remote) {
    for (;;) {
        uint8_t packet[64];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{packet, sizeof packet};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t got = recvmsg(connection->fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0) {  // the sender closed its end, or the connection broke
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection->fd, nullptr);
            // Erasing drops the map's reference; the caller's copy keeps the Connection alive
            // until this call returns.
            connections_.erase(connection->fd);
            return;
        }
        // The kernel's account of the sender at the time of sending; a packet sent before
        // the connection was accepted falls back to the account taken at connect time.
        uint32_t pid = connection->peerPid, uid = connection->peerUid;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred sent;
                std::memcpy(&sent, CMSG_DATA(c), sizeof sent);
                // Credentials with pid 0 are ignored, and the connect-time account stays in force.
                if (sent.pid != 0) {
                    pid = static_cast<uint32_t>(sent.pid);
                    uid = sent.uid;
                }
            }
        }
        auto wire = (header.msg_flags & MSG_TRUNC) ? std::nullopt
                                                   : DecodeWire(packet, static_cast<size_t>(got));
        const std::string from = " to window " + std::to_string(connection->window) +
                                 " from process " + std::to_string(pid) + " of user " +
                                 std::to_string(uid);
        // Whose packet it is comes first: another account's packets are refused whatever
        // they hold.
        if (!SenderAllowed(uid)) {
            ReportDropped("message " + (wire ? std::to_string(wire->message) : std::string("?")) +
                          from + " refused");
            // A refused send gets a kRefused answer, so its sender stops waiting now instead of at
            // its time limit.
            if (wire && wire->kind == WireKind::kSend)
                Reply(*connection, WireKind::kRefused, *wire, 0);
            continue;
        }
        // A packet must name the window whose endpoint it arrived on and be a post or a send;
        // anything else is dropped.
        if (!wire || wire->window != connection->window ||
            (wire->kind != WireKind::kPost && wire->kind != WireKind::kSend)) {
            ReportDropped("damaged message" + from + " dropped");
            continue;
        }
        if (wire->kind == WireKind::kPost) {
            // A post from another process that finds the queue full is dropped without a report.
            if (posted_.size() < kQueueLimit)
                posted_.push_back(
                    Message{wire->window, wire->message, wire->wParam, wire->lParam, pid});
        } else {
            remote.push_back(RemoteSend{connection, *wire, pid});
        }
    }
}

int ThreadQueue::Poll(bool wait, std::vector<RemoteSend>& remote) {
    epoll_event events[16];
    // The lock is taken only after epoll_wait, so other threads can Post and Submit while this
    // thread blocks. The wake-up event also counts, so a result of 0 or less means nothing
    // arrived.
    int count = epoll_wait(epollFd_, events, 16, wait ? -1 : 0);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        int fd = events[i].data.fd;
        if (fd == wakeFd_) {
            uint64_t value;
            (void)read(wakeFd_, &value, sizeof value);
        } else if (auto endpoint = endpoints_.find(fd); endpoint != endpoints_.end()) {
            Accept(fd, endpoint->second, remote);
        } else if (auto connection = connections_.find(fd); connection != connections_.end()) {
            // The shared_ptr is copied because Receive may erase the map entry it points at.
            Receive(std::shared_ptr<Connection>(connection->second), remote);
        }
    }
    return count;
}

void ThreadQueue::AnswerLocalSends() {
    for (;;) {
        std::shared_ptr<LocalSend> send;
        {
            std::lock_guard lock(mutex_);
            if (sends_.empty())
                return;
            send = std::move(sends_.front());
            sends_.pop_front();
        }
        // The procedure runs without the queue lock, so it can post or send to this same queue
        // without deadlocking on the mutex.
        uint32_t result = CallWindowProc(send->window, send->message, send->wParam, send->lParam,
                                         send->senderPid, true);
        std::lock_guard lock(send->mutex);
        send->result = result;
        send->done = true;
        send->answered.notify_all();
    }
}

// With wait false, polling repeats until a round reports no events. Example: a pending wake-up
// makes the first poll return 1, so the loop goes round again. The second poll returns 0, and the
// call returns false if no posted message turned up.
bool ThreadQueue::Next(Message& message, bool wait) {
    bool idle = false;
    for (;;) {
        AnswerLocalSends();
        {
            std::lock_guard lock(mutex_);
            if (!posted_.empty()) {
                message = posted_.front();
                posted_.pop_front();
                return true;
            }
        }
        if (!wait && idle)
            return false;
        std::vector<RemoteSend> remote;
        // Without waiting, polling goes on until a round finds nothing more to do.
        idle = Poll(wait, remote) <= 0;
        // Remote sends are answered after Poll released the lock, so their procedures may use the
        // queue too.
        for (const RemoteSend& send : remote) {
            const WireMessage& w = send.wire;
            uint32_t result =
                CallWindowProc(w.window, w.message, w.wParam, w.lParam, send.senderPid, true);
            Reply(*send.connection, WireKind::kReply, w, result);
        }
    }
}

}  // namespace vx::win::detail
