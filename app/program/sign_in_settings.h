#pragma once

#include "app/signin/login_controller.h"

namespace vx::app {

// The sign-in settings of this run: the program's folder and file, the service's addresses
// from Vexalon.ini, the start-up option debug=1, and whether the package manager owns the
// program files (the installed layout).
LoginSettings ProgramLoginSettings();

}  // namespace vx::app
