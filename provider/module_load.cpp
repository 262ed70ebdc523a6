#include <chrono>
#include <string_view>

#include "platform/core/file_lock.h"
#include "provider/byte_counts.h"
#include "route/log.h"
#include "route/route_window.h"

namespace {

// Every process that loads the provider opens its own log at once; a routed one then starts
// its route window thread and looks up the main window.
__attribute__((constructor)) void OnProviderLoad() {
    // A thread of the game waits for every lock taken here: a lock that another process
    // holds costs about a second, once, and the change is then left out.
    vx::SetFileLockWaitLimit(std::chrono::milliseconds(1000));
    vx::InitLog();
    vx::SetFileLockLogSink([](std::string_view line) { vx::WriteLog(vx::LogLevel::Error, line); });
    vx::SetMonitorFlush(&vx::provider::FlushCounts);
    vx::RouteModuleStartup();
}

// No code of the module may run once it is gone: the monitor thread is stopped first. The
// counts gathered since the last post go out now, or never.
__attribute__((destructor)) void OnProviderUnload() {
    vx::RouteModuleShutdown();
    vx::SetMonitorFlush(nullptr);
    vx::SetFileLockLogSink(nullptr);
    vx::provider::FlushCounts();
}

}  // namespace
