#pragma once

#include "platform/catalogue/provider_interface.h"

// The base provider: every procedure-table entry is the C library's own call on the
// kernel descriptor, with errno turned into the socket error numbers providers speak.
namespace vx::socketlayer {

int BaseStartup(uint16_t requestedVersion, ProviderData* data, const ProtocolEntry* protocolInfo,
                UpcallTable upcalls, ProcTable* procTable);

// The table BaseStartup fills, for callers that need no start-up.
const ProcTable& BaseProcTable();

}  // namespace vx::socketlayer
