#include "platform/winstation/winstation.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/core/process.h"
#include "platform/winstation/winstation_queue.h"
#include "platform/winstation/winstation_records.h"
#include "platform/winstation/winstation_wire.h"

namespace vx::win {

using detail::ThreadQueue;
using detail::WireKind;
using detail::WireMessage;

namespace {

struct LocalWindow {
    detail::WindowRecord record;
    WindowProc proc = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    int listenFd = -1;
    void* userData = nullptr;
};

// What this process holds: its classes, its windows, its threads' queues.
struct ProcessState {
    std::shared_mutex mutex;
    std::unordered_map<std::string, WindowProc> classes;
    std::unordered_map<Handle, LocalWindow> windows;
    std::unordered_map<uint32_t, std::weak_ptr<ThreadQueue>> queues;
};

std::atomic<ProcessState*> gState{nullptr};
std::atomic<unsigned> gForkGeneration{0};
std::atomic<StationLogSink> gLogSink{nullptr};

// A forked child holds copies of its parent's descriptors but none of its windows or
// threads: it starts with the parent's classes and nothing else. The state is locked across
// the fork so that the classes are copied whole; the child's copy of the old state, whose
// lock it holds, is left alone.
std::mutex gTrackedMutex;
std::unordered_set<int>* gTracked = new std::unordered_set<int>;  // used until the very end

void BeforeFork() {
    gState.load()->mutex.lock();
    gTrackedMutex.lock();
}
void AfterForkInParent() {
    gTrackedMutex.unlock();
    gState.load()->mutex.unlock();
}
void AfterForkInChild() {
    for (int fd : *gTracked) close(fd);
    gTracked->clear();
    gTrackedMutex.unlock();
    auto* fresh = new ProcessState;
    fresh->classes = gState.load()->classes;
    gState.store(fresh);
    gForkGeneration.fetch_add(1);
}

ProcessState& State() {
    static ProcessState* first = [] {
        auto* state = new ProcessState;  // outlives every thread's clean-up at exit
        gState.store(state);
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        return state;
    }();
    (void)first;
    return *gState.load();
}

// The calling thread's queue, its connections to other processes' windows, and the sender
// of the message it is handling.
struct ThreadState {
    unsigned generation = 0;
    std::shared_ptr<ThreadQueue> queue;
    std::unordered_map<Handle, int> outgoing;
    uint32_t sequence = 0;
    uint32_t currentSender = 0;
    bool inSend = false;

    ~ThreadState();

    // After a fork the queue is the parent's: its lock may be held by a thread that does not
    // exist in this process, so it is never touched, not even destroyed.
    void AbandonQueue() {
        if (queue)
            new std::shared_ptr<ThreadQueue>(std::move(queue));  // deliberately kept
    }

    void DestroyOwnWindows() {
        if (!queue)
            return;
        std::vector<Handle> own;
        {
            std::shared_lock lock(State().mutex);
            for (auto& [handle, window] : State().windows)
                if (window.queue == queue)
                    own.push_back(handle);
        }
        for (Handle handle : own) DestroyWindow(handle);
        queue->Close();
        std::unique_lock lock(State().mutex);
        State().queues.erase(queue->threadId());
    }

    void DropOutgoing() {
        for (auto& [handle, fd] : outgoing) close(fd);
        outgoing.clear();
    }
};

thread_local ThreadState tls;
// Set once the thread's state is destroyed. Destructors that run later (thread_local objects
// made before it, and at exit() every global object, which goes after the main thread's
// thread_local ones) may still close sockets and post; they must not touch the freed state.
// Being trivially destructible, the flag itself stays readable until the thread is gone.
thread_local bool tlsEnded = false;

ThreadState::~ThreadState() {
    tlsEnded = true;
    if (generation == gForkGeneration.load())
        DestroyOwnWindows();
    else
        AbandonQueue();
    DropOutgoing();
}

// The calling thread's state; nullptr once it is destroyed.
ThreadState* LiveThread() {
    if (tlsEnded)
        return nullptr;
    unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
    if (tls.generation != generation) {
        // First use after a fork: what this thread held belongs to the parent.
        tls.DropOutgoing();
        tls.AbandonQueue();
        tls.generation = generation;
    }
    return &tls;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    ThreadState* live = LiveThread();
    if (live == nullptr) {
        SetLastError(ESHUTDOWN);  // the thread is ending: no queue of its own any more
        return nullptr;
    }
    ThreadState& thread = *live;
    if (!thread.queue) {
        auto queue = std::make_shared<ThreadQueue>(process::CurrentThreadId());
        if (!queue->valid())
            return nullptr;
        std::unique_lock lock(State().mutex);
        State().queues[queue->threadId()] = queue;
        thread.queue = std::move(queue);
    }
    return thread.queue;
}

bool FillAddress(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

WindowInfo InfoOf(Handle handle, const detail::WindowRecord& record, uint32_t ownerUid) {
    return WindowInfo{handle,          record.className, record.title,  record.processId,
                      record.threadId, ownerUid,         record.visible};
}

// A window of another process whose endpoint nobody listens on any more: remove what its
// owner left behind once the owner is known to be gone.
void ForgetIfOwnerDead(Handle window) {
    auto record = detail::ReadRecord(window);
    if (!record || !detail::RecordOwnerAlive(*record))
        detail::RemoveRecord(window);
}

// Connections a thread keeps open to other processes' windows. Windows come and go (every
// routed process has one), so the cache is swept before it grows past this.
constexpr size_t kMaxOutgoing = 32;

void SweepOutgoing(ThreadState& thread) {
    for (auto it = thread.outgoing.begin(); it != thread.outgoing.end();) {
        pollfd watch{it->second, POLLRDHUP, 0};
        bool gone =
            poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
        if (!gone) {
            ++it;
            continue;
        }
        close(it->second);
        it = thread.outgoing.erase(it);
    }
    if (thread.outgoing.size() >= kMaxOutgoing)
        thread.DropOutgoing();
}

// Receivers of other users are reported at most once a second: a program posts to the
// window it found again and again.
void ReportRefusedReceiver(Handle window, uint32_t pid, uint32_t uid) {
    static std::atomic<int64_t> lastReport{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = lastReport.load();
    if (last != 0 && now - last < 1000)
        return;
    if (!lastReport.compare_exchange_strong(last, now))
        return;
    detail::ReportToLog("window station: window " + std::to_string(window) + " of process " +
                        std::to_string(pid) + " of user " + std::to_string(uid) +
                        " refused as receiver");
}

// A new connection to another process's window; -1 with LastError set.
int ConnectEndpoint(Handle window) {
    sockaddr_un address;
    if (!FillAddress(address, detail::EndpointPath(window))) {
        SetLastError(ENAMETOOLONG);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    // Credentials ride on every packet, so the receiver judges each one as sent.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Messages wait in the sender's buffer until the receiver's thread reads them; the
    // largest buffer the kernel grants (net.core.wmem_max) lets a busy receiver fall
    // further behind before posts fail.
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        close(fd);
        if (err == ECONNREFUSED || err == ENOENT) {
            if (err == ECONNREFUSED)
                ForgetIfOwnerDead(window);
            SetLastError(ENOENT);
        } else {
            SetLastError(err == EAGAIN ? EAGAIN : static_cast<ErrorCode>(err));
        }
        return -1;
    }
    // The listener's account as the kernel recorded it: a window of another user is
    // refused before anything is sent to it.
    ucred receiver{};
    socklen_t size = sizeof receiver;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &receiver, &size) != 0 ||
        !MayExchangeWith(receiver.uid)) {
        close(fd);
        ReportRefusedReceiver(window, static_cast<uint32_t>(receiver.pid), receiver.uid);
        SetLastError(EACCES);
        return -1;
    }
    return fd;
}

// The calling thread's connection to another process's window; -1 with LastError set.
int Outgoing(ThreadState& thread, Handle window) {
    if (auto found = thread.outgoing.find(window); found != thread.outgoing.end())
        return found->second;
    if (thread.outgoing.size() >= kMaxOutgoing)
        SweepOutgoing(thread);
    int fd = ConnectEndpoint(window);
    if (fd >= 0)
        thread.outgoing[window] = fd;
    return fd;
}

void DropOutgoing(Handle window) {
    ThreadState* live = LiveThread();
    if (live == nullptr)
        return;
    ThreadState& thread = *live;
    if (auto found = thread.outgoing.find(window); found != thread.outgoing.end()) {
        close(found->second);
        thread.outgoing.erase(found);
    }
}

// A connection that is not kept: made for one message of a thread whose state is gone,
// closed when the message is delivered (or its answer read).
struct OneShot {
    int fd = -1;
    ~OneShot() {
        if (fd >= 0)
            close(fd);
    }
};

// Sends one packet to another process's window, reconnecting once when the cached
// connection was closed by the other end. The connection's descriptor, or -1. A thread
// whose state is gone sends over a connection of its own held in `oneShot`.
int Deliver(const WireMessage& wire, OneShot& oneShot) {
    uint8_t packet[detail::kWireSize];
    detail::EncodeWire(wire, packet);
    ThreadState* thread = LiveThread();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = -1;
        if (thread != nullptr) {
            fd = Outgoing(*thread, wire.window);
        } else if (attempt == 0) {
            fd = oneShot.fd = ConnectEndpoint(wire.window);
        }
        if (fd < 0)
            return -1;
        if (send(fd, packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof packet)
            return fd;
        int err = errno;
        if (err == EAGAIN || err == ENOBUFS) {
            SetLastError(EAGAIN);  // the receiver's queue is full
            return -1;
        }
        DropOutgoing(wire.window);
        if (err != EPIPE && err != ECONNRESET && err != ENOTCONN) {
            SetLastError(static_cast<ErrorCode>(err));
            return -1;
        }
    }
    SetLastError(EPIPE);
    return -1;
}

std::optional<uint32_t> AwaitAnswer(int fd, const WireMessage& request,
                                    std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() < 0)
            left = std::chrono::milliseconds(0);
        pollfd watch{fd, POLLIN, 0};
        int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            SetLastError(ETIMEDOUT);
            return std::nullopt;
        }
        for (;;) {
            uint8_t packet[64];
            ssize_t got = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN)
                break;
            if (got <= 0) {  // the owner closed the window or died
                DropOutgoing(request.window);
                SetLastError(EPIPE);
                return std::nullopt;
            }
            auto answer = detail::DecodeWire(packet, static_cast<size_t>(got));
            // Answers to earlier sends that timed out arrive late and are skipped.
            if (!answer || answer->sequence != request.sequence || answer->window != request.window)
                continue;
            if (answer->kind == WireKind::kReply)
                return answer->wParam;
            if (answer->kind == WireKind::kRefused) {
                SetLastError(EACCES);
                return std::nullopt;
            }
        }
    }
}

std::optional<uint32_t> SendToThread(const std::shared_ptr<ThreadQueue>& queue, Handle window,
                                     uint32_t message, uint32_t wParam, uint32_t lParam,
                                     std::chrono::milliseconds timeout) {
    auto request = std::make_shared<detail::LocalSend>();
    request->window = window;
    request->message = message;
    request->wParam = wParam;
    request->lParam = lParam;
    request->senderPid = process::CurrentProcessId();
    queue->Submit(request);
    std::unique_lock lock(request->mutex);
    if (!request->answered.wait_for(lock, timeout, [&] { return request->done; })) {
        SetLastError(ETIMEDOUT);
        return std::nullopt;
    }
    return request->result;
}

}  // namespace

namespace detail {

int TrackDescriptor(int fd) {
    if (fd >= 0) {
        State();  // the fork handlers are in place before anything is tracked
        std::lock_guard lock(gTrackedMutex);
        gTracked->insert(fd);
    }
    return fd;
}

void CloseTracked(int fd) {
    {
        std::lock_guard lock(gTrackedMutex);
        gTracked->erase(fd);
    }
    close(fd);
}

uint32_t CallWindowProc(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam,
                        uint32_t senderPid, bool sent) {
    WindowProc proc = nullptr;
    {
        std::shared_lock lock(State().mutex);
        auto found = State().windows.find(window);
        if (found == State().windows.end())
            return 0;
        proc = found->second.proc;
    }
    ThreadState* live = LiveThread();
    if (live == nullptr)
        return proc(window, message, wParam, lParam);
    ThreadState& thread = *live;
    uint32_t outerSender = thread.currentSender;
    bool outerSent = thread.inSend;
    thread.currentSender = senderPid;
    thread.inSend = sent;
    uint32_t result = proc(window, message, wParam, lParam);
    thread.currentSender = outerSender;
    thread.inSend = outerSent;
    return result;
}

void ReportToLog(const std::string& line) {
    if (StationLogSink sink = gLogSink.load())
        sink(line);
}

}  // namespace detail

bool MayExchangeWith(uint32_t ownerUid) {
    return detail::MayDeliver(ownerUid, static_cast<uint32_t>(geteuid())) ||
           detail::MayDeliver(ownerUid, static_cast<uint32_t>(getuid()));
}

uint32_t DefWindowProc(Handle, uint32_t, uint32_t, uint32_t) {
    return 0;
}

bool RegisterWindowClass(std::string_view className, WindowProc proc) {
    if (className.empty() || proc == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    std::unique_lock lock(State().mutex);
    if (!State().classes.emplace(std::string(className), proc).second) {
        SetLastError(EEXIST);
        return false;
    }
    return true;
}

bool UnregisterWindowClass(std::string_view className) {
    std::unique_lock lock(State().mutex);
    auto found = State().classes.find(std::string(className));
    if (found == State().classes.end()) {
        SetLastError(ENOENT);
        return false;
    }
    for (auto& [handle, window] : State().windows) {
        if (window.record.className == className) {
            SetLastError(EBUSY);
            return false;
        }
    }
    State().classes.erase(found);
    return true;
}

std::optional<WindowProc> FindWindowClass(std::string_view className) {
    std::shared_lock lock(State().mutex);
    auto found = State().classes.find(std::string(className));
    if (found == State().classes.end())
        return std::nullopt;
    return found->second;
}

Handle CreateWindow(std::string_view className, std::string_view title) {
    auto proc = FindWindowClass(className);
    if (!proc) {
        SetLastError(ENOENT);
        return 0;
    }
    auto queue = CurrentQueue();
    if (!queue) {
        SetLastErrorFromErrno();
        return 0;
    }
    int fd =
        detail::TrackDescriptor(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    int on = 1;
    // Binding the endpoint claims the handle: of processes offered the same number, one
    // binds and the others ask for another.
    Handle handle = 0;
    std::string path;
    bool ok = setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
    for (int attempt = 0; ok && handle == 0; ++attempt) {
        Handle candidate = detail::AllocateHandle();
        sockaddr_un address;
        if (candidate == 0 || !FillAddress(address, detail::EndpointPath(candidate))) {
            if (candidate != 0)
                errno = ENAMETOOLONG;
            ok = false;
        } else if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            handle = candidate;
            path = detail::EndpointPath(candidate);
        } else if (errno != EADDRINUSE || attempt == 16) {
            ok = false;
        }
    }
    if (!ok) {
        SetLastErrorFromErrno();
        detail::CloseTracked(fd);
        return 0;
    }
    detail::WindowRecord record{
        std::string(className),      std::string(title),
        process::CurrentProcessId(), process::StartTime(process::CurrentProcessId()),
        process::CurrentThreadId(),  false};
    // Other users' programs must reach the endpoint so that the receiver, not the file
    // system, decides about their messages (and logs them).
    ok = chmod(path.c_str(), 0666) == 0 && listen(fd, SOMAXCONN) == 0;
    // The record appears last: a window that can be found can be reached.
    if (!ok || !detail::WriteRecord(handle, record)) {
        SetLastErrorFromErrno();
        detail::CloseTracked(fd);
        detail::RemoveRecord(handle);
        return 0;
    }
    {
        std::unique_lock lock(State().mutex);
        State().windows[handle] = LocalWindow{record, *proc, queue, fd, nullptr};
    }
    queue->AddEndpoint(fd, handle);
    return handle;
}

bool DestroyWindow(Handle window) {
    LocalWindow removed;
    {
        std::unique_lock lock(State().mutex);
        auto found = State().windows.find(window);
        if (found != State().windows.end()) {
            removed = std::move(found->second);
            State().windows.erase(found);
        }
    }
    if (!removed.queue) {
        SetLastError(IsWindow(window) ? EPERM : ENOENT);
        return false;
    }
    detail::RemoveRecord(window);
    removed.queue->RemoveWindow(window, removed.listenFd);
    return true;
}

namespace {

template <class Change>
bool ChangeRecord(Handle window, Change change) {
    std::unique_lock lock(State().mutex);
    auto found = State().windows.find(window);
    if (found == State().windows.end()) {
        SetLastError(ENOENT);
        return false;
    }
    change(found->second);
    if (!detail::WriteRecord(window, found->second.record)) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace

bool SetWindowText(Handle window, std::string_view title) {
    return ChangeRecord(window, [&](LocalWindow& w) { w.record.title = std::string(title); });
}

bool ShowWindow(Handle window, bool visible) {
    return ChangeRecord(window, [&](LocalWindow& w) { w.record.visible = visible; });
}

bool SetWindowUserData(Handle window, void* data) {
    std::unique_lock lock(State().mutex);
    auto found = State().windows.find(window);
    if (found == State().windows.end())
        return false;
    found->second.userData = data;
    return true;
}

void* WindowUserData(Handle window) {
    std::shared_lock lock(State().mutex);
    auto found = State().windows.find(window);
    return found == State().windows.end() ? nullptr : found->second.userData;
}

std::vector<WindowInfo> EnumWindows() {
    std::vector<WindowInfo> windows;
    for (Handle handle : detail::ListRecordHandles()) {
        uint32_t owner = 0;
        auto record = detail::ReadRecord(handle, &owner);
        if (!record)
            continue;  // removed meanwhile, or being replaced
        if (!detail::RecordOwnerAlive(*record)) {
            detail::RemoveRecord(handle);
            continue;
        }
        windows.push_back(InfoOf(handle, *record, owner));
    }
    return windows;
}

std::optional<WindowInfo> GetWindowInfo(Handle window) {
    if (window == 0)
        return std::nullopt;
    {
        std::shared_lock lock(State().mutex);
        auto found = State().windows.find(window);
        if (found != State().windows.end())
            return InfoOf(window, found->second.record, static_cast<uint32_t>(geteuid()));
    }
    uint32_t owner = 0;
    auto record = detail::ReadRecord(window, &owner);
    if (!record)
        return std::nullopt;
    if (!detail::RecordOwnerAlive(*record)) {
        detail::RemoveRecord(window);
        return std::nullopt;
    }
    return InfoOf(window, *record, owner);
}

bool IsWindow(Handle window) {
    return GetWindowInfo(window).has_value();
}

std::string GetClassName(Handle window) {
    auto info = GetWindowInfo(window);
    return info ? info->className : std::string();
}

std::string GetWindowText(Handle window) {
    auto info = GetWindowInfo(window);
    return info ? info->title : std::string();
}

uint32_t GetWindowThreadProcessId(Handle window, uint32_t* pid) {
    auto info = GetWindowInfo(window);
    if (pid)
        *pid = info ? info->processId : 0;
    return info ? info->threadId : 0;
}

Handle FindWindow(std::string_view className) {
    for (const WindowInfo& info : EnumWindows())
        if (ascii::EqualIgnoringCase(info.className, className))
            return info.handle;
    return 0;
}

bool PostMessage(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    if (window == 0) {
        SetLastError(ENOENT);
        return false;
    }
    {
        std::shared_lock lock(State().mutex);
        auto found = State().windows.find(window);
        if (found != State().windows.end()) {
            if (found->second.queue->Post(
                    Message{window, message, wParam, lParam, process::CurrentProcessId()}))
                return true;
            SetLastError(EAGAIN);
            return false;
        }
    }
    WireMessage wire{WireKind::kPost, window, message, wParam, lParam, 0};
    OneShot oneShot;
    return Deliver(wire, oneShot) >= 0;
}

std::optional<uint32_t> SendMessageTimeout(Handle window, uint32_t message, uint32_t wParam,
                                           uint32_t lParam, std::chrono::milliseconds timeout) {
    if (window == 0) {
        SetLastError(ENOENT);
        return std::nullopt;
    }
    std::shared_ptr<ThreadQueue> target;
    {
        std::shared_lock lock(State().mutex);
        auto found = State().windows.find(window);
        if (found != State().windows.end())
            target = found->second.queue;
    }
    ThreadState* thread = LiveThread();
    if (target) {
        if (thread != nullptr && target == thread->queue)
            return detail::CallWindowProc(window, message, wParam, lParam,
                                          process::CurrentProcessId(), true);
        return SendToThread(target, window, message, wParam, lParam, timeout);
    }
    // A one-shot connection carries nothing else: any sequence number is unique on it.
    uint32_t sequence = 1;
    if (thread != nullptr) {
        if (++thread->sequence == 0)
            ++thread->sequence;
        sequence = thread->sequence;
    }
    WireMessage wire{WireKind::kSend, window, message, wParam, lParam, sequence};
    OneShot oneShot;
    int fd = Deliver(wire, oneShot);
    if (fd < 0)
        return std::nullopt;
    return AwaitAnswer(fd, wire, timeout);
}

uint32_t SendMessage(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    return SendMessageTimeout(window, message, wParam, lParam, kSendTimeout).value_or(0);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uint32_t wParam, uint32_t lParam) {
    std::shared_ptr<ThreadQueue> queue;
    {
        std::shared_lock lock(State().mutex);
        auto found = State().queues.find(threadId);
        if (found != State().queues.end())
            queue = found->second.lock();
    }
    if (!queue) {
        SetLastError(ENOENT);
        return false;
    }
    if (queue->Post(Message{0, message, wParam, lParam, process::CurrentProcessId()}))
        return true;
    SetLastError(EAGAIN);
    return false;
}

void PostQuitMessage(int exitCode) {
    if (auto queue = CurrentQueue())
        queue->Post(
            Message{0, kWmQuit, static_cast<uint32_t>(exitCode), 0, process::CurrentProcessId()});
}

bool GetMessage(Message& message) {
    auto queue = CurrentQueue();
    if (!queue) {
        message = Message{0, kWmQuit, 0, 0, 0};
        return false;
    }
    queue->Next(message, true);
    return message.message != kWmQuit;
}

bool PeekMessage(Message& message) {
    auto queue = CurrentQueue();
    return queue && queue->Next(message, false);
}

uint32_t DispatchMessage(const Message& message) {
    if (message.window == 0)
        return 0;
    return detail::CallWindowProc(message.window, message.message, message.wParam, message.lParam,
                                  message.senderPid, false);
}

int MessageQueueDescriptor() {
    auto queue = CurrentQueue();
    return queue ? queue->descriptor() : -1;
}

uint32_t MessageSenderPid() {
    ThreadState* thread = LiveThread();
    return thread != nullptr ? thread->currentSender : 0;
}

bool InSendMessage() {
    ThreadState* thread = LiveThread();
    return thread != nullptr && thread->inSend;
}

void SetStationLogSink(StationLogSink sink) {
    gLogSink.store(sink);
}

}  // namespace vx::win
