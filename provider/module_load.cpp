#include "route/log.h"

namespace {

// Every process that loads the provider opens its own log at once.
__attribute__((constructor)) void OnProviderLoad() { vx::InitLog(); }

}  // namespace
