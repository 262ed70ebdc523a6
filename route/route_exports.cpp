/*
 * C-linkage entry points that register or release the accelerated folder through the registration
 * file.
 */
#include "include/vexalon.h"
#include "route/route_registration.h"

extern "C" {

// Returns true even when the file cannot be written; that failure is only logged.
VEXALON_API bool CreateRoute(const char* gamePath) {
    return vx::CreateRouteImpl(gamePath);
}

VEXALON_API bool ReleaseRoute(void) {
    return vx::ReleaseRouteImpl();
}
}
