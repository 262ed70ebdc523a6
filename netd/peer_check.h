#pragma once

#include <sys/types.h>

#include <string>

// Who may use the service: root, or a member of its group. The group is looked up again
// for every connection, so adding or removing a member takes effect at once.
namespace vx::netd {

struct PeerCheck {
    bool allowed = false;
    uid_t uid = 0;
    std::string refusal;  // for people, when !allowed
};

// Checks the process at the other end of a connected Unix socket (SO_PEERCRED).
PeerCheck CheckPeer(int fd, const std::string& groupName);

// Whether `uid` with primary group `gid` belongs to the group: root, the group as its
// primary group (in the credentials or the user database), or a listed member.
bool IsMember(uid_t uid, gid_t gid, const std::string& groupName);

}  // namespace vx::netd
