/*
 * Reads and changes the kernel's IPv4 main routing table over rtnetlink through libnl, translating
 * between kernel routes and ForwardRow. Each public call opens its own NetlinkSocket, which keeps
 * the errno of the kernel's error answer so that Failure can report it instead of libnl's folded
 * code. ReadRoutes turns a route cache into sorted rows, one per next hop. For a direct route,
 * ReadRoutes fills the next hop from the preferred source or the interface's first address.
 * DeleteForwardEntry matches the caller's row against those rows and deletes the kernel route
 * object the match came from, so the cache must outlive the rows. GetBestInterface sends a
 * hand-built RTM_GETROUTE request and reads the output interface from the answer.
 */
#include "platform/net/iphelper_routes.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "platform/net/iphelper_service.h"
#include "platform/netd/netd_channel.h"

namespace vx::iphelper {

namespace {

// libnl folds kernel errors into its own numbering, which loses ENETUNREACH and others;
// the raw errno of the kernel's answer is kept here instead.
struct NetlinkSocket {
    // Null when allocation or connecting failed; every public function checks this before use and
    // then reports ENOBUFS.
    nl_sock* sock = nullptr;
    // Set only by OnError; it stays 0 while the kernel answers without an error.
    int kernelErrno = 0;

    NetlinkSocket() {
        sock = nl_socket_alloc();
        if (sock == nullptr)
            return;
        // The callback receives `this`, so the object has to stay where it is while the socket
        // lives; the deleted copy operations below also keep it from being moved.
        nl_socket_modify_err_cb(sock, NL_CB_CUSTOM, &NetlinkSocket::OnError, this);
        if (nl_connect(sock, NETLINK_ROUTE) < 0) {
            nl_socket_free(sock);
            sock = nullptr;
        }
    }
    ~NetlinkSocket() {
        if (sock != nullptr)
            nl_socket_free(sock);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    // The errno for a failed libnl call: the kernel's own when it answered with one.
    ErrorCode Failure(int nlError) const {
        // The kernel's errno comes first. Without this check, a kernel answer such as ENETUNREACH
        // would fall through to the default EINVAL.
        if (kernelErrno != 0)
            return static_cast<ErrorCode>(kernelErrno);
        // libnl error codes are negative. Each code listed here maps to its errno counterpart, and
        // any other code maps to EINVAL; for example, -NLE_EXIST becomes EEXIST.
        switch (-nlError) {
            case NLE_NOMEM:
                return ENOMEM;
            case NLE_PERM:
                return EPERM;
            case NLE_NOACCESS:
                return EACCES;
            case NLE_EXIST:
                return EEXIST;
            case NLE_OBJ_NOTFOUND:
                return ESRCH;
            case NLE_NODEV:
                return ENODEV;
            case NLE_AGAIN:
                return EAGAIN;
            default:
                return EINVAL;
        }
    }

    static int OnError(sockaddr_nl*, nlmsgerr* err, void* arg) {
        // nlmsgerr carries the errno negated, for example -17 for EEXIST, so negating it again
        // stores the positive errno. NL_STOP ends processing of the current receive.
        static_cast<NetlinkSocket*>(arg)->kernelErrno = -err->error;
        return NL_STOP;
    }
};

// Lets unique_ptr release libnl objects through their own free or put function. A null pointer is
// skipped.
template <class T, void (*Free)(T*)>
struct NlDeleter {
    void operator()(T* p) const {
        if (p != nullptr)
            Free(p);
    }
};
void PutCache(nl_cache* c) {
    nl_cache_free(c);
}
void PutRoute(rtnl_route* r) {
    rtnl_route_put(r);
}
void PutAddr(nl_addr* a) {
    nl_addr_put(a);
}
void PutMsg(nl_msg* m) {
    nlmsg_free(m);
}
using CachePtr = std::unique_ptr<nl_cache, NlDeleter<nl_cache, PutCache>>;
using RoutePtr = std::unique_ptr<rtnl_route, NlDeleter<rtnl_route, PutRoute>>;
using AddrPtr = std::unique_ptr<nl_addr, NlDeleter<nl_addr, PutAddr>>;
using MsgPtr = std::unique_ptr<nl_msg, NlDeleter<nl_msg, PutMsg>>;

// Builds a network-order mask from a prefix length; for example, 24 becomes host 0xFFFFFF00 before
// htonl. Prefix 0 returns early because shifting 1u by 32 is undefined.
uint32_t MaskOfPrefix(unsigned prefix) {
    if (prefix == 0)
        return 0;
    return htonl(prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1));
}

// The prefix length of a contiguous mask; -1 for a mask with holes.
int PrefixOfMask(uint32_t mask) {
    uint32_t host = ntohl(mask);
    int prefix = 0;
    while (prefix < 32 && (host & (0x80000000u >> prefix)) != 0) ++prefix;
    if (prefix < 32 && (host << prefix) != 0)
        return -1;
    return prefix;
}

// Returns the four address bytes as stored, so in network order. A null, non-IPv4 or wrong-length
// address yields 0, so a missing gateway or preferred source reads as 0.
uint32_t AddressValue(nl_addr* addr) {
    if (addr == nullptr || nl_addr_get_family(addr) != AF_INET || nl_addr_get_len(addr) != 4)
        return 0;
    uint32_t value = 0;
    std::memcpy(&value, nl_addr_get_binary_addr(addr), 4);
    return value;
}

// Returns a null pointer when libnl cannot allocate; callers turn that into ENOMEM.
AddrPtr MakeAddress(uint32_t value, unsigned prefix) {
    AddrPtr addr(nl_addr_build(AF_INET, &value, 4));
    if (addr)
        nl_addr_set_prefixlen(addr.get(), static_cast<int>(prefix));
    return addr;
}

// IPv4 addresses per interface, in the kernel's order.
using AddressMap = std::multimap<uint32_t, uint32_t>;

// Keys are interface indexes. The multimap keeps equal keys in insertion order, so FirstAddressOf
// sees the kernel's first address. When the cache cannot be read, the map is empty, and direct
// routes then report next hop 0.
AddressMap ReadAddresses(NetlinkSocket& nl) {
    AddressMap result;
    nl_cache* raw = nullptr;
    if (rtnl_addr_alloc_cache(nl.sock, &raw) < 0)
        return result;
    CachePtr cache(raw);
    for (nl_object* obj = nl_cache_get_first(raw); obj != nullptr; obj = nl_cache_get_next(obj)) {
        auto* addr = reinterpret_cast<rtnl_addr*>(obj);
        if (rtnl_addr_get_family(addr) != AF_INET)
            continue;
        result.emplace(static_cast<uint32_t>(rtnl_addr_get_ifindex(addr)),
                       AddressValue(rtnl_addr_get_local(addr)));
    }
    return result;
}

bool IsAddressOf(const AddressMap& addresses, uint32_t ifIndex, uint32_t address) {
    auto [first, last] = addresses.equal_range(ifIndex);
    return std::any_of(first, last, [&](const auto& item) { return item.second == address; });
}

uint32_t FirstAddressOf(const AddressMap& addresses, uint32_t ifIndex) {
    auto it = addresses.find(ifIndex);
    return it == addresses.end() ? 0 : it->second;
}

// Maps the kernel's route origin to the callers' numbering. CreateForwardEntry maps back only to
// RTPROT_STATIC or RTPROT_BOOT, both of which read back as kRouteProtoNetMgmt, so an added row of
// any protocol reads back as NetMgmt.
uint32_t ProtocolOf(uint8_t kernelProtocol) {
    switch (kernelProtocol) {
        case RTPROT_KERNEL:
            return kRouteProtoLocal;
        case RTPROT_BOOT:
        case RTPROT_STATIC:
            return kRouteProtoNetMgmt;
        default:
            return kRouteProtoOther;
    }
}

// `route` is borrowed: it stays valid only while the cache passed to ReadRoutes lives.
// DeleteForwardEntry relies on this when it hands the pointer to the kernel.
struct KernelRoute {
    ForwardRow row;
    rtnl_route* route;  // owned by the cache it was read from
};

// Every IPv4 unicast route of the main table as rows, one per next hop.
std::vector<KernelRoute> ReadRoutes(NetlinkSocket& nl, nl_cache* cache) {
    // Read once per call so that direct routes without a preferred source can take their
    // interface's first address.
    const AddressMap addresses = ReadAddresses(nl);
    std::vector<KernelRoute> rows;
    for (nl_object* obj = nl_cache_get_first(cache); obj != nullptr; obj = nl_cache_get_next(obj)) {
        auto* route = reinterpret_cast<rtnl_route*>(obj);
        if (rtnl_route_get_family(route) != AF_INET ||
            rtnl_route_get_table(route) != RT_TABLE_MAIN ||
            rtnl_route_get_type(route) != RTN_UNICAST)
            continue;
        nl_addr* dst = rtnl_route_get_dst(route);
        ForwardRow base;
        base.destination = AddressValue(dst);
        base.mask =
            MaskOfPrefix(dst != nullptr ? static_cast<unsigned>(nl_addr_get_prefixlen(dst)) : 0);
        base.protocol = ProtocolOf(rtnl_route_get_protocol(route));
        // Only metric1 is filled; metric2 to metric5 keep kNoMetric from ForwardRow's defaults.
        base.metric1 = rtnl_route_get_priority(route);
        const uint32_t preferredSource = AddressValue(rtnl_route_get_pref_src(route));
        // A route with zero next hops produces no row at all.
        const int hops = rtnl_route_get_nnexthops(route);
        for (int i = 0; i < hops; ++i) {
            rtnl_nexthop* hop = rtnl_route_nexthop_n(route, i);
            ForwardRow row = base;
            row.ifIndex = static_cast<uint32_t>(rtnl_route_nh_get_ifindex(hop));
            row.nextHop = AddressValue(rtnl_route_nh_get_gateway(hop));
            if (row.nextHop != 0) {
                row.type = kRouteTypeIndirect;
            } else {
                row.type = kRouteTypeDirect;
                row.nextHop =
                    preferredSource != 0 ? preferredSource : FirstAddressOf(addresses, row.ifIndex);
            }
            rows.push_back({row, route});
        }
    }
    // Keys are compared in host order so that destinations sort in dotted order, for example 10.x
    // before 192.x. stable_sort keeps cache order for rows equal in all four keys; the next hop is
    // not a key.
    std::stable_sort(rows.begin(), rows.end(), [](const KernelRoute& a, const KernelRoute& b) {
        return std::make_tuple(ntohl(a.row.destination), ntohl(a.row.mask), a.row.metric1,
                               a.row.ifIndex) < std::make_tuple(ntohl(b.row.destination),
                                                                ntohl(b.row.mask), b.row.metric1,
                                                                b.row.ifIndex);
    });
    return rows;
}

// These are the fields DeleteForwardEntry matches on. Type, protocol, policy and the other metrics
// are ignored.
bool SameRoute(const ForwardRow& a, const ForwardRow& b) {
    return a.destination == b.destination && a.mask == b.mask && a.nextHop == b.nextHop &&
           a.ifIndex == b.ifIndex && a.metric1 == b.metric1;
}

}  // namespace

// The cache is freed on return, after the rows have been copied out of the KernelRoute items whose
// route pointers it backs.
Result<std::vector<ForwardRow>> GetForwardTable() {
    NetlinkSocket nl;
    if (nl.sock == nullptr)
        return Result<std::vector<ForwardRow>>::Fail(ENOBUFS);
    nl_cache* raw = nullptr;
    if (int err = rtnl_route_alloc_cache(nl.sock, AF_INET, 0, &raw); err < 0)
        return Result<std::vector<ForwardRow>>::Fail(nl.Failure(err));
    CachePtr cache(raw);
    std::vector<ForwardRow> rows;
    for (const KernelRoute& item : ReadRoutes(nl, raw)) rows.push_back(item.row);
    return rows;
}

ErrorCode CreateForwardEntry(const ForwardRow& row) {
    // When the service is chosen, the request goes to the network service and none of the netlink
    // code below runs.
    if (netd::UseService())
        return service::CreateForwardEntry(row);
    const int prefix = PrefixOfMask(row.mask);
    if (prefix < 0 || row.ifIndex == 0 || (row.destination & ~row.mask) != 0)
        return EINVAL;
    NetlinkSocket nl;
    if (nl.sock == nullptr)
        return ENOBUFS;
    const AddressMap addresses = ReadAddresses(nl);
    // A direct row whose next hop is not an address of that interface is not on-link and is added
    // as a gateway route.
    const bool onLink = row.type == kRouteTypeDirect &&
                        (row.nextHop == 0 || IsAddressOf(addresses, row.ifIndex, row.nextHop));

    RoutePtr route(rtnl_route_alloc());
    AddrPtr dst = MakeAddress(row.destination, static_cast<unsigned>(prefix));
    if (!route || !dst)
        return ENOMEM;
    rtnl_route_set_family(route.get(), AF_INET);
    rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
    rtnl_route_set_type(route.get(), RTN_UNICAST);
    rtnl_route_set_protocol(route.get(),
                            row.protocol == kRouteProtoNetMgmt ? RTPROT_STATIC : RTPROT_BOOT);
    rtnl_route_set_priority(route.get(), row.metric1);
    // On-link routes get link scope. Gateway routes get universe scope, which the kernel needs for
    // a route through a gateway.
    rtnl_route_set_scope(route.get(), onLink ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    rtnl_route_set_dst(route.get(), dst.get());
    AddrPtr source;
    // The interface's own address becomes the preferred source, so GetForwardTable reports it back
    // as the next hop and SameRoute can match the row for deletion.
    if (onLink && row.nextHop != 0) {
        source = MakeAddress(row.nextHop, 32);
        if (!source)
            return ENOMEM;
        rtnl_route_set_pref_src(route.get(), source.get());
    }
    rtnl_nexthop* hop = rtnl_route_nh_alloc();  // owned by the route once added
    if (hop == nullptr)
        return ENOMEM;
    rtnl_route_nh_set_ifindex(hop, static_cast<int>(row.ifIndex));
    AddrPtr gateway;
    if (!onLink) {
        gateway = MakeAddress(row.nextHop, 32);
        if (!gateway) {
            // The hop is not yet attached to the route, so it has to be freed here; after
            // rtnl_route_add_nexthop, RoutePtr releases it together with the route.
            rtnl_route_nh_free(hop);
            return ENOMEM;
        }
        rtnl_route_nh_set_gateway(hop, gateway.get());
    }
    rtnl_route_add_nexthop(route.get(), hop);
    // NLM_F_EXCL makes the kernel refuse an existing route with EEXIST instead of replacing it.
    if (int err = rtnl_route_add(nl.sock, route.get(), NLM_F_EXCL); err < 0)
        return nl.Failure(err);
    return 0;
}

ErrorCode DeleteForwardEntry(const ForwardRow& row) {
    if (netd::UseService())
        return service::DeleteForwardEntry(row);
    NetlinkSocket nl;
    if (nl.sock == nullptr)
        return ENOBUFS;
    nl_cache* raw = nullptr;
    if (int err = rtnl_route_alloc_cache(nl.sock, AF_INET, 0, &raw); err < 0)
        return nl.Failure(err);
    CachePtr cache(raw);
    // The first matching row wins. Its borrowed route object is still valid because `cache` lives
    // until the function returns.
    for (const KernelRoute& item : ReadRoutes(nl, raw)) {
        if (!SameRoute(item.row, row))
            continue;
        if (int err = rtnl_route_delete(nl.sock, item.route, 0); err < 0)
            return nl.Failure(err);
        return 0;
    }
    // No row matched, so nothing was deleted.
    return ESRCH;
}

Result<uint32_t> GetBestInterface(uint32_t address) {
    NetlinkSocket nl;
    if (nl.sock == nullptr)
        return Result<uint32_t>::Fail(ENOBUFS);
    // Built by hand so that the kernel's answer can be parsed directly for the output interface.
    MsgPtr msg(nlmsg_alloc_simple(RTM_GETROUTE, NLM_F_REQUEST));
    if (!msg)
        return Result<uint32_t>::Fail(ENOMEM);
    rtmsg header{};
    header.rtm_family = AF_INET;
    // A 32-bit destination length asks for the route the kernel would use for this single address.
    header.rtm_dst_len = 32;
    // `address` is already in network order and goes into the attribute unchanged.
    if (nlmsg_append(msg.get(), &header, sizeof(header), NLMSG_ALIGNTO) < 0 ||
        nla_put_u32(msg.get(), RTA_DST, address) < 0)
        return Result<uint32_t>::Fail(ENOMEM);
    if (int err = nl_send_auto(nl.sock, msg.get()); err < 0)
        return Result<uint32_t>::Fail(nl.Failure(err));

    struct Answer {
        uint32_t ifIndex = 0;
        bool seen = false;
    } answer;
    // The socket's handlers come with a reference of their own.
    nl_cb* socketCb = nl_socket_get_cb(nl.sock);
    nl_cb* cb = nl_cb_clone(socketCb);
    // Drops the reference that nl_socket_get_cb took; the clone is an independent handler set.
    nl_cb_put(socketCb);
    if (cb == nullptr)
        return Result<uint32_t>::Fail(ENOMEM);
    // Stores RTA_OIF from the first valid reply and stops receiving.
    nl_cb_set(
        cb, NL_CB_VALID, NL_CB_CUSTOM,
        [](nl_msg* reply, void* arg) -> int {
            auto* out = static_cast<Answer*>(arg);
            nlattr* attrs[RTA_MAX + 1] = {};
            // The route attributes follow the rtmsg header, hence the header size as offset.
            if (nlmsg_parse(nlmsg_hdr(reply), sizeof(rtmsg), attrs, RTA_MAX, nullptr) == 0 &&
                attrs[RTA_OIF] != nullptr) {
                out->ifIndex = nla_get_u32(attrs[RTA_OIF]);
                out->seen = true;
            }
            return NL_STOP;
        },
        &answer);
    const int err = nl_recvmsgs(nl.sock, cb);
    nl_cb_put(cb);
    // The kernel's errno is checked before libnl's result, so an answer such as ENETUNREACH is
    // returned as is.
    if (nl.kernelErrno != 0)
        return Result<uint32_t>::Fail(static_cast<ErrorCode>(nl.kernelErrno));
    if (err < 0)
        return Result<uint32_t>::Fail(nl.Failure(err));
    // A reply without an output interface counts as unreachable.
    if (!answer.seen)
        return Result<uint32_t>::Fail(ENETUNREACH);
    return answer.ifIndex;
}

bool RefusesMetricBelowInterface() {
    return false;
}

}  // namespace vx::iphelper
