/*
 * Decides whether the process at the other end of a Unix socket may use the service, from its
 * kernel-reported credentials and the group database. CheckPeer reads SO_PEERCRED and passes uid
 * and gid to IsMember, which admits root at once, then compares the group's id with the caller's
 * gid and the user's primary group, and finally scans the group's member list by user name.
 * Lookups use the reentrant calls with a buffer of their own, so concurrent connection threads
 * share no result storage.
 */
#include "netd/peer_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vx::netd {

namespace {

// getgrnam_r and getpwuid_r with a buffer that grows until the entry fits.
template <class Entry, class Lookup>
bool LookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    // Starts at 1024 bytes and doubles on ERANGE up to 1 MiB, after which ERANGE is a failure; a
    // missing entry gives err 0 with found null, also false.
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int err = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return err == 0 && found != nullptr;
    }
}

}  // namespace

bool IsMember(uid_t uid, gid_t gid, const std::string& groupName) {
    // Root is admitted without any lookup, even when the group does not exist.
    if (uid == 0)
        return true;
    group grp{};
    std::vector<char> groupBuffer;
    if (!LookUp(grp, groupBuffer, [&](group* g, char* b, size_t n, group** r) {
            return getgrnam_r(groupName.c_str(), g, b, n, r);
        }))
        return false;
    if (gid == grp.gr_gid)
        return true;
    passwd pw{};
    std::vector<char> userBuffer;
    if (!LookUp(pw, userBuffer, [&](passwd* p, char* b, size_t n, passwd** r) {
            return getpwuid_r(uid, p, b, n, r);
        }))
        return false;
    if (pw.pw_gid == grp.gr_gid)
        return true;
    // gr_mem is a null-terminated list of user names; a missing group entry or user entry has
    // already returned false.
    for (char** member = grp.gr_mem; member != nullptr && *member != nullptr; ++member)
        if (std::strcmp(*member, pw.pw_name) == 0)
            return true;
    return false;
}

PeerCheck CheckPeer(int fd, const std::string& groupName) {
    PeerCheck check;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        check.refusal = "refused: the caller's credentials cannot be read";
        return check;
    }
    check.uid = peer.uid;
    check.allowed = IsMember(peer.uid, peer.gid, groupName);
    if (!check.allowed)
        check.refusal = "refused: user " + std::to_string(peer.uid) +
                        " is neither root nor a member of group " + groupName;
    return check;
}

}  // namespace vx::netd
