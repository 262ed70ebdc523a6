// The window station within one process and between a test and the processes it forks.
#include "platform/winstation/winstation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/error_text.h"
#include "platform/core/process.h"
#include "platform/winstation/winstation_records.h"
#include "platform/winstation/winstation_wire.h"
#include "tests/platform/winstation/winstation_recording.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

using namespace recording;

// SetUp registers the recording class only when this process lacks it, since a registered class
// stays for the rest of the process.
class WinStationTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureRecordingClass(); }
    test::IsolatedSystem system_;
};

// A forked child that creates a recording window, reports its handle through a pipe, and
// then either pumps its messages or just sleeps (a hung receiver).
class ForkedWindow {
public:
    // If pipe2 fails nothing is forked and window() stays 0, which each test asserts against. The
    // child writes its handle before choosing: without pump it pauses forever and never reads its
    // queue, and with pump it runs the message loop. A short read in the parent also leaves the
    // window 0.
    explicit ForkedWindow(bool pump) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            Handle window = CreateWindow(kRecordingClass, "forked");
            // Static, so it outlives this frame in the child, which never returns from it.
            static Recorder recorder;
            SetWindowUserData(window, &recorder);
            (void)write(fds[1], &window, sizeof window);
            if (!pump) {
                for (;;) pause();
            }
            Message message;
            while (GetMessage(message)) DispatchMessage(message);
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &window_, sizeof window_) != sizeof window_)
            window_ = 0;
        close(fds[0]);
    }
    // Kill, then Reap; Reap sets pid_ to -1, so calling either again does nothing.
    ~ForkedWindow() {
        Kill();
        Reap();
    }
    void Kill() {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
    }
    void Reap() {
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    Handle window() const { return window_; }

private:
    pid_t pid_ = -1;
    Handle window_ = 0;
};

// Enumeration lists windows in creation order, with the creating process and thread; a class
// lookup ignores case and returns the class's first window.
TEST_F(WinStationTest, WindowsAreListedDescribedAndFound) {
    Handle first = CreateWindow(kRecordingClass, "first");
    Handle second = CreateWindow(kRecordingClass, "");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(RegisterWindowClass("VxOther", &DefWindowProc));
    Handle other = CreateWindow("VxOther", "line\nbreak");
    ASSERT_NE(other, 0u);

    auto windows = EnumWindows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].handle, first);
    EXPECT_EQ(windows[1].handle, second);
    EXPECT_EQ(windows[2].handle, other);
    EXPECT_EQ(windows[2].className, "VxOther");
    EXPECT_EQ(windows[2].title, "line\nbreak");
    EXPECT_EQ(windows[0].processId, process::CurrentProcessId());
    EXPECT_EQ(windows[0].threadId, process::CurrentThreadId());
    EXPECT_FALSE(windows[0].visible);

    EXPECT_EQ(FindWindow("vxOTHER"), other);
    EXPECT_EQ(FindWindow("VxRecording"), first);
    EXPECT_EQ(FindWindow("VxOth"), 0u);  // no prefix match
    uint32_t pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(other, &pid), process::CurrentThreadId());
    EXPECT_EQ(pid, process::CurrentProcessId());

    ASSERT_TRUE(SetWindowText(second, "now titled"));
    ASSERT_TRUE(ShowWindow(second, true));
    auto info = GetWindowInfo(second);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "now titled");
    EXPECT_TRUE(info->visible);
    // What another process reads is the record, not this process's table.
    auto record = detail::ReadRecord(second);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "now titled");
    EXPECT_TRUE(record->visible);

    // A class cannot be unregistered while a window of it exists; once the class is gone,
    // CreateWindow with it returns 0 and sets ENOENT.
    EXPECT_FALSE(UnregisterWindowClass("VxOther"));  // a window of it exists
    ASSERT_TRUE(DestroyWindow(other));
    EXPECT_FALSE(IsWindow(other));
    EXPECT_EQ(GetClassName(other), "");
    EXPECT_FALSE(DestroyWindow(other));
    EXPECT_TRUE(UnregisterWindowClass("VxOther"));
    EXPECT_EQ(CreateWindow("VxOther", "gone"), 0u);
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(ENOENT));

    // Handles are not reused: a later window sorts after every earlier one.
    Handle later = CreateWindow(kRecordingClass, "later");
    EXPECT_GT(later, other);
    DestroyWindow(first);
    DestroyWindow(second);
    DestroyWindow(later);
    EXPECT_TRUE(EnumWindows().empty());
}

TEST_F(WinStationTest, RecordsOfEndedProcessesAreNeitherReportedNorKept) {
    Handle kept = CreateWindow(kRecordingClass, "kept");
    // A child that ends without destroying its window.
    Handle orphan = 0;
    int fds[2];
    // Both pipe ends stay open in the parent; the child writes its handle before it ends, and the
    // parent reads it after RunInChild returns.
    ASSERT_EQ(pipe(fds), 0);
    int rc = test::RunInChild([&] {
        Handle window = CreateWindow(kRecordingClass, "orphan");
        (void)write(fds[1], &window, sizeof window);
        return window != 0 ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(read(fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(access(detail::RecordPath(orphan).c_str(), F_OK), 0);

    // A record naming this process with another start time: the id was reused.
    Handle reused = detail::AllocateHandle();
    ASSERT_TRUE(detail::WriteRecord(
        reused,
        detail::WindowRecord{"VxRecording", "reused", process::CurrentProcessId(),
                             process::StartTime(process::CurrentProcessId()) + 1, 1, false}));

    // Only kept is reported, and the listing itself deletes the orphan's record and endpoint and
    // the record with the wrong start time.
    auto windows = EnumWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].handle, kept);
    EXPECT_NE(access(detail::RecordPath(orphan).c_str(), F_OK), 0);
    EXPECT_NE(access(detail::EndpointPath(orphan).c_str(), F_OK), 0);
    EXPECT_NE(access(detail::RecordPath(reused).c_str(), F_OK), 0);
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_FALSE(PostMessage(orphan, 1, 2, 3));
    DestroyWindow(kept);
}

TEST_F(WinStationTest, PostsReachTheOwnerThreadInOrder) {
    PumpThread pump;
    // lParam ~i sets the high bits, so all 32 bits of each value are checked.
    for (uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(PostMessage(pump.window(), 4000 + i, i, ~i));
    ASSERT_TRUE(pump.recorder.WaitFor(50));
    auto seen = pump.recorder.Snapshot();
    for (uint32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i].message, 4000 + i);
        EXPECT_EQ(seen[i].wParam, i);
        EXPECT_EQ(seen[i].lParam, ~i);
        EXPECT_EQ(seen[i].sender, process::CurrentProcessId());
        EXPECT_FALSE(seen[i].sent);
        EXPECT_EQ(seen[i].thread, pump.threadId());
    }
    Handle window = pump.window();
    pump.Stop();
    // A thread that ends takes its windows with it.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessage(window, 1, 0, 0));
    EXPECT_FALSE(PostMessage(0, 1, 0, 0));
}

TEST_F(WinStationTest, SendsWaitForTheOwnerThreadsAnswer) {
    PumpThread pump;
    // The 100 ms delay in the procedure shows that the send waited for it; 7025 + 5 answers 7030.
    pump.recorder.delay = 100ms;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessage(pump.window(), 7025, 5, 77), 7030u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    auto seen = pump.recorder.Snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].sent);
    EXPECT_EQ(seen[0].thread, pump.threadId());

    // A send to a window of the calling thread runs its procedure right here.
    Recorder own;
    Handle mine = CreateWindow(kRecordingClass, "mine");
    SetWindowUserData(mine, &own);
    EXPECT_EQ(SendMessage(mine, 10, 1, 0), 11u);
    // No lock is needed: the procedure ran on this thread before SendMessage returned.
    ASSERT_EQ(own.seen.size(), 1u);
    EXPECT_EQ(own.seen[0].thread, process::CurrentThreadId());
    DestroyWindow(mine);

    // Another thread's window that never answers in time.
    pump.recorder.delay = 400ms;
    // The procedure sleeps 400 ms, beyond the 50 ms limit, so the result is empty with ETIMEDOUT;
    // the pump finishes that message later, before Stop joins its thread.
    auto late = SendMessageTimeout(pump.window(), 1, 0, 0, 50ms);
    EXPECT_FALSE(late);
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(ETIMEDOUT));
}

TEST_F(WinStationTest, MessagesOfAnotherProcessCarryItsIdAndGetTheirAnswer) {
    PumpThread pump;
    Handle target = pump.window();
    pid_t child = -1;
    // The child posts three times, sends once and posts again; its return code, 10 to 12, names
    // the step that failed.
    int rc = test::RunInChild([&] {
        for (uint32_t i = 0; i < 3; ++i)
            if (!PostMessage(target, 7027, 0, 100 + i))
                return 10;
        // The answer is the receiver's procedure's: message + wParam.
        if (SendMessage(target, 7025, 1, 0x0100007F) != 7026)
            return 11;
        if (!PostMessage(target, 7028, 0, 9))
            return 12;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(pump.recorder.WaitFor(5));
    auto seen = pump.recorder.Snapshot();
    ASSERT_EQ(seen.size(), 5u);
    // The child's pid is learned from what the receiver recorded.
    child = static_cast<pid_t>(seen[0].sender);
    EXPECT_NE(child, getpid());
    // Posted messages keep their order; a sent one is answered as soon as it arrives,
    // ahead of posts still queued.
    std::vector<Seen> posted, sent;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.sender, static_cast<uint32_t>(child));
        EXPECT_EQ(s.thread, pump.threadId());
        (s.sent ? sent : posted).push_back(s);
    }
    ASSERT_EQ(posted.size(), 4u);
    ASSERT_EQ(sent.size(), 1u);
    const uint32_t lParams[] = {100, 101, 102, 9};
    for (size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].lParam, lParams[i]) << i;
    EXPECT_EQ(posted[3].message, 7028u);
    EXPECT_EQ(sent[0].message, 7025u);
    EXPECT_EQ(sent[0].lParam, 0x0100007Fu);
}

// A thread_local object made before the thread's station state is destroyed after it, and
// global objects are destroyed after the main thread's thread_local ones: what they post
// and send on their way out still arrives, without touching the state that is gone.
struct FarewellPoster {
    Handle target = 0;
    uint32_t message = 0;
    bool lastWords = false;  // the process ends with the answer's verdict
    bool delivered = false;
    // Posts, then sends; delivered needs both, with RecordingProc's answer of message + 2.
    ~FarewellPoster() {
        if (target == 0)
            return;
        const bool posted = PostMessage(target, message, 0, 1);
        delivered = posted && SendMessage(target, message, 2, 0) == message + 2;
        if (lastWords)
            _exit(delivered ? 0 : 21);
    }
};
// Each thread has its own copy, destroyed as that thread ends; a copy whose target is 0 does
// nothing.
thread_local FarewellPoster threadFarewell;
// Destroyed during exit's teardown of static objects, after the main thread's thread_local ones.
FarewellPoster globalFarewell;

TEST_F(WinStationTest, PostsAndSendsFromLastDestructorsArrive) {
    PumpThread pump;
    const Handle target = pump.window();
    // Six arrivals are expected: two posts of 7100, then a post and a send from each destructor,
    // 7101 from the joined thread and 7102 from the global. The global's _exit makes the exit code
    // 0 or 21; 22 means its destructor never ran, and 23 is never reached.
    const int rc = test::RunInChild([&] {
        std::thread([&] {
            threadFarewell.target = target;
            threadFarewell.message = 7101;
            PostMessage(target, 7100, 0, 0);  // the station's state of this thread is made now
        }).join();
        globalFarewell.target = target;
        globalFarewell.message = 7102;
        globalFarewell.lastWords = true;
        PostMessage(target, 7100, 0, 0);
        std::exit(22);  // the global's destructor decides the code
        return 23;
    });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(pump.recorder.WaitFor(6));
    std::vector<uint32_t> messages;
    for (const Seen& s : pump.recorder.Snapshot()) messages.push_back(s.message);
    // Sorted because sent and posted messages may be handled in another order than they were
    // issued.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<uint32_t>{7100, 7100, 7101, 7101, 7102, 7102}));
}

TEST_F(WinStationTest, AFullQueueFailsThePostInsteadOfBlocking) {
    ForkedWindow hung(false);
    ASSERT_NE(hung.window(), 0u);
    int posted = 0;
    // The receiver never reads, so posting stops only when its queue refuses; the bound of a
    // million keeps the loop finite.
    auto start = std::chrono::steady_clock::now();
    while (posted < 1000000 && PostMessage(hung.window(), 1, 0, 0)) ++posted;
    EXPECT_LT(posted, 1000000);
    EXPECT_GT(posted, 10);  // room for bursts well beyond a handful
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(EAGAIN));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Within a process the queue holds a bounded number of messages too.
    Handle mine = CreateWindow(kRecordingClass, "unpumped");
    int local = 0;
    while (local < 20000 && PostMessage(mine, 1, 0, 0)) ++local;
    // The 10001st post to a window of this thread fails.
    EXPECT_EQ(local, 10000);
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(EAGAIN));
    DestroyWindow(mine);
    // Empties this thread's queue of whatever remains, so later tests on this thread start with
    // nothing queued.
    Message drained;
    while (PeekMessage(drained)) {
    }
}

TEST_F(WinStationTest, SendToAHungReceiverEndsAtTheTimeLimit) {
    ForkedWindow hung(false);
    ASSERT_NE(hung.window(), 0u);
    auto start = std::chrono::steady_clock::now();
    // The child pauses forever, so only the 300 ms limit ends the wait; the upper bound fails the
    // test when that limit is not honoured.
    auto answer = SendMessageTimeout(hung.window(), 7025, 0, 1, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(answer);
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(ETIMEDOUT));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

TEST_F(WinStationTest, SendToAReceiverThatDiesAnswersZeroAtOnce) {
    ForkedWindow hung(false);
    ASSERT_NE(hung.window(), 0u);
    // Kills the receiver 200 ms into the send.
    std::thread killer([&] {
        std::this_thread::sleep_for(200ms);
        hung.Kill();
    });
    auto start = std::chrono::steady_clock::now();
    uint32_t answer = SendMessage(hung.window(), 7025, 0, 1);  // the full five-second limit
    auto took = std::chrono::steady_clock::now() - start;
    killer.join();
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(EPIPE));
    // Far below the five-second limit, so the sender noticed the death rather than timing out;
    // EPIPE tells this apart from ETIMEDOUT.
    EXPECT_LT(took, 2s);
    hung.Reap();
    EXPECT_FALSE(IsWindow(hung.window()));
    // Once the receiver is reaped the window no longer exists, and a send fails at once with
    // ENOENT.
    EXPECT_EQ(SendMessage(hung.window(), 7025, 0, 1), 0u);
    EXPECT_EQ(LastError(), static_cast<ErrorCode>(ENOENT));
}

TEST_F(WinStationTest, DestroyingTheWindowReleasesAWaitingSender) {
    PumpThread pump;
    // 1500 ms keeps the procedure busy well beyond the 1200 ms the child is allowed to wait.
    pump.recorder.delay = 1500ms;
    Handle target = pump.window();
    std::thread destroyer([&] {
        // Destroyed while its procedure works on the send.
        std::unique_lock lock(pump.recorder.mutex);
        // Waits until the procedure has been entered, so the window is destroyed during the send
        // and not before it arrives.
        pump.recorder.changed.wait(lock, [&] { return pump.recorder.entered > 0; });
        lock.unlock();
        DestroyWindow(target);
    });
    auto start = std::chrono::steady_clock::now();
    // The sender is a child process and must see 0 with EPIPE.
    int rc = test::RunInChild(
        [&] { return SendMessage(target, 5, 0, 0) == 0 && LastError() == EPIPE ? 0 : 1; });
    EXPECT_EQ(rc, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
    // The pump's procedure may still be sleeping; the destructor's Stop waits for it.
    destroyer.join();
}

TEST_F(WinStationTest, TheQueueDescriptorTellsWhenToPump) {
    Recorder own;
    Handle mine = CreateWindow(kRecordingClass, "gui");
    SetWindowUserData(mine, &own);
    // The descriptor polls readable while this thread's queue holds something to fetch.
    int fd = MessageQueueDescriptor();
    ASSERT_GE(fd, 0);
    Message message;
    // Drained first, so leftovers from earlier tests on this thread do not count as readiness.
    while (PeekMessage(message)) {
    }
    pollfd idle{fd, POLLIN, 0};
    EXPECT_EQ(poll(&idle, 1, 0), 0);

    // A post from another process must wake the descriptor within five seconds.
    int rc = test::RunInChild([&] { return PostMessage(mine, 2946, 0, 0) ? 0 : 1; });
    ASSERT_EQ(rc, 0);
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    ASSERT_TRUE(PeekMessage(message));
    EXPECT_EQ(message.message, 2946u);
    EXPECT_EQ(message.window, mine);
    DispatchMessage(message);
    ASSERT_EQ(own.seen.size(), 1u);
    EXPECT_FALSE(PeekMessage(message));

    // PostQuitMessage queues kWmQuit with its code in wParam; GetMessage returns false when it
    // fetches one.
    PostQuitMessage(3);
    ASSERT_TRUE(PeekMessage(message));
    EXPECT_EQ(message.message, kWmQuit);
    EXPECT_EQ(message.wParam, 3u);
    PostQuitMessage(0);
    EXPECT_FALSE(GetMessage(message));
    DestroyWindow(mine);
}

TEST_F(WinStationTest, AThreadThatEndsReleasesItsWaitingSenders) {
    std::promise<Handle> created;
    std::promise<void> end;
    std::thread owner([&] {
        // The owner never pumps; it only waits for end and returns, and its ending must release
        // the sender.
        created.set_value(CreateWindow(kRecordingClass, "never pumped"));
        end.get_future().wait();
    });
    Handle window = created.get_future().get();
    std::thread ender([&] {
        std::this_thread::sleep_for(200ms);
        end.set_value();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessage(window, 1, 1, 0), 0u);  // the full five-second limit
    // Released within two seconds although the limit is five, about 200 ms after the owner ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ender.join();
    owner.join();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WinStationTest, AChildOfTheReceiverDoesNotKeepItsWindowsAlive) {
    // The receiver forks a child that goes on without executing anything, then dies.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t receiver = fork();
    if (receiver == 0) {
        Handle window = CreateWindow(kRecordingClass, "parent");
        // fork gives the heir copies of every descriptor the receiver holds, and since it never
        // executes anything, close-on-exec flags never close them.
        pid_t heir = fork();
        if (heir == 0) {
            for (;;) pause();
        }
        (void)write(fds[1], &window, sizeof window);
        (void)write(fds[1], &heir, sizeof heir);
        for (;;) pause();
    }
    Handle window = 0;
    pid_t heir = -1;
    ASSERT_EQ(read(fds[0], &window, sizeof window), static_cast<ssize_t>(sizeof window));
    ASSERT_EQ(read(fds[0], &heir, sizeof heir), static_cast<ssize_t>(sizeof heir));
    close(fds[0]);
    close(fds[1]);
    std::thread killer([&] {
        std::this_thread::sleep_for(200ms);
        kill(receiver, SIGKILL);
    });
    auto start = std::chrono::steady_clock::now();
    // The heir is still alive, yet the send answers 0 soon after the receiver is killed.
    EXPECT_EQ(SendMessage(window, 7025, 0, 1), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    killer.join();
    waitpid(receiver, nullptr, 0);
    EXPECT_FALSE(PostMessage(window, 1, 0, 0));
    // The heir is not a child of this process, so it is killed but not reaped.
    kill(heir, SIGKILL);
}

// Filled by CollectDropReport while it is set as the station's log sink.
std::vector<std::string> gDropReports;
void CollectDropReport(std::string_view line) {
    gDropReports.emplace_back(line);
}

TEST_F(WinStationTest, DamagedPacketsAreDroppedAndTheWindowGoesOn) {
    PumpThread pump;
    SetStationLogSink(&CollectDropReport);
    // A raw connection to the window's endpoint, past the station's own sending code, so that
    // malformed packets can be sent.
    int raw = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = detail::EndpointPath(pump.window());
    // Copies the terminator too; the path with it must fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    uint8_t wrongWindow[detail::kWireSize], reply[detail::kWireSize];
    // Four bad packets: too short, addressed to another handle, a reply nobody asked for, and 4096
    // bytes; none may reach the procedure.
    detail::EncodeWire({detail::WireKind::kPost, pump.window() + 1, 1, 0, 0, 0}, wrongWindow);
    detail::EncodeWire({detail::WireKind::kReply, pump.window(), 2, 0, 0, 0}, reply);
    const std::string oversized(4096, 'x');
    ASSERT_EQ(send(raw, "short", 5, 0), 5);
    ASSERT_EQ(send(raw, wrongWindow, sizeof wrongWindow, 0),
              static_cast<ssize_t>(sizeof wrongWindow));
    ASSERT_EQ(send(raw, reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    ASSERT_EQ(send(raw, oversized.data(), oversized.size(), 0),
              static_cast<ssize_t>(oversized.size()));
    close(raw);

    // From another process, so that the answer travels the same way.
    EXPECT_EQ(test::RunInChild([&] { return SendMessage(pump.window(), 40, 2, 0) == 42 ? 0 : 1; }),
              0);
    // Only the later valid send was recorded, answered 40 + 2 = 42, so the endpoint kept serving
    // after the drops.
    auto seen = pump.recorder.Snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, 40u);
    pump.Stop();
    SetStationLogSink(nullptr);
    ASSERT_FALSE(gDropReports.empty());
    EXPECT_NE(gDropReports[0].find("damaged message"), std::string::npos) << gDropReports[0];
}

TEST_F(WinStationTest, ForeignFilesInTheStationFolderAreIgnored) {
    Handle real = CreateWindow(kRecordingClass, "real");
    // Named like records: a pipe (opening it for reading would wait for a writer), a link
    // to a readable record, and a file too large to be one.
    Handle pipeName = real + 100, linkName = real + 101, bigName = real + 102;
    ASSERT_EQ(mkfifo(detail::RecordPath(pipeName).c_str(), 0644), 0);
    ASSERT_EQ(symlink(detail::RecordPath(real).c_str(), detail::RecordPath(linkName).c_str()), 0);
    test::WriteTextFile(detail::RecordPath(bigName), std::string(70000, 'x'));
    auto start = std::chrono::steady_clock::now();
    auto windows = EnumWindows();
    // Two seconds bound the listing, so opening the pipe must not block; only the real window is
    // reported, and the link is not taken as a window.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].handle, real);
    EXPECT_FALSE(IsWindow(linkName));
    DestroyWindow(real);
}

// Counts this process's open descriptors; the iterator's own descriptor is counted alike in every
// call, so the differences are exact.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(WinStationTest, ConnectionsToManyWindowsStayBounded) {
    // One process with many windows, as a machine with many routed processes has.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        std::vector<Handle> windows;
        for (int i = 0; i < 80; ++i) windows.push_back(CreateWindow(kRecordingClass, "many"));
        (void)write(fds[1], windows.data(), windows.size() * sizeof(Handle));
        Message message;
        while (GetMessage(message)) DispatchMessage(message);
        _exit(0);
    }
    // The child wrote all 80 handles in one write.
    std::vector<Handle> windows(80);
    ASSERT_EQ(read(fds[0], windows.data(), windows.size() * sizeof(Handle)),
              static_cast<ssize_t>(windows.size() * sizeof(Handle)));
    close(fds[0]);
    close(fds[1]);
    size_t before = OpenDescriptors();
    for (Handle window : windows) EXPECT_TRUE(PostMessage(window, 2946, 0, 0));
    // Eighty windows may add at most 32 descriptors, so the sender does not keep one connection
    // per window.
    EXPECT_LE(OpenDescriptors(), before + 32);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace vx::win
