// Load-time set-up of the preloaded library and its own provider entry point.
#include "platform/socketlayer/core/base_provider.h"
#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx;

// The base provider, for providers below which it lies in a chain.
VX_HOOK int WSPStartup(uint16_t requestedVersion, ProviderData* data,
                       const ProtocolEntry* protocolInfo, UpcallTable upcalls,
                       ProcTable* procTable) {
    return socketlayer::BaseStartup(requestedVersion, data, protocolInfo, upcalls, procTable);
}

namespace {

__attribute__((constructor)) void StartLayer() {
    socketlayer::Real();
    socketlayer::FindLibraryFolder();
}

}  // namespace
