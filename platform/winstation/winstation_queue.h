#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/winstation/winstation.h"
#include "platform/winstation/winstation_wire.h"

// The message queue of one thread: posted messages from this process go straight into it;
// messages of other processes arrive on the endpoints of the thread's windows. One epoll
// descriptor watches the wake-up counter, every endpoint and every accepted connection.
namespace vx::win::detail {

// A send from another thread of this process, answered by the owner thread.
struct LocalSend {
    Handle window = 0;
    uint32_t message = 0, wParam = 0, lParam = 0;
    uint32_t senderPid = 0;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    uint32_t result = 0;
};

// One accepted connection of a window's endpoint.
struct Connection {
    explicit Connection(int socket, Handle owner) : fd(socket), window(owner) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd;
    Handle window;
    uint32_t peerPid = 0, peerUid = 0;  // as the kernel recorded them at connect time
};

// A message of another process waiting for its answer.
struct RemoteSend {
    std::shared_ptr<Connection> connection;
    WireMessage wire;
    uint32_t senderPid = 0;
};

// Posted messages a thread may hold at once; beyond that a post fails as "queue full".
inline constexpr size_t kQueueLimit = 10000;

class ThreadQueue {
public:
    explicit ThreadQueue(uint32_t threadId);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    bool valid() const { return epollFd_ >= 0 && wakeFd_ >= 0; }
    uint32_t threadId() const { return threadId_; }
    int descriptor() const { return epollFd_; }

    // From any thread.
    bool Post(const Message& message);
    void Submit(const std::shared_ptr<LocalSend>& send);
    void AddEndpoint(int listenFd, Handle window);
    void RemoveWindow(Handle window, int listenFd);
    // The owner thread is ending: nothing more is queued, waiting senders get 0.
    void Close();

    // From the owner thread only: the next posted message, answering sends meanwhile.
    bool Next(Message& message, bool wait);

private:
    void Wake();
    int Poll(bool wait, std::vector<RemoteSend>& remote);
    void Accept(int listenFd, Handle window, std::vector<RemoteSend>& remote);
    void Receive(const std::shared_ptr<Connection>& connection, std::vector<RemoteSend>& remote);
    void AnswerLocalSends();

    uint32_t threadId_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    bool closed_ = false;
    std::deque<Message> posted_;
    std::deque<std::shared_ptr<LocalSend>> sends_;
    std::unordered_map<int, Handle> endpoints_;
    std::unordered_map<int, std::shared_ptr<Connection>> connections_;
};

// Calls the window's procedure with the sender recorded for MessageSenderPid (0 when the
// window no longer exists).
uint32_t CallWindowProc(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam,
                        uint32_t senderPid, bool sent);

// Descriptors by which this process receives messages (endpoints, their connections, queue
// descriptors). A forked child closes its copies at once: otherwise a child that does not
// execute another program would keep its parent's endpoints open after the parent died,
// and senders would wait for answers that never come instead of learning of the death.
int TrackDescriptor(int fd);
void CloseTracked(int fd);

// Reports a refused or damaged delivery to the station's log sink.
void ReportToLog(const std::string& line);

}  // namespace vx::win::detail
