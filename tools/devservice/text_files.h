#pragma once

#include <string>

namespace vx::devservice {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file as a whole (a temporary file renamed over it); false on failure.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace vx::devservice
