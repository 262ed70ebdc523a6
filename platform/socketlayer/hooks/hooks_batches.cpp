// Several datagrams in one call. Where a provider watches the socket, each message is
// carried through the procedure table on its own, as the program would have sent or
// received it with sendmsg or recvmsg, so that providers see every destination and byte.
#include <errno.h>
#include <sys/socket.h>
#include <time.h>

#include "platform/socketlayer/core/data_path.h"
#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

bool Passed(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// A failure after some messages went through is the next call's to see: the count done
// so far is the answer, as the kernel gives it.
int Done(unsigned done) {
    return done > 0 ? static_cast<int>(done) : -1;
}

}  // namespace

VX_HOOK int sendmmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr || messages == nullptr || SendsAsTheKernel(*table))
        return Real().sendmmsg(fd, messages, count, flags);
    unsigned done = 0;
    for (; done < count; ++done) {
        msghdr& m = messages[done].msg_hdr;
        ControlData control{m.msg_control, m.msg_controllen};
        const ssize_t n = SendThrough(*table, fd, m.msg_iov, m.msg_iovlen, flags,
                                      static_cast<const sockaddr*>(m.msg_name), m.msg_namelen,
                                      m.msg_controllen > 0 ? &control : nullptr);
        if (n < 0)
            return Done(done);
        messages[done].msg_len = static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

VX_HOOK int recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags, timespec* timeout) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr || messages == nullptr || ReceivesAsTheKernel(*table))
        return Real().recvmmsg(fd, messages, count, flags, timeout);
    // As in the kernel, the time-out is looked at after each message, never while waiting.
    timespec deadline{};
    if (timeout != nullptr) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += timeout->tv_nsec;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    int messageFlags = flags & ~MSG_WAITFORONE;
    unsigned done = 0;
    for (; done < count; ++done) {
        msghdr& m = messages[done].msg_hdr;
        ControlData control{m.msg_control, m.msg_controllen};
        auto* from = static_cast<sockaddr*>(m.msg_name);
        int inOut = messageFlags;
        const ssize_t n = ReceiveThrough(*table, fd, m.msg_iov, m.msg_iovlen, &inOut, from,
                                         from != nullptr ? &m.msg_namelen : nullptr, &control);
        if (n < 0)
            return Done(done);
        messages[done].msg_len = static_cast<unsigned>(n);
        m.msg_flags = inOut;
        m.msg_controllen = control.length;
        if (from == nullptr)
            m.msg_namelen = 0;
        if ((flags & MSG_WAITFORONE) != 0)
            messageFlags |= MSG_DONTWAIT;
        if (timeout != nullptr && Passed(deadline)) {
            ++done;
            break;
        }
    }
    return static_cast<int>(done);
}
