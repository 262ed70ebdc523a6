#include "platform/socketlayer/core/error_bridge.h"

#include <cerrno>

#include "platform/core/error_text.h"

namespace vx::socketlayer {

namespace {

struct Remembered {
    int socketError;
    int err;
};

// Static TLS: the layer is preloaded, and a lookup must not allocate.
__attribute__((tls_model("initial-exec"))) thread_local Remembered t_last{0, 0};

}  // namespace

int RememberErrno(int err, int socketError) {
    t_last = {socketError, err};
    return socketError;
}

void ForgetErrno() noexcept {
    t_last = {0, 0};
}

int ErrnoForSocketError(int socketError) {
    if (socketError != 0 && socketError == t_last.socketError)
        return t_last.err;
    // A provider's own failure of a tunnelled connect.
    if (socketError == kWsaNoRecovery)
        return ECONNREFUSED;
    if (socketError == kWsaEwouldblock)
        return EAGAIN;
    const int err = ErrnoFromSocketError(static_cast<ErrorCode>(socketError));
    return err > 0 ? err : EIO;
}

}  // namespace vx::socketlayer
