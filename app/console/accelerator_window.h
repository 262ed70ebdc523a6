#pragma once

#include <cstdint>
#include <string>

#include "platform/winstation/winstation.h"

// The main window of a console session: the window the routed programs find by its class,
// ask about every new destination, and tell their byte counts and proxy states. It prints
// what it hears (each destination once) and answers 0 to every destination: the program's
// connections go their own way, through the registered proxy when there is one. Its lines
// go to standard error behind the prefix "vexalon: ", apart from the program's output.
namespace vx::console {

inline constexpr const char* kLinePrefix = "vexalon: ";

struct SessionTotals {
    uint32_t destinations = 0;  // different addresses
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
};

// Creates the window on the calling thread (which must pump its messages); 0 on failure.
win::Handle CreateAcceleratorWindow(const std::string& title);
SessionTotals Totals();

// Handles the calling thread's messages until a quit arrives, then every message that was
// sent before the quit and is still queued: the last counts and proxy states of a program
// that has just ended arrive after the quit that its end caused.
void RunMessageLoop();

// Writes one line with the prefix to standard error.
void PrintLine(const std::string& text);

// The text of one event as the console prints it (without the line end).
std::string DestinationLine(uint32_t address);
std::string ProxyStateLine(uint32_t state, uint32_t code);

}  // namespace vx::console
