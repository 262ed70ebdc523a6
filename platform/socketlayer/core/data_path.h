#pragma once

#include <sys/types.h>

#include "platform/catalogue/provider_interface.h"

// The data calls of the layer's sockets, in the libc shape, carried through a procedure
// table. Answer and errno as the libc call would give them.
namespace vx::socketlayer {

// `to` null: the table's send entry; else its send-to entry.
ssize_t SendThrough(const ProcTable& table, int fd, const DataBuffer* buffers, size_t count,
                    int flags, const sockaddr* to, socklen_t toLength, const ControlData* control);

// `from` null: the table's receive entry; else its receive-from entry. `flags` is in/out.
ssize_t ReceiveThrough(const ProcTable& table, int fd, DataBuffer* buffers, size_t count,
                       int* flags, sockaddr* from, socklen_t* fromLength, ControlData* control);

// Whether the table's sending (or receiving) entries are the base provider's own: no
// provider watches that direction, so a call the kernel can make whole (sendmmsg,
// sendfile, ...) is left to the C library instead of being taken apart.
bool SendsAsTheKernel(const ProcTable& table) noexcept;
bool ReceivesAsTheKernel(const ProcTable& table) noexcept;

// A plain read or write met a descriptor that is no socket (a stale binding): true when
// the caller should forget the binding and hand the call to the C library.
bool NotASocket() noexcept;

}  // namespace vx::socketlayer
