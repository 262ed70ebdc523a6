#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One running main program per user: the first start holds a lock file in the runtime
// folder for the life of its process (the kernel drops it on a crash, so a dead instance
// never blocks the next start) and listens on an activation endpoint beside it. A later
// start finds the lock taken and asks the first one to come to the front.
namespace vx::instance {

// The message a later start delivers to the first instance.
inline constexpr uint32_t kActivateMessage = 29701;

// "$" followed by the class name without its first letter ("TVXLMainForm" -> "$VXLMainForm").
std::string SingleInstanceName(std::string_view className);

// True in the first instance. In a later one, with `activate`, sends kActivateMessage to
// the first one before returning false. Also false, with vx::LastError() set, when the
// lock file cannot be opened; the caller shows the error's text.
bool CheckSingleInstance(std::string_view className, bool activate);

// In the first instance: a descriptor that turns readable when activation requests are
// queued (for the event loop to watch), -1 before CheckSingleInstance succeeded.
int ActivationDescriptor();

// Takes every queued request; true when at least one asked for activation.
bool TakeActivationRequests();

// Gives up the lock and the endpoint (for tests; the process end does the same).
void ReleaseSingleInstance();

}  // namespace vx::instance
