#pragma once

#include <netinet/in.h>
#include <cstddef>
#include <cstdint>

#include <string>
#include <string_view>
#include <vector>

#include "platform/catalogue/provider_interface.h"
#include "platform/core/result.h"

// The protocol catalogue as data: its entries in catalogue order, the library path of each
// provider, and the next entry id to hand out. Parsing trusts nothing of the file: a file
// cut short, grown, or overwritten is rejected whole, never half-read.
namespace vx::catalogue {

// Error number of a catalogue file that fails its checks ("Structure needs cleaning").
inline constexpr ErrorCode kCatalogueCorrupt = 117;

// The socket layer's own base provider.
inline constexpr ProviderGuid kBaseProviderId = {
    0x86EF4FCF, 0x73DC, 0x4DF8, {0x8A, 0x14, 0x16, 0x60, 0xF5, 0xB6, 0xF3, 0xB8}};
// Registered with a variable, as catalogues hold system paths. The socket layer expands
// %VEXALON_LIB_DIR% to the folder it was loaded from when the environment names none.
inline constexpr char16_t kBaseProviderPath[] = u"%VEXALON_LIB_DIR%/libvxsocket.so";
inline constexpr uint32_t kFirstEntryId = 1001;
// More entries than any machine has; a count beyond it marks a damaged file.
inline constexpr uint32_t kMaxEntries = 4096;

struct ProviderRecord {
    ProviderGuid id;
    std::u16string path;
};

struct Catalogue {
    uint32_t nextEntryId = kFirstEntryId;
    std::vector<ProtocolEntry> entries;  // catalogue order
    std::vector<ProviderRecord> providers;
};

// What a machine starts with: TCP and UDP of the base provider, over IPv4, then over IPv6.
// Files written before the IPv6 entries existed hold the IPv4 ones only, and stay valid.
Catalogue DefaultCatalogue();
// The base provider's entry for one protocol (6 or 17) of one family, id 0.
ProtocolEntry BaseEntry(int protocol, int family = AF_INET);

// The file ends in a checksum of everything before it. Exposed so that code making
// catalogue bytes by other means than Serialize (damaged-file tests, fuzzing) can give
// them a valid one and reach the checks behind it.
inline constexpr size_t kChecksumSize = 8;
uint64_t BodyChecksum(std::string_view body);

std::string Serialize(const Catalogue& catalogue);
// Fails with kCatalogueCorrupt on anything but a whole, consistent file.
Result<Catalogue> Parse(std::string_view bytes);

const ProviderRecord* FindProvider(const Catalogue& catalogue, const ProviderGuid& id);

}  // namespace vx::catalogue
