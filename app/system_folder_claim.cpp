#include "app/system_folder_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/paths.h"

namespace vx::app {

namespace {

// Opened without following links (the folder may be shared with other users, who could
// plant one) and without blocking on a planted pipe. A file left by another user is
// opened as it is: with the protected_regular rule of sticky folders, O_CREAT on it would
// fail, so it is created only when missing.
int OpenClaimFile(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

std::string ClaimSystemFolder() {
    static int held = -1;
    if (held >= 0)
        return {};
    const std::string folder = paths::SystemFolder();
    const std::string path = folder + kClaimFileName;
    const int fd = OpenClaimFile(path);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return path + " is not a regular file";
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            return "another Vexalon program (vexalon-console or the main window) is using the "
                   "system folder " +
                   folder + "; only one may run at a time";
        return "cannot lock " + path + ": " + std::strerror(err);
    }
    held = fd;
    return {};
}

}  // namespace vx::app
