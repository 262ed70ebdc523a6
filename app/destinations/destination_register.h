#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/file_lock.h"

// The register of destinations that travel through the node: sections "servers.<kind>" of
// the route registration file, one line per address (the obscured address text as key, the
// destination's name as value). The file is shared by every main program; each call reads
// or changes it afresh under the file's lock.
namespace vx::app {

// Kind 0: game destinations and test addresses; kind 1: voice servers.
inline constexpr int kGameDestinations = 0;
inline constexpr int kVoiceDestinations = 1;

// One registered address as the lists show it.
struct RegisteredDestination {
    std::string name;
    std::string kindSuffix;  // the dot and the kind: ".0"
    uint32_t address = 0;    // network order
};

// One row of the list of accelerated connections: a name and its addresses joined by "; ".
struct DestinationRow {
    std::string name;
    std::string addresses;
};

// The addresses of a list text separated by ';' (dotted form; tokens that are no address
// give nothing), in order.
std::vector<uint32_t> ParseAddressList(std::string_view text);

// Groups the entries by name (ignoring case) in order of first appearance.
std::vector<DestinationRow> GroupByName(const std::vector<RegisteredDestination>& entries);

class DestinationRegister {
public:
    explicit DestinationRegister(std::string file) : file_(std::move(file)) {}
    const std::string& file() const { return file_; }

    // One line per address in the kind's section, in one change of the file; false when it
    // could not be written. A deferred write is on the disk only after Flush.
    bool Write(int kind, std::string_view name, const std::vector<uint32_t>& addresses,
               Durability durability = Durability::kFlushed);
    bool Flush() const;
    // Deletes every line of that name (ignoring case) in every kind's section; the kind of
    // the last deleted line, nullopt when none was.
    std::optional<int> DeleteName(std::string_view name);
    // Erases every destination section; true when there was one.
    bool EraseAll();
    bool EraseKind(int kind);
    // Whether the kind's section has a line of that name (ignoring case).
    bool IsRegistered(int kind, std::string_view name) const;
    // Lines in every destination section.
    size_t Count() const;
    // Every readable address once, in file order, under the first name it was read with.
    std::vector<RegisteredDestination> Load() const;

private:
    std::vector<std::string> Sections() const;

    std::string file_;
};

}  // namespace vx::app
