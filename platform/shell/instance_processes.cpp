/*
 * Answers two questions from process snapshots: which loaded module file belongs to a process's
 * executable, and whether some process other than the caller runs a given executable path.
 */
#include "platform/shell/instance_processes.h"

#include <strings.h>

#include "platform/core/process.h"

namespace vx::instance {

std::string ProcessModulePath(uint32_t pid) {
    std::string exeName;
    for (const auto& entry : process::SnapshotProcesses()) {
        if (entry.pid == pid) {
            exeName = entry.exeName;
            break;
        }
    }
    if (exeName.empty())
        return {};
    for (const auto& module : process::SnapshotModules(pid)) {
        // This is a substring test, so a module whose path merely contains the executable name
        // counts, and the first one in snapshot order wins.
        if (module.find(exeName) != std::string::npos)
            return module;
    }
    return {};
}

bool IsProgramRunning(const std::string& path) {
    if (path.empty())
        return false;
    uint32_t self = process::CurrentProcessId();
    for (const auto& entry : process::SnapshotProcesses()) {
        if (entry.pid == self)
            continue;
        std::string exe = process::ExecutablePath(entry.pid);
        if (!exe.empty() && strcasecmp(exe.c_str(), path.c_str()) == 0)
            return true;
    }
    return false;
}

}  // namespace vx::instance
