#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::process {

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    // File name of the executable without folder ("curl", "python3.11"); for processes
    // whose executable cannot be read (another user's), the kernel's command name.
    std::string exeName;
    std::string commandName;  // the kernel's name (/proc/PID/stat field 2), cut to 15 bytes
    char state = 0;           // /proc/PID/stat field 3: 'Z' or 'X' once ended
    uint64_t startTime = 0;   // as StartTime gives it
};

// Every process of the machine, ordered by process id. Processes that end while the
// list is taken are left out.
std::vector<ProcessEntry> SnapshotProcesses();

// One process as SnapshotProcesses lists it; nullopt when it does not exist (any more).
std::optional<ProcessEntry> FindProcess(uint32_t pid);

// Full paths of a process's modules: the executable first, then each mapped shared object
// once, in address order. Empty when the process is gone or not readable.
std::vector<std::string> SnapshotModules(uint32_t pid);

// Full path of a process's executable; empty when unknown.
std::string ExecutablePath(uint32_t pid);

// The start time of a process (clock ticks since boot, /proc/PID/stat field 22). Together
// with the id it names one process for good: ids are reused, start times are not.
// 0 when the process does not exist.
uint64_t StartTime(uint32_t pid);

bool IsAlive(uint32_t pid);

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

}  // namespace vx::process
