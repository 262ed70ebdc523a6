/*
 * Keeps a tree of keys in one ini file, StoreFile, through the profile functions. Each key path is
 * a section and each value a typed line, so a subkey is simply another section whose name starts
 * with its parent's path and a backslash. Setters encode a value with its type prefix and write
 * one entry. Getters read the raw line untruncated and decode it only when its prefix matches the
 * type asked for. DeleteKey finds a key's descendants by comparing section names.
 */
#include "platform/settings/registry.h"

#include <cerrno>
#include <cstdlib>

#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/core/escaped_line.h"
#include "platform/core/paths.h"
#include "platform/settings/profile.h"

namespace vx::registry {

// Each key is a section of the store named by its path; each value a line
// "name=s:text" or "name=n:decimal". The unnamed value is stored under "@".
namespace {

std::string NormalKey(std::string_view key) {
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    return std::string(key);
}

std::string ValueKey(std::string_view name) {
    return name.empty() ? "@" : std::string(name);
}

bool SameKey(std::string_view a, std::string_view b) {
    return ascii::EqualIgnoringCase(a, b);
}

// Whether `candidate` names a key somewhere below `key`.
bool IsBelow(std::string_view candidate, std::string_view key) {
    // The character after the prefix must be a backslash, so for key A\B the name a\b\C is below
    // it but A\BC is not.
    return candidate.size() > key.size() && candidate[key.size()] == '\\' &&
           SameKey(candidate.substr(0, key.size()), key);
}

std::optional<std::string> RawValue(std::string_view key, std::string_view name) {
    const std::string file = StoreFile();
    const std::string section = NormalKey(key);
    // HasKey is asked first, so an absent value is nullopt rather than an empty string, and size 0
    // reads it untruncated. Because the stored text starts with its type prefix, the profile
    // reader cannot strip leading blanks or a quote pair from it.
    if (!profile::HasKey(file, section, ValueKey(name)))
        return std::nullopt;
    return profile::ReadString(file, section, ValueKey(name), "", 0);
}

// A line of the store cannot hold a line break, and blanks at its end are trimmed: such
// strings are kept as "e:" with backslash escapes, every other string as "s:" unchanged.
std::string EncodeString(std::string_view value) {
    // A string that ends in a blank, such as "a ", would lose that blank when read back, so it is
    // escaped just like one holding CR or LF.
    const bool plain = value.find_first_of("\r\n") == std::string_view::npos &&
                       (value.empty() || (value.back() != ' ' && value.back() != '\t'));
    if (plain)
        return "s:" + std::string(value);
    return "e:" + EscapeLine(value, true);
}

}  // namespace

std::string StoreFile() {
    return paths::SystemFolder() + "registry.ini";
}

bool KeyExists(std::string_view key) {
    const std::string wanted = NormalKey(key);
    for (const auto& name : profile::SectionNames(StoreFile())) {
        if (SameKey(name, wanted))
            return true;
    }
    return false;
}

bool CreateKey(std::string_view key) {
    const std::string section = NormalKey(key);
    if (section.empty()) {
        SetLastError(EINVAL);
        return false;
    }
    // An existing key, in any letter case, is left as it is; a new one becomes an empty section
    // appended at the end.
    if (KeyExists(section))
        return true;
    return profile::WriteSection(StoreFile(), section, {});
}

bool DeleteKey(std::string_view key) {
    const std::string section = NormalKey(key);
    const std::string file = StoreFile();
    bool ok = true;
    // Every section at or below the key is erased, each by its own file write. A failure does not
    // stop the rest; it only makes the result false. A missing key gives true.
    for (const auto& name : profile::SectionNames(file)) {
        if (SameKey(name, section) || IsBelow(name, section)) {
            ok = profile::EraseSection(file, name) && ok;
        }
    }
    return ok;
}

bool SetString(std::string_view key, std::string_view name, std::string_view value) {
    return profile::WriteString(StoreFile(), NormalKey(key), ValueKey(name), EncodeString(value));
}

bool SetNumber(std::string_view key, std::string_view name, uint32_t value) {
    return profile::WriteString(StoreFile(), NormalKey(key), ValueKey(name),
                                "n:" + std::to_string(value));
}

std::optional<std::string> GetString(std::string_view key, std::string_view name) {
    auto raw = RawValue(key, name);
    if (!raw)
        return std::nullopt;
    // A value of another type, such as an "n:" number, reads as nullopt.
    if (raw->rfind("s:", 0) == 0)
        return raw->substr(2);
    if (raw->rfind("e:", 0) == 0)
        return UnescapeLine(std::string_view(*raw).substr(2));
    return std::nullopt;
}

std::optional<uint32_t> GetNumber(std::string_view key, std::string_view name) {
    auto raw = RawValue(key, name);
    if (!raw || raw->rfind("n:", 0) != 0)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(raw->c_str() + 2, &end, 10);
    // The digits must run to the end of the text, so "n:" alone or "n:12x" gives nullopt.
    if (end == raw->c_str() + 2 || *end != '\0')
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool DeleteValue(std::string_view key, std::string_view name) {
    return profile::WriteString(StoreFile(), NormalKey(key), ValueKey(name), std::nullopt);
}

std::vector<std::string> ValueNames(std::string_view key) {
    auto names = profile::SectionKeys(StoreFile(), NormalKey(key));
    for (auto& n : names) {
        // The unnamed value is reported as the empty name, mirroring ValueKey.
        if (n == "@")
            n.clear();
    }
    return names;
}

}  // namespace vx::registry
