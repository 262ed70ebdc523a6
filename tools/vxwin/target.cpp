/*
 * Turns command-line text into numbers and window handles for vxwin, and checks delivery rights by
 * deferring to the window station's own rule.
 */
#include "tools/vxwin/target.h"

#include <charconv>

#include "platform/core/ascii.h"
#include "platform/winstation/winstation_wire.h"

namespace vx::vxwin {

std::optional<uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    // A digit must follow the prefix: "0x" alone stays base 10 and then fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars rejects signs, values above 0xFFFFFFFF and trailing text, so "12ab" and "-1" give
    // nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<win::Handle> ResolveTarget(std::string_view target,
                                       const std::vector<win::WindowInfo>& windows) {
    std::vector<win::Handle> found;
    // A number that names no window falls through, so a class called "123" can still be found by
    // name.
    if (auto handle = ParseNumber(target)) {
        for (const auto& window : windows)
            if (window.handle == *handle)
                return {window.handle};
    }
    // The prefix match is case-sensitive, unlike the exact class-name match below, and a bare "*"
    // matches every window.
    if (!target.empty() && target.back() == '*') {
        std::string_view prefix = target.substr(0, target.size() - 1);
        for (const auto& window : windows)
            if (window.className.compare(0, prefix.size(), prefix) == 0)
                found.push_back(window.handle);
        return found;
    }
    for (const auto& window : windows)
        if (ascii::EqualIgnoringCase(window.className, target))
            return {window.handle};
    return found;
}

bool OwnerAccepts(const win::WindowInfo& window, uint32_t senderUid) {
    return win::detail::MayDeliver(senderUid, window.ownerUid);
}

}  // namespace vx::vxwin
