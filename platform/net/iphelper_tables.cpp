/*
 * Reads the interface and IPv4 address tables over rtnetlink into sorted rows. Each call connects
 * a fresh socket through Connect and fills a libnl cache. It converts every cached object into a
 * row, and unique_ptr frees the cache and socket on return. Interface speeds come from one ethtool
 * ioctl per interface, converted by SpeedFromMbps.
 */
#include "platform/net/iphelper_tables.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vx::iphelper {

namespace {

struct SocketFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using SocketPtr = std::unique_ptr<nl_sock, SocketFree>;
using CachePtr = std::unique_ptr<nl_cache, CacheFree>;

// A connected rtnetlink socket, or the errno of the failure.
Result<SocketPtr> Connect() {
    SocketPtr sock(nl_socket_alloc());
    if (!sock)
        return Result<SocketPtr>::Fail(ENOMEM);
    // Any connect failure is reported as EACCES, whatever its cause.
    if (nl_connect(sock.get(), NETLINK_ROUTE) < 0)
        return Result<SocketPtr>::Fail(EACCES);
    return Result<SocketPtr>(std::move(sock));
}

// The driver's link speed through the ethtool ioctl, which answers for the calling
// thread's network namespace (sysfs would answer for the namespace it was mounted in).
uint32_t LinkSpeed(const std::string& name) {
    // The name and its terminator must fit ifr_name; a longer name gives speed 0.
    if (name.size() >= IFNAMSIZ)
        return 0;
    // The socket serves only as a handle for the ioctl and is closed right after it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    request.ifr_data = reinterpret_cast<char*>(&command);
    int rc = ioctl(fd, SIOCETHTOOL, &request);
    close(fd);
    if (rc != 0)
        return 0;
    // ethtool_cmd_speed combines the two halves of the speed field in the legacy structure.
    uint32_t mbps = ethtool_cmd_speed(&command);
    return mbps == static_cast<uint32_t>(SPEED_UNKNOWN) ? 0 : SpeedFromMbps(mbps);
}

uint32_t AddressValue(nl_addr* addr) {
    if (addr == nullptr || nl_addr_get_family(addr) != AF_INET || nl_addr_get_len(addr) != 4)
        return 0;
    uint32_t value;
    std::memcpy(&value, nl_addr_get_binary_addr(addr), 4);
    return value;
}

// A prefix of 0 or less gives 0, and 32 or more gives all ones, which is the same in either byte
// order. Only prefixes in between are shifted, which avoids a shift by 32.
uint32_t MaskOf(int prefix) {
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return htonl(~((1u << (32 - prefix)) - 1));
}

}  // namespace

// Examples: 1000 Mbit/s gives 1,000,000,000, which fits; 10000 Mbit/s gives 10,000,000,000, which
// exceeds 4,294,967,295 and saturates to 0xFFFFFFFF.
uint32_t SpeedFromMbps(int64_t mbps) {
    if (mbps <= 0)
        return 0;
    int64_t bps = mbps * 1000000;
    return bps > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

Result<std::vector<InterfaceRow>> GetIfTable() {
    auto sock = Connect();
    if (!sock)
        return Result<std::vector<InterfaceRow>>::Fail(sock.error());
    nl_cache* raw = nullptr;
    // Any failure to fill the cache is reported as EIO.
    if (rtnl_link_alloc_cache(sock->get(), AF_UNSPEC, &raw) < 0)
        return Result<std::vector<InterfaceRow>>::Fail(EIO);
    CachePtr cache(raw);
    std::vector<InterfaceRow> rows;
    for (nl_object* obj = nl_cache_get_first(raw); obj != nullptr; obj = nl_cache_get_next(obj)) {
        auto* link = reinterpret_cast<rtnl_link*>(obj);
        InterfaceRow row;
        row.index = static_cast<uint32_t>(rtnl_link_get_ifindex(link));
        const char* name = rtnl_link_get_name(link);
        row.name = name ? name : "";
        // The cast keeps the low 32 bits, so the counters wrap at 4 GiB.
        row.inOctets = static_cast<uint32_t>(rtnl_link_get_stat(link, RTNL_LINK_RX_BYTES));
        row.outOctets = static_cast<uint32_t>(rtnl_link_get_stat(link, RTNL_LINK_TX_BYTES));
        row.speed = LinkSpeed(row.name);
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(),
              [](const InterfaceRow& a, const InterfaceRow& b) { return a.index < b.index; });
    return rows;
}

Result<std::vector<AddressRow>> GetIpAddrTable() {
    auto sock = Connect();
    if (!sock)
        return Result<std::vector<AddressRow>>::Fail(sock.error());
    nl_cache* raw = nullptr;
    if (rtnl_addr_alloc_cache(sock->get(), &raw) < 0)
        return Result<std::vector<AddressRow>>::Fail(EIO);
    CachePtr cache(raw);
    std::vector<AddressRow> rows;
    for (nl_object* obj = nl_cache_get_first(raw); obj != nullptr; obj = nl_cache_get_next(obj)) {
        auto* addr = reinterpret_cast<rtnl_addr*>(obj);
        if (rtnl_addr_get_family(addr) != AF_INET)
            continue;
        AddressRow row;
        row.address = AddressValue(rtnl_addr_get_local(addr));
        row.mask = MaskOf(rtnl_addr_get_prefixlen(addr));
        row.index = static_cast<uint32_t>(rtnl_addr_get_ifindex(addr));
        rows.push_back(row);
    }
    // Addresses are compared in host order to get dotted order. The same address on several
    // interfaces is ordered by interface index.
    std::sort(rows.begin(), rows.end(), [](const AddressRow& a, const AddressRow& b) {
        uint32_t x = ntohl(a.address), y = ntohl(b.address);
        return x != y ? x < y : a.index < b.index;
    });
    return rows;
}

}  // namespace vx::iphelper
