// Connection set-up, options and names of the layer's sockets.
#include <errno.h>
#include <sys/socket.h>

#include "platform/core/error_text.h"
#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

// Runs one provider entry inside a ProviderCall scope. If the result is kProviderSocketError, the
// provider's error code goes to FailWithSocketError; any other result, including an accepted
// descriptor, is returned unchanged.
template <class Call>
int Dispatch(Call call) {
    int error = 0;
    int result = 0;
    {
        // The scope marks provider code as running on this thread for exactly this call, so hooks
        // the provider itself reaches can tell, as close does through InsideProvider.
        ProviderCall inProvider;
        result = call(&error);
    }
    return result == kProviderSocketError ? FailWithSocketError(error) : result;
}

// A descriptor the provider accepts is bound to the listening socket's table, so later hooks on it
// find the same provider. This happens only while MayChangeDescriptorTable allows it.
int AcceptThrough(const ProcTable* table, int fd, sockaddr* addr, socklen_t* length, int flags) {
    const int accepted =
        Dispatch([&](int* error) { return table->lpWSPAccept(fd, addr, length, flags, error); });
    // accepted >= 0 keeps a failed accept, which Dispatch has already mapped, from binding
    // anything.
    if (accepted >= 0 && MayChangeDescriptorTable())
        Descriptors().Bind(accepted, table);
    return accepted;
}

}  // namespace

// Every hook here asks OwnTable first; a descriptor with no provider table goes to the C library's
// call untouched.
VX_HOOK int connect(int fd, const sockaddr* addr, socklen_t length) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().connect(fd, addr, length);
    // Unlike Dispatch, connect needs the provider's error code after the call, to map a connect
    // still under way.
    int error = 0;
    int result = 0;
    {
        ProviderCall inProvider;
        result = table->lpWSPConnect(fd, addr, length, &error);
    }
    // Only 0 counts as success here; any other result is a failure, whatever its value.
    if (result == 0)
        return 0;
    // Called for the errno it sets, which the check below reads; its return value is not used,
    // since connect always answers -1.
    FailWithSocketError(error);
    // Would-block is how a connect under way reads in the providers' numbering.
    if (error == kWsaEwouldblock && errno == EAGAIN)
        errno = EINPROGRESS;
    return -1;
}

VX_HOOK int accept(int fd, sockaddr* addr, socklen_t* length) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().accept(fd, addr, length);
    // accept is accept4 with no flags, so both share AcceptThrough.
    return AcceptThrough(table, fd, addr, length, 0);
}

VX_HOOK int accept4(int fd, sockaddr* addr, socklen_t* length, int flags) {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().accept4(fd, addr, length, flags);
    return AcceptThrough(table, fd, addr, length, flags);
}

VX_HOOK int bind(int fd, const sockaddr* addr, socklen_t length) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().bind(fd, addr, length);
    return Dispatch([&](int* error) { return table->lpWSPBind(fd, addr, length, error); });
}

VX_HOOK int listen(int fd, int backlog) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().listen(fd, backlog);
    return Dispatch([&](int* error) { return table->lpWSPListen(fd, backlog, error); });
}

VX_HOOK int shutdown(int fd, int how) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().shutdown(fd, how);
    return Dispatch([&](int* error) { return table->lpWSPShutdown(fd, how, error); });
}

VX_HOOK int getsockopt(int fd, int level, int option, void* value, socklen_t* length) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().getsockopt(fd, level, option, value, length);
    return Dispatch([&](int* error) {
        return table->lpWSPGetSockOpt(fd, level, option, value, length, error);
    });
}

VX_HOOK int setsockopt(int fd, int level, int option, const void* value,
                       socklen_t length) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().setsockopt(fd, level, option, value, length);
    return Dispatch([&](int* error) {
        return table->lpWSPSetSockOpt(fd, level, option, value, length, error);
    });
}

VX_HOOK int getpeername(int fd, sockaddr* addr, socklen_t* length) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().getpeername(fd, addr, length);
    return Dispatch([&](int* error) { return table->lpWSPGetPeerName(fd, addr, length, error); });
}

VX_HOOK int getsockname(int fd, sockaddr* addr, socklen_t* length) noexcept {
    const ProcTable* table = OwnTable(fd);
    if (table == nullptr)
        return Real().getsockname(fd, addr, length);
    return Dispatch([&](int* error) { return table->lpWSPGetSockName(fd, addr, length, error); });
}
