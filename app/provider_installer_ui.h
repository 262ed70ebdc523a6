#pragma once

#include <string>

// The provider's installation and removal as the user starts them.
namespace vx::app {

// Install or remove this program's provider (vxlroute.so beside the program), with dumps,
// a log line on failure and, when interactive, a message box. Answers the result of
// InstallProvider / UninstallProvider, or the error that stopped the operation.
int InstallProviderUI(bool interactive);
int UninstallProviderUI(bool interactive);
// The same for a program folder given by the caller.
int InstallProviderUI(bool interactive, const std::string& programFolder);
int UninstallProviderUI(bool interactive, const std::string& programFolder);

}  // namespace vx::app
