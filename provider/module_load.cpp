#include "provider/byte_counts.h"
#include "route/log.h"
#include "route/route_window.h"

namespace {

// Every process that loads the provider opens its own log at once; a routed one then starts
// its route window thread and looks up the main window.
__attribute__((constructor)) void OnProviderLoad() {
    vx::InitLog();
    vx::SetMonitorFlush(&vx::provider::FlushCounts);
    vx::RouteModuleStartup();
}

// No code of the module may run once it is gone: the monitor thread is stopped first. The
// counts gathered since the last post go out now, or never.
__attribute__((destructor)) void OnProviderUnload() {
    vx::RouteModuleShutdown();
    vx::SetMonitorFlush(nullptr);
    vx::provider::FlushCounts();
}

}  // namespace
