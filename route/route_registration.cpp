#include "route/route_registration.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "platform/core/clock.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"
#include "platform/settings/profile.h"
#include "route/log.h"
#include "route/module_identity.h"
#include "route/route_record.h"
#include "route/text_utils.h"

namespace vx {

namespace {

constexpr const char* kRouteFileLeaf = "Vexalon.dat";
constexpr const char* kGamePathKey = "GamePath";
constexpr const char* kLastTickKey = "LastTick";
constexpr const char* kLaunchMarkKey = "LaunchMark";
constexpr size_t kLaunchMarkBytes = 16;
// A routed start stamps the time only when the stored stamp is at least this old: a launcher
// that starts a burst of processes changes the file once, not once per process.
constexpr uint32_t kTickRefreshMs = 250;

// Names at which a parent walk ends: the desktop shell of the system the product came from
// and the session managers and shells that start programs on Linux desktops. A program
// started from a menu or a desktop icon therefore counts as routed only when it lies in the
// registered folder itself.
constexpr const char* kDesktopShells[] = {
    "explorer.exe",
    "gnome-shell",
    "gnome-session-binary",
    "plasmashell",
    "ksmserver",
    "kwin_x11",
    "kwin_wayland",
    "startplasma-x11",
    "startplasma-wayland",
    "xfce4-session",
    "xfce4-panel",
    "xfdesktop",
    "lxsession",
    "lxpanel",
    "lxqt-session",
    "mate-session",
    "mate-panel",
    "cinnamon",
    "cinnamon-session",
    "budgie-panel",
    "sway",
    "openbox",
    "i3",
};

// Processes that adopt orphans: init (pid 1 under any name) and the service managers that
// act as subreapers for a user's session. A process found to be their child may have been
// started by a launcher that has quit since, as games often are; who started it is then
// unknown, and the time window since the last routed start decides, provided the adopted
// process itself started around or after that start. Terminals, session services and
// whatever else these managers started long before the registration are not launchers that
// quit, and what runs below them is not routed however fresh the registration.
constexpr const char* kOrphanAdopters[] = {
    "init",
    "systemd",
};

bool AdoptsOrphans(const process::ProcessEntry& entry) {
    if (entry.pid == 1)
        return true;
    for (const char* name : kOrphanAdopters) {
        if (SameText(entry.exeName, name))
            return true;
    }
    return false;
}

// The value of `name` in an environment block of NUL-ended "NAME=value" entries; the first
// entry wins, as getenv has it.
std::string FindInEnvironment(const std::string& block, const std::string& name) {
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos)
            end = block.size();
        if (end - start > name.size() && block.compare(start, name.size(), name) == 0 &&
            block[start + name.size()] == '=') {
            return block.substr(start + name.size() + 1, end - start - name.size() - 1);
        }
        start = end + 1;
    }
    return {};
}

std::string NewLaunchMark() {
    unsigned char bytes[kLaunchMarkBytes];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0)
            filled += static_cast<size_t>(got);
        else if (errno != EINTR)
            return {};  // no mark: only the folder and the parents route
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string mark;
    for (unsigned char b : bytes) {
        mark += kDigits[b >> 4];
        mark += kDigits[b & 15];
    }
    return mark;
}

void WriteTick(const std::string& file, uint32_t tick, const char* operation) {
    if (!profile::WriteString(file, kRouteSection, kLastTickKey,
                              IntToStr(static_cast<int32_t>(tick)))) {
        WriteLog(LogLevel::Error, std::string(operation) + ": " + LastErrorText());
    }
}

// What one decision reads once: the registration, the time, and (for a fixture without
// per-process lookup) the process list.
struct WalkContext {
    const ProcessView& view;
    RouteRecord registration;
    uint32_t now = 0;
    std::optional<std::vector<process::ProcessEntry>> snapshot;
    std::set<uint32_t> visited;
};

std::optional<process::ProcessEntry> FindEntry(WalkContext& context, uint32_t pid) {
    if (context.view.process)
        return context.view.process(pid);
    if (!context.snapshot)
        context.snapshot = context.view.processes();
    for (const auto& entry : *context.snapshot) {
        if (entry.pid == pid)
            return entry;
    }
    return std::nullopt;
}

// `child` is the process one level below in the walk (0 at the first level).
bool IsRouteProcessWalk(uint32_t pid, uint32_t child, WalkContext& context) {
    const RouteRecord& registration = context.registration;
    const ProcessView& view = context.view;
    const uint32_t now = context.now;
    const uint32_t lastTick = static_cast<uint32_t>(registration.lastTick);
    // The answer when the process is not found, or was adopted by init or a subreaper.
    const bool fallback = static_cast<uint32_t>(now - lastTick) < kRouteFallbackMs;

    // Process ids are reused: a chain that comes back to a process already seen is not a
    // chain of ancestors, and the walk ends there without routing.
    if (!context.visited.insert(pid).second)
        return false;

    // Started for this registration by a program of Vexalon: routed wherever it lies.
    if (!registration.launchMark.empty() && view.launchMark &&
        view.launchMark(pid) == registration.launchMark) {
        return true;
    }

    const std::optional<process::ProcessEntry> found = FindEntry(context, pid);
    if (!found)
        return fallback;
    const process::ProcessEntry& entry = *found;
    if (AdoptsOrphans(entry)) {
        const std::optional<uint32_t> age =
            child != 0 && view.ageMs ? view.ageMs(child) : std::nullopt;
        const uint32_t sinceRoutedStart = now - lastTick;
        return fallback && age && *age <= sinceRoutedStart + kRouteFallbackMs;
    }
    if (IsDesktopShellName(entry.exeName))
        return false;
    const std::string upperGamePath = UpperCase(registration.gamePath);
    for (const auto& module : view.modules(pid)) {
        const auto slash = module.rfind('/');
        const std::string name = slash == std::string::npos ? module : module.substr(slash + 1);
        if (!SameText(name, entry.exeName))
            continue;
        if (UpperCase(ExtractFilePath(module)).rfind(upperGamePath, 0) == 0)
            return true;
    }
    if (entry.parentPid != 0)
        return IsRouteProcessWalk(entry.parentPid, pid, context);
    return false;
}

// A process asks about itself several times as it starts (each socket kind the layer starts,
// the module's load, the route window's thread); the walk and the time stamp it writes are
// done once for a registration, and again only when it changes or the answer has aged.
constexpr uint32_t kOwnAnswerMs = 2000;

struct OwnAnswer {
    std::atomic<bool> busy{false};
    bool valid = false;
    bool routed = false;
    uint32_t pid = 0;
    uint32_t decidedAt = 0;
    std::string gamePath;
    std::string launchMark;
};

OwnAnswer& TheOwnAnswer() {
    static auto* answer = new OwnAnswer;  // lives as long as any thread may ask
    return *answer;
}

void ReleaseOwnAnswerInChild() {
    TheOwnAnswer().busy.store(false, std::memory_order_relaxed);
}

}  // namespace

std::string RouteFileName() {
    return paths::SystemFolder() + kRouteFileLeaf;
}

std::string RouteFileNameToRead() {
    return paths::SystemFolderName() + kRouteFileLeaf;
}

bool IsDesktopShellName(const std::string& exeName) {
    for (const char* shell : kDesktopShells) {
        if (SameText(exeName, shell))
            return true;
    }
    return false;
}

std::string RegisteredLaunchMark() {
    const RouteRecord registration = CurrentRouteRecord();
    return registration.gamePath.empty() ? std::string() : registration.launchMark;
}

std::string ProcessLaunchMark(uint32_t pid) {
    if (pid == process::CurrentProcessId()) {
        // A setuid program's environment is its caller's to choose: no mark counts there.
        const char* own = secure_getenv(kLaunchMarkVariable);
        return own != nullptr ? own : "";
    }
    std::string block;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", block))
        return {};
    return FindInEnvironment(block, kLaunchMarkVariable);
}

std::optional<uint32_t> ProcessAgeMs(uint32_t pid) {
    const uint64_t startTicks = process::StartTime(pid);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    // The start time counts from boot, suspended time included, as this clock does.
    if (startTicks == 0 || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const uint64_t nowMs =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    const uint64_t startMs = startTicks * 1000 / static_cast<uint64_t>(ticksPerSecond);
    if (startMs >= nowMs)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(nowMs - startMs, UINT32_MAX));
}

ProcessView MachineProcessView() {
    return ProcessView{[] { return process::SnapshotProcesses(); },
                       // The walk looks for the module that is the executable itself, and
                       // on Linux that is the one /proc/PID/exe names: reading every mapping
                       // of every process up the chain would only cost start-up time.
                       [](uint32_t pid) {
                           std::vector<std::string> modules;
                           if (std::string exe = process::ExecutablePath(pid); !exe.empty())
                               modules.push_back(std::move(exe));
                           return modules;
                       },
                       [](uint32_t pid) { return ProcessLaunchMark(pid); },
                       [](uint32_t pid) { return ProcessAgeMs(pid); },
                       [](uint32_t pid) { return process::FindProcess(pid); }};
}

bool IsRouteProcess(uint32_t pid, const ProcessView& view) {
    WalkContext context{view, CurrentRouteRecord(), TickCount(), std::nullopt, {}};
    if (context.registration.gamePath.empty())
        return false;
    const bool routed = IsRouteProcessWalk(pid, 0, context);
    // Every change of the file is a flush to disk that the starting program waits for; a
    // stamp that is fresh already moves the time window by less than it is worth.
    const uint32_t sinceStamp = context.now - static_cast<uint32_t>(context.registration.lastTick);
    if (routed && sinceStamp >= kTickRefreshMs)
        WriteTick(RouteFileName(), context.now, "IsRouteProcess");
    return routed;
}

bool IsRouteProcess(uint32_t pid) {
    return IsRouteProcess(pid, MachineProcessView());
}

bool IsRouteCurrent() {
    static const int forkHandler = pthread_atfork(nullptr, nullptr, &ReleaseOwnAnswerInChild);
    (void)forkHandler;
    const uint32_t self = process::CurrentProcessId();
    const RouteRecord registration = CurrentRouteRecord();
    const uint32_t now = TickCount();
    OwnAnswer& own = TheOwnAnswer();
    if (!own.busy.exchange(true, std::memory_order_acquire)) {
        // A forked child has its parent's answer but is a process of its own.
        const bool reuse = own.valid && own.pid == self && now - own.decidedAt < kOwnAnswerMs &&
                           own.gamePath == registration.gamePath &&
                           own.launchMark == registration.launchMark;
        const bool routed = own.routed;
        own.busy.store(false, std::memory_order_release);
        if (reuse)
            return routed;
    }
    const bool routed = IsRouteProcess(self);
    if (!own.busy.exchange(true, std::memory_order_acquire)) {
        own.valid = true;
        own.routed = routed;
        own.pid = self;
        own.decidedAt = now;
        own.gamePath = registration.gamePath;
        own.launchMark = registration.launchMark;
        own.busy.store(false, std::memory_order_release);
    }
    return routed;
}

bool IsMainProgram() {
    return SameText(ModuleFolder(), ExtractFilePath(paths::ProgramFile()));
}

bool CreateRouteImpl(const char* gamePath) {
    const std::string path = gamePath != nullptr ? gamePath : "";
    WriteLog(LogLevel::Send, "CreateRoute: " + path);
    // Mark, folder and time stamp change together: a mark of the registration before never
    // counts for the new one, not even for a moment, and the file is flushed once.
    if (!profile::WriteStrings(RouteFileName(), kRouteSection,
                               {{kLaunchMarkKey, NewLaunchMark()},
                                {kGamePathKey, path},
                                {kLastTickKey, IntToStr(static_cast<int32_t>(TickCount()))}})) {
        WriteLog(LogLevel::Error, "CreateRoute: " + LastErrorText());
    }
    return true;
}

bool ReleaseRouteImpl() {
    WriteLog(LogLevel::Send, "ReleaseRoute");
    if (!profile::WriteStrings(RouteFileName(), kRouteSection,
                               {{kGamePathKey, std::nullopt},
                                {kLastTickKey, std::nullopt},
                                {kLaunchMarkKey, std::nullopt}})) {
        WriteLog(LogLevel::Error, "ReleaseRoute: " + LastErrorText());
    }
    return true;
}

}  // namespace vx
