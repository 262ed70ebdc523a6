#include "platform/shell/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/error_text.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"

namespace vx::instance {
namespace {

struct Guard {
    pid_t owner = 0;  // a forked child inherits the descriptors, not the instance
    int lockFd = -1;
    int endpointFd = -1;
    std::string endpointPath;
};

Guard& TheGuard() {
    static Guard guard;
    return guard;
}

struct Request {
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
};

// The name carries the user id: the runtime folder is shared by every user of the
// machine, and one user's program must not keep another's from starting.
std::string BasePath(std::string_view className) {
    return paths::RuntimeFolder() + SingleInstanceName(className) + "." + std::to_string(getuid());
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void SendActivation(const std::string& endpoint) {
    sockaddr_un address;
    if (!FillAddress(endpoint, address))
        return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    Request request{kActivateMessage, 0, 0};
    sendto(fd, &request, sizeof request, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    close(fd);
}

int OpenEndpoint(const std::string& endpoint) {
    sockaddr_un address;
    if (!FillAddress(endpoint, address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Holding the lock makes any socket file left there a dead instance's.
    unlink(endpoint.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    chmod(endpoint.c_str(), 0600);
    return fd;
}

}  // namespace

std::string SingleInstanceName(std::string_view className) {
    return "$" + std::string(className.empty() ? className : className.substr(1));
}

bool CheckSingleInstance(std::string_view className, bool activate) {
    Guard& guard = TheGuard();
    if (guard.lockFd >= 0 && guard.owner == getpid())
        return true;
    if (guard.owner != getpid())
        guard = Guard{};
    std::string base = BasePath(className);
    // The runtime folder is shared: a link or a foreign file planted under the lock's name
    // is refused rather than followed.
    int fd = OpenOwnRegularFile(base + ".lock", O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err != EWOULDBLOCK) {
            SetLastError(static_cast<ErrorCode>(err));
            return false;
        }
        if (activate)
            SendActivation(base + ".sock");
        return false;
    }
    guard.owner = getpid();
    guard.lockFd = fd;
    guard.endpointPath = base + ".sock";
    // Without an endpoint the program still runs alone; a later start just cannot bring
    // it to the front.
    guard.endpointFd = OpenEndpoint(guard.endpointPath);
    return true;
}

int ActivationDescriptor() {
    return TheGuard().owner == getpid() ? TheGuard().endpointFd : -1;
}

bool TakeActivationRequests() {
    Guard& guard = TheGuard();
    if (guard.endpointFd < 0 || guard.owner != getpid())
        return false;
    bool activate = false;
    Request request;
    while (true) {
        ssize_t n = recv(guard.endpointFd, &request, sizeof request, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (static_cast<size_t>(n) == sizeof request && request.message == kActivateMessage) {
            activate = true;
        }
    }
    return activate;
}

void ReleaseSingleInstance() {
    Guard& guard = TheGuard();
    if (guard.owner != getpid()) {
        guard = Guard{};
        return;
    }
    if (guard.endpointFd >= 0) {
        close(guard.endpointFd);
        unlink(guard.endpointPath.c_str());
    }
    if (guard.lockFd >= 0)
        close(guard.lockFd);
    guard = Guard{};
}

}  // namespace vx::instance
