#pragma once

#include <atomic>

#include "platform/catalogue/provider_interface.h"

// Which descriptors of the process belong to the layer, and the procedure table each one
// is dispatched through. Every hooked call of the process asks it, so a look-up is one
// bounds check and one atomic load, with no lock. Tables live for the life of the process
// (providers are never unloaded), so a pointer read here never dangles.
namespace vx::socketlayer {

class DescriptorTable {
public:
    // Descriptors at or above this stay plain kernel descriptors of the program.
    static constexpr int kCapacity = 65536;

    constexpr DescriptorTable() = default;

    const ProcTable* Lookup(int fd) const noexcept {
        if (static_cast<unsigned>(fd) >= static_cast<unsigned>(kCapacity))
            return nullptr;
        return slots_[fd].load(std::memory_order_acquire);
    }
    // False when the descriptor is beyond the table (it then stays unbound).
    bool Bind(int fd, const ProcTable* table) noexcept;
    // Unbinds and answers the table the descriptor had (null when none).
    const ProcTable* Take(int fd) noexcept;
    // After a duplication: `to` gets the binding of `from` (or none).
    void CopyBinding(int from, int to) noexcept;
    // Unbinds every descriptor from `first` to `last` inclusive.
    void UnbindRange(unsigned first, unsigned last) noexcept;

private:
    std::atomic<const ProcTable*> slots_[kCapacity]{};
};

DescriptorTable& Descriptors();

}  // namespace vx::socketlayer
