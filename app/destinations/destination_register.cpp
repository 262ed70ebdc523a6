/*
 * Keeps registered destinations in a profile file with one section per kind, named
 * "servers.<kind>", where each line's key is an encoded address and its value is the destination's
 * name. Write adds a kind's addresses under one name, and DeleteName, EraseKind and EraseAll
 * remove them. Load reads every such section back as one list without repeated addresses, which
 * GroupByName folds into one row per name.
 */
#include "app/destinations/destination_register.h"

#include <algorithm>
#include <unordered_set>

#include "client/wire/address_text.h"
#include "netctl/addresses.h"
#include "platform/core/ascii.h"
#include "platform/settings/profile.h"
#include "route/text_split.h"

namespace vx::app {
namespace {

// Sections() compares ignoring case, so this prefix finds the "servers." names that SectionOf
// writes.
constexpr std::string_view kSectionPrefix = "SERVERS.";

std::string SectionOf(int kind) {
    return "servers." + std::to_string(kind);
}

// The kind a section's name carries; nullopt for a name that is no number after the dot.
std::optional<int> KindOf(std::string_view section) {
    // Only called with names from Sections(), which start with the prefix. Allowing at most nine
    // digits keeps stoi within int: "servers.12" gives 12, while "servers." and "servers.x" give
    // nullopt.
    const std::string_view digits = section.substr(kSectionPrefix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(std::string(digits));
}

struct Line {
    std::string key;
    std::string value;
};

std::vector<Line> LinesOf(const std::string& file, std::string_view section) {
    std::vector<Line> lines;
    for (const std::string& text : profile::SectionLines(file, section)) {
        Line line;
        SplitNameValue(text, line.key, line.value);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::vector<uint32_t> ParseAddressList(std::string_view text) {
    std::vector<uint32_t> addresses;
    size_t position = 1;
    std::string token;
    while (NextToken(text, position, ';', token)) {
        if (token.empty())
            continue;
        // Empty tokens and tokens that StrToIP maps to 0 are dropped; repeated addresses are kept.
        if (const uint32_t address = netctl::StrToIP(token); address != 0)
            addresses.push_back(address);
    }
    return addresses;
}

std::vector<DestinationRow> GroupByName(const std::vector<RegisteredDestination>& entries) {
    std::vector<DestinationRow> rows;
    for (const RegisteredDestination& entry : entries) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const DestinationRow& r) {
            return ascii::EqualIgnoringCase(r.name, entry.name);
        });
        if (row == rows.end()) {
            rows.push_back({entry.name, netctl::IPToStr(entry.address)});
        } else {
            row->addresses += "; " + netctl::IPToStr(entry.address);
        }
    }
    return rows;
}

std::vector<std::string> DestinationRegister::Sections() const {
    std::vector<std::string> sections;
    for (std::string& name : profile::SectionNames(file_))
        if (ascii::StartsWithIgnoringCase(name, kSectionPrefix))
            sections.push_back(std::move(name));
    return sections;
}

bool DestinationRegister::Write(int kind, std::string_view name,
                                const std::vector<uint32_t>& addresses, Durability durability) {
    std::vector<profile::KeyValue> lines;
    lines.reserve(addresses.size());
    // Every address becomes its own key with the name as its value, so one name spans several
    // lines.
    for (const uint32_t address : addresses)
        lines.push_back({wire::EncodeAddress(address), std::string(name)});
    return profile::WriteStrings(file_, SectionOf(kind), lines, durability);
}

bool DestinationRegister::Flush() const {
    return FlushFile(file_);
}

std::optional<int> DestinationRegister::DeleteName(std::string_view name) {
    // The kind of the last section a line was removed from. A section without a number counts as
    // kind 0, and nullopt means nothing was removed.
    std::optional<int> lastKind;
    for (const std::string& section : Sections()) {
        for (const Line& line : LinesOf(file_, section)) {
            if (!ascii::EqualIgnoringCase(line.value, name))
                continue;
            // One key at a time: a line another program adds meanwhile stays.
            if (profile::WriteString(file_, section, line.key, std::nullopt))
                lastKind = KindOf(section).value_or(0);
        }
    }
    return lastKind;
}

bool DestinationRegister::EraseAll() {
    bool erased = false;
    // The erase comes before the ||, so every section is erased even after an earlier one
    // succeeded.
    for (const std::string& section : Sections())
        erased = profile::EraseSection(file_, section) || erased;
    return erased;
}

bool DestinationRegister::EraseKind(int kind) {
    return profile::EraseSection(file_, SectionOf(kind));
}

bool DestinationRegister::IsRegistered(int kind, std::string_view name) const {
    const auto lines = LinesOf(file_, SectionOf(kind));
    return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
        return ascii::EqualIgnoringCase(line.value, name);
    });
}

size_t DestinationRegister::Count() const {
    size_t count = 0;
    // Counts raw lines, including ones Load skips (undecodable keys, loopback, repeats), so the
    // count can exceed Load().size().
    for (const std::string& section : Sections())
        count += profile::SectionLines(file_, section).size();
    return count;
}

std::vector<RegisteredDestination> DestinationRegister::Load() const {
    std::vector<RegisteredDestination> entries;
    std::unordered_set<uint32_t> seen;
    for (const std::string& section : Sections()) {
        // Keeps the dot: "servers.3" gives ".3".
        const std::string suffix = section.substr(kSectionPrefix.size() - 1);
        for (Line& line : LinesOf(file_, section)) {
            const std::optional<uint32_t> address = wire::DecodeAddress(line.key);
            if (!address || *address == wire::LoopbackAddress())
                continue;
            // An address found in several sections or under several names is kept once, as first
            // met in section order.
            if (!seen.insert(*address).second)
                continue;
            entries.push_back({std::move(line.value), suffix, *address});
        }
    }
    return entries;
}

}  // namespace vx::app
