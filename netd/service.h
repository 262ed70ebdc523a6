#pragma once

#include <atomic>
#include <string>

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
    ServiceConfig config_;
    std::atomic<int> active_{0};
};

// Why a phonebook may not be used by the service (empty when it may): it must be a
// regular file owned by root that nobody else can write, since its settings reach
// OpenVPN's command line as they stand.
std::string CheckPhonebookFile(const std::string& path);

// Why a folder may not hold the service's records (empty when it may): a folder, not a
// link, owned by root and writable by nobody else.
std::string CheckPrivateFolder(const std::string& path);

}  // namespace vx::netd
