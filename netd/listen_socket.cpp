/*
 * Obtains the daemon's listening Unix stream socket, either the one systemd handed over or one
 * bound here. ActivatedSocket accepts the passed descriptor only when the environment names this
 * process and exactly one descriptor, and only if it is a stream socket; it clears the activation
 * variables whether or not it accepts. ListenOn checks the path, replaces only a stale socket,
 * binds under a restrictive umask, gives the file the named group and starts listening, closing
 * the descriptor on each failure after the socket is made.
 */
#include "netd/listen_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vx::netd {

namespace {

constexpr int kFirstPassedFd = 3;  // SD_LISTEN_FDS_START

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

int ActivatedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    int result = -1;
    // LISTEN_FDS must be exactly "1"; "2" or an empty value gives -1.
    if (pid != nullptr && fds != nullptr && std::strtol(pid, nullptr, 10) == getpid() &&
        std::strcmp(fds, "1") == 0) {
        int type = 0;
        socklen_t length = sizeof type;
        if (getsockopt(kFirstPassedFd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
            type == SOCK_STREAM) {
            // Close-on-exec keeps processes started later from inheriting the listening socket.
            fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
            result = kFirstPassedFd;
        }
    }
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return result;
}

int ListenOn(const std::string& path, const std::string& groupName, std::string& why) {
    sockaddr_un address{};
    // sun_path also needs room for the terminating NUL, hence the >= test.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        why = "the socket path is empty or too long: " + path;
        return -1;
    }
    struct stat st {};
    // lstat examines a link itself, so a symlink at the path is refused rather than followed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = path + " exists and is not a socket; it is left alone";
            return -1;
        }
        // If unlinking fails, the bind below fails on the existing path and reports it.
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = Errno("socket");
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Made 0660 at once; until its group is set below only root's group may connect.
    const mode_t old = umask(0117);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0) {
        why = Errno("bind " + path);
        close(fd);
        return -1;
    }
    // An unknown group is skipped, leaving the group the file received at bind; owner is set to
    // root either way.
    if (const group* g = getgrnam(groupName.c_str()); g != nullptr) {
        // Not following a link: the folder may be writable by the group's members.
        if (fchownat(AT_FDCWD, path.c_str(), 0, g->gr_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            why = Errno("group of " + path);
            close(fd);
            return -1;
        }
    }
    // Backlog of 64 pending connections.
    if (listen(fd, 64) != 0) {
        why = Errno("listen");
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vx::netd
