/*
 * Starts and tracks VPN dials for this process, or passes each call to the network service when
 * netd::UseService says so. Dial reads the phonebook entry, checks and quotes the credentials,
 * reserves a handle, spawns the client in its own session, writes a dial record, and hands a
 * Session to a detached thread. RunSession connects to the client's management socket, answers
 * hold and auth prompts, feeds each line to DialProgress, and mirrors state into the record and
 * the notifier. When the dial ends it signals and reaps the child, then removes the record and the
 * session. The status calls read records and discard those that no longer pass the liveness
 * checks.
 */
#include "platform/ras/ras.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/process.h"
#include "platform/netd/netd_channel.h"
#include "platform/ras/ras_management.h"
#include "platform/ras/ras_phonebook.h"
#include "platform/ras/ras_records.h"
#include "platform/ras/ras_service.h"

// Passed to posix_spawn so the client inherits this process's environment.
extern char** environ;

namespace vx::ras {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pause between attempts to connect to the management socket and between non-blocking reap
// checks.
constexpr milliseconds kPollStep{50};
// How long a client may take to exit before SIGKILL. It is also how long RunSession keeps reading
// after it sends SIGTERM on a timeout.
constexpr milliseconds kExitGrace{5000};

// One dial of this process: the client it started and the management channel to it.
struct Session {
    DialRecord record;
    DialNotifier notifier;
    // Credentials already quoted for the management protocol. They are wiped once the dial
    // connects, and again when the session ends.
    std::string quotedUser;
    std::string quotedPassword;
    PhonebookEntry entry;

    std::mutex lock;  // guards fd and reaped
    int fd = -1;
    bool reaped = false;
    // Set by HangUp from another thread and read by RunSession without taking the lock.
    std::atomic<bool> hangUpRequested{false};
};

// Left alive at exit on purpose: dial threads may still run while statics are destroyed.
std::mutex& SessionsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// The dials of this process, by handle, guarded by SessionsLock. Dial adds each entry and
// RunSession erases it when it ends.
std::map<ConnHandle, std::shared_ptr<Session>>& Sessions() {
    static auto* sessions = new std::map<ConnHandle, std::shared_ptr<Session>>;
    return *sessions;
}

// Returns a shared_ptr copy, so the Session stays usable after the lock is released even if
// RunSession erases it meanwhile.
std::shared_ptr<Session> FindSession(ConnHandle handle) {
    std::lock_guard guard(SessionsLock());
    auto it = Sessions().find(handle);
    return it == Sessions().end() ? nullptr : it->second;
}

void Wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The caller must hold s.lock. Returns false when there is no channel (fd -1) or a send fails, and
// loops until partial sends have written all of the text. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool SendLocked(Session& s, std::string_view text) {
    if (s.fd < 0)
        return false;
    while (!text.empty()) {
        const ssize_t n = ::send(s.fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Send(Session& s, std::string_view text) {
    std::lock_guard guard(s.lock);
    return SendLocked(s, text);
}

// Signals our own child only while it has not been reaped, so its id cannot have been
// given to another process yet.
void SignalChild(Session& s, int signal) {
    std::lock_guard guard(s.lock);
    if (!s.reaped)
        ::kill(static_cast<pid_t>(s.record.pid), signal);
}

// True once the child has been collected; ECHILD also counts, since nothing is left to wait for.
// Holding s.lock means SignalChild cannot slip in between the wait and the setting of reaped.
bool ReapChild(Session& s, bool block) {
    std::lock_guard guard(s.lock);
    if (s.reaped)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(s.record.pid), &status, block ? 0 : WNOHANG);
    if (r == static_cast<pid_t>(s.record.pid) || (r < 0 && errno == ECHILD))
        s.reaped = true;
    return s.reaped;
}

// Copies the terminating NUL as well; Dial has already checked that the socket path fits in
// sun_path. -1 means the client has not opened the socket yet.
int ConnectManagement(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    ::close(fd);
    return -1;
}

void Notify(Session& s, uint32_t state, ErrorCode error) {
    if (!s.notifier)
        return;
    try {
        s.notifier(s.record.handle, state, error);
    } catch (...) {
        // A failing receiver must not end the dial thread.
    }
}

// Addresses are stored only while connected and are cleared otherwise, so a dial that drops or
// reconnects shows no stale address.
void RecordProgress(Session& s, const DialProgress& progress) {
    s.record.state = progress.state();
    s.record.localAddress = progress.connected() ? progress.localAddress() : "";
    s.record.serverAddress = progress.connected() ? progress.remoteAddress() : "";
    WriteRecord(s.record);
}

// The hold and auth prompts are answered before DialProgress sees the event. The record is
// rewritten only when the state or connectedness changes, and notifications go out after that.
void HandleEvent(Session& s, DialProgress& progress, const ManagementEvent& event) {
    switch (event.kind) {
        case ManagementEvent::kHold:
            Send(s, "state on\r\nhold off\r\nhold release\r\n");
            break;
        case ManagementEvent::kNeedAuth:
            Send(s, "username \"Auth\" " + s.quotedUser + "\r\npassword \"Auth\" " +
                        s.quotedPassword + "\r\n");
            break;
        default:
            break;
    }
    const bool wasConnected = progress.connected();
    const uint32_t before = progress.state();
    const auto notifications = progress.OnEvent(event);
    if (progress.connected() && !wasConnected) {
        Wipe(s.quotedUser);
        Wipe(s.quotedPassword);
    }
    if (progress.state() != before || progress.connected() != wasConnected)
        RecordProgress(s, progress);
    for (const auto& n : notifications) Notify(s, n.state, n.error);
}

void RunSession(const std::shared_ptr<Session>& session) {
    Session& s = *session;
    DialProgress progress;
    Notify(s, kOpenPort, 0);
    // One deadline, from the entry's dialTimeout in seconds, covers both the wait for the channel
    // and the wait for a connection.
    const auto dialDeadline = Clock::now() + std::chrono::seconds(s.entry.dialTimeout);

    // The client opens its management socket shortly after it starts.
    int fd = -1;
    // Gives up early when a hang-up is requested or the child has already exited.
    while (fd < 0 && Clock::now() < dialDeadline && !s.hangUpRequested && !ReapChild(s, false)) {
        fd = ConnectManagement(s.record.socket);
        if (fd < 0)
            std::this_thread::sleep_for(kPollStep);
    }
    const bool channelOpened = fd >= 0;
    bool timedOut = false;
    if (channelOpened) {
        {
            std::lock_guard guard(s.lock);
            s.fd = fd;
        }
        for (const auto& n : progress.OnChannelOpen()) Notify(s, n.state, n.error);
        RecordProgress(s, progress);
        // A hang-up that arrived before s.fd was set could only signal the child directly, so the
        // request is repeated over the channel.
        if (s.hangUpRequested)
            Send(s, "signal SIGTERM\r\n");

        std::string pending;
        char buffer[4096];
        // max means no exit wait has started. Once connected and not ending, waitMs stays -1 and
        // poll waits without limit.
        Clock::time_point giveUp = Clock::time_point::max();
        for (;;) {
            int waitMs = -1;
            const auto now = Clock::now();
            if (!progress.connected() && !timedOut) {
                if (now >= dialDeadline) {
                    // The dial ran out of time: ask the client to end, then wait for it.
                    timedOut = true;
                    Send(s, "signal SIGTERM\r\n");
                    giveUp = now + kExitGrace;
                    continue;
                }
                // The +1 keeps poll from waking just before the deadline and spinning. With 0.4 ms
                // left the cast gives 0, and adding 1 makes it wait 1 ms.
                waitMs = static_cast<int>(
                             std::chrono::duration_cast<milliseconds>(dialDeadline - now).count()) +
                         1;
            } else if (giveUp != Clock::time_point::max()) {
                if (now >= giveUp)
                    break;
                waitMs = static_cast<int>(
                             std::chrono::duration_cast<milliseconds>(giveUp - now).count()) +
                         1;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
            // Only whole lines are handled; a partial line stays in pending until a later recv
            // completes it.
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                HandleEvent(s, progress, ParseManagementLine(line));
            }
            // A channel that never ends a line is not a management channel.
            if (pending.size() > 65536)
                break;
        }
        // The close and the reset to -1 happen under the lock, so a concurrent Send from HangUp
        // sees -1 instead of a closed descriptor.
        std::lock_guard guard(s.lock);
        ::close(s.fd);
        s.fd = -1;
    } else if (!ReapChild(s, false)) {
        // No channel: the client is stuck or was asked to end before it opened one.
        timedOut = !s.hangUpRequested;
        SignalChild(s, SIGTERM);
    }

    // Whether the channel ended or SIGTERM was sent, the child gets kExitGrace to exit. After that
    // it gets SIGKILL and a blocking wait, so the process is always reaped before its record is
    // removed.
    const auto exitDeadline = Clock::now() + kExitGrace;
    while (!ReapChild(s, false) && Clock::now() < exitDeadline)
        std::this_thread::sleep_for(kPollStep);
    if (!ReapChild(s, false)) {
        SignalChild(s, SIGKILL);
        ReapChild(s, true);
    }
    Wipe(s.quotedUser);
    Wipe(s.quotedPassword);
    RemoveRecord(s.record);
    {
        std::lock_guard guard(SessionsLock());
        Sessions().erase(s.record.handle);
    }
    // If the channel never opened and there was neither a hang-up nor a timeout, the client exited
    // on its own, which is reported as the port not being available.
    DialProgress::Notification last = progress.Finish(s.hangUpRequested, timedOut);
    if (!channelOpened && !s.hangUpRequested && !timedOut)
        last = {kOpenPort, kErrorPortNotAvailable};
    Notify(s, last.state, last.error);
}

// Standard input and output go to /dev/null. The signal mask is emptied and the listed signals are
// reset to their defaults, so the client does not inherit this process's handling. argv[0] must be
// a path because posix_spawn does no PATH search. Returns -1 on failure.
pid_t SpawnClient(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own session: the connection outlives the program's terminal, as a dial-up
    // connection outlives the program that dialled it.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

// A connection of another process (or of an earlier run): ask it to end by signal, but
// only after making sure the process id still names the client that record describes.
ErrorCode SignalRecordedClient(const DialRecord& record) {
    if (!IsGenuine(record)) {
        RemoveRecord(record);
        return kErrorInvalidHandle;
    }
    // Fails when the process has already exited; the record is then dropped as a dead handle.
    const int pidfd =
        static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(record.pid), 0));
    if (pidfd < 0) {
        RemoveRecord(record);
        return kErrorInvalidHandle;
    }
    // The descriptor pins the process: checked again now, the identity cannot change
    // before the signal below.
    ErrorCode result = 0;
    // Returns 0 only when the second check passes and the signal is sent. Any failure removes the
    // record and reports an invalid handle.
    if (!IsGenuine(record) || ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0) {
        RemoveRecord(record);
        result = kErrorInvalidHandle;
    }
    ::close(pidfd);
    return result;
}

// Yields a record only if it can be read, passes IsGenuine, and is either connected, owned by a
// live process, or held by a session here. Records that fail these checks are removed.
std::optional<DialRecord> LiveRecord(ConnHandle handle) {
    auto record = ReadRecord(handle);
    if (!record)
        return std::nullopt;
    if (!IsGenuine(*record)) {
        RemoveRecord(*record);
        return std::nullopt;
    }
    // A dial whose process is gone before it connected would wait for answers forever and
    // keep every later dial from starting: it is ended.
    if (record->state != kConnected && !OwnerAlive(*record) && !FindSession(handle)) {
        // Either way the record is gone: SignalRecordedClient removes it on failure, and here it
        // is removed on success.
        if (SignalRecordedClient(*record) == 0)
            RemoveRecord(*record);
        return std::nullopt;
    }
    return record;
}

// Whether the interface still holds the address the record gives it: while the client
// reconnects, or after it lost its tunnel, it does not.
bool DeviceHolds(const std::string& device, const std::string& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || device != a->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof(text));
        found = address == text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

ErrorCode Dial(const std::string& phonebookFile, const DialParams& params, DialNotifier notifier,
               ConnHandle& handle) {
    RegisterDialErrorTexts();
    if (netd::UseService())
        return service::Dial(phonebookFile, params, std::move(notifier), handle);
    handle = 0;
    auto entry = ReadPhonebookEntry(phonebookFile, params.entryName);
    if (!entry)
        return entry.error();
    auto user = QuoteCredential(params.userName);
    auto password = QuoteCredential(params.password);
    // A strategy of 0 to 3 and a port of 0 to 65535 are accepted; zero keeps the phonebook entry's
    // own value.
    if (!user || !password || !IsValidPhoneNumber(params.phoneNumber) || params.strategy > 3 ||
        params.port > 65535)
        return kErrorWrongInfoSpecified;
    if (params.strategy != 0)
        entry.value().strategy = static_cast<int>(params.strategy);
    if (params.port != 0)
        entry.value().port = static_cast<uint16_t>(params.port);
    // Checked before a handle is reserved, so a missing client program leaves no record behind.
    if (::access(entry->program.c_str(), X_OK) != 0)
        return kErrorPortNotAvailable;

    auto session = std::make_shared<Session>();
    DialRecord& r = session->record;
    r.handle = ReserveHandle();
    // 0 means no handle could be reserved.
    if (r.handle == 0)
        return kErrorPortNotAvailable;
    const std::string base = RecordFolder() + HandleText(r.handle);
    r.entry = params.entryName;
    r.phonebook = phonebookFile;
    r.device = "vxl" + HandleText(r.handle);
    r.socket = base + ".sock";
    r.log = base + ".log";
    // ConnectManagement copies size()+1 bytes into sun_path, so the path plus its NUL must fit.
    if (r.socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
        RemoveRecordFile(r.handle);
        return kErrorPortNotAvailable;
    }
    ::unlink(r.socket.c_str());

    const pid_t pid =
        SpawnClient(ClientArguments(*entry, params.phoneNumber, {r.device, r.socket, r.log}));
    if (pid < 0) {
        RemoveRecordFile(r.handle);
        return kErrorPortNotAvailable;
    }
    // The process identity is recorded from the spawned child and from this process, and written
    // before the thread starts.
    r.pid = static_cast<uint32_t>(pid);
    r.program = process::ExecutablePath(r.pid);
    r.startTime = process::StartTime(r.pid);
    r.ownerPid = process::CurrentProcessId();
    r.ownerStartTime = process::StartTime(r.ownerPid);
    r.state = kOpenPort;
    WriteRecord(r);

    session->notifier = std::move(notifier);
    session->quotedUser = std::move(*user);
    session->quotedPassword = std::move(*password);
    session->entry = std::move(*entry);
    {
        std::lock_guard guard(SessionsLock());
        Sessions()[r.handle] = session;
    }
    handle = r.handle;
    // The thread holds its own shared_ptr, so the Session outlives its removal from the map.
    std::thread([session] { RunSession(session); }).detach();
    return 0;
}

// For a dial of this process it always returns 0 and the outcome arrives through the notifier. If
// the channel send fails, the child is signalled directly. Other handles go through their record.
ErrorCode HangUp(ConnHandle handle) {
    if (netd::UseService())
        return service::HangUp(handle);
    if (auto session = FindSession(handle)) {
        session->hangUpRequested = true;
        if (!Send(*session, "signal SIGTERM\r\n"))
            SignalChild(*session, SIGTERM);
        return 0;
    }
    auto record = ReadRecord(handle);
    if (!record)
        return kErrorInvalidHandle;
    return SignalRecordedClient(*record);
}

ErrorCode GetConnectStatus(ConnHandle handle, ConnStatus& status) {
    if (netd::UseService())
        return service::GetConnectStatus(handle, status);
    // The state and error come from the record that RunSession keeps writing; the device type is
    // always "vpn".
    auto record = LiveRecord(handle);
    if (!record)
        return kErrorInvalidHandle;
    status.state = record->state;
    status.error = record->error;
    status.deviceType = "vpn";
    status.deviceName = record->device;
    return 0;
}

std::vector<ConnEntry> EnumConnections() {
    if (netd::UseService())
        return service::EnumConnections();
    std::vector<ConnEntry> entries;
    // Handles that LiveRecord rejects are skipped, and their records are cleaned up as a side
    // effect.
    for (ConnHandle handle : ListHandles()) {
        auto record = LiveRecord(handle);
        if (!record)
            continue;
        entries.push_back({handle, record->entry, "vpn", record->device, record->phonebook});
    }
    return entries;
}

ErrorCode GetIpProjection(ConnHandle handle, IpProjection& projection) {
    if (netd::UseService())
        return service::GetIpProjection(handle, projection);
    auto record = LiveRecord(handle);
    if (!record)
        return kErrorInvalidHandle;
    // The record's address is reported only if the interface still holds it; a connected record
    // whose device lost the address gives kErrorProjectionNotComplete.
    if (record->state != kConnected || record->localAddress.empty() ||
        !DeviceHolds(record->device, record->localAddress))
        return kErrorProjectionNotComplete;
    projection.error = 0;
    projection.ipAddress = record->localAddress;
    projection.serverIpAddress = record->serverAddress;
    return 0;
}

}  // namespace vx::ras
