#include "provider/tunnel_peers.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace vx::provider {

namespace {

// Descriptors at or above the bound keep the node as their peer. Untouched entries cost no
// memory: the table lies in pages the kernel hands out zeroed on first use.
constexpr int kTrackedDescriptors = 65536;

constexpr uint64_t kUsed = uint64_t{1} << 63;
constexpr uint64_t kMappedIPv6 = uint64_t{1} << 62;

struct Entry {
    std::atomic<uint64_t> identity;  // the socket's inode number
    std::atomic<uint64_t> peer;      // kUsed | family flag | address (network order) << 16 | port
};

Entry entries[kTrackedDescriptors];

bool Tracked(int s) {
    return s >= 0 && s < kTrackedDescriptors;
}

uint64_t Identity(int s) {
    struct stat st {};
    if (fstat(s, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_ino);
}

}  // namespace

void NoteTunnel(int s, const sockaddr_in& destination, int socketFamily) {
    if (!Tracked(s))
        return;
    uint64_t peer =
        kUsed | static_cast<uint64_t>(destination.sin_addr.s_addr) << 16 | destination.sin_port;
    if (socketFamily == AF_INET6)
        peer |= kMappedIPv6;
    entries[s].peer.store(0, std::memory_order_relaxed);
    entries[s].identity.store(Identity(s), std::memory_order_relaxed);
    entries[s].peer.store(peer, std::memory_order_release);
}

void ForgetTunnel(int s) {
    if (Tracked(s))
        entries[s].peer.store(0, std::memory_order_release);
}

bool TunnelPeer(int s, sockaddr* name, socklen_t* nameLength) {
    if (!Tracked(s) || name == nullptr || nameLength == nullptr)
        return false;
    const uint64_t peer = entries[s].peer.load(std::memory_order_acquire);
    if ((peer & kUsed) == 0 || entries[s].identity.load(std::memory_order_relaxed) != Identity(s)) {
        return false;
    }
    const auto address = static_cast<uint32_t>(peer >> 16);
    const auto port = static_cast<uint16_t>(peer);
    sockaddr_storage full{};
    socklen_t fullLength = 0;
    if ((peer & kMappedIPv6) != 0) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&full);
        six->sin6_family = AF_INET6;
        six->sin6_port = port;
        six->sin6_addr.s6_addr[10] = 0xff;
        six->sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(six->sin6_addr.s6_addr + 12, &address, 4);
        fullLength = sizeof(sockaddr_in6);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&full);
        four->sin_family = AF_INET;
        four->sin_port = port;
        four->sin_addr.s_addr = address;
        fullLength = sizeof(sockaddr_in);
    }
    std::memcpy(name, &full, std::min(static_cast<socklen_t>(*nameLength), fullLength));
    *nameLength = fullLength;
    return true;
}

}  // namespace vx::provider
