#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::app {

// The start-up option list: the first command-line argument split at ';' into trimmed,
// non-empty entries. Filled once at program start.
void InitStartupOptions(int argc, const char* const* argv);
const std::vector<std::string>& StartupOptions();

// Splits an option text the way InitStartupOptions does.
std::vector<std::string> ParseOptionList(std::string_view text);

// The value of the entry "name=value" whose name matches (ignoring ASCII case); empty when
// there is none. The entry "debug=1" keeps program files out of updates.
std::string StartupOptionValue(std::string_view name);

}  // namespace vx::app
