#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/catalogue/catalogue_format.h"
#include "platform/catalogue/provider_interface.h"
#include "platform/core/result.h"

// The machine's protocol catalogue: a file under the system folder, read by every process
// that creates sockets and changed by installers under an exclusive lock, each change
// replacing the file atomically. A machine without the file has the default catalogue
// (base entries only); the file is first written by the first change.
//
// Calls follow the socket error convention: -1 with the socket error number in `error`,
// except WriteProviderOrder, which answers 0 or the error number itself.
namespace vx::catalogue {

// <system folder>/protocol_catalogue.dat. Never creates anything: readers live in every
// process that uses sockets.
std::string CatalogueFile();

// The catalogue as it stands: the default one when no file exists, kCatalogueCorrupt when
// the file fails its checks, an errno value when it cannot be read.
Result<Catalogue> Load();

// Copies every entry in catalogue order into `buffer` and answers the count. Without a
// buffer, or with `*bufferLength` (bytes) too small, it fails with 10055 and sets
// `*bufferLength` to the bytes needed.
int EnumProtocols(ProtocolEntry* buffer, uint32_t* bufferLength, int* error);

// The registered library path of a provider, as registered (variables unexpanded), with a
// terminating zero. `*pathLength` holds the room in characters on entry; on return it holds
// the path's length without the zero, or the room needed (with the zero) when it failed
// with 10014 for too little room. An unknown provider fails with 10022.
int GetProviderPath(const ProviderGuid& providerId, char16_t* path, int* pathLength, int* error);

// Installs `count` entries under a provider that is not yet in the catalogue; they get new
// ids and go to the end of the order.
int InstallProvider(const ProviderGuid& providerId, std::u16string_view path,
                    const ProtocolEntry* entries, uint32_t count, int* error);

// Writes a new order; `entryIds` must name every entry exactly once (10022 otherwise).
int WriteProviderOrder(const uint32_t* entryIds, uint32_t count);

// Removes every entry of a provider, and its links from other providers' chains (see
// RemoveProvider); an unknown provider fails with 10022.
int DeinstallProvider(const ProviderGuid& providerId, int* error);

}  // namespace vx::catalogue
