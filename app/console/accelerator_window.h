#pragma once

#include <cstdint>
#include <string>

#include "platform/winstation.h"

// The main window of a console session: the window the routed programs find by its class,
// ask about every new destination, and tell their byte counts and proxy states. It prints
// what it hears and answers 0 to every destination: the program's connections go their own
// way, through the registered proxy when there is one.
namespace vx::console {

struct SessionTotals {
    uint32_t destinations = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
};

// Creates the window on the calling thread (which must pump its messages); 0 on failure.
win::Handle CreateAcceleratorWindow(const std::string& title);
SessionTotals Totals();

// The text of one event as the console prints it (without the line end).
std::string DestinationLine(uint32_t address);
std::string ProxyStateLine(uint32_t state, uint32_t code);

}  // namespace vx::console
