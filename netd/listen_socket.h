#pragma once

#include <string>

// The service's listening socket: handed over by systemd (socket activation) or made here.
namespace vx::netd {

// The socket systemd passed (fd 3) when LISTEN_PID names this process and LISTEN_FDS is 1;
// -1 otherwise. The variables are removed so children do not take the socket for theirs.
int ActivatedSocket();

// Binds and listens on `path` with mode 0660 and group `groupName` (the folder's group
// when that group does not exist). An old socket at the path is replaced; anything else there
// (a file, a link) is left alone and the call fails. -1 with `why` on failure.
int ListenOn(const std::string& path, const std::string& groupName, std::string& why);

}  // namespace vx::netd
