#pragma once

#include <vector>

#include "platform/ras/ras.h"

// The remote-access calls of a process without CAP_NET_ADMIN: each goes to the network
// service, which dials and follows the connection as root. Same contracts as in ras.h;
// the dial's progress arrives on a thread of this process that reads the service's
// messages for that dial. A caller the service does not serve gets EACCES (EPERM when the
// socket is not held by root); a service that cannot be reached gives 633.
namespace vx::ras::service {

ErrorCode Dial(const std::string& phonebookFile, const DialParams& params, DialNotifier notifier,
               ConnHandle& handle);
ErrorCode HangUp(ConnHandle handle);
ErrorCode GetConnectStatus(ConnHandle handle, ConnStatus& status);
std::vector<ConnEntry> EnumConnections();
ErrorCode GetIpProjection(ConnHandle handle, IpProjection& projection);

}  // namespace vx::ras::service
