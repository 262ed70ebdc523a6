/*
 * Reads processes from /proc: the stat file for parent, state, command name and start time, the
 * exe link for the executable, and the maps file for loaded objects. ReadStat is the shared
 * parser; FindProcess builds one entry from it, and SnapshotProcesses calls FindProcess for each
 * numeric /proc entry. Every read is a separate look at a changing system, so a process may vanish
 * between steps; failed reads yield empty or absent results, not errors.
 */
#include "platform/core/process.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/file_lock.h"

namespace vx::process {

namespace {

// The kernel appends this to the exe link and to maps paths once the file has been unlinked.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ProcPath(uint32_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Fields of /proc/PID/stat after the command name, which may itself hold blanks and ')'.
bool ReadStat(uint32_t pid, std::string& comm, std::vector<std::string>& rest) {
    std::string text;
    if (!ReadWholeFile(ProcPath(pid, "stat"), text))
        return false;
    const auto open = text.find('(');
    // The name ends at the last ')', since the command name itself may contain ')': in "12 (a) b)
    // S 1 ..." the name is "a) b".
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    comm = text.substr(open + 1, close - open - 1);
    // Split by hand: a string stream costs more than the rest of a process lookup together.
    rest.clear();
    size_t at = close + 1;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        const size_t end = text.find_first_of(" \n", at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > at)
            rest.push_back(text.substr(at, stop - at));
        at = stop;
    }
    // Callers index rest[19] (field 22) only after this check succeeds.
    return rest.size() >= 20;  // up to the start time (field 22 overall)
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ExecutablePath(uint32_t pid) {
    char buffer[PATH_MAX];
    const std::string link = ProcPath(pid, "exe");
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(n));
    // Strips the marker so the result is the path the file had.
    if (path.size() > kDeletedSuffix.size() &&
        path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
            0) {
        path.resize(path.size() - kDeletedSuffix.size());
    }
    return path;
}

std::optional<ProcessEntry> FindProcess(uint32_t pid) {
    std::string comm;
    std::vector<std::string> rest;
    // Pid 0 has no /proc entry and is refused before any read.
    if (pid == 0 || !ReadStat(pid, comm, rest))
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    // rest[1] is field 4, the parent pid.
    entry.parentPid = static_cast<uint32_t>(std::strtoul(rest[1].c_str(), nullptr, 10));
    const std::string exe = ExecutablePath(pid);
    // The exe link cannot be read for other users' processes, so the kernel's name fills in.
    entry.exeName = exe.empty() ? comm : BaseName(exe);
    entry.commandName = std::move(comm);
    entry.state = rest[0][0];
    entry.startTime = std::strtoull(rest[19].c_str(), nullptr, 10);
    return entry;
}

std::vector<ProcessEntry> SnapshotProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* dir = opendir("/proc");
    if (dir == nullptr)
        return entries;
    while (dirent* item = readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(item->d_name, &end, 10);
        // Only all-digit names are processes; entries like "self" are skipped, as are values
        // beyond 32 bits.
        if (end == item->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX)
            continue;
        if (std::optional<ProcessEntry> entry = FindProcess(static_cast<uint32_t>(pid)))
            entries.push_back(std::move(*entry));  // else ended meanwhile
    }
    closedir(dir);
    // readdir gives no particular order, so the list is sorted by pid.
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

std::vector<std::string> SnapshotModules(uint32_t pid) {
    std::vector<std::string> modules;
    const std::string exe = ExecutablePath(pid);
    std::string maps;
    if (exe.empty() || !ReadWholeFile(ProcPath(pid, "maps"), maps))
        return modules;
    modules.push_back(exe);
    std::istringstream lines(maps);
    for (std::string line; std::getline(lines, line);) {
        // address perms offset dev inode pathname
        std::istringstream fields(line);
        std::string address, perms, offset, device, inode;
        // A mapping without a file has only these five fields, leaving path empty.
        fields >> address >> perms >> offset >> device >> inode;
        std::string path;
        // The path is the rest of the line after the blanks, so names containing spaces stay
        // whole.
        std::getline(fields >> std::ws, path);
        // Only executable mappings of files count; pseudo entries such as "[vdso]" do not start
        // with '/'.
        if (path.empty() || path[0] != '/' || perms.size() < 3 || perms[2] != 'x')
            continue;
        if (path.size() > kDeletedSuffix.size() &&
            path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(),
                         kDeletedSuffix) == 0) {
            path.resize(path.size() - kDeletedSuffix.size());
        }
        // A linear search keeps first-seen order; one object usually has several mappings.
        if (std::find(modules.begin(), modules.end(), path) == modules.end())
            modules.push_back(path);
    }
    return modules;
}

uint64_t StartTime(uint32_t pid) {
    std::string comm;
    std::vector<std::string> rest;
    if (!ReadStat(pid, comm, rest))
        return 0;
    // rest[0] is field 3 (state); the start time is field 22.
    return std::strtoull(rest[19].c_str(), nullptr, 10);
}

bool IsAlive(uint32_t pid) {
    if (pid == 0)
        return false;
    // EPERM means the process exists but may not be signalled by us, so it counts as alive; any
    // other failure means no such process.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A process that has ended but is not yet reaped still answers kill(); it is gone all
    // the same.
    std::string comm;
    std::vector<std::string> rest;
    if (!ReadStat(pid, comm, rest))
        return false;
    // rest[0] is the one-letter state.
    return rest[0] != "Z" && rest[0] != "X";
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t CurrentThreadId() {
    // The Linux thread id, equal to the process id only in the main thread.
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

}  // namespace vx::process
