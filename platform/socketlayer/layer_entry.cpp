// Load-time set-up of the preloaded library and its own provider entry point.
#include <stdlib.h>

#include <string>

#include "platform/paths.h"
#include "platform/socketlayer/base_provider.h"
#include "platform/socketlayer/hook_export.h"
#include "platform/socketlayer/real_functions.h"

using namespace vx;

// The base provider, for providers below which it lies in a chain.
VX_HOOK int WSPStartup(uint16_t requestedVersion, ProviderData* data,
                       const ProtocolEntry* protocolInfo, UpcallTable upcalls,
                       ProcTable* procTable) {
    return socketlayer::BaseStartup(requestedVersion, data, protocolInfo, upcalls, procTable);
}

namespace {

// The catalogue registers the base provider as %VEXALON_LIB_DIR%/libvxsocket.so. Where
// nobody chose the folder, it is the one this library was loaded from, so every provider
// of the process (and of its children) expands the path to the layer actually in use.
__attribute__((constructor)) void StartLayer() {
    socketlayer::Real();
    if (getenv("VEXALON_LIB_DIR") != nullptr)
        return;
    const std::string file = paths::ModuleFileOf(reinterpret_cast<const void*>(&WSPStartup));
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return;
    setenv("VEXALON_LIB_DIR", file.substr(0, slash).c_str(), 0);
}

}  // namespace
