#include "platform/core/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vx::paths {

namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string FolderFromEnvironment(const char* name, const char* fallback) {
    // A privileged program must not work in folders its user chose.
    const char* value = secure_getenv(name);
    std::string folder = WithSlash(value != nullptr && *value != '\0' ? value : fallback);
    EnsureFolder(folder);
    return folder;
}

}  // namespace

std::string ProgramFile() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramFolder() {
    const std::string file = ProgramFile();
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string ModuleFileOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return ProgramFile();
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return ProgramFile();
    return resolved;
}

std::string SystemFolder() {
    return FolderFromEnvironment("VEXALON_SYSTEM_DIR", "/var/lib/vexalon");
}

std::string RuntimeFolder() {
    return FolderFromEnvironment("VEXALON_RUNTIME_DIR", "/run/vexalon");
}

std::string ExpandEnvironment(std::string_view text) {
    return ExpandEnvironment(text, {});
}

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

bool EnsureFolder(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vx::paths
