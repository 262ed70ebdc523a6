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
// The same folder's name, without making sure it exists: for a reader that asks often and
// takes a missing folder as an empty one.
std::string SystemFolderName();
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

// Two ways the program is laid out. Portable: everything the program keeps for its user
// (settings, Login.dat, downloaded data files, logs) lies beside the program or module, as
// in a build folder or an unpacked copy; a file named kPortableMarker there says so.
// Installed (by the package, in /usr/lib/vexalon/): those files go to the user's XDG
// folders, since the program's folder belongs to the package manager.
inline constexpr const char* kPortableMarker = "vexalon.portable";
enum class Layout { kPortable, kInstalled };
// The layout of the program or module in `folder` (ending in '/').
Layout LayoutOf(const std::string& folder);

// Where a program or module in `folder` keeps its user's files, each ending in '/'.
// Portable: `folder` for settings and data, `folder` + "Logs/" for logs. Installed:
// $XDG_CONFIG_HOME/vexalon/, $XDG_DATA_HOME/vexalon/ and $XDG_STATE_HOME/vexalon/Logs/,
// with the XDG defaults under the home folder ($HOME, else the user database's) when a
// variable is unset, empty or not absolute. Nothing is created here.
struct UserPlaces {
    Layout layout = Layout::kPortable;
    std::string settings;
    std::string data;
    std::string logs;
};
UserPlaces PlacesFor(const std::string& folder);

// Creates a folder and its parents; true when it exists afterwards.
bool EnsureFolder(const std::string& path, unsigned mode = 0755);

}  // namespace vx::paths
