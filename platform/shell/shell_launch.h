#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"

// Starting programs the way the desktop shell does: detached from the caller, so a started
// game is not a child of Vexalon and outlives it.
namespace vx::shell {

// Starts argv[0] (looked up in PATH when it holds no '/') in a session of its own, with
// the given working folder (empty: the caller's) and extra "NAME=value" environment
// entries. The caller does not have to reap it. Returns the new process id, or the error
// of the failed folder change or exec.
Result<uint32_t> StartDetached(const std::vector<std::string>& argv,
                               const std::string& workDir = {},
                               const std::vector<std::string>& extraEnv = {});

// Opens a web page or a file with the desktop's preferred application (xdg-open).
Status OpenDocument(const std::string& target);

enum class RebootKind { kRestart, kPowerOff };

// Asks the service manager (systemctl) to restart or power off the system; it checks the
// caller's right to do so and ends services and programs in order. Nothing else is tried:
// when systemctl cannot be started, the error of its start comes back; when it refuses or
// fails (ends with a failure status or a signal), ECANCELED.
Status Reboot(RebootKind kind);

}  // namespace vx::shell
