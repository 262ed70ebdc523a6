/*
 * Withdraws the current game registration when no process but this one is routed by it, then lets
 * the caller erase that game's destinations.
 */
#include "app/program/stale_game_registration.h"

#include <unistd.h>

#include "route/log.h"
#include "route/route_record.h"

namespace vx::app {

bool ReleaseStaleGameRegistration(const ProcessView& view,
                                  const std::function<void()>& eraseGameDestinations) {
    const RouteRecord record = CurrentRouteRecord();
    if (record.gamePath.empty())
        return false;
    const uint32_t self = static_cast<uint32_t>(getpid());
    for (const process::ProcessEntry& entry : view.processes()) {
        // This process never counts, so its own routing cannot keep the registration; a single
        // other routed process is enough to keep it.
        if (entry.pid != self && IsRouteProcess(entry.pid, view)) {
            WriteLog(LogLevel::Send, "registration kept: " + entry.exeName + " (" +
                                         std::to_string(entry.pid) + ") is routed by it");
            return false;
        }
    }
    WriteLog(LogLevel::Send, "release left registration: " + record.gamePath);
    ReleaseRouteImpl();
    // An empty callback is allowed; the withdrawal still counts and true is returned.
    if (eraseGameDestinations)
        eraseGameDestinations();
    return true;
}

}  // namespace vx::app
