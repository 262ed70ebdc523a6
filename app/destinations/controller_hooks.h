#pragma once

#include <functional>
#include <string>

#include "app/acceleration_controller.h"
#include "app/destinations/destination_service.h"

// Binds the destination service to the acceleration controller's hooks. The service must
// outlive the controller's use of them. The window also clears the service's connected
// flag when the controller's state leaves "connected".
namespace vx::app {

inline DestinationHooks DestinationHooksFor(DestinationService& service,
                                            std::function<std::string()> runningGameName) {
    DestinationHooks hooks;
    hooks.addDestination = [&service, runningGameName](uint32_t address) {
        return service.AddressReported(address, runningGameName ? runningGameName() : "");
    };
    hooks.registeredDestinations = [&service] { return service.RegisteredAddresses(); };
    hooks.startRouteMonitor = [&service](const std::string& address, uint32_t ifIndex) {
        // The monitor starts on the transition to connected; its first pass must already
        // see the registered destinations.
        service.setConnected(true);
        service.StartRouteMonitor(address, ifIndex);
    };
    hooks.stopRouteMonitor = [&service] { service.StopRouteMonitor(); };
    hooks.addTestDestinations = [&service] { service.AddTestDests(); };
    return hooks;
}

}  // namespace vx::app
