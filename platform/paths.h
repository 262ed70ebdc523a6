#pragma once

#include <string>
#include <string_view>

namespace vx::paths {

// Full path of the running executable (/proc/self/exe).
std::string ProgramFile();
// Folder of the running executable, ending in '/'.
std::string ProgramFolder();

// Full path of the shared object or executable whose code contains `address` (dladdr);
// empty when it cannot be told. Pass the address of a function of the module itself.
std::string ModuleFileOf(const void* address);

// Where machine-wide state lives (Vexalon.dat, catalogue, registry): VEXALON_SYSTEM_DIR,
// else /var/lib/vexalon. Always ends in '/'. Created on first use (mode 0755).
std::string SystemFolder();
// Where per-boot state lives (window endpoints, dial records): VEXALON_RUNTIME_DIR, else
// /run/vexalon. Always ends in '/'. Created on first use (mode 0755).
std::string RuntimeFolder();

// Replaces every %NAME% with the value of environment variable NAME; unknown variables and
// a lone '%' are kept as written.
std::string ExpandEnvironment(std::string_view text);

// Creates a folder and its parents; true when it exists afterwards.
bool EnsureFolder(const std::string& path, unsigned mode = 0755);

}  // namespace vx::paths
