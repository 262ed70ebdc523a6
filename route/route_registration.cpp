#include "route/route_registration.h"

#include <set>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "route/log.h"
#include "route/module_identity.h"
#include "route/text_utils.h"

namespace vx {

namespace {

constexpr const char* kGamePathKey = "GamePath";
constexpr const char* kLastTickKey = "LastTick";
constexpr size_t kValueBuffer = 256;

// Names at which a parent walk ends: the desktop shell of the system the product came from,
// init, and the session managers and shells that start programs on Linux desktops. A program
// started from a menu or a desktop icon therefore counts as routed only when it lies in the
// registered folder itself.
constexpr const char* kDesktopShells[] = {
    "explorer.exe",
    "init",
    "systemd",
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

void WriteTick(const std::string& file, uint32_t tick, const char* operation) {
    if (!profile::WriteString(file, kRouteSection, kLastTickKey,
                              IntToStr(static_cast<int32_t>(tick)))) {
        WriteLog(LogLevel::Error, std::string(operation) + ": " + LastErrorText());
    }
}

bool IsRouteProcessWalk(uint32_t pid, const ProcessView& view, std::set<uint32_t>& visited) {
    const std::string file = RouteFileName();
    const std::string gamePath =
        profile::ReadString(file, kRouteSection, kGamePathKey, "", kValueBuffer);
    if (gamePath.empty())
        return false;

    const uint32_t now = TickCount();
    const int32_t lastTick =
        StrToIntOpt(profile::ReadString(file, kRouteSection, kLastTickKey, "", kValueBuffer))
            .value_or(0);
    bool routed = static_cast<uint32_t>(now - static_cast<uint32_t>(lastTick)) < kRouteFallbackMs;

    // Process ids are reused: a chain that comes back to a process already seen is not a
    // chain of ancestors, and the walk ends there without routing.
    if (!visited.insert(pid).second)
        return false;

    for (const auto& entry : view.processes()) {
        if (entry.pid != pid)
            continue;
        routed = false;
        if (IsDesktopShellName(entry.exeName) || entry.pid == 1)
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
            routed = IsRouteProcessWalk(entry.parentPid, view, visited);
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

ProcessView MachineProcessView() {
    return ProcessView{[] { return process::SnapshotProcesses(); },
                       [](uint32_t pid) { return process::SnapshotModules(pid); }};
}

bool IsRouteProcess(uint32_t pid, const ProcessView& view) {
    std::set<uint32_t> visited;
    return IsRouteProcessWalk(pid, view, visited);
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
    if (!profile::WriteString(file, kRouteSection, kGamePathKey, path)) {
        WriteLog(LogLevel::Error, "CreateRoute: " + LastErrorText());
    }
    WriteTick(file, TickCount(), "CreateRoute");
    return true;
}

bool ReleaseRouteImpl() {
    WriteLog(LogLevel::Send, "ReleaseRoute");
    const std::string file = RouteFileName();
    for (const char* key : {kGamePathKey, kLastTickKey}) {
        if (!profile::WriteString(file, kRouteSection, key, std::nullopt)) {
            WriteLog(LogLevel::Error, "ReleaseRoute: " + LastErrorText());
        }
    }
    return true;
}

}  // namespace vx
