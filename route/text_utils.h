#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers with the exact rules the route core and its callers rely on.
namespace vx {

std::string IntToStr(int32_t value);
// Parses a 32-bit integer: leading blanks, one sign, decimal or hexadecimal with "$" or
// "0x"; nothing may follow. Values that do not fit fail.
std::optional<int32_t> StrToIntOpt(std::string_view text);

// Only ASCII a-z are folded to upper case; other bytes compare as they are.
std::string UpperCase(std::string_view text);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);

// Everything after the last '/'; a text without any '/' yields an empty name.
std::string ExtractFileName(std::string_view path);
// Everything up to and including the last '/'; empty when there is none.
std::string ExtractFilePath(std::string_view path);
// Cuts at the last '.'. A name without any '.' is kept whole: executables carry no
// extension here, and "game" must stay "game", not become empty.
std::string RemoveExtension(std::string_view name);

}  // namespace vx
