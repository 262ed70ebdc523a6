#pragma once

#include <string>

// One main program (vexalon-console or the main window) per system folder at a time: routed
// programs report to the first main window they find and there is one registration, so a
// second one would take the first one's reports and withdraw its registration. The claim is
// a lock on a file in the system folder, held for the life of the process; the kernel drops
// it however the process ends, a crash included.
namespace vx::app {

inline constexpr const char* kClaimFileName = "main_program.lock";

// Empty when this process now holds the claim; otherwise, for the user, why not.
std::string ClaimSystemFolder();

}  // namespace vx::app
