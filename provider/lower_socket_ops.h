#pragma once

#include "route/socket_ops.h"

namespace vx::provider {

// The proxy client's socket operations bound to the lower provider's table, so that a
// tunnelled connect never re-enters this provider's own hooks.
const SocketOps& LowerSocketOps();

}  // namespace vx::provider
