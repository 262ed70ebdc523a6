/*
 * Finds a reachable login server by starting detached probe threads that each try a blocking TCP
 * connect, and polling a process-wide slot where the first probe that connects leaves its host.
 * Start takes a fixed "LoginServer" from the ini file when one is set. Otherwise it probes the
 * default server (when not listed) and at most the first two list entries, then Try reads the slot
 * on each single-shot timer tick until a host appears or the tries run out. Finished carries the
 * host, or an empty string when none was found.
 */
#include "app/signin/login_server_discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "netctl/resolve_host.h"
#include "platform/settings/profile.h"

namespace vx::app {
namespace {

struct FoundServerSlot {
    std::mutex lock;
    std::string host;
};

// Never destroyed: a probe thread may still offer its host while the process ends.
FoundServerSlot& Slot() {
    static auto* slot = new FoundServerSlot;
    return *slot;
}

std::atomic<int> probesStarted{0};

}  // namespace

void OfferFoundServer(const std::string& host) {
    std::lock_guard guard(Slot().lock);
    // Only an empty slot takes an offer, so concurrent probes race and the first to connect wins;
    // later offers are dropped until ClearFoundServer empties the slot.
    if (Slot().host.empty())
        Slot().host = host;
}

std::string ReadFoundServer() {
    std::lock_guard guard(Slot().lock);
    return Slot().host;
}

void ClearFoundServer() {
    std::lock_guard guard(Slot().lock);
    Slot().host.clear();
}

bool CanConnect(const std::string& host, uint16_t port) {
    uint32_t address = netctl::ResolveHost(host);
    // An address of 0 counts as a failed resolve, and no socket is opened.
    if (address == 0)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    // The socket is closed whether or not the connect succeeded; only the outcome is kept.
    close(fd);
    return connected;
}

void TCheckServerThread::Start(std::string host, uint16_t port) {
    // Counted before the thread runs, so Started includes probes that have not finished yet.
    ++probesStarted;
    std::thread([host = std::move(host), port] {
        if (CanConnect(host, port))
            OfferFoundServer(host);
    }).detach();
}

int TCheckServerThread::Started() {
    return probesStarted.load();
}

LoginServerDiscovery::LoginServerDiscovery(DiscoverySettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    next_.setSingleShot(true);
    connect(&next_, &QTimer::timeout, this, &LoginServerDiscovery::Try);
}

void LoginServerDiscovery::Start(const std::vector<std::string>& serverList) {
    Stop();
    running_ = true;
    std::string fixed = profile::ReadString(settings_.iniFile, "System", "LoginServer", "");
    if (!fixed.empty()) {
        Finish(fixed);
        return;
    }
    // The found server is kept from earlier discoveries; the probes still start, so a
    // server that has gone is not the only candidate next time.
    if (!settings_.defaultServer.empty() && std::find(serverList.begin(), serverList.end(),
                                                      settings_.defaultServer) == serverList.end())
        TCheckServerThread::Start(settings_.defaultServer, settings_.port);
    // Only the first two list entries are probed, however long the list is.
    for (size_t i = 0; i < serverList.size() && i < 2; ++i)
        TCheckServerThread::Start(serverList[i], settings_.port);
    tried_ = 0;
    Try();
}

void LoginServerDiscovery::Stop() {
    next_.stop();
    running_ = false;
}

void LoginServerDiscovery::Try() {
    // Counting before the read means tries = 30 gives 30 reads: the immediate one from Start plus
    // 29 more 100 ms apart, about 2.9 s before giving up with an empty host; tries of 1 or less
    // finishes at the first read.
    ++tried_;
    std::string host = ReadFoundServer();
    if (!host.empty() || tried_ >= settings_.tries) {
        Finish(host);
        return;
    }
    next_.start(settings_.tryIntervalMs);
}

void LoginServerDiscovery::Finish(const std::string& host) {
    // Stopping before the emit means a handler that calls Start again gets a fresh discovery,
    // which is not stopped afterwards.
    Stop();
    emit Finished(QString::fromStdString(host));
}

}  // namespace vx::app
