#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

// The route registration file Vexalon.dat in the system folder: which program folder is
// accelerated (section "Route", keys "GamePath" and "LastTick") and the registered proxy
// (key "Proxy"). Shared by every process that loads the provider; read afresh each time.
namespace vx {

inline constexpr const char* kRouteSection = "Route";
inline constexpr uint32_t kRouteFallbackMs = 5000;

std::string RouteFileName();
bool IsRouteProcess(uint32_t pid);

// Where IsRouteProcess takes its process list and module lists from; the machine's own by
// default, a fixture in tests.
struct ProcessView {
    std::function<std::vector<process::ProcessEntry>()> processes;
    std::function<std::vector<std::string>(uint32_t pid)> modules;
};
ProcessView MachineProcessView();
bool IsRouteProcess(uint32_t pid, const ProcessView& view);
bool IsRouteCurrent();
// The module and the process executable lie in the same folder.
bool IsMainProgram();

// Process names at which the parent walk stops: the desktop shell and the usual session
// shells of a Linux desktop, compared ignoring case.
bool IsDesktopShellName(const std::string& exeName);

bool CreateRouteImpl(const char* gamePath);
bool ReleaseRouteImpl();

}  // namespace vx
