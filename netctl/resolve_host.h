#pragma once

#include <cstdint>
#include <string>

namespace vx::netctl {

// The first IPv4 address the resolver gives for a name or dotted address, in network
// order; 0 when the name cannot be resolved.
uint32_t ResolveHost(const std::string& name);

}  // namespace vx::netctl
