#pragma once

#include <string_view>

#include "platform/shell/shell_launch.h"

// The utilities that end in a message box; the boxes go through the dialog service.
namespace vx::app {

// With `flag` set and a last platform error on this thread, shows its text in an error box.
void ShowLastError(bool flag);

// True in the first running instance of the program whose main window has `className`;
// a later one, with `activate`, brings the first one to the front. When the guard itself
// cannot be set up, the error's text is shown and the answer is false.
bool CheckSingleInstance(std::string_view className, bool activate);

// Asks the system to restart or power off; a refusal is shown as the error's text.
void Reboot(shell::RebootKind kind);

}  // namespace vx::app
