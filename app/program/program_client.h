#pragma once

#include "client/client_handler.h"

// The one login-server client of the process, made by the first program object and freed
// with the last one.
namespace vx::app {

// Creates the client (in the program's folder) unless one exists; counts the holders.
client::TClientHandler& AcquireProgramClient();
// Frees the client when its last holder lets go.
void ReleaseProgramClient();

}  // namespace vx::app
