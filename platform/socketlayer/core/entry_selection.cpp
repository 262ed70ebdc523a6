#include "platform/socketlayer/core/entry_selection.h"

#include <sys/socket.h>

namespace vx::socketlayer {

namespace {
constexpr int kTypeFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
}

bool IsCatalogueSocket(int family, int type) {
    const int base = type & ~kTypeFlags;
    return family == AF_INET && (base == SOCK_STREAM || base == SOCK_DGRAM);
}

const ProtocolEntry* SelectEntry(const std::vector<ProtocolEntry>& entries, int family, int type,
                                 int protocol) {
    const int base = type & ~kTypeFlags;
    for (const auto& e : entries) {
        if ((e.dwProviderFlags & kProviderFlagHidden) != 0)
            continue;
        if (e.ProtocolChain.ChainLen == kLayeredProtocol)
            continue;
        if (e.iAddressFamily != family || e.iSocketType != base)
            continue;
        const bool matches = protocol == 0
                                 ? (e.dwProviderFlags & kProviderFlagMatchesProtocolZero) != 0
                                 : e.iProtocol == protocol;
        if (matches)
            return &e;
    }
    return nullptr;
}

}  // namespace vx::socketlayer
