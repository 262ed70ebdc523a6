#include "provider/tunnel_peers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
// One past the highest descriptor that ever held an entry: the end of every search of the
// table for a socket's other descriptors.
std::atomic<int> entriesEnd{0};

bool Tracked(int s) {
    return s >= 0 && s < kTrackedDescriptors;
}

uint64_t Identity(int s) {
    struct stat st {};
    if (fstat(s, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_ino);
}

void Put(int s, uint64_t identity, uint64_t peer) {
    entries[s].peer.store(0, std::memory_order_relaxed);
    entries[s].identity.store(identity, std::memory_order_relaxed);
    entries[s].peer.store(peer, std::memory_order_release);
    int end = entriesEnd.load(std::memory_order_relaxed);
    while (end <= s && !entriesEnd.compare_exchange_weak(end, s + 1, std::memory_order_relaxed)) {
    }
}

// Another open descriptor of the socket `identity` than `s`, or -1. The kernel's own list of
// the process's descriptors is read with plain system calls, without allocating, so that this
// is as safe in a signal handler or after fork as the close it serves.
int OtherDescriptorOf(uint64_t identity, int s) {
    const int list = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (list < 0)
        return -1;
    int found = -1;
    alignas(8) char buffer[4096];
    long length = 0;
    while (found < 0 && (length = syscall(SYS_getdents64, list, buffer, sizeof buffer)) > 0) {
        for (long offset = 0; found < 0 && offset < length;) {
            // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            uint16_t recordLength = 0;
            std::memcpy(&recordLength, buffer + offset + 16, sizeof recordLength);
            const char* name = buffer + offset + 19;
            int fd = 0;
            bool number = *name != '\0';
            for (; *name != '\0' && fd < kTrackedDescriptors; ++name) {
                number = number && *name >= '0' && *name <= '9';
                fd = fd * 10 + (*name - '0');
            }
            if (number && Tracked(fd) && fd != s && fd != list && Identity(fd) == identity)
                found = fd;
            offset += recordLength == 0 ? length : recordLength;
        }
    }
    syscall(SYS_close, list);
    return found;
}

// Before the entry of `s` is given up or taken for another socket: a destination noted under
// `s` passes to another descriptor of its socket (a copy made with dup, dup2 or F_DUPFD) if
// the socket has one, so that the copy keeps naming it.
void KeepForCopies(int s, uint64_t newIdentity) {
    const uint64_t peer = entries[s].peer.load(std::memory_order_acquire);
    const uint64_t identity = entries[s].identity.load(std::memory_order_acquire);
    if ((peer & kUsed) == 0 || identity == 0 || identity == newIdentity)
        return;
    if (const int copy = OtherDescriptorOf(identity, s); copy >= 0)
        Put(copy, identity, peer);
}

void Store(int s, uint64_t identity, uint64_t peer) {
    KeepForCopies(s, identity);
    Put(s, identity, peer);
}

// The destination entry `i` holds for the socket `identity`, or 0. An entry rewritten while
// it is read counts as not holding it.
uint64_t PeerOf(int i, uint64_t identity) {
    const uint64_t peer = entries[i].peer.load(std::memory_order_acquire);
    if ((peer & kUsed) == 0 || entries[i].identity.load(std::memory_order_acquire) != identity)
        return 0;
    return entries[i].peer.load(std::memory_order_acquire) == peer ? peer : 0;
}

}  // namespace

void NoteTunnel(int s, const sockaddr_in& destination, int socketFamily) {
    if (!Tracked(s))
        return;
    uint64_t peer =
        kUsed | static_cast<uint64_t>(destination.sin_addr.s_addr) << 16 | destination.sin_port;
    if (socketFamily == AF_INET6)
        peer |= kMappedIPv6;
    Store(s, Identity(s), peer);
}

void CloseTunnel(int s) {
    if (!Tracked(s))
        return;
    KeepForCopies(s, 0);
    entries[s].peer.store(0, std::memory_order_release);
}

void ForgetTunnel(int s) {
    // A process that never tunnelled a stream (every datagram program, every direct connect)
    // has nothing to forget: no fstat on its connects.
    const int end = entriesEnd.load(std::memory_order_relaxed);
    if (!Tracked(s) || end == 0)
        return;
    entries[s].peer.store(0, std::memory_order_release);
    const uint64_t identity = Identity(s);
    if (identity == 0)
        return;
    for (int i = 0; i < end; ++i) {
        if (PeerOf(i, identity) != 0)
            entries[i].peer.store(0, std::memory_order_release);
    }
}

bool TunnelPeer(int s, sockaddr* name, socklen_t* nameLength) {
    const int end = entriesEnd.load(std::memory_order_relaxed);
    if (!Tracked(s) || end == 0 || name == nullptr || nameLength == nullptr)
        return false;
    const uint64_t identity = Identity(s);
    if (identity == 0)
        return false;
    uint64_t peer = PeerOf(s, identity);
    // A copy of a tunnelled descriptor (dup, dup2, F_DUPFD) is the same socket under another
    // number: it takes the entry over, so that it keeps the destination when the number it
    // was copied from is closed and used again.
    for (int i = 0; peer == 0 && i < end; ++i) {
        peer = PeerOf(i, identity);
        if (peer != 0)
            Store(s, identity, peer);
    }
    if (peer == 0)
        return false;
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
