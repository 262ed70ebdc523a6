#pragma once

#include <string_view>
#include <vector>

#include "platform/catalogue/catalogue_format.h"
#include "platform/core/result.h"

// Changes of the catalogue as data, each all-or-nothing: a rejected change leaves the
// catalogue as it was. Errors are socket error numbers (10022 for a bad request).
namespace vx::catalogue {

// Appends `entries` under `providerId` with new, increasing ids. A base entry (chain length
// 1) gets its own new id as its single link; other chains keep the links they name.
// `newIds`, when given, receives the ids in the order of `entries`.
Status InstallEntries(Catalogue& catalogue, const ProviderGuid& providerId,
                      std::u16string_view path, const ProtocolEntry* entries, uint32_t count,
                      std::vector<uint32_t>* newIds = nullptr);

// Puts the entries into the order of `ids`, which must name every entry exactly once.
Status WriteOrder(Catalogue& catalogue, const uint32_t* ids, uint32_t count);

// Removes every entry of `providerId` and its library path. Chains of other providers that
// pass through a removed entry lose that link and keep their ids and places, so a provider
// layered over the removed one goes on over what lay below it.
Status RemoveProvider(Catalogue& catalogue, const ProviderGuid& providerId);

}  // namespace vx::catalogue
