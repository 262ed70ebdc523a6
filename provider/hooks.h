#pragma once

#include "platform/catalogue/provider_interface.h"

// The ten procedure-table entries a routed process gets instead of the lower provider's:
// destinations are reported to the main program before traffic leaves, TCP connects the
// main program does not take over go through the registered proxy (whose streams then name
// their destination as their peer), byte counts are posted, and diagnostic lines are
// logged. Everything else is the lower provider's own behaviour.
namespace vx::provider {

// Replaces the ten entries of `table`; the rest stay as the lower provider filled them.
void InstallHooks(ProcTable& table);

// The error a failed tunnelled connect reports when the node could not be used; a node's
// answer that the destination is refused or unreachable reports that instead.
inline constexpr int kTunnelFailedError = 11003;

}  // namespace vx::provider
