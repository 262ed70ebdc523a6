#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The window station: top-level windows that the processes of one machine can find and
// message. A window is a record in the runtime folder (class, title, owner process and
// thread, visible flag) plus an endpoint that its owner thread reads; a handle is a 32-bit
// number unique on the machine. Messages carry three 32-bit values. Only the same user or
// root may deliver a message to a window: the receiver checks the sender's credentials as
// the kernel reports them and drops (and logs) anything else.
namespace vx::win {

using Handle = uint32_t;
using WindowProc = uint32_t (*)(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam);

inline constexpr uint32_t kWmNull = 0x0000;
inline constexpr uint32_t kWmQuit = 0x0012;

// How long SendMessage waits for an answer before it answers 0 itself. A routed game thread
// waits here before its connect goes on, so a hung main program must cost a bounded delay,
// never a hang. Five seconds covers the receiver's slowest ordinary work (writing the
// registration file and adding a host route while its GUI thread is busy) and stays well
// below the connect time-outs of games (ten seconds and more), so a late answer is rare and
// a missing one only delays a connect.
inline constexpr std::chrono::milliseconds kSendTimeout{5000};

// The procedure of windows that handle nothing themselves; answers 0.
uint32_t DefWindowProc(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam);

// Window classes belong to the process. Registering a name that exists fails.
bool RegisterWindowClass(std::string_view className, WindowProc proc);
// Fails when the class is unknown or a window of it still exists.
bool UnregisterWindowClass(std::string_view className);
// The procedure of a registered class of this process.
std::optional<WindowProc> FindWindowClass(std::string_view className);

// Creates a hidden top-level window of a registered class, owned by the calling thread:
// its messages are dispatched by that thread's message loop. 0 on failure (LastError set).
Handle CreateWindow(std::string_view className, std::string_view title);
// Any thread of the owner process may destroy a window; pending messages are dropped and
// senders waiting for an answer get 0 at once.
bool DestroyWindow(Handle window);
bool SetWindowText(Handle window, std::string_view title);
bool ShowWindow(Handle window, bool visible);
// A pointer of the owner process kept with the window, for its procedure.
bool SetWindowUserData(Handle window, void* data);
void* WindowUserData(Handle window);

struct WindowInfo {
    Handle handle = 0;
    std::string className;
    std::string title;
    uint32_t processId = 0;
    uint32_t threadId = 0;
    uint32_t ownerUid = 0;
    bool visible = false;
};

// Every live top-level window of the machine in a stable order (ascending handle: among one
// user's windows, creation order; each user counts handles alone). Records left by processes
// that ended are never reported and are removed.
std::vector<WindowInfo> EnumWindows();
std::optional<WindowInfo> GetWindowInfo(Handle window);
bool IsWindow(Handle window);
// Empty when the window does not exist.
std::string GetClassName(Handle window);
std::string GetWindowText(Handle window);
// The owner thread id (0 when the window does not exist); the owner process id in *pid.
uint32_t GetWindowThreadProcessId(Handle window, uint32_t* pid);
// The first window (in enumeration order) whose class name equals `className` ignoring the
// case of ASCII letters; 0 when none.
Handle FindWindow(std::string_view className);

// Queues a message for the window's thread and returns at once. False when the window does
// not exist, its process is gone, or its queue is full (LastError tells which).
bool PostMessage(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam);
// Delivers a message and waits for the window procedure's answer, at most kSendTimeout.
// Answers 0 when the window does not exist, its owner dies meanwhile, the delivery is
// refused, or the time runs out. A send to a window of the calling thread calls its
// procedure directly. While it waits, the caller's own windows answer no sends: two threads
// sending to each other's windows wait for the time limit.
uint32_t SendMessage(Handle window, uint32_t message, uint32_t wParam, uint32_t lParam);
// As SendMessage with a time limit of the caller's; nullopt when no answer came (LastError:
// ENOENT no such window, EPIPE owner gone, EACCES refused, ETIMEDOUT no answer in time).
std::optional<uint32_t> SendMessageTimeout(Handle window, uint32_t message, uint32_t wParam,
                                           uint32_t lParam, std::chrono::milliseconds timeout);
// Queues a message for a thread of this process; with kWmQuit it ends that thread's loop.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uint32_t wParam, uint32_t lParam);
// Ends the calling thread's message loop once the messages queued before it are handled.
void PostQuitMessage(int exitCode);

struct Message {
    Handle window = 0;  // 0 for a thread message
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    uint32_t senderPid = 0;
};

// Waits for the next posted message of the calling thread; answers sent messages meanwhile
// by calling their window procedures. False when the message is kWmQuit.
bool GetMessage(Message& message);
// As GetMessage without waiting: false when nothing is queued. A kWmQuit is returned as a
// message like any other.
bool PeekMessage(Message& message);
// Calls the procedure of the message's window (0 when the window is gone).
uint32_t DispatchMessage(const Message& message);
// A descriptor that becomes readable while the calling thread has something to handle; a
// GUI loop watches it and then drains the queue with PeekMessage and DispatchMessage.
int MessageQueueDescriptor();
// The process id of the sender of the message being handled on this thread (0 outside).
uint32_t MessageSenderPid();
// True while the procedure handles a sent message, whose sender waits for the answer.
bool InSendMessage();

// Whether this process and a window owned by `uid` may exchange messages: the same user, or
// root on either side as receiver. A sender never gives a message to a window of another
// user, who could otherwise pose as any window and learn or answer what was meant for it.
bool MayExchangeWith(uint32_t ownerUid);

// Where refused deliveries and damaged messages are reported; nullptr drops the reports.
using StationLogSink = void (*)(std::string_view line);
void SetStationLogSink(StationLogSink sink);

}  // namespace vx::win
