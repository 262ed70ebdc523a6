#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/catalogue/provider_interface.h"

// Text forms the catalogue uses: provider identifiers and UTF-16 names and paths.
namespace vx::catalogue {

// "{5B3C1E2A-7D41-4F6A-9C2E-0A8B4D7E1F36}": braces, upper-case hexadecimal.
std::string GuidText(const ProviderGuid& guid);
// Accepts the braced form in either letter case.
std::optional<ProviderGuid> ParseGuid(std::string_view text);

// Malformed input turns into U+FFFD instead of being dropped, so a bad name stays visible.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The entry's name up to its terminating zero (never past the field).
std::u16string ProtocolName(const ProtocolEntry& entry);
// Sets the name, cut to leave room for the terminating zero, the rest of the field zeroed.
void SetProtocolName(ProtocolEntry& entry, std::u16string_view name);

}  // namespace vx::catalogue
