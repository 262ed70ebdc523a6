/*
 * Tests use these helpers to see which messages reached a window, from which process, on which
 * thread and whether they arrived by send. RecordingProc finds its Recorder through the window's
 * user data, appends under the mutex and notifies waiters; WaitFor blocks until enough entries
 * have arrived. PumpThread's constructor returns only once its thread owns the window, so window()
 * and threadId() are already set when read.
 */
#pragma once

// A window class whose windows record what they receive, and a thread that owns one such
// window and runs its message loop.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/process.h"
#include "platform/winstation/winstation.h"

namespace vx::win::recording {

using namespace std::chrono_literals;

struct Seen {
    uint32_t message, wParam, lParam, sender;
    bool sent;
    uint32_t thread;
};

// What a window of the recording class received; its procedure answers message + wParam.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
    // Counted before the delay, so another thread can tell that the procedure has started while it
    // still sleeps.
    int entered = 0;
    std::chrono::milliseconds delay{0};

    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        // False when fewer than count entries arrived within timeout.
        return changed.wait_for(lock, timeout, [&] { return seen.size() >= count; });
    }
    std::vector<Seen> Snapshot() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

inline constexpr const char* kRecordingClass = "VxRecording";

inline uint32_t RecordingProc(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    auto* recorder = static_cast<Recorder*>(WindowUserData(window));
    // A window without a Recorder answers 0 and records nothing.
    if (recorder == nullptr)
        return 0;
    {
        std::lock_guard lock(recorder->mutex);
        ++recorder->entered;
    }
    recorder->changed.notify_all();
    if (recorder->delay.count())
        std::this_thread::sleep_for(recorder->delay);
    {
        std::lock_guard lock(recorder->mutex);
        recorder->seen.push_back(Seen{message, wParam, lParam, MessageSenderPid(), InSendMessage(),
                                      process::CurrentThreadId()});
    }
    recorder->changed.notify_all();
    // E.g. message 7025 with wParam 5 answers 7030.
    return message + wParam;
}

inline void EnsureRecordingClass() {
    if (!FindWindowClass(kRecordingClass)) {
        ASSERT_TRUE(RegisterWindowClass(kRecordingClass, &RecordingProc));
    }
}

// A thread that owns one recording window and runs its message loop.
class PumpThread {
public:
    explicit PumpThread(const std::string& title = "pump") {
        // The promise lives in the constructor's frame; the thread may use it by reference because
        // the constructor waits for set_value, and window_ and threadId_ are written before it.
        std::promise<void> ready;
        thread_ = std::thread([this, title, &ready] {
            window_ = CreateWindow(kRecordingClass, title);
            SetWindowUserData(window_, &recorder);
            threadId_ = process::CurrentThreadId();
            ready.set_value();
            Message message;
            while (GetMessage(message)) DispatchMessage(message);
        });
        ready.get_future().wait();
    }
    ~PumpThread() { Stop(); }
    void Stop() {
        if (!thread_.joinable())
            return;
        // The quit message makes GetMessage return false, ending the loop so that join can finish.
        PostThreadMessage(threadId_, kWmQuit, 0, 0);
        thread_.join();
    }
    Handle window() const { return window_; }
    uint32_t threadId() const { return threadId_; }
    Recorder recorder;

private:
    std::thread thread_;
    Handle window_ = 0;
    uint32_t threadId_ = 0;
};

}  // namespace vx::win::recording
