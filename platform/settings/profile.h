#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/file_lock.h"

// Ini files with the semantics of the system's profile functions: sections and keys compare
// ignoring ASCII case, values are the text after the first '=' with surrounding blanks
// removed (one pair of matching quotes is removed too), a key is deleted by writing no
// value, a section is erased by writing no key. Results of reads are truncated to the
// caller's buffer size, as a fixed buffer of that many bytes would hold them (the size
// counts the terminating NUL).
//
// Files are shared by many processes: every read takes a shared lock, every write an
// exclusive one, and a write replaces the file atomically, so no update is lost and no
// reader sees a half-written file. A file is opened and closed for each call.
namespace vx::profile {

// Value of section/key, or `fallback` when absent; truncated to bufferSize - 1 bytes.
std::string ReadString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view fallback, size_t bufferSize = 256);

// The same answer from the text of a file already read, for a caller that needs several
// values of one version of the file.
std::string ReadStringFromText(const std::string& text, std::string_view section,
                               std::string_view key, std::string_view fallback,
                               size_t bufferSize = 256);

// Whether section/key exists.
bool HasKey(const std::string& file, std::string_view section, std::string_view key);

// Integer value (decimal, optional sign, leading blanks; "0x" hexadecimal); `fallback` when
// absent, 0 when present but not a number.
int ReadInt(const std::string& file, std::string_view section, std::string_view key, int fallback);

// Sets section/key to value; std::nullopt deletes the key. Creates file and section as
// needed. false on failure with vx::LastError() set.
bool WriteString(const std::string& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value);

// Several keys of one section set (or, without a value, deleted) in one change of the file:
// readers see all of them or none, and the file is written and flushed once (or, deferred,
// left for a later FlushFile). Nothing is written when any entry is invalid.
struct KeyValue {
    std::string key;
    std::optional<std::string> value;
};
bool WriteStrings(const std::string& file, std::string_view section,
                  const std::vector<KeyValue>& entries,
                  Durability durability = Durability::kFlushed);

// Removes a whole section. Erasing a missing section succeeds.
bool EraseSection(const std::string& file, std::string_view section);

// Replaces the whole contents of a section with `lines` ("key=value" each).
bool WriteSection(const std::string& file, std::string_view section,
                  const std::vector<std::string>& lines);

// Section names in file order. With bufferSize, the list is cut as a double-NUL list of
// that many bytes would cut it: whole names while they fit, then the truncated last one.
std::vector<std::string> SectionNames(const std::string& file, size_t bufferSize = 0);

// Lines of a section ("key=value" as stored, comments and blank lines left out), cut like
// SectionNames when bufferSize is given.
std::vector<std::string> SectionLines(const std::string& file, std::string_view section,
                                      size_t bufferSize = 0);

// Keys of a section in file order.
std::vector<std::string> SectionKeys(const std::string& file, std::string_view section);

}  // namespace vx::profile
