#pragma once

#include <initializer_list>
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

// Where machine-wide state lives (Vexalon.dat, catalogue, registry): VEXALON_SYSTEM_DIR
// (ignored in privileged programs), else /var/lib/vexalon. Always ends in '/'. Created on first use
// (mode 0755).
std::string SystemFolder();
// Where per-boot state lives (window endpoints, dial records): VEXALON_RUNTIME_DIR (ignored
// in privileged programs), else
// /run/vexalon. Always ends in '/'. Created on first use (mode 0755).
std::string RuntimeFolder();

// Replaces every %NAME% with the value of environment variable NAME; unknown variables and
// a lone '%' are kept as written. A privileged program (set-user-ID and the like) sees no
// variables of its environment here, nor in the folders below.
std::string ExpandEnvironment(std::string_view text);
// The same, with `known` giving the values of their names in place of the environment's,
// so a caller can supply a value without changing the process's environment.
struct Variable {
    std::string_view name;
    std::string_view value;
};
std::string ExpandEnvironment(std::string_view text, std::initializer_list<Variable> known);

// Creates a folder and its parents; true when it exists afterwards.
bool EnsureFolder(const std::string& path, unsigned mode = 0755);

}  // namespace vx::paths
