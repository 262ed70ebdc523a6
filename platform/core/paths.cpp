/*
 * Works out where the program keeps its files: the running executable, the module holding a given
 * address, machine-wide and per-boot folders named by environment variables with fixed defaults,
 * and per-user places. Per-user places lie beside the program when a marker file is there, else
 * under the XDG folders of the home folder. Every environment lookup goes through secure_getenv,
 * so a process in secure-execution mode gets the defaults, and its home folder comes from the user
 * database. Folder results end in '/' so callers can append names; only SystemFolder and
 * RuntimeFolder create theirs, through EnsureFolder.
 */
#include "platform/core/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vx::paths {

namespace {

// Appends '/' unless the text already ends in one; an empty string stays empty rather than turning
// into the root.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string FolderNameFromEnvironment(const char* name, const char* fallback) {
    // A privileged program must not work in folders its user chose.
    const char* value = secure_getenv(name);
    // An unset and an empty variable both fall back; the fallback gets a '/' too, e.g.
    // "/run/vexalon" becomes "/run/vexalon/".
    return WithSlash(value != nullptr && *value != '\0' ? value : fallback);
}

std::string FolderFromEnvironment(const char* name, const char* fallback) {
    std::string folder = FolderNameFromEnvironment(name, fallback);
    EnsureFolder(folder);
    return folder;
}

// Tries $HOME when absolute, then the password entry of the effective user, and ends with "/" so
// XdgFolder still yields an absolute path.
std::string HomeFolder() {
    const char* home = secure_getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return WithSlash(home);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r stores the strings of entry in this buffer, so entry.pw_dir is valid only while
    // the buffer lives.
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && entry.pw_dir != nullptr && entry.pw_dir[0] == '/')
        return WithSlash(entry.pw_dir);
    return "/";
}

// An XDG base folder: the variable when it holds an absolute path (the XDG base directory
// rules say relative ones are to be ignored), else its default under the home folder.
std::string XdgFolder(const char* name, const char* underHome) {
    const char* value = secure_getenv(name);
    if (value != nullptr && value[0] == '/')
        return WithSlash(value);
    // HomeFolder ends in '/', so with ".config/" this gives e.g. "/home/u/.config/".
    return HomeFolder() + underHome;
}

}  // namespace

Layout LayoutOf(const std::string& folder) {
    struct stat st {};
    // lstat only checks that an entry with the marker's name exists, so a symbolic link of that
    // name counts too, whatever it points to.
    return lstat((WithSlash(folder) + kPortableMarker).c_str(), &st) == 0 ? Layout::kPortable
                                                                          : Layout::kInstalled;
}

UserPlaces PlacesFor(const std::string& folder) {
    UserPlaces places;
    places.layout = LayoutOf(folder);
    if (places.layout == Layout::kPortable) {
        // In this layout settings and data share the program's own folder.
        places.settings = places.data = WithSlash(folder);
        places.logs = places.settings + "Logs/";
        return places;
    }
    places.settings = XdgFolder("XDG_CONFIG_HOME", ".config/") + "vexalon/";
    places.data = XdgFolder("XDG_DATA_HOME", ".local/share/") + "vexalon/";
    places.logs = XdgFolder("XDG_STATE_HOME", ".local/state/") + "vexalon/Logs/";
    return places;
}

std::string ProgramFile() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramFolder() {
    const std::string file = ProgramFile();
    const auto slash = file.rfind('/');
    // Keeps the final '/', e.g. "/opt/vx/bin/tool" gives "/opt/vx/bin/"; a path without '/',
    // including the empty one from a failed readlink, gives an empty string.
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string ModuleFileOf(const void* address) {
    Dl_info info{};
    // When dladdr finds no module or no file name, the running executable's path is returned
    // instead.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return ProgramFile();
    }
    char resolved[PATH_MAX];
    // realpath makes the name dladdr reports absolute and resolves links; if that fails the
    // executable's path is returned.
    if (realpath(info.dli_fname, resolved) == nullptr)
        return ProgramFile();
    return resolved;
}

std::string SystemFolder() {
    return FolderFromEnvironment("VEXALON_SYSTEM_DIR", "/var/lib/vexalon");
}

std::string SystemFolderName() {
    return FolderNameFromEnvironment("VEXALON_SYSTEM_DIR", "/var/lib/vexalon");
}

std::string RuntimeFolder() {
    return FolderFromEnvironment("VEXALON_RUNTIME_DIR", "/run/vexalon");
}

std::string ExpandEnvironment(std::string_view text) {
    return ExpandEnvironment(text, {});
}

// Scans once from left to right; text between a '%' and the next '%' is looked up, first in known
// and then in the environment. On a miss only the opening '%' is copied, so its closing '%' may
// open the next name: "%X%Y%" with X unknown and Y set to 7 gives "%X7". An empty name, as in
// "%%", is never looked up and both signs are kept.
std::string ExpandEnvironment(std::string_view text, std::initializer_list<Variable> known) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%') {
            const size_t close = text.find('%', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                const std::string_view name = text.substr(i + 1, close - i - 1);
                const Variable* given = nullptr;
                // The loop does not stop at a match, so with a name given twice in known the last
                // one wins.
                for (const Variable& v : known) {
                    if (v.name == name)
                        given = &v;
                }
                if (given != nullptr) {
                    out += given->value;
                    i = close + 1;
                    continue;
                }
                if (const char* value = secure_getenv(std::string(name).c_str())) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// An existing path answers at once: true only for a directory, so a plain file of that name gives
// false.
bool EnsureFolder(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading '/'; each round makes the next prefix, e.g.
        // "/a/b" tries "/a" and then "/a/b".
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        // EEXIST is expected for parents already there or made by another process meanwhile; mkdir
        // reduces mode by the process umask.
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // The result comes from the final state of the whole path, not from the mkdir calls.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vx::paths
