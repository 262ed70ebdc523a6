#include "include/vexalon.h"
#include "provider/chain_startup.h"

// The provider's one entry point for the socket layer.
extern "C" VEXALON_API int WSPStartup(uint16_t requestedVersion, vx::ProviderData* data,
                                      const vx::ProtocolEntry* protocolInfo,
                                      vx::UpcallTable upcalls, vx::ProcTable* procTable) {
    return vx::provider::ChainStartup(requestedVersion, data, protocolInfo, upcalls, procTable);
}
