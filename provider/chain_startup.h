#pragma once

#include "platform/catalogue/provider_interface.h"

// The provider's start-up for one protocol chain: load the provider directly below this one
// in the chain, let it fill the procedure table, keep a copy of that table, and in a routed
// process put the hooks in. Another layered provider below is started with the rest of the
// chain; this provider's own layered entry, handed down by a provider above, starts the
// catalogue's chain over it.
namespace vx::provider {

// Error answered for an entry that is no chain (a base entry, or a layered entry that no chain
// of the catalogue starts with): this provider has nothing below it to fill the table with,
// and an unfilled table must never reach the layer.
inline constexpr int kNotAChainError = 10022;
// Answered when the lower provider cannot be found or loaded.
inline constexpr int kLowerProviderMissing = -1;

int ChainStartup(uint16_t requestedVersion, ProviderData* data, const ProtocolEntry* protocolInfo,
                 UpcallTable upcalls, ProcTable* procTable);

}  // namespace vx::provider
