/*
 * Carries libc-shaped send and receive calls into a provider's procedure table. The buffer count
 * must first fit in 32 bits; the table entry then runs while the thread is marked as running
 * provider code. A nonzero result becomes -1, with errno taken from the provider's error number.
 * The two comparison helpers tell whether a table's data entries are the base provider's own.
 */
#include "platform/socketlayer/core/data_path.h"

#include <cerrno>
#include <cstdint>

#include "platform/socketlayer/core/base_provider.h"
#include "platform/socketlayer/core/layer_core.h"

namespace vx::socketlayer {

namespace {

// Table entries take a 32-bit count, so a larger count fails with EMSGSIZE rather than being
// truncated: 2^32 buffers would otherwise become 0.
bool CountFits(size_t count) {
    if (count <= UINT32_MAX)
        return true;
    errno = EMSGSIZE;
    return false;
}

}  // namespace

ssize_t SendThrough(const ProcTable& table, int fd, const DataBuffer* buffers, size_t count,
                    int flags, const sockaddr* to, socklen_t toLength, const ControlData* control) {
    if (!CountFits(count))
        return -1;
    size_t sent = 0;
    int error = 0;
    int result = 0;
    {
        // The block limits the provider mark to the table call itself, and errno is set only after
        // the mark ends.
        ProviderCall inProvider;
        const auto n = static_cast<uint32_t>(count);
        result = to == nullptr ? table.lpWSPSend(fd, buffers, n, &sent, flags, control, &error)
                               : table.lpWSPSendTo(fd, buffers, n, &sent, flags, to, toLength,
                                                   control, &error);
    }
    if (result != 0)
        return FailWithSocketError(error);
    return static_cast<ssize_t>(sent);
}

ssize_t ReceiveThrough(const ProcTable& table, int fd, DataBuffer* buffers, size_t count,
                       int* flags, sockaddr* from, socklen_t* fromLength, ControlData* control) {
    if (!CountFits(count))
        return -1;
    size_t received = 0;
    int error = 0;
    int result = 0;
    {
        ProviderCall inProvider;
        const auto n = static_cast<uint32_t>(count);
        result = from == nullptr
                     ? table.lpWSPRecv(fd, buffers, n, &received, flags, control, &error)
                     : table.lpWSPRecvFrom(fd, buffers, n, &received, flags, from, fromLength,
                                           control, &error);
    }
    if (result != 0)
        return FailWithSocketError(error);
    return static_cast<ssize_t>(received);
}

// Function pointers are compared with the base table, and both entries must match: a table that
// replaces only send-to counts as watched.
bool SendsAsTheKernel(const ProcTable& table) noexcept {
    const ProcTable& base = BaseProcTable();
    return table.lpWSPSend == base.lpWSPSend && table.lpWSPSendTo == base.lpWSPSendTo;
}

bool ReceivesAsTheKernel(const ProcTable& table) noexcept {
    const ProcTable& base = BaseProcTable();
    return table.lpWSPRecv == base.lpWSPRecv && table.lpWSPRecvFrom == base.lpWSPRecvFrom;
}

// Reads whatever errno the caller's preceding call left, so it must come before anything else that
// can change errno.
bool NotASocket() noexcept {
    return errno == ENOTSOCK;
}

}  // namespace vx::socketlayer
