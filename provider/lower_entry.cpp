/*
 * Picks the catalogue entries a chain start-up works with, searching only the catalogue vector
 * handed in and keeping no state. ChainToStart turns the entry the layer passed into a chain to
 * start. LinkBelow then takes that chain's link 1 and decides which entry its provider is started
 * with.
 */
#include "provider/lower_entry.h"

#include <algorithm>

namespace vx::provider {

namespace {

bool IsChain(const ProtocolEntry& e) {
    return e.ProtocolChain.ChainLen >= 2 && e.ProtocolChain.ChainLen <= kMaxProtocolChain;
}

bool SameProtocol(const ProtocolEntry& a, const ProtocolEntry& b) {
    return a.iAddressFamily == b.iAddressFamily && a.iSocketType == b.iSocketType &&
           a.iProtocol == b.iProtocol;
}

}  // namespace

std::optional<ProtocolEntry> ChainToStart(const ProtocolEntry& given,
                                          const std::vector<ProtocolEntry>& catalogue) {
    if (IsChain(given))
        return given;
    if (given.ProtocolChain.ChainLen != kLayeredProtocol)
        return std::nullopt;
    const ProtocolEntry* first = nullptr;
    for (const ProtocolEntry& e : catalogue) {
        // Only chains whose top link is the given layered entry can stand for it.
        if (!IsChain(e) || e.ProtocolChain.ChainEntries[0] != given.dwCatalogEntryId)
            continue;
        // A chain with the same family, socket type and protocol wins at once; otherwise the first
        // match in catalogue order is used.
        if (SameProtocol(e, given))
            return e;
        if (first == nullptr)
            first = &e;
    }
    if (first == nullptr)
        return std::nullopt;
    return *first;
}

std::optional<LowerLink> LinkBelow(const ProtocolEntry& chain,
                                   const std::vector<ProtocolEntry>& catalogue) {
    const uint32_t nextId = chain.ProtocolChain.ChainEntries[1];
    const auto lower =
        std::find_if(catalogue.begin(), catalogue.end(),
                     [&](const ProtocolEntry& e) { return e.dwCatalogEntryId == nextId; });
    if (lower == catalogue.end())
        return std::nullopt;
    const int restLength = chain.ProtocolChain.ChainLen - 1;
    // For a chain [A, B], the rest is [B], of length 1, which is no chain, so B gets its own
    // entry; so does any base provider.
    if (lower->ProtocolChain.ChainLen != kLayeredProtocol || restLength < 2)
        return LowerLink{*lower, *lower};

    const uint32_t* rest = chain.ProtocolChain.ChainEntries + 1;
    // For [A, B, C], the search is for a catalogue chain of exactly [B, C] with the same protocol.
    for (const ProtocolEntry& e : catalogue) {
        if (e.ProtocolChain.ChainLen == restLength && SameProtocol(e, chain) &&
            std::equal(rest, rest + restLength, e.ProtocolChain.ChainEntries)) {
            return LowerLink{*lower, e};
        }
    }
    ProtocolEntry shortened = chain;
    // Cleared first so that no link of the longer chain lingers past the new length.
    shortened.ProtocolChain = {};
    shortened.ProtocolChain.ChainLen = restLength;
    std::copy(rest, rest + restLength, shortened.ProtocolChain.ChainEntries);
    return LowerLink{*lower, shortened};
}

}  // namespace vx::provider
