#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winstation.h"

// How vxwin names the windows it works on.
namespace vx::vxwin {

// A 32-bit number in decimal or with a 0x prefix; nullopt for anything else.
std::optional<uint32_t> ParseNumber(std::string_view text);

// The windows a target names, in enumeration order: a handle (a number naming a window),
// a class name compared ignoring ASCII case (the first such window), or a class-name
// prefix ending in '*' compared exactly (every window whose class begins with it).
std::vector<win::Handle> ResolveTarget(std::string_view target,
                                       const std::vector<win::WindowInfo>& windows);

}  // namespace vx::vxwin
