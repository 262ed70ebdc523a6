#pragma once

#include <string>

namespace vx::app {

// What is shown for the calling thread's last platform error: the system's text, at most
// 255 bytes, cut between characters; empty when there is no error. The message box around
// it belongs to the window code.
std::string LastErrorMessage();

}  // namespace vx::app
