#include "route/route_registration.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include "route/text_utils.h"

namespace vx {

namespace {

constexpr const char* kGamePathKey = "GamePath";
constexpr const char* kLastTickKey = "LastTick";
constexpr const char* kLaunchMarkKey = "LaunchMark";
constexpr size_t kValueBuffer = 256;
constexpr size_t kLaunchMarkBytes = 16;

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

// `child` is the process one level below in the walk (0 at the first level).
bool IsRouteProcessWalk(uint32_t pid, uint32_t child, const ProcessView& view,
                        std::set<uint32_t>& visited) {
    const std::string file = RouteFileName();
    const std::string gamePath =
        profile::ReadString(file, kRouteSection, kGamePathKey, "", kValueBuffer);
    if (gamePath.empty())
        return false;

    const uint32_t now = TickCount();
    const int32_t lastTick =
        StrToIntOpt(profile::ReadString(file, kRouteSection, kLastTickKey, "", kValueBuffer))
            .value_or(0);
    // The answer when the process is not found, or was adopted by init or a subreaper.
    const bool fallback =
        static_cast<uint32_t>(now - static_cast<uint32_t>(lastTick)) < kRouteFallbackMs;
    bool routed = fallback;

    // Process ids are reused: a chain that comes back to a process already seen is not a
    // chain of ancestors, and the walk ends there without routing.
    if (!visited.insert(pid).second)
        return false;

    // Started for this registration by a program of Vexalon: routed wherever it lies.
    const std::string mark =
        profile::ReadString(file, kRouteSection, kLaunchMarkKey, "", kValueBuffer);
    if (!mark.empty() && view.launchMark && view.launchMark(pid) == mark) {
        WriteTick(file, now, "IsRouteProcess");
        return true;
    }

    for (const auto& entry : view.processes()) {
        if (entry.pid != pid)
            continue;
        if (AdoptsOrphans(entry)) {
            const std::optional<uint32_t> age =
                child != 0 && view.ageMs ? view.ageMs(child) : std::nullopt;
            const uint32_t sinceRoutedStart = now - static_cast<uint32_t>(lastTick);
            routed = fallback && age && *age <= sinceRoutedStart + kRouteFallbackMs;
            break;
        }
        routed = false;
        if (IsDesktopShellName(entry.exeName))
            return false;
        const std::string upperGamePath = UpperCase(gamePath);
        bool matched = false;
        for (const auto& module : view.modules(pid)) {
            const auto slash = module.rfind('/');
            const std::string name = slash == std::string::npos ? module : module.substr(slash + 1);
            if (!SameText(name, entry.exeName))
                continue;
            if (UpperCase(ExtractFilePath(module)).rfind(upperGamePath, 0) == 0) {
                matched = true;
                break;
            }
        }
        if (matched) {
            routed = true;
        } else if (entry.parentPid != 0) {
            routed = IsRouteProcessWalk(entry.parentPid, pid, view, visited);
        }
        break;
    }

    if (routed)
        WriteTick(file, now, "IsRouteProcess");
    return routed;
}

}  // namespace

std::string RouteFileName() {
    return paths::SystemFolder() + "Vexalon.dat";
}

bool IsDesktopShellName(const std::string& exeName) {
    for (const char* shell : kDesktopShells) {
        if (SameText(exeName, shell))
            return true;
    }
    return false;
}

std::string RegisteredLaunchMark() {
    const std::string file = RouteFileName();
    if (profile::ReadString(file, kRouteSection, kGamePathKey, "", kValueBuffer).empty())
        return {};
    return profile::ReadString(file, kRouteSection, kLaunchMarkKey, "", kValueBuffer);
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
                       [](uint32_t pid) { return process::SnapshotModules(pid); },
                       [](uint32_t pid) { return ProcessLaunchMark(pid); },
                       [](uint32_t pid) { return ProcessAgeMs(pid); }};
}

bool IsRouteProcess(uint32_t pid, const ProcessView& view) {
    std::set<uint32_t> visited;
    return IsRouteProcessWalk(pid, 0, view, visited);
}

bool IsRouteProcess(uint32_t pid) {
    return IsRouteProcess(pid, MachineProcessView());
}

bool IsRouteCurrent() {
    return IsRouteProcess(process::CurrentProcessId());
}

bool IsMainProgram() {
    return SameText(ModuleFolder(), ExtractFilePath(paths::ProgramFile()));
}

bool CreateRouteImpl(const char* gamePath) {
    const std::string path = gamePath != nullptr ? gamePath : "";
    WriteLog(LogLevel::Send, "CreateRoute: " + path);
    const std::string file = RouteFileName();
    // The new mark goes in before the folder, so a mark of the registration before never
    // counts for the new one, not even for a moment.
    if (!profile::WriteString(file, kRouteSection, kLaunchMarkKey, NewLaunchMark())) {
        WriteLog(LogLevel::Error, "CreateRoute: " + LastErrorText());
    }
    if (!profile::WriteString(file, kRouteSection, kGamePathKey, path)) {
        WriteLog(LogLevel::Error, "CreateRoute: " + LastErrorText());
    }
    WriteTick(file, TickCount(), "CreateRoute");
    return true;
}

bool ReleaseRouteImpl() {
    WriteLog(LogLevel::Send, "ReleaseRoute");
    const std::string file = RouteFileName();
    for (const char* key : {kGamePathKey, kLastTickKey, kLaunchMarkKey}) {
        if (!profile::WriteString(file, kRouteSection, key, std::nullopt)) {
            WriteLog(LogLevel::Error, "ReleaseRoute: " + LastErrorText());
        }
    }
    return true;
}

}  // namespace vx
