#pragma once

#include "platform/net/iphelper_routes.h"

// Route changes of a process without CAP_NET_ADMIN: the network service makes them, as
// host routes on the tunnels of its own connections only. Same contracts as in
// iphelper_routes.h; EACCES or EPERM when the service refuses, the errno of the connection
// (ECONNREFUSED, ENOENT) or EPROTO when it cannot be reached or answers nonsense.
namespace vx::iphelper::service {

ErrorCode CreateForwardEntry(const ForwardRow& row);
ErrorCode DeleteForwardEntry(const ForwardRow& row);

}  // namespace vx::iphelper::service
