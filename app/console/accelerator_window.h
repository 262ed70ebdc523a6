#pragma once

#include <cstdint>
#include <string>

#include "app/acceleration_controller.h"

// The console's side of the main window: the acceleration controller's window, which the
// routed programs find by its class, ask about every new destination and tell their byte
// counts and proxy states, shown as lines. Each destination is printed once and answered
// as the controller answers it (0 while no route monitor is set up: connections go their
// own way, through the registered proxy when there is one). Lines go to standard error
// behind the prefix "vexalon: ", apart from the program's output.
namespace vx::console {

inline constexpr const char* kLinePrefix = "vexalon: ";

// Prints the controller's destinations and proxy states for as long as it lives.
void ShowOnConsole(app::AccelerationController& controller);

// Handles the calling thread's messages (station and Qt) until a quit arrives on the
// station queue, then every message that was sent before the quit and is still queued: the
// last counts and proxy states of a program that has just ended arrive after the quit that
// its end caused. Needs a QCoreApplication.
void RunMessageLoop();

// Writes one line with the prefix to standard error.
void PrintLine(const std::string& text);

// The text of one event as the console prints it (without the line end).
std::string DestinationLine(uint32_t address);
std::string ProxyStateLine(uint32_t state, uint32_t code);

}  // namespace vx::console
