#pragma once

#include <cstdint>
#include <string>

// Questions about the programs that run on the machine.
namespace vx::instance {

// Full path of the first module of the process whose path contains the process's
// executable name; empty when there is none or the process cannot be read.
std::string ProcessModulePath(uint32_t pid);

// True when a process other than the caller runs the executable at exactly `path`
// (compared ignoring ASCII case).
bool IsProgramRunning(const std::string& path);

}  // namespace vx::instance
