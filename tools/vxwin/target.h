#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winstation/winstation.h"

// How vxwin names the windows it works on.
namespace vx::vxwin {

// A 32-bit number in decimal or with a 0x prefix; nullopt for anything else.
std::optional<uint32_t> ParseNumber(std::string_view text);

// The windows a target names, in enumeration order: a handle (a number naming a window),
// a class name compared ignoring ASCII case (the first such window), or a class-name
// prefix ending in '*' compared exactly (every window whose class begins with it).
std::vector<win::Handle> ResolveTarget(std::string_view target,
                                       const std::vector<win::WindowInfo>& windows);

// Whether the window's owner takes messages from `senderUid`: the window station delivers
// only the owner's own and root's messages.
bool OwnerAccepts(const win::WindowInfo& window, uint32_t senderUid);

}  // namespace vx::vxwin
