/*
 * Decides which files count as programs. Single paths are checked through stat and access. A
 * recursive walk collects the names of executable ELF images and "#!" scripts by reading each
 * candidate's first bytes. Each folder descriptor the walk gets is handed to a DIR stream, which
 * closes it.
 */
#include "games/program_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vx::games {
namespace {

// A game folder holding a link to its parent would otherwise be walked for ever.
constexpr int kMaxDepth = 32;

bool HeadIsImage(int fd) {
    char head[4] = {};
    // A file shorter than four bytes can still match "#!", but it never matches the ELF magic.
    const ssize_t got = read(fd, head, sizeof head);
    return (got == 4 && std::memcmp(head, "\177ELF", 4) == 0) ||
           (got >= 2 && head[0] == '#' && head[1] == '!');
}

void CollectNames(int dirFd, int depth, std::vector<std::string>& names) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    std::vector<std::string> subfolders;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info {};
        // With AT_SYMLINK_NOFOLLOW a link reports as a link, so it is neither entered as a folder
        // nor taken as a program.
        if (fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            subfolders.emplace_back(name);
            continue;
        }
        if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0)
            continue;
        // O_NOFOLLOW and O_NONBLOCK keep this open from following a link or waiting on a file that
        // is not regular.
        const int fd = openat(dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool image = HeadIsImage(fd);
        close(fd);
        // A name found again in a later or deeper folder stays once, at its first place.
        if (image && std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
    }
    // Subfolders come after all files of this folder. The root has depth 0, so folders 32 levels
    // down are still listed, but their subfolders are not entered.
    if (depth < kMaxDepth) {
        for (const std::string& sub : subfolders) {
            const int fd =
                openat(dirfd(dir), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                CollectNames(fd, depth + 1, names);
        }
    }
    closedir(dir);
}

}  // namespace

bool IsExistingFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsProgramFile(const std::string& path) {
    return IsExistingFile(path) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> GameProgramNames(const std::string& folder) {
    std::vector<std::string> names;
    // A missing or unopenable folder gives an empty list.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        CollectNames(fd, 0, names);
    return names;
}

}  // namespace vx::games
