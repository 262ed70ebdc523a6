#pragma once

#include <functional>

#include "route/route_registration.h"

namespace vx::app {

// A game registration that a run of the program left behind when it ended without
// releasing it (it was killed): when no process of the machine is routed by it any more,
// the registration is withdrawn and `eraseGameDestinations` drops the destinations its
// game reported, so a later program in that folder is not routed for a dead run and a
// later connection routes nothing of it. A registration whose game still runs stays: the
// program takes it over as it finds it. True when something was withdrawn.
bool ReleaseStaleGameRegistration(const ProcessView& view,
                                  const std::function<void()>& eraseGameDestinations);

}  // namespace vx::app
