#pragma once

namespace vx::app {

// Handles the events that are pending for the calling thread's event loop without waiting;
// true when at least one was handled.
bool PumpMessages();

}  // namespace vx::app
