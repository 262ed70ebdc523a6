// Creation, closing and duplication of descriptors: they decide which descriptors are
// the layer's.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

bool DuplicatesDescriptor(int cmd) {
    return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC;
}

void Duplicated(int from, int to) {
    if (MayChangeDescriptorTable())
        Descriptors().CopyBinding(from, to);
}

}  // namespace

VX_HOOK int socket(int family, int type, int protocol) noexcept {
    const RealFunctions& real = Real();
    const SocketChoice chosen = ChooseProvider(family, type, protocol);
    if (chosen.choice == Choice::kLibrary)
        return real.socket(family, type, protocol);
    if (chosen.choice == Choice::kFailed) {
        errno = ENETDOWN;
        return -1;
    }
    int error = 0;
    SocketHandle fd = -1;
    {
        ProviderCall inProvider;
        fd = chosen.table->lpWSPSocket(family, type, protocol, &error);
    }
    if (fd < 0)
        return FailWithSocketError(error);
    // A descriptor beyond the table stays a plain kernel socket of the program.
    NoteDescriptorTableOwner();
    if (MayChangeDescriptorTable())
        Descriptors().Bind(fd, chosen.table);
    return fd;
}

VX_HOOK int close(int fd) {
    const RealFunctions& real = Real();
    if (Descriptors().Lookup(fd) != nullptr && !MayChangeDescriptorTable())
        return real.close(fd);
    const ProcTable* table = Descriptors().Take(fd);
    if (table == nullptr || InsideProvider())
        return real.close(fd);
    int error = 0;
    int result = 0;
    {
        ProviderCall inProvider;
        result = table->lpWSPCloseSocket(fd, &error);
    }
    return result == 0 ? 0 : FailWithSocketError(error);
}

// A socket wrapped in a stream is closed by the C library itself; its number must not
// stay bound to a provider for whatever opens under it next.
VX_HOOK int fclose(FILE* stream) {
    const RealFunctions& real = Real();
    if (stream != nullptr && MayChangeDescriptorTable())
        Descriptors().Take(fileno(stream));
    return real.fclose(stream);
}

VX_HOOK int close_range(unsigned int first, unsigned int last, int flags) noexcept {
    const RealFunctions& real = Real();
    if (real.close_range == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real.close_range(first, last, flags);
    if (result == 0 && (flags & CLOSE_RANGE_CLOEXEC) == 0 && MayChangeDescriptorTable()) {
        Descriptors().UnbindRange(first, last);
    }
    return result;
}

VX_HOOK void closefrom(int lowest) noexcept {
    const RealFunctions& real = Real();
    if (lowest >= 0 && MayChangeDescriptorTable())
        Descriptors().UnbindRange(static_cast<unsigned>(lowest), UINT_MAX);
    if (real.closefrom != nullptr)
        real.closefrom(lowest);
}

VX_HOOK int dup(int fd) noexcept {
    const int copy = Real().dup(fd);
    if (copy >= 0)
        Duplicated(fd, copy);
    return copy;
}

VX_HOOK int dup2(int fd, int target) noexcept {
    const int copy = Real().dup2(fd, target);
    if (copy >= 0 && fd != target)
        Duplicated(fd, copy);
    return copy;
}

VX_HOOK int dup3(int fd, int target, int flags) noexcept {
    const int copy = Real().dup3(fd, target, flags);
    if (copy >= 0)
        Duplicated(fd, copy);
    return copy;
}

// fcntl's third argument is an int or a pointer by command; both travel in one register
// slot, so it is passed on as it came.
VX_HOOK int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = Real().fcntl(fd, cmd, argument);
    if (result >= 0 && DuplicatesDescriptor(cmd))
        Duplicated(fd, result);
    return result;
}

VX_HOOK int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = Real().fcntl64(fd, cmd, argument);
    if (result >= 0 && DuplicatesDescriptor(cmd))
        Duplicated(fd, result);
    return result;
}
