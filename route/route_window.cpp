#include "route/route_window.h"

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/core/process.h"
#include "route/log.h"
#include "route/route_registration.h"

namespace vx {

namespace {

// Class names and titles are read into buffers of 256 bytes, so longer texts are compared
// by their first 255 bytes.
constexpr size_t kNameBuffer = 255;

std::atomic<win::Handle> gSpeedWindow{0};
std::atomic<void (*)()> gMonitorFlush{nullptr};
std::atomic<win::Handle> gRouteWindow{0};

struct MonitThread {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    pthread_t handle{};
    uint32_t threadId = 0;
    uint32_t ownerPid = 0;  // a forked child has the record but not the thread
};

// Asks the monitor thread to end even before its message queue exists.
std::atomic<bool> gStopMonitor{false};

// How long unloading waits for the monitor thread. Its slowest step, creating the window,
// waits at most the lock limit (one second in a routed program).
constexpr int kMonitorJoinMs = 3000;

std::atomic<MonitThread*> gMonit{nullptr};

// A forked child has no monitor thread, and the record's lock may have been held by a thread
// that does not exist there: the child starts with a fresh record.
void ForgetMonitorInChild() {
    MonitThread* record = gMonit.load();
    if (record == nullptr)
        return;
    MonitThread& monit = *record;
    new (&monit.mutex) std::mutex;
    new (&monit.changed) std::condition_variable;
    monit.running = false;
    monit.threadId = 0;
}

MonitThread& Monit() {
    static auto* monit = [] {
        auto* made = new MonitThread;  // lives as long as any thread may touch it
        gMonit.store(made);
        pthread_atfork(nullptr, nullptr, &ForgetMonitorInChild);
        return made;
    }();
    return *monit;
}

void Flush() {
    if (void (*flush)() = gMonitorFlush.load())
        flush();
}

// Dispatches the thread's messages until a quit arrives, and flushes between them: what a
// process gathered shortly before it ends or falls silent must not wait for its next
// activity, which may never come.
void PumpUntilQuit() {
    const int queue = win::MessageQueueDescriptor();
    win::Message message;
    if (queue < 0) {
        while (win::GetMessage(message)) win::DispatchMessage(message);
        Flush();
        return;
    }
    while (!gStopMonitor.load()) {
        pollfd ready{queue, POLLIN, 0};
        (void)poll(&ready, 1, kMonitorFlushMs);
        Flush();
        while (win::PeekMessage(message)) {
            if (message.message == win::kWmQuit) {
                Flush();
                return;
            }
            win::DispatchMessage(message);
        }
    }
    Flush();
}

void* MonitThreadBody(void*) {
    {
        std::lock_guard lock(Monit().mutex);
        Monit().threadId = process::CurrentThreadId();
        Monit().running = true;
    }
    Monit().changed.notify_all();
    // The window is created here so that it belongs to this thread and its messages are
    // dispatched by the loop below.
    if (!gStopMonitor.load())
        EnsureRouteWnd();
    WriteLog(LogLevel::Send, "StartMonitThread");
    PumpUntilQuit();
    WriteLog(LogLevel::Send, "StopMonitThread");
    return nullptr;
}

void LogStationReport(std::string_view line) {
    WriteLog(LogLevel::Error, line);
}

}  // namespace

win::Handle SpeedWindow() {
    return gSpeedWindow.load();
}
win::Handle RouteWindow() {
    return gRouteWindow.load();
}

uint32_t MonitThreadId() {
    std::lock_guard lock(Monit().mutex);
    return Monit().running ? Monit().threadId : 0;
}

std::string RouteWindowClassName(uint32_t pid) {
    return kRouteWindowClassPrefix + std::to_string(pid);
}

bool IsMainWindowCandidate(std::string_view className, std::string_view title) {
    return ascii::EqualIgnoringCase(className.substr(0, kNameBuffer), kMainWindowClass) &&
           !title.empty();
}

void GetSpeedWindow() {
    for (const win::WindowInfo& window : win::EnumWindows()) {
        // Anyone can make a window of that class; only one of this user's (or root's) is
        // told where the program connects and answers for it.
        if (IsMainWindowCandidate(window.className, window.title) &&
            win::MayExchangeWith(window.ownerUid)) {
            gSpeedWindow.store(window.handle);
            return;
        }
    }
    gSpeedWindow.store(0);
    WriteLog(LogLevel::Error, "GetSpeedWindow: 0");
}

void SetMonitorFlush(void (*flush)()) {
    gMonitorFlush.store(flush);
}

void SetMainWindowHandle(win::Handle window) {
    gSpeedWindow.store(window);
}

uint32_t RouteWndProc(win::Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    uint32_t result = win::DefWindowProc(window, message, wParam, lParam);
    if (message == WM_ROUTE_TERMINATE)
        _exit(static_cast<int>(kRouteExitCode));  // no clean-up at all
    return result;
}

win::Handle AllocateRouteWnd() {
    const std::string className = RouteWindowClassName(process::CurrentProcessId());
    // A class of this name that runs another procedure would create a window the main
    // program cannot end the process through; it is replaced.
    auto existing = win::FindWindowClass(className);
    if (existing && *existing != &RouteWndProc) {
        win::UnregisterWindowClass(className);
        existing.reset();
    }
    if (!existing)
        win::RegisterWindowClass(className, &RouteWndProc);
    win::Handle window = win::CreateWindow(className, "");
    if (window == 0)
        WriteLog(LogLevel::Error, "VXLRRoute.AllocateRouteWnd: " + LastErrorText());
    return window;
}

void EnsureRouteWnd() {
    if ((IsMainProgram() || IsRouteCurrent()) && gRouteWindow.load() == 0)
        gRouteWindow.store(AllocateRouteWnd());
}

void CreateMonitThread() {
    MonitThread& monit = Monit();
    std::unique_lock lock(monit.mutex);
    if (monit.running)
        return;  // one monitor thread per process
    gStopMonitor.store(false);
    monit.ownerPid = process::CurrentProcessId();
    int rc = pthread_create(&monit.handle, nullptr, &MonitThreadBody, nullptr);
    if (rc != 0) {
        SetLastError(static_cast<ErrorCode>(rc));
        lock.unlock();
        WriteLog(LogLevel::Error, "VXLRRoute.CreateMonitThread: " + LastErrorText());
        return;
    }
    // The id is known once the thread runs; callers may use it right after this returns.
    monit.changed.wait(lock, [&] { return monit.running; });
}

void RouteModuleStartup() {
    win::SetStationLogSink(&LogStationReport);
    if (!IsRouteCurrent())
        return;
    CreateMonitThread();
    GetSpeedWindow();
}

void RouteModuleShutdown() {
    MonitThread& monit = Monit();
    pthread_t handle{};
    bool running;
    uint32_t threadId;
    {
        std::lock_guard lock(monit.mutex);
        running = monit.running && monit.ownerPid == process::CurrentProcessId();
        handle = monit.handle;
        threadId = monit.threadId;
        monit.running = false;
    }
    gStopMonitor.store(true);
    if (running) {
        win::PostThreadMessage(threadId, win::kWmQuit, 0, 0);
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kMonitorJoinMs / 1000;
        // A monitor that does not end in time is left to the ending process rather than
        // holding the program's exit.
        if (pthread_timedjoin_np(handle, nullptr, &deadline) != 0)
            WriteLog(LogLevel::Error, "StopMonitThread: no end in time");
    }
    if (win::Handle window = gRouteWindow.exchange(0))
        win::DestroyWindow(window);
    win::SetStationLogSink(nullptr);
}

int TerminateRouteProcesses() {
    int delivered = 0;
    const std::string_view prefix = kRouteWindowClassPrefix;
    for (const win::WindowInfo& window : win::EnumWindows()) {
        if (window.className.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (win::PostMessage(window.handle, WM_ROUTE_TERMINATE, kRouteExitCode, 0))
            ++delivered;
    }
    return delivered;
}

}  // namespace vx
