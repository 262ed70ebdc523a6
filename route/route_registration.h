#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/process.h"

// The route registration file Vexalon.dat in the system folder: which program folder is
// accelerated (section "Route", keys "GamePath" and "LastTick"), the launch mark of that
// registration (key "LaunchMark") and the registered proxy (key "Proxy"). Shared by every
// process that loads the provider; each process keeps it in memory and reads it again when
// the file changes.
namespace vx {

inline constexpr const char* kRouteSection = "Route";
inline constexpr uint32_t kRouteFallbackMs = 5000;

// The environment variable through which whatever starts a game for Vexalon marks it (and
// everything it starts) as belonging to the current registration. Scripts and jars run by
// an interpreter from elsewhere, and games whose launcher has quit, are found by it when
// neither their executable nor their parents lie in the registered folder.
inline constexpr const char* kLaunchMarkVariable = "VEXALON_LAUNCH_MARK";

std::string RouteFileName();
// The same file for a reader: its folder is not made when missing.
std::string RouteFileNameToRead();
bool IsRouteProcess(uint32_t pid);

// Where IsRouteProcess takes its process list, module lists, launch marks and process ages
// from; the machine's own by default, a fixture in tests. `launchMark` and `ageMs` may be
// left empty: no process then carries a mark, and no age is known.
struct ProcessView {
    std::function<std::vector<process::ProcessEntry>()> processes;
    std::function<std::vector<std::string>(uint32_t pid)> modules;
    std::function<std::string(uint32_t pid)> launchMark;
    // How long ago the process started, in milliseconds; nullopt when unknown.
    std::function<std::optional<uint32_t>(uint32_t pid)> ageMs;
    // One process of the list, looked up alone; when left empty, `processes` is taken once
    // per decision and searched.
    std::function<std::optional<process::ProcessEntry>(uint32_t pid)> process;
};
ProcessView MachineProcessView();
bool IsRouteProcess(uint32_t pid, const ProcessView& view);
bool IsRouteCurrent();
// The module and the process executable lie in the same folder.
bool IsMainProgram();

// Process names at which the parent walk stops: the desktop shell and the usual session
// shells of a Linux desktop, compared ignoring case.
bool IsDesktopShellName(const std::string& exeName);

// The launch mark of the current registration; empty when nothing is registered.
std::string RegisteredLaunchMark();
// The value of kLaunchMarkVariable in a process's environment: the calling process's own
// environment for its own id, /proc/PID/environ for another (empty when it cannot be read).
std::string ProcessLaunchMark(uint32_t pid);
// How long ago a process started, in milliseconds; nullopt when it does not exist.
std::optional<uint32_t> ProcessAgeMs(uint32_t pid);

// Registers the folder with a new launch mark, so marks handed out for an earlier
// registration no longer count.
bool CreateRouteImpl(const char* gamePath);
bool ReleaseRouteImpl();

}  // namespace vx
