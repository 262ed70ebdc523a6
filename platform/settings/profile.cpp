/*
 * Reads and edits ini files as lists of lines, so lines an edit does not touch stay as they were.
 * Every change goes through Modify: it takes an exclusive file lock, rereads the file, lets an
 * edit function change an IniDocument, and writes the result atomically only when that function
 * reports a change. Reads parse the file into an IniDocument, find the first section whose header
 * matches ignoring ASCII case, then the first matching key inside it. Size limits are applied
 * last, to single values by Truncate and to lists by TruncateList.
 */
#include "platform/settings/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/core/file_lock.h"

namespace vx::profile {

namespace {

// Only space, tab, CR and LF count as blanks; other whitespace, such as a form feed, stays part of
// a name or value.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    return ascii::EqualIgnoringCase(a, b);
}

// One ini file as lines; edits keep every line they do not touch as it was.
class IniDocument {
public:
    // Splits on '\n' and drops one trailing '\r' per line, so CRLF text loads like LF text. A
    // final newline adds no empty line, and empty text gives no lines at all.
    explicit IniDocument(const std::string& text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines_.push_back(std::move(line));
            start = end + 1;
        }
    }

    // Ends every line with '\n', so a saved file always has LF endings and a final newline,
    // whatever the loaded text had.
    std::string Text() const {
        std::string out;
        for (const auto& line : lines_) {
            out += line;
            out += '\n';
        }
        return out;
    }

    // Section header name of a line, if it is one.
    static bool HeaderName(const std::string& line, std::string_view& name) {
        std::string_view t = Trim(line);
        if (t.size() < 2 || t.front() != '[')
            return false;
        // Text after the first ']' is ignored, and "[]" counts as a header with an empty name.
        const auto close = t.find(']');
        if (close == std::string_view::npos)
            return false;
        name = Trim(t.substr(1, close - 1));
        return true;
    }

    static bool IsComment(std::string_view trimmed) {
        // Only ';' starts a comment; a line starting with '#' is read as an ordinary line.
        return !trimmed.empty() && trimmed[0] == ';';
    }

    // Key of a line inside a section ("key=value"); lines without '=' have no key.
    static bool KeyOf(const std::string& line, std::string_view& key, std::string_view& value) {
        std::string_view t = Trim(line);
        if (t.empty() || IsComment(t))
            return false;
        // Splits at the first '=', so in "a=b=c" the key is "a" and the value is "b=c".
        const auto eq = t.find('=');
        if (eq == std::string_view::npos)
            return false;
        key = Trim(t.substr(0, eq));
        value = Trim(t.substr(eq + 1));
        return true;
    }

    // [first, last) line range of a section's body; first is the header line.
    bool FindSection(std::string_view section, size_t& header, size_t& end) const {
        // Only the first header with this name is used, so reads and ApplyEntry never reach a
        // later duplicate section. The body runs up to the next header line or the end of the
        // file, so trailing blank lines belong to it.
        for (size_t i = 0; i < lines_.size(); ++i) {
            std::string_view name;
            if (HeaderName(lines_[i], name) && SameName(name, section)) {
                header = i;
                end = i + 1;
                std::string_view other;
                while (end < lines_.size() && !HeaderName(lines_[end], other)) ++end;
                return true;
            }
        }
        return false;
    }

    bool FindKey(size_t header, size_t end, std::string_view key, size_t& index,
                 std::string_view& value) const {
        // Searches only the body lines between the header and end; the first match wins, so later
        // duplicates of a key are ignored.
        for (size_t i = header + 1; i < end; ++i) {
            std::string_view k;
            std::string_view v;
            if (KeyOf(lines_[i], k, v) && SameName(k, key)) {
                index = i;
                value = v;
                return true;
            }
        }
        return false;
    }

    std::vector<std::string>& lines() { return lines_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

std::string Unquote(std::string_view value) {
    // Strips one pair only when both ends hold the same quote: 'a' gives a, while a value opened
    // and closed by different quotes, or a lone quote, stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::string Truncate(std::string text, size_t bufferSize) {
    // A size of 0 means no limit. Otherwise one byte is kept for the NUL, so with bufferSize 4,
    // "hello" becomes "hel".
    if (bufferSize > 0 && text.size() > bufferSize - 1)
        text.resize(bufferSize - 1);
    return text;
}

// A list cut as a double-NUL-terminated buffer of bufferSize bytes would hold it.
std::vector<std::string> TruncateList(std::vector<std::string> items, size_t bufferSize) {
    if (bufferSize == 0)
        return items;
    std::vector<std::string> out;
    // Each name costs its length plus one NUL, and one byte is held back for the final NUL. With
    // bufferSize 10 and names "abc" and "defgh": room is 9, "abc" leaves 5, "defgh" needs 6, so it
    // is cut to "defg" and the list ends. When fewer than 2 bytes remain, the name that does not
    // fit is dropped.
    size_t room = bufferSize > 0 ? bufferSize - 1 : 0;  // the final NUL
    for (auto& item : items) {
        if (item.size() + 1 <= room) {
            room -= item.size() + 1;
            out.push_back(std::move(item));
            continue;
        }
        if (room >= 2) {
            item.resize(room - 1);
            out.push_back(std::move(item));
        }
        break;
    }
    return out;
}

IniDocument Load(const std::string& file) {
    std::string text;
    // Any read failure, a missing file included, reads as an empty document, so lookups fall back
    // instead of failing.
    if (!ReadWholeFile(file, text))
        text.clear();
    return IniDocument(text);
}

bool Fail(int err) {
    SetLastError(static_cast<ErrorCode>(err));
    errno = err;
    return false;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

template <class Edit>
bool Modify(const std::string& file, Edit edit, Durability durability = Durability::kFlushed) {
    // The lock is held across both the read and the write, so the edit applies to the text as it
    // stands under the lock.
    FileLock lock(file, FileLock::Mode::kExclusive);
    if (!lock.locked())
        return Fail(errno);
    std::string text;
    bool existed = ReadWholeFile(file, text);
    // A missing file is an empty document that the edit may create. Any other read error stops
    // before anything is written.
    if (!existed && errno != ENOENT)
        return Fail(errno);
    IniDocument doc(existed ? text : std::string());
    // An edit that changes nothing leaves the file untouched and reports success without resetting
    // the last error.
    if (!edit(doc))
        return true;  // nothing changed
    // A new file gets 0644; an existing one passes its own permission bits to WriteFileAtomically.
    unsigned mode = 0644;
    struct stat st {};
    if (existed && stat(file.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (!WriteFileAtomically(file, doc.Text(), mode, durability))
        return Fail(errno);
    SetLastError(0);
    return true;
}

void AppendSection(IniDocument& doc, std::string_view section) {
    auto& lines = doc.lines();
    // A blank line separates the new section from a non-blank previous line; in an empty document
    // the header becomes the first line.
    if (!lines.empty() && !Trim(lines.back()).empty())
        lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
}

// Position after the last non-blank line of a section body.
size_t InsertionPoint(const IniDocument& doc, size_t header, size_t end) {
    size_t at = end;
    while (at > header + 1 && Trim(doc.lines()[at - 1]).empty()) --at;
    return at;
}

}  // namespace

std::string ReadString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view fallback, size_t bufferSize) {
    std::string text;
    if (!ReadWholeFile(file, text))
        text.clear();
    return ReadStringFromText(text, section, key, fallback, bufferSize);
}

std::string ReadStringFromText(const std::string& text, std::string_view section,
                               std::string_view key, std::string_view fallback, size_t bufferSize) {
    const IniDocument doc(text);
    size_t header = 0, end = 0, index = 0;
    std::string_view value;
    if (doc.FindSection(section, header, end) && doc.FindKey(header, end, key, index, value)) {
        return Truncate(Unquote(value), bufferSize);
    }
    return Truncate(std::string(fallback), bufferSize);
}

bool HasKey(const std::string& file, std::string_view section, std::string_view key) {
    const IniDocument doc = Load(file);
    size_t header = 0, end = 0, index = 0;
    std::string_view value;
    return doc.FindSection(section, header, end) && doc.FindKey(header, end, key, index, value);
}

int ReadInt(const std::string& file, std::string_view section, std::string_view key, int fallback) {
    // HasKey is asked first because ReadString cannot tell an absent key from an empty value. An
    // absent key gives fallback; a present, empty one gives 0. Size 0 reads the value untruncated.
    if (!HasKey(file, section, key))
        return fallback;
    const std::string text = ReadString(file, section, key, "", 0);
    const char* p = text.c_str();
    char* end = nullptr;
    // Base 0 takes a "0x" prefix as hexadecimal and a leading 0 as octal, so "010" reads as 8.
    // Text after the digits is ignored, so "12ab" gives 12.
    const long value = std::strtol(p, &end, 0);
    return end == p ? 0 : static_cast<int>(value);
}

namespace {

bool ValidEntry(std::string_view section, std::string_view key,
                std::optional<std::string_view> value) {
    // A ']' in the section or an '=' in the key would split differently when the line is read
    // back, and a line break would turn the entry into several lines. Such entries fail with
    // EINVAL.
    return !Trim(section).empty() && !HasLineBreak(section) &&
           section.find(']') == std::string_view::npos && !Trim(key).empty() &&
           !HasLineBreak(key) && key.find('=') == std::string_view::npos &&
           !(value && HasLineBreak(*value));
}

// Sets or deletes one key in a loaded document; whether anything changed.
bool ApplyEntry(IniDocument& doc, std::string_view section, std::string_view key,
                std::optional<std::string_view> value) {
    size_t header = 0, end = 0, index = 0;
    std::string_view old;
    const bool hasSection = doc.FindSection(section, header, end);
    auto& lines = doc.lines();
    if (!value) {
        if (!hasSection)
            return false;
        bool removed = false;
        // Deletion removes every matching key line in the section, not only the first. end shrinks
        // with each erase, so the search stays inside the body.
        while (doc.FindKey(header, end, key, index, old)) {
            lines.erase(lines.begin() + static_cast<long>(index));
            --end;
            removed = true;
        }
        return removed;
    }
    // The key is trimmed, but the value is stored as given, while reads trim it and strip one pair
    // of quotes.
    std::string line = std::string(Trim(key)) + "=" + std::string(*value);
    if (!hasSection) {
        AppendSection(doc, section);
        lines.push_back(std::move(line));
    } else if (doc.FindKey(header, end, key, index, old)) {
        // Rewriting a line that reads the same counts as no change, so Modify skips the write.
        if (lines[index] == line)
            return false;
        lines[index] = std::move(line);
    } else {
        const size_t at = InsertionPoint(doc, header, end);
        lines.insert(lines.begin() + static_cast<long>(at), std::move(line));
    }
    return true;
}

}  // namespace

bool WriteString(const std::string& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value) {
    if (!ValidEntry(section, key, value))
        return Fail(EINVAL);
    return Modify(file, [&](IniDocument& doc) { return ApplyEntry(doc, section, key, value); });
}

bool WriteStrings(const std::string& file, std::string_view section,
                  const std::vector<KeyValue>& entries, Durability durability) {
    for (const KeyValue& entry : entries) {
        // Every entry is checked before the file is locked, so one invalid entry means none is
        // written.
        const bool valid = entry.value ? ValidEntry(section, entry.key, *entry.value)
                                       : ValidEntry(section, entry.key, std::nullopt);
        if (!valid)
            return Fail(EINVAL);
    }
    const auto apply = [&](IniDocument& doc) {
        bool changed = false;
        // Entries apply in order to one document, so when two entries name the same key, the later
        // one decides its value.
        for (const KeyValue& entry : entries) {
            // Each branch passes its own argument: an optional view made from the optional
            // string here trips the compiler's uninitialised-use analysis.
            const bool applied = entry.value ? ApplyEntry(doc, section, entry.key, *entry.value)
                                             : ApplyEntry(doc, section, entry.key, std::nullopt);
            changed = applied || changed;
        }
        return changed;
    };
    return Modify(file, apply, durability);
}

bool EraseSection(const std::string& file, std::string_view section) {
    return Modify(file, [&](IniDocument& doc) {
        size_t header = 0, end = 0;
        bool erased = false;
        // Loops because FindSection returns only the first match. Every section of that name goes,
        // each with its header and trailing blank lines.
        while (doc.FindSection(section, header, end)) {
            doc.lines().erase(doc.lines().begin() + static_cast<long>(header),
                              doc.lines().begin() + static_cast<long>(end));
            erased = true;
        }
        return erased;
    });
}

bool WriteSection(const std::string& file, std::string_view section,
                  const std::vector<std::string>& lines) {
    // The section gets the same checks as in ValidEntry. A line may not hold a line break or look
    // like a header, since either would start new lines or a new section.
    if (Trim(section).empty() || HasLineBreak(section) ||
        section.find(']') != std::string_view::npos) {
        return Fail(EINVAL);
    }
    for (const auto& line : lines) {
        std::string_view name;
        if (HasLineBreak(line) || IniDocument::HeaderName(line, name))
            return Fail(EINVAL);
    }
    return Modify(file, [&](IniDocument& doc) {
        size_t header = 0, end = 0;
        auto& all = doc.lines();
        if (!doc.FindSection(section, header, end)) {
            AppendSection(doc, section);
            all.insert(all.end(), lines.begin(), lines.end());
            return true;
        }
        // Blank lines at the end of the body are kept, so the gap before the next header survives.
        // Only the first section of that name is replaced, and the file is written even when the
        // lines are unchanged.
        const size_t keep = InsertionPoint(doc, header, end);
        all.erase(all.begin() + static_cast<long>(header + 1),
                  all.begin() + static_cast<long>(keep));
        all.insert(all.begin() + static_cast<long>(header + 1), lines.begin(), lines.end());
        return true;
    });
}

std::vector<std::string> SectionNames(const std::string& file, size_t bufferSize) {
    const IniDocument doc = Load(file);
    std::vector<std::string> names;
    // Every header counts, so a duplicated section is listed twice and "[]" adds an empty name.
    for (const auto& line : doc.lines()) {
        std::string_view name;
        if (IniDocument::HeaderName(line, name))
            names.emplace_back(name);
    }
    return TruncateList(std::move(names), bufferSize);
}

std::vector<std::string> SectionLines(const std::string& file, std::string_view section,
                                      size_t bufferSize) {
    const IniDocument doc = Load(file);
    std::vector<std::string> out;
    size_t header = 0, end = 0;
    if (doc.FindSection(section, header, end)) {
        for (size_t i = header + 1; i < end; ++i) {
            std::string_view t = Trim(doc.lines()[i]);
            // Lines are returned trimmed, and lines without '=' are kept too.
            if (t.empty() || IniDocument::IsComment(t))
                continue;
            out.emplace_back(t);
        }
    }
    return TruncateList(std::move(out), bufferSize);
}

std::vector<std::string> SectionKeys(const std::string& file, std::string_view section) {
    const IniDocument doc = Load(file);
    std::vector<std::string> keys;
    size_t header = 0, end = 0;
    if (doc.FindSection(section, header, end)) {
        for (size_t i = header + 1; i < end; ++i) {
            std::string_view key, value;
            // Only lines with '=' give a key; a repeated key is listed each time it appears.
            if (IniDocument::KeyOf(doc.lines()[i], key, value))
                keys.emplace_back(key);
        }
    }
    return keys;
}

}  // namespace vx::profile
