#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small typed key/value store in the manner of the system registry: keys are paths with
// '\' separators ("SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\PersistentRoutes"),
// compared ignoring ASCII case; values are strings or 32-bit numbers. Backed by one file
// under the system folder, changed under a lock and replaced atomically.
namespace vx::registry {

bool CreateKey(std::string_view key);
bool KeyExists(std::string_view key);
// Deletes the key and every key below it.
bool DeleteKey(std::string_view key);

// Setting a value creates its key.
bool SetString(std::string_view key, std::string_view name, std::string_view value);
bool SetNumber(std::string_view key, std::string_view name, uint32_t value);
std::optional<std::string> GetString(std::string_view key, std::string_view name);
std::optional<uint32_t> GetNumber(std::string_view key, std::string_view name);
bool DeleteValue(std::string_view key, std::string_view name);
std::vector<std::string> ValueNames(std::string_view key);

// The file that holds the store (for diagnostics and tests).
std::string StoreFile();

}  // namespace vx::registry
