/*
 * Client side of the Unix-socket channel to the network service, which makes route changes for
 * processes without CAP_NET_ADMIN. UseService decides whether the channel is used. Call connects
 * to the socket path, checks that the peer runs as root, writes one framed request, reads one
 * framed reply within the time-out, and closes the connection. The returned error is an errno,
 * while the explanatory text goes to a thread-local string that LastCallText returns. Buffers that
 * held a frame are zeroed after use.
 */
#include "platform/netd/netd_channel.h"

#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/paths.h"

namespace vx::netd {

namespace {

// Kept per thread so that concurrent calls do not overwrite each other's text. A call that
// succeeds with error 0 leaves the previous text in place.
thread_local std::string lastCallText;

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes before `deadline`; false on end of stream, error or time-out.
bool ReadAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline, std::string& why) {
    while (size > 0) {
        // Recomputed on every pass so that all reads of one message share a single deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            why = kNoAnswerInTime;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // The extra millisecond keeps the truncation to whole milliseconds from waking poll just
        // before the deadline. A poll time-out loops back to the deadline check, which then fails.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (ready == 0)
            continue;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A recv result of 0 means the peer closed the connection in the middle of a message.
        if (n <= 0) {
            why = n == 0 ? "the connection closed" : std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool HasNetAdmin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // If capget fails, the process is treated as lacking the capability, so UseService picks the
    // service.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

bool UseService() {
    // Only the exact value "off" forces the direct netlink path. Any other value, or no value,
    // decides by capability.
    const char* choice = std::getenv("VEXALON_NETD");
    if (choice != nullptr && std::strcmp(choice, "off") == 0)
        return false;
    return !HasNetAdmin();
}

std::string SocketPath() {
    const char* path = std::getenv("VEXALON_NETD_SOCKET");
    // An empty variable is ignored, like an unset one.
    if (path != nullptr && *path != '\0')
        return path;
    return paths::RuntimeFolder() + "netd.sock";
}

bool WriteMessage(int fd, const Message& message) {
    std::vector<uint8_t> frame = Encode(message);
    const uint8_t* data = frame.data();
    size_t left = frame.size();
    bool ok = true;
    while (left > 0) {
        // MSG_NOSIGNAL makes a closed peer yield EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The frame is zeroed whether or not sending completed.
    explicit_bzero(frame.data(), frame.size());
    return ok;
}

bool ReadMessage(int fd, Message& message, std::chrono::milliseconds timeout, std::string& why) {
    const auto deadline = Clock::now() + timeout;
    uint8_t prefix[4];
    if (!ReadAll(fd, prefix, sizeof prefix, deadline, why))
        return false;
    const size_t length = BodyLengthOf(prefix);
    // A length of 0 from BodyLengthOf rejects the prefix before any body is allocated.
    if (length == 0) {
        why = "a message of a length no message has";
        return false;
    }
    std::vector<uint8_t> body(length);
    if (!ReadAll(fd, body.data(), body.size(), deadline, why)) {
        explicit_bzero(body.data(), body.size());
        return false;
    }
    Decoded decoded = DecodeBody(body.data(), body.size());
    explicit_bzero(body.data(), body.size());
    if (!decoded.ok) {
        why = decoded.error;
        return false;
    }
    message = std::move(decoded.message);
    return true;
}

int ConnectToService(std::string& why) {
    const std::string path = SocketPath();
    sockaddr_un address{};
    // The path and its terminator must fit sun_path.
    if (path.size() >= sizeof address.sun_path) {
        why = "the service's socket path is too long: " + path;
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        // EACCES from connect comes from the socket file's permissions, hence the message about
        // who may use the service.
        why = err == EACCES
                  ? "refused: only root and members of the service's group may use "
                    "the network service at " +
                        path
                  : "the network service at " + path + " cannot be reached: " + std::strerror(err);
        ::close(fd);
        errno = err;
        return -1;
    }
    // Whoever can write to the runtime folder could put a socket of their own there; the
    // account would go to them. Only a service running as root is spoken to.
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED reports the credentials of the peer process, which the kernel supplies for the
    // listening side.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0) {
        why = "the socket " + path + " is not held by a service running as root";
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

Result<Message> Call(const Message& request, std::chrono::milliseconds timeout) {
    using R = Result<Message>;
    std::string why;
    const int fd = ConnectToService(why);
    if (fd < 0) {
        // Falls back to ECONNREFUSED when the failure left errno at 0.
        const ErrorCode err = errno == 0 ? ECONNREFUSED : static_cast<ErrorCode>(errno);
        lastCallText = why;
        return R::Fail(err);
    }
    Message reply;
    // A refused caller is answered before its request is read and the connection closed,
    // so the request may not go out; the answer is read all the same.
    WriteMessage(fd, request);
    const bool read = ReadMessage(fd, reply, timeout, why);
    ::close(fd);
    // A reply that cannot be read, or that is not a reply, becomes EPROTO.
    if (!read || reply.kind != Kind::kReply) {
        lastCallText = !read ? "the network service did not answer: " + why
                             : "the network service answered with something other than a reply";
        return R::Fail(EPROTO);
    }
    // The reply is still returned as a success, so callers must check its error field, as the
    // route service's Change does.
    if (reply.error != 0)
        lastCallText = reply.text;
    return reply;
}

// The reference stays valid for the calling thread, but a later failing call on that thread
// changes its contents.
const std::string& LastCallText() {
    return lastCallText;
}

}  // namespace vx::netd
