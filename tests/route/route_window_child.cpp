// A process that loads the route core as the provider does: opens its log and runs the
// module start-up, then reports what it found and waits to be ended. With "--shutdown" it
// runs the module's shutdown once its route window exists and reports again.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/route_window.h"

int main(int argc, char** argv) {
    vx::InitLog();
    vx::RouteModuleStartup();
    std::printf("speed %u monit %u\n", vx::SpeedWindow(), vx::MonitThreadId());
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "--shutdown") == 0) {
        for (int i = 0; i < 500 && vx::RouteWindow() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vx::win::Handle window = vx::RouteWindow();
        vx::RouteModuleShutdown();
        std::printf("after route %u monit %u window-alive %d\n", vx::RouteWindow(),
                    vx::MonitThreadId(), window != 0 && vx::win::IsWindow(window) ? 1 : 0);
        std::fflush(stdout);
        return window != 0 ? 0 : 3;
    }
    for (;;) pause();
}
