/*
 * Decides which socket() calls the layer takes and filters the catalogue for them. SOCK_NONBLOCK
 * and SOCK_CLOEXEC are masked off the type. Hidden entries and bare layered entries are skipped;
 * the rest must match family, base type and protocol, and they keep catalogue order.
 */
#include "platform/socketlayer/core/entry_selection.h"

#include <sys/socket.h>

namespace vx::socketlayer {

namespace {
constexpr int kTypeFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
}

bool IsCatalogueSocket(int family, int type) {
    // For example, SOCK_STREAM | SOCK_NONBLOCK leaves SOCK_STREAM.
    const int base = type & ~kTypeFlags;
    return (family == AF_INET || family == AF_INET6) && (base == SOCK_STREAM || base == SOCK_DGRAM);
}

namespace {

std::vector<const ProtocolEntry*> Visible(const std::vector<ProtocolEntry>& entries, int family,
                                          int base, int protocol) {
    std::vector<const ProtocolEntry*> visible;
    for (const auto& e : entries) {
        if ((e.dwProviderFlags & kProviderFlagHidden) != 0)
            continue;
        if (e.ProtocolChain.ChainLen == kLayeredProtocol)
            continue;
        if (e.iAddressFamily != family || e.iSocketType != base)
            continue;
        // Protocol 0 selects entries flagged as serving protocol 0, not entries whose own protocol
        // is 0; any other protocol must match exactly.
        const bool matches = protocol == 0
                                 ? (e.dwProviderFlags & kProviderFlagMatchesProtocolZero) != 0
                                 : e.iProtocol == protocol;
        if (matches)
            visible.push_back(&e);
    }
    return visible;
}

// Any entry of the family counts, hidden or layered ones included.
bool HasFamily(const std::vector<ProtocolEntry>& entries, int family) {
    for (const auto& e : entries) {
        if (e.iAddressFamily == family)
            return true;
    }
    return false;
}

}  // namespace

std::vector<const ProtocolEntry*> SelectEntries(const std::vector<ProtocolEntry>& entries,
                                                int family, int type, int protocol) {
    const int base = type & ~kTypeFlags;
    // A catalogue written before it had IPv6 entries serves IPv6 sockets with the IPv4
    // entries: providers pass the family through, and the program stays routed.
    if (family == AF_INET6 && !HasFamily(entries, AF_INET6))
        family = AF_INET;
    return Visible(entries, family, base, protocol);
}

}  // namespace vx::socketlayer
