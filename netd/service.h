#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/netd/netd_wire.h"

// The network service: serves the requests of the desktop user's processes, one
// connection each, acting as root with the remote-access and routing pieces directly.
namespace vx::netd {

struct ServiceConfig {
    std::string phonebook;          // the installed phonebook: CA file and OpenVPN settings
    std::string group = "vexalon";  // whose members may call, besides root
};

class Service {
public:
    explicit Service(ServiceConfig config);

    // Accepts and serves connections on `listenFd` until `stopFd` becomes readable.
    void Serve(int listenFd, int stopFd);

    // Ends every connection of the service and waits (a few seconds at most) for them.
    static void HangUpAll();

    // Serves one accepted connection: the caller check, one request, the reply (and for a
    // dial, its progress until it ends). Takes the descriptor over.
    void HandleConnection(int fd);

private:
    // A connection is hung up, and routes are changed on its tunnel, only by the user who
    // dialled it or by root: members of the group do not end each other's connections.
    Message Answer(const Message& request, uid_t caller);
    bool MayTouch(uint32_t handle, uid_t caller);
    std::vector<uint32_t> TunnelsOf(uid_t caller);
    void RememberDialler(uint32_t handle, uid_t caller);

    ServiceConfig config_;
    std::atomic<int> active_{0};
    std::mutex diallersLock_;
    std::map<uint32_t, uid_t> diallers_;
};

// Why a phonebook may not be used by the service (empty when it may): it must be a
// regular file owned by root that nobody else can write, since its settings reach
// OpenVPN's command line as they stand.
std::string CheckPhonebookFile(const std::string& path);

// Why a folder may not hold the service's records (empty when it may): a folder, not a
// link, owned by root and writable by nobody else.
std::string CheckPrivateFolder(const std::string& path);

}  // namespace vx::netd
