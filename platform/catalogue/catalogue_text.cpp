/*
 * Converts provider identifiers to and from their braced text form, converts text between UTF-8
 * and UTF-16, and reads and writes an entry's fixed-size name field. The UTF converters decode one
 * code point at a time, turn each malformed unit into U+FFFD, and then re-encode it.
 */
#include "platform/catalogue/catalogue_text.h"

#include <algorithm>
#include <cstdio>

namespace vx::catalogue {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at `pos`; false on anything else.
bool ReadHex(std::string_view text, size_t pos, int digits, uint64_t& value) {
    // The bounds check comes first, so the digit loop never reads past the text.
    if (pos + static_cast<size_t>(digits) > text.size())
        return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[pos + static_cast<size_t>(i)]);
        if (v < 0)
            return false;
        // For example, "1A" gives 1 × 16 + 10 = 26.
        value = value * 16 + static_cast<uint64_t>(v);
    }
    return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        // For example, U+1F600 less 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD83D, and
        // its low ten, 0x200, give 0xDE00.
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Encodes in 1 to 4 bytes by range. Surrogate values never arrive here, because Utf16ToUtf8
    // replaces unpaired ones first.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string GuidText(const ProviderGuid& g) {
    char buffer[40];
    // The upper-case X conversions give the upper-case form, and the 38 characters plus the zero
    // fit the 40-byte buffer.
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buffer;
}

std::optional<ProviderGuid> ParseGuid(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    // The dash positions follow from the group widths 8, 4, 4, 4 and 12 after the opening brace at
    // position 0.
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return std::nullopt;
    ProviderGuid g{};
    uint64_t v = 0;
    if (!ReadHex(text, 1, 8, v))
        return std::nullopt;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(text, 10, 4, v))
        return std::nullopt;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, v))
        return std::nullopt;
    g.Data3 = static_cast<uint16_t>(v);
    // The last eight bytes are read two digits each: two bytes before the fourth dash and six
    // after it.
    const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, bytePos[i], 2, v))
            return std::nullopt;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // All the extra bytes must lie inside the text, so a lead byte at the very end gives a
        // replacement.
        bool valid = i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        // kMinimum rejects overlong forms. C0 80 decodes to 0, which is below 0x80, so it yields a
        // replacement, and the 80 then yields a second one. Values past 0x10FFFF and surrogate
        // values are rejected too.
        if (!valid || cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            // Only one byte is skipped after a bad sequence, so the bytes behind it are decoded on
            // their own.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one combines into one code point; D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string ProtocolName(const ProtocolEntry& entry) {
    size_t length = 0;
    while (length < kProtocolNameLength && entry.szProtocol[length] != 0) ++length;
    return std::u16string(entry.szProtocol, length);
}

void SetProtocolName(ProtocolEntry& entry, std::u16string_view name) {
    // A 300-unit name keeps 255 units, so position 255 always holds a zero.
    const size_t length = std::min<size_t>(name.size(), kProtocolNameLength - 1);
    // Every unit of the field is written, so leftovers of a longer earlier name are zeroed.
    for (size_t i = 0; i < kProtocolNameLength; ++i) {
        entry.szProtocol[i] = i < length ? name[i] : u'\0';
    }
}

}  // namespace vx::catalogue
