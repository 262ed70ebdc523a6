#pragma once

#include <optional>
#include <vector>

#include "platform/catalogue/provider_interface.h"

// Which catalogue entries a start-up works with: the chain it was asked to start, and the
// entry the provider one link down is started with.
namespace vx::provider {

// The chain to start for `given`. A chain is itself. A layered entry is what a provider
// above hands down when it starts the provider below with that provider's own entry: the
// first chain of the catalogue over that entry stands for it. None for anything else.
std::optional<ProtocolEntry> ChainToStart(const ProtocolEntry& given,
                                          const std::vector<ProtocolEntry>& catalogue);

// The provider at link 1 of a chain: its own catalogue entry (whose provider names the library
// to load), and the entry it is started with.
struct LowerLink {
    ProtocolEntry own;
    ProtocolEntry startWith;
};

// The link below position 0 of `chain`, or none when the catalogue has no entry of its id.
// A base provider is started with its own entry. A layered provider gets the
// rest of the chain, which starts with it, so that it finds its own lower link there as this
// provider does: the catalogue's chain of exactly those links when there is one (the entry
// that provider's installer made), else `chain` with its first link taken off. Handed its
// bare layered entry instead, such a provider could not know what lies below it.
std::optional<LowerLink> LinkBelow(const ProtocolEntry& chain,
                                   const std::vector<ProtocolEntry>& catalogue);

}  // namespace vx::provider
