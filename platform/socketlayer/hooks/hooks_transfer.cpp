// Transfers the kernel would make between a file or pipe and a socket without the program
// touching the bytes (sendfile, splice). Made by the kernel alone they would pass by the
// providers, which would neither see nor count them; on the layer's sockets that a
// provider watches they are carried through the procedure table in pieces instead.
// Nothing taken from the source is ever dropped: what the socket does not take goes back
// to a file (its offset), and what came out of a pipe, which cannot take it back, is sent
// whole, waiting for room.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/socketlayer/core/data_path.h"
#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

constexpr size_t kPiece = 64 * 1024;

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool NonBlocking(int fd) {
    const int flags = Real().fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool IsPipe(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool Ready(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int n = 0;
    do {
        n = poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// Sends `data` through the table. With `whole`, waits for room until all of it is sent
// (or the connection fails); otherwise stops at the first would-block. The bytes sent, or
// -1 with errno when none could be.
ssize_t SendPiece(const ProcTable& table, int fd, const char* data, size_t length, bool whole) {
    size_t sent = 0;
    while (sent < length) {
        const DataBuffer piece{const_cast<char*>(data + sent), length - sent};
        const ssize_t n = SendThrough(table, fd, &piece, 1, 0, nullptr, 0, nullptr);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && whole && WouldBlock()) {
            Ready(fd, POLLOUT, -1);
            continue;
        }
        if (sent > 0)
            break;
        return -1;
    }
    return static_cast<ssize_t>(sent);
}

// sendfile onto a socket of the layer. `offset` null: the file's own position is used and
// moved, as the kernel does.
template <class Offset>
ssize_t SendFromFile(const ProcTable& table, int out, int in, Offset* offset, size_t count) {
    const bool seekable = offset != nullptr || lseek(in, 0, SEEK_CUR) >= 0;
    // A source that cannot be rewound is read only while the socket can take something.
    if (!seekable && NonBlocking(out) && !Ready(out, POLLOUT, 0)) {
        errno = EAGAIN;
        return -1;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::min(count, kPiece)]);
    if (buffer == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    size_t total = 0;
    while (total < count) {
        const size_t want = std::min(kPiece, count - total);
        const ssize_t got = offset != nullptr
                                ? pread(in, buffer.get(), want, static_cast<off_t>(*offset))
                                : Real().read(in, buffer.get(), want);
        if (got <= 0) {
            if (got < 0 && total == 0)
                return -1;
            break;
        }
        const ssize_t sent =
            SendPiece(table, out, buffer.get(), static_cast<size_t>(got), !seekable);
        const int sendErrno = errno;
        const size_t taken = sent > 0 ? static_cast<size_t>(sent) : 0;
        if (offset != nullptr) {
            *offset += static_cast<Offset>(taken);
        } else if (taken < static_cast<size_t>(got)) {
            lseek(in, -static_cast<off_t>(static_cast<size_t>(got) - taken), SEEK_CUR);
        }
        total += taken;
        if (taken < static_cast<size_t>(got)) {
            if (total == 0) {
                errno = sendErrno;
                return -1;
            }
            break;
        }
    }
    return static_cast<ssize_t>(total);
}

// splice from a pipe onto a socket of the layer.
ssize_t SpliceFromPipe(const ProcTable& table, int pipe, int out, size_t length, unsigned flags) {
    const bool nonBlocking = (flags & SPLICE_F_NONBLOCK) != 0;
    if ((nonBlocking || NonBlocking(out)) && !Ready(out, POLLOUT, 0)) {
        errno = EAGAIN;
        return -1;
    }
    if (nonBlocking && !Ready(pipe, POLLIN, 0)) {
        errno = EAGAIN;
        return -1;
    }
    const size_t want = std::min(length, kPiece);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[want]);
    if (buffer == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    const ssize_t got = Real().read(pipe, buffer.get(), want);
    if (got <= 0)
        return got;
    return SendPiece(table, out, buffer.get(), static_cast<size_t>(got), true);
}

// splice from a socket of the layer into a pipe: never more than the pipe has room for,
// so that everything received fits.
ssize_t SpliceToPipe(const ProcTable& table, int in, int pipe, size_t length, unsigned flags) {
    const bool nonBlocking = (flags & SPLICE_F_NONBLOCK) != 0;
    size_t room = 0;
    for (;;) {
        const int size = Real().fcntl(pipe, F_GETPIPE_SZ);
        int queued = 0;
        if (size < 0 || ioctl(pipe, FIONREAD, &queued) != 0)
            return -1;
        room = size > queued ? static_cast<size_t>(size - queued) : 0;
        if (room > 0)
            break;
        if (nonBlocking || NonBlocking(pipe)) {
            errno = EAGAIN;
            return -1;
        }
        Ready(pipe, POLLOUT, -1);
    }
    const size_t want = std::min({length, room, kPiece});
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[want]);
    if (buffer == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    DataBuffer piece{buffer.get(), want};
    int receiveFlags = nonBlocking ? MSG_DONTWAIT : 0;
    const ssize_t got =
        ReceiveThrough(table, in, &piece, 1, &receiveFlags, nullptr, nullptr, nullptr);
    if (got <= 0)
        return got;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
        const ssize_t n =
            Real().write(pipe, buffer.get() + written, static_cast<size_t>(got) - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || WouldBlock())) {
            Ready(pipe, POLLOUT, -1);
        } else {
            break;
        }
    }
    return static_cast<ssize_t>(written);
}

}  // namespace

VX_HOOK ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    const ProcTable* table = OwnTable(out);
    if (table == nullptr || count == 0 || SendsAsTheKernel(*table))
        return Real().sendfile(out, in, offset, count);
    return SendFromFile(*table, out, in, offset, count);
}

VX_HOOK ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
    const ProcTable* table = OwnTable(out);
    if (table == nullptr || count == 0 || SendsAsTheKernel(*table))
        return Real().sendfile64(out, in, offset, count);
    return SendFromFile(*table, out, in, offset, count);
}

VX_HOOK ssize_t splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                       unsigned flags) {
    const ProcTable* inTable = OwnTable(in);
    const ProcTable* outTable = OwnTable(out);
    // Anything but a pipe and a socket without offsets is the kernel's to refuse.
    const bool plain = length > 0 && inOffset == nullptr && outOffset == nullptr;
    if (plain && outTable != nullptr && inTable == nullptr && !SendsAsTheKernel(*outTable) &&
        IsPipe(in)) {
        return SpliceFromPipe(*outTable, in, out, length, flags);
    }
    if (plain && inTable != nullptr && outTable == nullptr && !ReceivesAsTheKernel(*inTable) &&
        IsPipe(out)) {
        return SpliceToPipe(*inTable, in, out, length, flags);
    }
    return Real().splice(in, inOffset, out, outOffset, length, flags);
}
