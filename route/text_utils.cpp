/*
 * Implements the ASCII-only case folding and comparisons, the 32-bit integer parser and the
 * '/'-based path splitting. UpperCase and CompareText fold each byte through Fold, so bytes
 * outside a-z stay unchanged. SameText and StartsWithText hand their work to the ascii helpers.
 * StrToIntOpt builds the magnitude in 64 bits and checks the range before it narrows to int32.
 */
#include "route/text_utils.h"

#include <cstdlib>
#include <limits>

#include "platform/core/ascii.h"

namespace vx {

namespace {
constexpr char Fold(char c) {
    return ascii::ToUpper(c);
}
}  // namespace

std::string IntToStr(int32_t value) {
    return std::to_string(value);
}

std::optional<int32_t> StrToIntOpt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // '$' or "0x" may follow the sign, so "-$10" parses as -16.
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A text that ends after the sign or prefix, such as "-", "$" or "0x", has no digits and
    // fails.
    if (i >= text.size())
        return std::nullopt;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && Fold(c) >= 'A' && Fold(c) <= 'F')
            digit = Fold(c) - 'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checking after each digit stops the 64-bit accumulator from ever overflowing on long
        // inputs. Leading zeros add nothing and are accepted.
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Unsigned hexadecimal wraps into the signed range: "$80000000" becomes -2147483648.
    if (base == 16 && !negative) {
        // Hexadecimal texts cover the whole 32-bit pattern ("$FFFFFFFF" is -1).
        return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    }
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    // Decimal and negated hexadecimal values must fit int32. "2147483648" fails, "-2147483648"
    // passes, "-$80000000" passes and "-$80000001" fails.
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = Fold(c);
    return out;
}

// Compares folded bytes as unsigned values. A text that is a prefix of the other sorts first, so
// "ab" comes before "AbC" and the result is -1.
int CompareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(Fold(a[i]));
        const auto cb = static_cast<unsigned char>(Fold(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return ascii::EqualIgnoringCase(a, b);
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return ascii::StartsWithIgnoringCase(text, prefix);
}

std::string ExtractFileName(std::string_view path) {
    const auto slash = path.rfind('/');
    // A path ending in '/' such as "dir/" yields an empty name as well.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
    const auto slash = path.rfind('/');
    // The slash is kept, so "a/b/c" gives "a/b/", ready for a name to be appended.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string RemoveExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // Only the last dot is cut: "x.tar.gz" becomes "x.tar".
    return dot == std::string_view::npos ? std::string(name) : std::string(name.substr(0, dot));
}

}  // namespace vx
